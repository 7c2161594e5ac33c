#include "core/diagram_source_text.h"

#include <solvane_base/ecma_regex.h>

#include <QRegularExpression>
#include <QStringList>

#include <optional>

bool DiagramSourceText::isNameChar(QChar c)
{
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
        at = end - 1;
    }
    out += QStringView(text).sliced(copied);
    return out;
}

QString DiagramSourceText::prepared(const QString &source)
{
    QString text = source;
    if (text.contains(u'\r')) {
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        text.replace(u'\r', u'\n');
    }
    if (!ecmaTrimmed(text).startsWith(u"---") && !text.contains(QStringLiteral("%%{")))
        return text;

    QStringList lines = text.split(u'\n');
    std::optional<QString> title;
    qsizetype i = 0;
    const auto skipBlank = [&] {
        while (i < lines.size() && ecmaTrimmed(lines[i]).isEmpty())
            ++i;
    };
    skipBlank();
    if (i < lines.size() && ecmaTrimmed(lines[i]) == u"---") {
        qsizetype close = i + 1;
        while (close < lines.size() && ecmaTrimmed(lines[close]) != u"---")
            ++close;
        // Without its closing line it is no front matter, and the header is still missing.
        if (close < lines.size()) {
            for (qsizetype k = i; k <= close; ++k) {
                const QString &line = lines[k];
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
    // Directives, each on one line or over several up to its "}%%".
    for (;;) {
        skipBlank();
        if (i >= lines.size() || !ecmaTrimmed(lines[i]).startsWith(u"%%{"))
            break;
        qsizetype close = i;
        while (close < lines.size() && !lines[close].contains(QStringLiteral("}%%")))
            ++close;
        if (close >= lines.size())
            break;
        for (qsizetype k = i; k <= close; ++k)
            lines[k].clear();
        i = close + 1;
    }
    if (title && i < lines.size()) {
        static const QRegularExpression titled =
            EcmaRegex::compile(u"^\\s*(?:pie|gantt|sequenceDiagram|timeline)\\b", true);
        if (titled.match(lines[i]).hasMatch())
            lines.append(QStringLiteral("title ") + *title);
    }
    return lines.join(u'\n');
}
