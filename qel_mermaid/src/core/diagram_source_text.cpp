/*
 * Rewrites diagram source and label text in single scans over characters or lines. prepared works
 * on the whole source: it evens out line ends, then walks down from the top with one index past
 * comments, front matter and directives, emptying lines as it goes. shown works on one label,
 * reading break tags first and entity codes after. withEntitiesDecoded also serves
 * endsWithEntityCode, which tries the tail of the line on it. Nothing is kept between calls apart
 * from one compiled pattern.
 */
#include "core/diagram_source_text.h"

#include <solvane_base/ecma_regex.h>
#include <solvane_base/html_entity.h>

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <optional>

bool DiagramSourceText::isNameChar(QChar c)
{
    // The halves of a surrogate pair have a category of their own, which the switch would refuse.
    if (c == u'_' || c.isSurrogate())
        return true;
    switch (c.category()) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
        return true;
    default:
        return false;
    }
}

// \p{L} stands for the five letter categories of isNameChar, \p{M} for its three marks and \p{Nd}
// for its digits; when one of the two changes, the other has to follow.
QString DiagramSourceText::nameCharClass() { return QStringLiteral("[\\p{L}\\p{M}\\p{Nd}_]"); }

QString DiagramSourceText::withLineBreaks(const QString &text)
{
    qsizetype at = text.indexOf(u"<br", 0, Qt::CaseInsensitive);
    if (at < 0)
        return text;
    QString out;
    qsizetype copied = 0;
    for (; at >= 0; at = text.indexOf(u"<br", at + 1, Qt::CaseInsensitive)) {
        qsizetype end = at + 3;
        while (end < text.size() && isEcmaSpace(text[end]))
            ++end;
        if (end < text.size() && text[end] == u'/')
            ++end;
        // A longer tag name that merely begins with "br" is no break: it stays in the text, since
        // copied has not moved, and the search goes on one character further.
        if (end >= text.size() || text[end] != u'>')
            continue;
        qsizetype start = at;
        while (start > copied && isEcmaSpace(text[start - 1]))
            --start;
        ++end;
        while (end < text.size() && isEcmaSpace(text[end]))
            ++end;
        out += QStringView(text).sliced(copied, start - copied);
        out += u'\n';
        copied = end;
        // The loop adds 1, so the search resumes at end, behind the blanks that were swallowed.
        at = end - 1;
    }
    out += QStringView(text).sliced(copied);
    return out;
}

namespace {

// The character a code between its lead ("#", "&") and ";" names, or 0: "#35;" in Mermaid,
// "&#35;" and "&#x23;" in HTML, and named ones in either.
char32_t entityCode(QStringView code, bool html)
{
    // Mermaid writes "#35;" without a second lead, so the "#" that was cut off as the lead is put
    // back before the lookup.
    if (!html && !code.isEmpty() && code.front().isDigit())
        return htmlentity::character(QString(u'#').append(code));
    return htmlentity::character(code);
}

bool isWordBoundary(QStringView text, qsizetype i)
{
    return i < 0 || i >= text.size() || text[i].isSpace() || text[i].isPunct();
}

} // namespace

QString DiagramSourceText::withEntitiesDecoded(const QString &text)
{
    if (!text.contains(u'#') && !text.contains(u'&'))
        return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'#' || c == u'&') {
            const qsizetype semi = text.indexOf(u';', i + 1);
            // A code has 1 to 11 characters; a semicolon further off belongs to other text.
            if (semi > i + 1 && semi - i <= 12) {
                const QStringView code = QStringView(text).sliced(i + 1, semi - i - 1);
                const bool plain =
                    std::all_of(code.begin(), code.end(), [](QChar k) { return k.isLetterOrNumber() || k == u'#'; });
                if (const char32_t decoded = plain ? entityCode(code, c == u'&') : 0) {
                    out += QString::fromUcs4(&decoded, 1);
                    // Going on after the ";" means the result is not decoded again: a decoded
                    // ampersand followed by "lt;" stays those four characters.
                    i = semi;
                    continue;
                }
            }
        }
        out += c;
    }
    return out;
}

// The order matters: a break tag spelled with entity codes is decoded too late to become a line
// feed and is shown as text.
QString DiagramSourceText::shown(const QString &text) { return withEntitiesDecoded(withLineBreaks(text)); }

