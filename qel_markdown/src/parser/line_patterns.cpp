/*
 * Reads one line of Markdown by index and returns views into it for the parts a block needs, such
 * as a fence run or an item's text. Where text has to follow a marker, the matchers finish in
 * `spacesThenText`, which settles what the last group holds. `mdMatchLine` sends a pattern's enum
 * value to its matcher. Nothing is stored between calls, and the views last only as long as the
 * characters of the line.
 */
#include "line_patterns.h"

#include "md_text.h"

#include <solvane_base/ecma_regex.h>

namespace {

// ASCII digits only, as `\d` means in ECMAScript; QChar::isDigit would also accept the digits of
// other scripts.
bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

bool hasLineTerminator(QStringView text) { return mdHasLineTerminator(text); }

// "^ {0,3}(`{3,}|~{3,})": the run of fence characters, or -1 when the line does not start with one.
qsizetype fenceRunAt(QStringView line, qsizetype *end)
{
    qsizetype i = 0;
    // At most three spaces are skipped, so with four the character at `i` is still a space and the
    // test below refuses the line.
    while (i < 3 && i < line.size() && line[i] == u' ')
        ++i;
    if (i == line.size() || (line[i] != u'`' && line[i] != u'~'))
        return -1;
    qsizetype e = i;
    while (e < line.size() && line[e] == line[i])
        ++e;
    if (e - i < 3)
        return -1;
    *end = e;
    return i;
}

// "\s+(.+)$" (at least one white space when `required`, else "\s*(.+)$") from `at`: the run of
// white space is taken whole and the rest must hold no line terminator; a line that ends in the
// run gives its last character to the group when the run can spare it.
std::optional<QStringView> spacesThenText(QStringView line, qsizetype at, bool required)
{
    qsizetype end = at;
    while (end < line.size() && isEcmaSpace(line[end]))
        ++end;
    const qsizetype run = end - at;
    if (required && run == 0)
        return std::nullopt;
    if (end < line.size()) {
        const QStringView rest = line.sliced(end);
        if (hasLineTerminator(rest))
            return std::nullopt;
        return rest;
    }
    // White space reached the end of the line. The group needs one character, and a required run
    // must keep one more: "#" and two spaces gives the group " ", while "#" and one space fails.
    // The length test comes first, so `line.back()` is not read on an empty line.
    if (run < (required ? 2 : 1) || isEcmaLineTerminator(line.back()))
        return std::nullopt;
    return line.last(1);
}

// "^ {0,3}[-*+]": the index after the marker, or -1.
qsizetype afterBullet(QStringView line)
{
    qsizetype i = 0;
    while (i < 3 && i < line.size() && line[i] == u' ')
        ++i;
    if (i < line.size() && (line[i] == u'-' || line[i] == u'*' || line[i] == u'+'))
        return i + 1;
    return -1;
}

bool isDividerChar(QChar c) { return c == u'-' || c == u'*' || c == u'_'; }

} // namespace

std::optional<MdLineMatch> mdCodeBlockStart(QStringView line)
{
    qsizetype end = 0;
    const qsizetype at = fenceRunAt(line, &end);
    if (at < 0)
        return std::nullopt;
    // A backquote fence's info string holds no backquote: "```a` b" is an inline code span.
    const QStringView info = line.sliced(end);
    if (hasLineTerminator(info) || (line[at] == u'`' && mdIndexOf(info, u'`') >= 0))
        return std::nullopt;
    return MdLineMatch{line.sliced(at, end - at), info};
}

std::optional<MdLineMatch> mdCodeBlockEnd(QStringView line)
{
    qsizetype end = 0;
    const qsizetype at = fenceRunAt(line, &end);
    if (at < 0)
        return std::nullopt;
    for (qsizetype i = end; i < line.size(); ++i) {
        if (line[i] != u' ' && line[i] != u'\t')
            return std::nullopt;
    }
    return MdLineMatch{line.sliced(at, end - at), {}};
}

bool mdIsLatexBlockStart(QStringView line)
{
    if (line.size() == 1)
        return line[0] == u'$';
    return line.size() == 2 && ((line[0] == u'$' && line[1] == u'$') || (line[0] == u'\\' && line[1] == u'['));
}

std::optional<MdLineMatch> mdHeading(QStringView line)
{
    qsizetype hashes = 0;
    while (hashes < line.size() && line[hashes] == u'#')
        ++hashes;
    if (hashes == 0 || hashes > 6)
        return std::nullopt;
    const auto text = spacesThenText(line, hashes, true);
    if (!text)
        return std::nullopt;
    return MdLineMatch{line.first(hashes), *text};
}

// The three characters may be mixed, as in "-*_", but a space anywhere refuses the line: "- - -"
// is no divider here, while `mdUnorderedItem` matches it with the text "- -".
bool mdIsDivider(QStringView line)
{
    if (line.size() < 3)
        return false;
    for (QChar c : line) {
        if (!isDividerChar(c))
            return false;
    }
    return true;
}

