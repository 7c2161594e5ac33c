/*
 * Trims and tests text for blankness from one count of leading white space, so all agree on what a
 * space is. Trimmed results are views into the caller's text, which must outlive them.
 */
#include "md_text.h"

#include <solvane_base/ecma_regex.h>

bool isMdWhiteSpace(QChar c)
{
    return c.unicode() == 0x85 || isEcmaSpace(c);
}

qsizetype mdIndentation(QStringView line)
{
    qsizetype i = 0;
    while (i < line.size() && isMdWhiteSpace(line[i]))
        ++i;
    return i;
}

QStringView mdLeftTrimmed(QStringView text)
{
    return text.mid(mdIndentation(text));
}

QStringView mdTrimmed(QStringView text)
{
    text = mdLeftTrimmed(text);
    qsizetype end = text.size();
    while (end > 0 && isMdWhiteSpace(text[end - 1]))
        --end;
    return text.first(end);
}

bool mdIsBlank(QStringView line)
{
    // An empty line is blank too, as 0 equals 0.
    return mdIndentation(line) == line.size();
}
