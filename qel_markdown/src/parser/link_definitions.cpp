#include "link_definitions.h"

#include "md_text.h"

namespace {

bool isBlank(QChar c) { return c == u' ' || c == u'\t'; }

} // namespace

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
    qsizetype e = close + 2;
    while (e < line.size() && isBlank(line[e]))
        ++e;
    const qsizetype from = e;
    while (e < line.size() && !line[e].isSpace())
        ++e;
    QStringView url = line.sliced(from, e - from);
    if (url.size() >= 2 && url.front() == u'<' && url.back() == u'>')
        url = url.sliced(1, url.size() - 2);
    if (url.isEmpty())
        return false;
    // An optional title in quotes or parentheses, then nothing.
    const QStringView rest = mdTrimmed(line.sliced(e));
    if (!rest.isEmpty()) {
        const QChar open = rest.front();
        const QChar shut = open == u'(' ? u')' : open;
        if ((open != u'"' && open != u'\'' && open != u'(') || rest.size() < 2 || rest.back() != shut)
            return false;
    }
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
    MdLinkDefinitions all = _complete;
    all.addLines(text.sliced(_completeTo));
    const bool changed = all != _all;
    _all = std::move(all);
    return changed;
}
