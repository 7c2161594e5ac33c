/*
 * Collects the targets that reference links name by label, from lines such as "[1]: /p".
 * `addLines` cuts a text into lines and `read` splits one into label and destination, leaving the
 * latter to `mdReadLinkDestination`; the pairs go into a hash under a folded key, which `target`
 * builds the same way for a lookup. For a growing text, `update` files finished lines once and
 * reads the last line again on each call.
 */
#include "link_definitions.h"

#include "md_text.h"

bool mdReadLinkDestination(QStringView text, QStringView *url)
{
    const QStringView t = mdTrimmed(text);
    qsizetype end = 0;
    QStringView target;
    if (t.startsWith(u'<')) {
        const qsizetype close = mdIndexOf(t, u'>');
        if (close < 0)
            return false;
        target = t.sliced(1, close - 1);
        end = close + 1;
    } else {
        while (end < t.size() && !isMdWhiteSpace(t[end]))
            ++end;
        target = t.first(end);
    }
    if (target.isEmpty())
        return false;
    const QStringView title = mdTrimmed(t.sliced(end));
    if (!title.isEmpty()) {
        const QChar open = title.front();
        const QChar shut = open == u'(' ? u')' : open;
        // A title needs white space before it and its closing mark at the very end: `/p "T"`
        // passes, `<a b>"T"` does not. The size test stops a lone quote from closing itself.
        if ((open != u'"' && open != u'\'' && open != u'(') || title.size() < 2 || title.back() != shut ||
            end == t.size() || !isMdWhiteSpace(t[end]))
            return false;
    }
    *url = target;
    return true;
}

bool MdLinkDefinitions::read(QStringView line, QStringView *label, QStringView *target)
{
    qsizetype i = 0;
    while (i < line.size() && i < 3 && line[i] == u' ')
        ++i;
    if (i + 1 >= line.size() || line[i] != u'[' || line[i + 1] == u'^')
        return false;
    const qsizetype close = mdIndexOf(line, u']', i + 1);
    if (close < 0 || close + 1 >= line.size() || line[close + 1] != u':')
        return false;
    const QStringView name = line.sliced(i + 1, close - i - 1);
    if (mdIsBlank(name) || mdIndexOf(name, u'[') >= 0 || name.size() > 999)
        return false;
    QStringView url;
    if (!mdReadLinkDestination(line.sliced(close + 2), &url))
        return false;
    if (label)
        *label = name;
    if (target)
        *target = url;
    return true;
}

void MdLinkDefinitions::addLines(QStringView text)
{
    for (qsizetype at = 0; at < text.size();) {
        qsizetype end = mdIndexOf(text, u'\n', at);
        if (end < 0)
            end = text.size();
        QStringView line = text.sliced(at, end - at);
        if (line.endsWith(u'\r'))
            line.chop(1);
        QStringView label;
        QStringView url;
        // (The first character tells most lines apart.)
        if (!line.isEmpty() && (line[0] == u'[' || line[0] == u' ') && read(line, &label, &url)) {
            const QString key = _key(label);
            // The check keeps the first definition across calls too; a plain insert would replace
            // it.
            if (!_targets.contains(key))
                _targets.insert(key, url.toString());
        }
        at = end + 1;
    }
}

QString MdLinkDefinitions::target(QStringView label) const
{
    if (_targets.isEmpty())
        return {};
    return _targets.value(_key(label));
}

QString MdLinkDefinitions::_key(QStringView label) { return mdTrimmed(label).toString().simplified().toCaseFolded(); }

bool MdLinkDefinitionScan::update(QStringView text, bool grew)
{
    if (!grew || text.size() < _completeTo) {
        _complete = {};
        _completeTo = 0;
    }
    const qsizetype lastLine = text.lastIndexOf(u'\n') + 1;
    if (lastLine > _completeTo) {
        _complete.addLines(text.sliced(_completeTo, lastLine - _completeTo));
        _completeTo = lastLine;
    }
    // The last line may still grow, so it goes only into a copy: were "[a]: /p" filed in
    // `_complete`, the first-wins rule would keep "/p" after the line became "[a]: /page".
    MdLinkDefinitions all = _complete;
    all.addLines(text.sliced(_completeTo));
    const bool changed = all != _all;
    _all = std::move(all);
    return changed;
}