// "|:--|---|" passes, but so do ":" alone and "---", which `mdIsDivider` matches too, so a caller
// has to tell them apart by context.
bool mdIsTableSeparator(QStringView line)
{
    // After an optional pipe and white space comes "-" or ":", and then only "-", "|", ":" and
    // white space (the stored equivalent "^\|?\s*[-:][-|\s:]*$").
    qsizetype i = !line.isEmpty() && line[0] == u'|' ? 1 : 0;
    while (i < line.size() && isEcmaSpace(line[i]))
        ++i;
    if (i == line.size() || (line[i] != u'-' && line[i] != u':'))
        return false;
    for (++i; i < line.size(); ++i) {
        const QChar c = line[i];
        if (c != u'-' && c != u'|' && c != u':' && !isEcmaSpace(c))
            return false;
    }
    return true;
}

std::optional<MdLineMatch> mdBlockquote(QStringView line)
{
    if (line.isEmpty() || line[0] != u'>')
        return std::nullopt;
    // One white space goes with the marker and the rest stays: "> > a" gives "> a", which matches
    // again as a nested quote, and ">" alone gives an empty text.
    const QStringView text = line.sliced(line.size() > 1 && isEcmaSpace(line[1]) ? 2 : 1);
    if (hasLineTerminator(text))
        return std::nullopt;
    return MdLineMatch{text, {}};
}

std::optional<MdLineMatch> mdTaskItem(QStringView line)
{
    qsizetype i = afterBullet(line);
    if (i < 0 || i == line.size() || !isEcmaSpace(line[i]))
        return std::nullopt;
    while (i < line.size() && isEcmaSpace(line[i]))
        ++i;
    if (i + 3 > line.size() || line[i] != u'[' || line[i + 2] != u']')
        return std::nullopt;
    const QChar box = line[i + 1];
    if (box != u' ' && box != u'x' && box != u'X')
        return std::nullopt;
    // In "- [x] done" the bracket is at 2, so the text is read from 5 and the groups are "x" and
    // "done". `mdUnorderedItem` matches that line too, with the text "[x] done", so a caller has
    // to try the task pattern first to see the box.
    const auto text = spacesThenText(line, i + 3, true);
    if (!text)
        return std::nullopt;
    return MdLineMatch{line.sliced(i + 1, 1), *text};
}

std::optional<MdLineMatch> mdUnorderedItem(QStringView line)
{
    const qsizetype i = afterBullet(line);
    if (i < 0)
        return std::nullopt;
    const auto text = spacesThenText(line, i, true);
    if (!text)
        return std::nullopt;
    return MdLineMatch{*text, {}};
}

std::optional<MdLineMatch> mdOrderedItem(QStringView line)
{
    qsizetype i = 0;
    while (i < 3 && i < line.size() && line[i] == u' ')
        ++i;
    const qsizetype digits = i;
    while (i < line.size() && isDigit(line[i]))
        ++i;
    if (i == digits || i == line.size() || (line[i] != u'.' && line[i] != u')'))
        return std::nullopt;
    const auto text = spacesThenText(line, i + 1, true);
    if (!text)
        return std::nullopt;
    // The number is handed on as its digits, however many, so a caller that converts it has to
    // reckon with overflow: "12) x" gives "12" and "x".
    return MdLineMatch{line.sliced(digits, i - digits), *text};
}

std::optional<MdLineMatch> mdFootnoteDef(QStringView line)
{
    if (line.size() < 2 || line[0] != u'[' || line[1] != u'^')
        return std::nullopt;
    const qsizetype close = mdIndexOf(line, u']', 2);
    // `close` is -1 with no bracket and 2 for the empty label "[^]", and both are refused. In
    // "[^1]: note" it is 3, so the label is the one character at 2 and the text is read from 5,
    // where white space is optional.
    if (close <= 2 || close + 1 >= line.size() || line[close + 1] != u':')
        return std::nullopt;
    const auto text = spacesThenText(line, close + 2, false);
    if (!text)
        return std::nullopt;
    return MdLineMatch{line.sliced(2, close - 2), *text};
}

std::optional<MdLineMatch> mdMatchLine(MdLinePattern pattern, QStringView line)
{
    // A pattern without groups answers with a match whose views are empty, so callers have to test
    // the optional and not its groups.
    auto whole = [](bool matched) { return matched ? std::optional<MdLineMatch>(MdLineMatch{}) : std::nullopt; };
    switch (pattern) {
    case MdLinePattern::codeBlockStart:
        return mdCodeBlockStart(line);
    case MdLinePattern::codeBlockEnd:
        return mdCodeBlockEnd(line);
    case MdLinePattern::latexBlockStart:
        return whole(mdIsLatexBlockStart(line));
    case MdLinePattern::heading:
        return mdHeading(line);
    case MdLinePattern::divider:
        return whole(mdIsDivider(line));
    case MdLinePattern::tableSeparator:
        return whole(mdIsTableSeparator(line));
    case MdLinePattern::blockquote:
        return mdBlockquote(line);
    case MdLinePattern::taskList:
        return mdTaskItem(line);
    case MdLinePattern::unorderedList:
        return mdUnorderedItem(line);
    case MdLinePattern::orderedList:
        return mdOrderedItem(line);
    case MdLinePattern::footnoteDef:
        return mdFootnoteDef(line);
    }
    return std::nullopt;
}
