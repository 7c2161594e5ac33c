#include "core/diagram_source_text.h"

#include <solvane_base/ecma_regex.h>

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