bool DiagramSourceText::endsWithEntityCode(const QString &line)
{
    if (!line.endsWith(u';'))
        return false;
    const qsizetype lead = std::max(line.lastIndexOf(u'#'), line.lastIndexOf(u'&'));
    return lead >= 0 && withEntitiesDecoded(line.sliced(lead)).size() == 1;
}

QString DiagramSourceText::withoutMarkdownMarks(const QString &text)
{
    QString out;
    out.reserve(text.size());
    const QStringView t(text);
    for (qsizetype i = 0; i < t.size(); ++i) {
        const QChar c = t[i];
        if (c != u'*' && c != u'_') {
            out += c;
            continue;
        }
        qsizetype run = i;
        while (run < t.size() && t[run] == c)
            ++run;
        // A mark opens before a word or closes after one; "snake_case" and "2 * 3" keep theirs.
        const bool opens = isWordBoundary(t, i - 1) && run < t.size() && !t[run].isSpace();
        // "**bold** text" loses both runs: the first opens at the start of the text, the second
        // closes before a blank.
        const bool closes = i > 0 && !t[i - 1].isSpace() && isWordBoundary(t, run);
        if (!opens && !closes)
            out += t.sliced(i, run - i);
        i = run - 1;
    }
    return out;
}

QString DiagramSourceText::prepared(const QString &source)
{
    QString text = source;
    if (text.contains(u'\r')) {
        // The pair goes first, or it would turn into two line feeds and shift the line numbers.
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        text.replace(u'\r', u'\n');
    }
    if (!ecmaTrimmed(text).startsWith(u"---") && !text.contains(QStringLiteral("%%")))
        return text;

    QStringList lines = text.split(u'\n');
    std::optional<QString> title;
    qsizetype i = 0;
    const auto skipBlank = [&] {
        while (i < lines.size() && ecmaTrimmed(lines[i]).isEmpty())
            ++i;
    };
    // Comment lines above the front matter or the header say nothing about the kind.
    const auto skipComments = [&] {
        for (skipBlank(); i < lines.size(); skipBlank()) {
            const QStringView line = ecmaTrimmed(lines[i]);
            if (!line.startsWith(u"%%") || line.startsWith(u"%%{"))
                break;
            lines[i++].clear();
        }
    };
    skipComments();
    if (i < lines.size() && ecmaTrimmed(lines[i]) == u"---") {
        qsizetype close = i + 1;
        while (close < lines.size() && ecmaTrimmed(lines[close]) != u"---")
            ++close;
        // Without its closing line it is no front matter, and the header is still missing.
        if (close < lines.size()) {
            for (qsizetype k = i; k <= close; ++k) {
                const QString &line = lines[k];
                // Tested without trimming, so an indented title, such as a key nested under
                // another, is passed over. The last title that is not empty wins.
                if (line.startsWith(QStringLiteral("title:"))) {
                    QString value = ecmaTrimmed(QStringView(line).sliced(6)).toString();
                    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
                        value.back() == value.front())
                        value = value.sliced(1, value.size() - 2);
                    if (!value.isEmpty())
                        title = value;
                }
                lines[k].clear();
            }
            i = close + 1;
        }
    }
    // Directives, each on one line or over several up to its "}%%", and comments between them.
    for (;;) {
        skipComments();
        if (i >= lines.size() || !ecmaTrimmed(lines[i]).startsWith(u"%%{"))
            break;
        qsizetype close = i;
        while (close < lines.size() && !lines[close].contains(QStringLiteral("}%%")))
            ++close;
        // A directive that never closes stays in the source; blanking on to the end would take the
        // diagram with it.
        if (close >= lines.size())
            break;
        for (qsizetype k = i; k <= close; ++k)
            lines[k].clear();
        i = close + 1;
    }
    if (title && i < lines.size()) {
        static const QRegularExpression titled =
            EcmaRegex::compile(u"^\\s*(?:pie|gantt|sequenceDiagram|timeline)\\b", true);
        // The index now stands on the first line left standing. Appending at the end keeps the
        // numbers of the lines before it.
        if (titled.match(lines[i]).hasMatch())
            lines.append(QStringLiteral("title ") + *title);
    }
    return lines.join(u'\n');
}
