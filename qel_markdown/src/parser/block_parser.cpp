#include "block_parser.h"

#include "block_parser_p.h"
#include "html_tags.h"
#include "line_patterns.h"
#include "md_text.h"

#include <solvane_base/ecma_regex.h>

#include <QVarLengthArray>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <vector>

// ---- the line patterns ----

namespace {

// "\s+(.+)$" and "\s*(.+)$" as written backtrack through every split of a long white-space run
// when the rest of the line cannot match (it holds a \r, say). These forms match the same lines
// with the same groups: the run is taken whole for the text after it, and the one case where
// backtracking succeeds, a line ending in white space, is its own branch taking the last character.
constexpr QStringView kSpacesThenText = u"(?|(?>\\s+)(.+)|\\s+(?=.)(\\s))$";
constexpr QStringView kOptionalSpacesThenText = u"(?|(?>\\s*)(.+)|\\s*(?=.)(\\s))$";

QString joined(QStringView head, QStringView tail) { return head.toString() + tail.toString(); }

} // namespace

// A backquote fence's info string holds no backquote.
ECMA_PATTERN(BlockParser::_codeBlockStart, u"^ {0,3}(`{3,}(?=[^`]*$)|~{3,})(.*)$")
ECMA_PATTERN(BlockParser::_codeBlockEnd, u"^ {0,3}(`{3,}|~{3,})[ \\t]*$")
ECMA_PATTERN(BlockParser::_latexBlockStart, u"^(?:\\$\\$?|\\\\\\[)$")
ECMA_PATTERN(BlockParser::_heading, joined(u"^(#{1,6})", kSpacesThenText))
ECMA_PATTERN(BlockParser::_divider, u"^[-*_]{3,}$")
// The same lines as "^\|?[\s:]*[-:]+[-|\s:]*\|?$", whose overlapping runs backtrack for cubic time:
// after an optional pipe, the first character that is not white space is "-" or ":", and every
// character is one of "-", "|", ":" or white space.
ECMA_PATTERN(BlockParser::_tableSeparator, u"^\\|?\\s*[-:][-|\\s:]*$")
ECMA_PATTERN(BlockParser::_blockquote, u"^>\\s?(.*)$")
ECMA_PATTERN(BlockParser::_taskList, joined(u"^ {0,3}[-*+]\\s+\\[([ xX])\\]", kSpacesThenText))
ECMA_PATTERN(BlockParser::_unorderedList, joined(u"^ {0,3}[-*+]", kSpacesThenText))
ECMA_PATTERN(BlockParser::_orderedList, joined(u"^ {0,3}(\\d+)[.)]", kSpacesThenText))
ECMA_PATTERN(BlockParser::_footnoteDef, joined(u"^\\[\\^([^\\]]+)\\]:", kOptionalSpacesThenText))

const QRegularExpression &mdLineRegex(MdLinePattern pattern)
{
    // In the order of MdLinePattern.
    static constexpr const QRegularExpression &(*kPatterns[])() = {
        &BlockParser::_codeBlockStart, &BlockParser::_codeBlockEnd, &BlockParser::_latexBlockStart,
        &BlockParser::_heading,        &BlockParser::_divider,      &BlockParser::_tableSeparator,
        &BlockParser::_blockquote,     &BlockParser::_taskList,     &BlockParser::_unorderedList,
        &BlockParser::_orderedList,    &BlockParser::_footnoteDef,
    };
    static_assert(std::size(kPatterns) == size_t(MdLinePattern::footnoteDef) + 1);
    return kPatterns[size_t(pattern)]();
}

// ---- line tests, matched by hand (line_patterns.h) ----

namespace {

bool isSpaceAt(QStringView line, qsizetype i) { return i < line.size() && isEcmaSpace(line[i]); }

std::optional<MdLineMatch> codeBlockStart(QStringView line)
{
    // Most lines fail at their first character.
    if (line.isEmpty() || (line[0] != u'`' && line[0] != u'~' && line[0] != u' '))
        return std::nullopt;
    return mdCodeBlockStart(line);
}

// Whether `line` closes the fence opened by `run`: a run of the same character, at least as long.
bool closesFence(QStringView line, QStringView run)
{
    // Most code lines fail at their first character that is not a space.
    qsizetype i = 0;
    while (i < 3 && i < line.size() && line[i] == u' ')
        ++i;
    if (i == line.size() || line[i] != run[0])
        return false;
    const auto m = mdCodeBlockEnd(line);
    return m && m->group1[0] == run[0] && m->group1.size() >= run.size();
}

// A fence's language: the first word of its info string, whatever it holds ("c++", "{r}", the
// "shell" of "shell script").
QStringView languageWord(const MdStore &store, QStringView info)
{
    const QStringView t = mdTrimmed(info);
    qsizetype end = 0;
    // "{r echo=FALSE}", "{r, echo=FALSE}": the chunk's language in its braces, "{r}".
    const bool braces = !t.isEmpty() && t[0] == u'{';
    while (end < t.size() && !isMdWhiteSpace(t[end]) && !(braces && (t[end] == u',' || t[end] == u'}')))
        ++end;
    if (!braces || end == t.size())
        return t.first(end);
    if (t[end] == u'}')
        return t.first(end + 1);
    return store.copy(t.first(end).toString() + u'}');
}

bool isAsciiPunctuation(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x21 && u <= 0x2F) || (u >= 0x3A && u <= 0x40) || (u >= 0x5B && u <= 0x60) || (u >= 0x7B && u <= 0x7E);
}

// The trimmed line when it is a lone "$$", "\\[" or "$" that opens a display formula.
std::optional<QStringView> mathOpener(QStringView line)
{
    const QStringView left = mdLeftTrimmed(line);
    if (left.isEmpty() || (left[0] != u'$' && left[0] != u'\\'))
        return std::nullopt;
    const QStringView t = mdTrimmed(left);
    if (!mdIsLatexBlockStart(t))
        return std::nullopt;
    return t;
}

// Whether a display formula ("$$" or "\\[") is still open after a paragraph line, the line read
// much as the inline rules read it: a formula opened in a code span does not count.
enum class OpenMath { none, dollars, bracket };

OpenMath openMathAfter(QStringView line, OpenMath open)
{
    // From one character that matters to the next: most lines hold none.
    static constexpr char16_t kOutside[] = {u'$', u'\\', u'`'};
    const qsizetype n = line.size();
    for (qsizetype k = 0; k < n; ++k) {
        switch (open) {
        case OpenMath::none:
            k = mdIndexOfAny(line, kOutside, k);
            if (k < 0)
                return open;
            if (line[k] == u'`') {
                k = mdIndexOf(line, u'`', k + 1);
                if (k < 0)
                    return open;
            } else if (k + 1 < n && line[k + 1] == (line[k] == u'$' ? u'$' : u'[')) {
                open = line[k] == u'$' ? OpenMath::dollars : OpenMath::bracket;
                ++k;
            } else if (line[k] == u'\\' && k + 1 < n && isAsciiPunctuation(line[k + 1])) {
                ++k; // an escaped character ("\\$", "\\\\") opens nothing
            }
            break;
        case OpenMath::dollars:
            k = mdIndexOf(line, u'$', k);
            if (k < 0)
                return open;
            if (k + 1 < n && line[k + 1] == u'$') {
                open = OpenMath::none;
                ++k;
            }
            break;
        case OpenMath::bracket:
            k = mdIndexOf(line, u'\\', k);
            if (k < 0)
                return open;
            if (k + 1 < n && line[k + 1] == u']') {
                open = OpenMath::none;
                ++k;
            }
            break;
        }
    }
    return open;
}

// Where a marker of one or two characters first occurs, or -1.
qsizetype indexOfMarker(QStringView line, QStringView marker)
{
    for (qsizetype at = mdIndexOf(line, marker[0].unicode()); at >= 0;
         at = mdIndexOf(line, marker[0].unicode(), at + 1)) {
        if (marker.size() == 1 || (at + 1 < line.size() && line[at + 1] == marker[1]))
            return at;
    }
    return -1;
}

// The markers that open a display formula on a line of their own, and the kinds of their closers.
enum class MathMarker { dollar, dollars, bracket }; // "$", "$$", "\\[" … "\\]"

MathMarker markerOf(QStringView opener)
{
    return opener.size() == 1 ? MathMarker::dollar : opener[0] == u'$' ? MathMarker::dollars : MathMarker::bracket;
}

// Where `line` closes a display formula opened on an earlier line by a lone marker, or -1: at its
// first "$" for "$"; at its first "$$" when it holds an odd number of them ("$a$ and $$b$$" closes
// nothing, its pair stands inline); at its first "\\]" when no "\\[" comes before it.
qsizetype closerAt(QStringView line, MathMarker marker)
{
    switch (marker) {
    case MathMarker::dollar:
        return mdIndexOf(line, u'$');
    case MathMarker::bracket: {
        const qsizetype at = indexOfMarker(line, u"\\]");
        const qsizetype open = at < 0 ? -1 : indexOfMarker(line.first(at), u"\\[");
        return open < 0 ? at : -1;
    }
    case MathMarker::dollars:
        break;
    }
    const qsizetype at = indexOfMarker(line, u"$$");
    qsizetype count = 0;
    for (qsizetype k = at; k >= 0;) {
        ++count;
        const qsizetype next = indexOfMarker(line.sliced(k + 2), u"$$");
        k = next < 0 ? -1 : k + 2 + next;
    }
    return count % 2 == 1 ? at : -1;
}

// The line that closes the display formula opened by line i with `marker`, or -1 when none does:
// "$$" and "\\[" close anywhere after it, blank lines included, a lone "$" before the next blank
// line. Without one the opener is text; when the search ran to the end of the text, more text may
// bring one. A search that finds none is not made again for a later opener of the same list.
qsizetype mathCloserLine(const MdStore &store, const QList<QStringView> &lines, qsizetype i, MathMarker marker)
{
    // A list is known by its first view and its length: lists of different quotes start at
    // different places of the text.
    const void *key = lines.front().data();
    const int kind = int(marker);
    MdParseNotes::NoCloser *known = nullptr;
    for (MdParseNotes::NoCloser &n : store.notes().noClosers) {
        if (n.lines == key && n.kind == kind && n.count == lines.size())
            known = &n;
    }
    if (known && i >= known->from) {
        store.notes().readToEnd = true;
        return -1;
    }
    qsizetype j = i + 1;
    for (; j < lines.size(); ++j) {
        if (marker == MathMarker::dollar && mdIsBlank(lines[j]))
            break;
        if (closerAt(lines[j], marker) >= 0)
            return j;
    }
    if (j >= lines.size() - 1)
        store.notes().readToEnd = true; // (a blank last line may be one still coming)
    if (j == lines.size() && marker != MathMarker::dollar) {
        if (known)
            known->from = i;
        else
            store.notes().noClosers.append({key, kind, lines.size(), i});
    }
    return -1;
}

// Whether line j (or its trimmed text `line`) opens a display formula that closes.
bool opensMath(const MdStore &store, const QList<QStringView> &lines, qsizetype j, QStringView line)
{
    const auto opener = mathOpener(line);
    return opener && mathCloserLine(store, lines, j, markerOf(*opener)) >= 0;
}

// A display formula opened inside a paragraph line ("$$ a", "\\[ a") goes on over the next lines,
// whatever they look like, only when a line of the same paragraph closes it: an opener without
// its closer is text, and the lines after it are read as they stand.
class ParagraphMath {
public:
    // `continues(l)` tells whether a line after `j` may still belong to the paragraph.
    template <class Continues> OpenMath after(const MdStore &store, const QList<QStringView> &lines, qsizetype j,
                                              QStringView text, OpenMath before, Continues &&continues)
    {
        const OpenMath open = openMathAfter(text, before);
        if (open == OpenMath::none || (open == before && indexOfMarker(text, closer(before)) < 0))
            return open; // still the formula already known to close
        const int kind = open == OpenMath::dollars ? 0 : 1;
        if (j < _noCloserBefore[kind])
            return OpenMath::none;
        qsizetype k = j + 1;
        for (; k < lines.size() && continues(lines[k]); ++k) {
            if (indexOfMarker(lines[k], closer(open)) >= 0)
                return open;
        }
        if (k >= lines.size() - 1)
            store.notes().readToEnd = true; // (a blank last line may be one still coming)
        _noCloserBefore[kind] = k;
        return OpenMath::none;
    }

private:
    static QStringView closer(OpenMath open)
    {
        return open == OpenMath::dollars ? QStringView(u"$$") : QStringView(u"\\]");
    }

    qsizetype _noCloserBefore[2] = {-1, -1}; // per kind: no line after the opener's and before this closes it
};

// A heading's text without its closing hashes ("## Title ##"); hashes touching the text stay ("C#").
QStringView headingText(QStringView text)
{
    QStringView t = mdTrimmed(text);
    qsizetype k = t.size();
    while (k > 0 && t[k - 1] == u'#')
        --k;
    if (k == t.size() || (k > 0 && t[k - 1] != u' ' && t[k - 1] != u'\t'))
        return text;
    const QStringView rest = mdTrimmed(t.first(k));
    return rest.isEmpty() ? text : rest;
}

std::optional<MdLineMatch> heading(QStringView line)
{
    return !line.isEmpty() && line[0] == u'#' ? mdHeading(line) : std::nullopt;
}

// The trimmed line matches the divider pattern. Its first character is looked at before the line
// is trimmed at its end, so that a line is not read to its end at every level of a deep quote.
bool isDivider(QStringView line)
{
    const QStringView left = mdLeftTrimmed(line);
    if (!left.isEmpty() && left[0] == u'<')
        return mdIsRuleTag(left);
    if (left.size() < 3 || (left[0] != u'-' && left[0] != u'*' && left[0] != u'_'))
        return false;
    const QStringView t = mdTrimmed(left);
    if (mdIsDivider(t))
        return true;
    // "* * *", "- - -": three or more of one marker with spaces between.
    qsizetype marks = 0;
    for (QChar c : t) {
        if (c == left[0])
            ++marks;
        else if (c != u' ' && c != u'\t')
            return false;
    }
    return marks >= 3;
}

bool endsSentence(QStringView text)
{
    return !text.isEmpty() && QStringView(u".!?:;,\u3002\uFF01\uFF1F\uFF1A\uFF1B\uFF0C").contains(text.back());
}

// "===" or "---" under a paragraph's line makes it a heading; the level, or 0.
int setextLevel(QStringView line)
{
    if (mdIndentation(line) > 3)
        return 0;
    const QStringView t = mdTrimmed(line);
    if (t.size() < 3 || (t[0] != u'=' && t[0] != u'-'))
        return 0;
    for (QChar c : t) {
        if (c != t[0])
            return 0;
    }
    return t[0] == u'=' ? 1 : 2;
}

bool mayBeTableSeparator(QStringView line)
{
    if (line.isEmpty())
        return false;
    const QChar c = line[0];
    return c == u'|' || c == u'-' || c == u':' || isEcmaSpace(c);
}

bool isTableSeparator(QStringView line) { return mayBeTableSeparator(line) && mdIsTableSeparator(line); }

// What "^>\s?(.*)$" takes from a quote line. Inside a quote every line is such a text, which holds
// no line terminator, so there the pattern matches exactly the lines that begin with ">" and takes
// what follows the marker and one white-space character: a deep quote strips its markers one
// level at a time without reading the line again at every level.
std::optional<QStringView> quotedText(QStringView line, bool insideQuote)
{
    if (line.isEmpty() || line[0] != u'>')
        return std::nullopt;
    if (insideQuote)
        return line.sliced(isSpaceAt(line, 1) ? 2 : 1);
    const auto m = mdBlockquote(line);
    if (!m)
        return std::nullopt;
    return m->group1;
}

std::optional<MdLineMatch> taskItem(QStringView line) { return mdTaskItem(line); }

std::optional<MdLineMatch> unorderedItem(QStringView line) { return mdUnorderedItem(line); }

std::optional<MdLineMatch> orderedItem(QStringView line) { return mdOrderedItem(line); }

std::optional<MdLineMatch> footnoteDef(QStringView line) { return mdFootnoteDef(line); }

bool isListItem(QStringView line) { return taskItem(line) || unorderedItem(line) || orderedItem(line); }

bool inItemAt(const QList<QStringView> &lines, qsizetype k, qsizetype parentIndent)
{
    return k < lines.size() && !mdIsBlank(lines[k]) && mdIndentation(lines[k]) > parentIndent;
}

// The blocks a list item holds besides paragraphs, lists, fences and formulas.
enum class ItemBlock { none, heading, divider, table, quote };

ItemBlock itemBlockAt(const QList<QStringView> &lines, qsizetype j, qsizetype parentIndent)
{
    const QStringView t = mdLeftTrimmed(lines[j]);
    if (t.isEmpty())
        return ItemBlock::none;
    if (heading(t))
        return ItemBlock::heading;
    if (isDivider(t))
        return ItemBlock::divider;
    if (quotedText(t, false))
        return ItemBlock::quote;
    if (mdIndexOf(t, u'|') >= 0 && inItemAt(lines, j + 1, parentIndent) && isTableSeparator(mdLeftTrimmed(lines[j + 1])))
        return ItemBlock::table;
    return ItemBlock::none;
}

bool startsItemBlock(const QList<QStringView> &lines, qsizetype j, qsizetype parentIndent)
{
    return itemBlockAt(lines, j, parentIndent) != ItemBlock::none;
}

// The last line of an HTML comment that starts line j and ends a line ("<!-- note -->", or
// over lines), which shows nothing; -1 for none. With text after its "-->" the line is a
// paragraph's, whose inline parse drops the comment. Looked for over a bounded number of lines.
qsizetype commentEndLine(const MdStore &store, const QList<QStringView> &lines, qsizetype j)
{
    const QStringView t = mdLeftTrimmed(lines[j]);
    if (t.size() < 4 || t[0] != u'<' || !t.startsWith(u"<!--"))
        return -1;
    constexpr qsizetype kMaxLines = 200;
    qsizetype k = j;
    for (; k < lines.size() && k - j < kMaxLines; ++k) {
        const QStringView l = mdTrimmed(k == j ? t.sliced(4) : lines[k]);
        const qsizetype at = l.indexOf(u"-->");
        if (at >= 0)
            return at + 3 == l.size() ? k : -1;
    }
    if (k == lines.size())
        store.notes().readToEnd = true;
    return -1;
}

// Calls `part` with every piece between separators, empty pieces included.
template <class Part> void forEachPart(QStringView text, char16_t separator, Part &&part)
{
    qsizetype from = 0;
    for (qsizetype at = mdIndexOf(text, separator); at >= 0; at = mdIndexOf(text, separator, from)) {
        part(text.sliced(from, at - from));
        from = at + 1;
    }
    part(text.sliced(from));
}

// Where a code span or a formula that starts at `at` of a table line ends (the index after it), or
// -1: "`a | b`", "$|x|$" and "\\(|x|\\)" keep their pipes. A "$" counts only where it opens a
// formula the inline rules read as one, tight at both ends and not before a digit, so that "$5 | $10"
// are two prices in two cells.
// Notes the closers found missing: once one is, it is for every later opener.
struct MissingClosers {
    bool paren = false;
    bool dollars = false;
};

qsizetype spanEnd(QStringView t, qsizetype at, MissingClosers &missing)
{
    const qsizetype n = t.size();
    if (t[at] == u'`') {
        qsizetype run = at;
        while (run < n && t[run] == u'`')
            ++run;
        const qsizetype length = run - at;
        for (qsizetype k = mdIndexOf(t, u'`', run); k >= 0; k = mdIndexOf(t, u'`', k)) {
            qsizetype e = k;
            while (e < n && t[e] == u'`')
                ++e;
            if (e - k == length)
                return e;
            k = e;
        }
        return -1;
    }
    if (t[at] == u'\\') {
        if (at + 1 >= n || t[at + 1] != u'(' || missing.paren)
            return -1;
        const qsizetype close = QStringView(t).indexOf(u"\\)", at + 2);
        missing.paren = close < 0;
        return close < 0 ? -1 : close + 2;
    }
    // "$"
    if (at + 1 < n && t[at + 1] == u'$') {
        const qsizetype close = missing.dollars ? -1 : QStringView(t).indexOf(u"$$", at + 2);
        missing.dollars = close < 0;
        return close < 0 ? -1 : close + 2;
    }
    if (at + 1 >= n || isEcmaSpace(t[at + 1]))
        return -1;
    for (qsizetype k = mdIndexOf(t, u'$', at + 1); k >= 0; k = mdIndexOf(t, u'$', k + 1)) {
        if (t[k - 1] == u'\\')
            continue;
        if (isEcmaSpace(t[k - 1]) || k == at + 1 ||
            (k + 1 < n && (t[k + 1] == u'$' || (t[k + 1] >= u'0' && t[k + 1] <= u'9'))))
            return -1;
        return k + 1;
    }
    return -1;
}

// Calls `cell` with every piece between pipes that no backslash escapes and no code span or formula
// holds, empty pieces included.
template <class Cell> void forEachCell(QStringView text, Cell &&cell)
{
    static constexpr char16_t kStops[] = {u'|', u'`', u'$', u'\\'};
    MissingClosers missing;
    qsizetype from = 0;
    for (qsizetype at = mdIndexOfAny(text, kStops); at >= 0; at = mdIndexOfAny(text, kStops, at + 1)) {
        if (text[at] != u'|') {
            if (text[at] == u'\\' && at + 1 < text.size() && text[at + 1] != u'(') {
                ++at; // an escaped character, a pipe too
                continue;
            }
            const qsizetype end = spanEnd(text, at, missing);
            if (end > 0)
                at = end - 1;
            else
                while (text[at] == u'`' && at + 1 < text.size() && text[at + 1] == u'`')
                    ++at; // a run without its closer is text, all of it
            continue;
        }
        cell(text.sliced(from, at - from));
        from = at + 1;
    }
    cell(text.sliced(from));
}

// The starts of the lines of `text` after the line feeds from `from` on, appended to `starts`.
void addLineStarts(QList<qsizetype> &starts, QStringView text, qsizetype from)
{
    mdForEachIndexOf(text.sliced(from), u'\n', [&](qsizetype at) { starts.append(from + at + 1); });
}

// The lines of `text` that start at `starts` (the first at 0), each up to the next line feed.
QList<QStringView> linesAt(QStringView text, const QList<qsizetype> &starts)
{
    QList<QStringView> lines(starts.size());
    for (qsizetype k = 0; k < starts.size(); ++k) {
        const qsizetype end = k + 1 < starts.size() ? starts[k + 1] - 1 : text.size();
        lines[k] = text.sliced(starts[k], end - starts[k]);
    }
    return lines;
}

// Split at every separator, empty parts kept, into a list allocated once.
QList<QStringView> splitAt(QStringView text, char16_t separator)
{
    QList<QStringView> parts(mdCount(text, separator) + 1);
    QStringView *out = parts.data();
    qsizetype from = 0;
    mdForEachIndexOf(text, separator, [&](qsizetype at) {
        *out++ = text.sliced(from, at - from);
        from = at + 1;
    });
    *out = text.sliced(from);
    return parts;
}

bool contains(QStringView text, char16_t c) { return mdIndexOf(text, c) >= 0; }

std::optional<MdString> languageOf(const MdStore &store, QStringView word)
{
    if (word.isEmpty())
        return std::nullopt;
    return store.text(word);
}

// The gathered elements moved into a list allocated once.
template <class T, qsizetype N> QList<T> exactList(QVarLengthArray<T, N> &gathered)
{
    QList<T> out;
    out.reserve(gathered.size());
    for (T &element : gathered)
        out.append(std::move(element));
    return out;
}

template <class T> void fitTo(QList<T> &list, qsizetype n, const T &padding)
{
    if (list.size() > n)
        list.resize(n);
    while (list.size() < n)
        list.append(padding);
}

} // namespace

// ---- the parser ----

bool MdTextResume::startsWith(const QString &text, const QString &was)
{
    // Equal when they share their characters (which keeps them from changing) and their span.
    const auto same = [](const QString &a, const QString &b) {
        return a.isSharedWith(b) && a.constData() == b.constData() && a.size() == b.size();
    };
    if (same(text, _checkedText) && same(was, _checkedWas))
        return _checkedAnswer;
    // (memcmp: several times quicker than QStringView::startsWith on a long text)
    _checkedAnswer =
        text.size() >= was.size() && std::memcmp(text.utf16(), was.utf16(), size_t(was.size()) * sizeof(char16_t)) == 0;
    _checkedText = text;
    _checkedWas = was;
    return _checkedAnswer;
}

MdBlockList BlockParser::parse(const QString &text) const { return parse(text, nullptr); }

MdBlockList BlockParser::parse(const QString &text, QList<qsizetype> *blockLines, qsizetype *firstOpenBlock,
                               MdTextResume *resume, const MdLinkDefinitions *definitions) const
{
    if (firstOpenBlock)
        *firstOpenBlock = -1;
    MdLinkDefinitions own;
    if (!definitions) {
        own.addLines(text);
        definitions = &own;
    }
    if (!resume) {
        const MdStore store(mdWithLineFeeds(text));
        store.notes().definitions = definitions;
        return _parseLines(store, splitAt(store.source(), u'\n'), blockLines, firstOpenBlock);
    }
    // A paragraph's kept nodes were read with the definitions of their parse.
    if (resume->_definitions != *definitions) {
        resume->_paragraph.clear();
        resume->_paragraphAt = -1;
        resume->_definitions = *definitions;
    }
    // A text that begins with the last one (which held no "\r") is read only after it.
    const bool grew = !resume->_text.isEmpty() && resume->startsWith(text, resume->_text);
    const qsizetype known = grew ? resume->_text.size() : 0;
    if (!grew) {
        resume->_lineStarts = {0};
        resume->_paragraphAt = -1;
    }
    const bool lineFeedsOnly = !contains(QStringView(text).sliced(known), u'\r');
    const MdStore store(lineFeedsOnly ? text : mdWithLineFeeds(text));
    MdParseNotes &notes = store.notes();
    notes.resume = resume;
    notes.definitions = definitions;
    Lines lines;
    if (lineFeedsOnly) {
        addLineStarts(resume->_lineStarts, store.source(), known);
        lines = linesAt(store.source(), resume->_lineStarts);
        notes.known = known;
        resume->_text = text;
    } else {
        lines = splitAt(store.source(), u'\n');
        resume->_text.clear();
        resume->_lineStarts = {0};
    }
    MdBlockList blocks = _parseLines(store, lines, blockLines, firstOpenBlock);
    // What the paragraph kept is let go once the text no longer ends in one.
    if (!notes.resumed) {
        resume->_paragraph.clear();
        resume->_paragraphAt = -1;
    }
    return blocks;
}

MdBlockList BlockParser::_parseLines(const MdStore &store, const Lines &topLines, QList<qsizetype> *blockLines,
                                     qsizetype *firstOpenBlock, bool quoted) const
{
    // A quote's text is parsed again as blocks. Quotes inside quotes are followed on a stack of
    // frames, not by recursion: one line may hold thousands of ">" markers.
    struct Frame {
        explicit Frame(Lines l) : lines(std::move(l)) {}
        Lines lines;
        qsizetype i = 0;
        MdBlockList blocks;
        qsizetype resumeAt = 0; // after the quote being parsed in the next frame
    };
    std::vector<Frame> stack;
    stack.emplace_back(topLines);
    for (;;) {
        Frame &frame = stack.back();
        if (frame.i >= frame.lines.size()) {
            if (stack.size() == 1)
                return std::move(frame.blocks);
            MdBlockList children = std::move(frame.blocks);
            stack.pop_back();
            Frame &parent = stack.back();
            parent.blocks.append(store.make<MdBlockquote>(std::move(children)));
            parent.i = parent.resumeAt;
            continue;
        }
        const Lines &lines = frame.lines;
        const qsizetype i = frame.i;
        const QStringView line = lines[i];
        // A reference link's definition shows nothing, nor does a comment.
        if (mdIsBlank(line) || mdIsTagLine(line) || MdLinkDefinitions::read(line)) {
            frame.i = i + 1;
            continue;
        }
        if (const qsizetype end = commentEndLine(store, lines, i); end >= 0) {
            frame.i = end + 1;
            continue;
        }
        if (blockLines && stack.size() == 1)
            blockLines->append(i); // the block that starts here is appended to the top level next
        ParseResult result{};
        std::optional<ParseResult> math;
        if (const auto fence = codeBlockStart(line)) {
            result = _parseCodeBlock(store, lines, i, *fence);
        } else if (const auto opener = mathOpener(line); opener && (math = _parseLatexBlock(store, lines, i, *opener))) {
            result = std::move(*math);
        } else if (const auto h = heading(line)) {
            result = {store.make<MdHeading>(int(h->group1.size()), _inlineParser.parse(headingText(h->group2), store)),
                      i};
        } else if (isDivider(line)) {
            result = {MdDivider::instance(), i};
        } else if (_isTableStart(lines, i)) {
            result = _parseTable(store, lines, i);
        } else if (const auto first = quotedText(line, (quoted || stack.size() > 1))) {
            QuoteLines quote = _parseBlockquote(store, lines, i, *first, (quoted || stack.size() > 1));
            frame.resumeAt = quote.endIndex + 1;
            stack.emplace_back(std::move(quote.lines)); // `frame` is stale from here
            continue;
        } else if (auto list = _tryList(store, lines, i, line)) {
            result = std::move(*list);
        } else if (const auto f = footnoteDef(line)) {
            result = _parseFootnote(store, lines, i, *f, -1);
        } else {
            result = _parseParagraph(store, lines, i, (quoted || stack.size() > 1));
        }
        // The top-level block being made (in a quote: the quote) is the first one more text may change.
        if (firstOpenBlock && *firstOpenBlock < 0 && store.notes().readToEnd)
            *firstOpenBlock = stack.front().blocks.size();
        frame.blocks.append(result.node);
        frame.i = result.endIndex + 1;
    }
}

BlockParser::ParseResult BlockParser::_parseCodeBlock(const MdStore &store, const Lines &lines, qsizetype i,
                                                      const MdLineMatch &fence) const
{
    const QStringView run = fence.group1;
    qsizetype end = i + 1;
    while (end < lines.size() && !closesFence(lines[end], run))
        ++end;
    // Without a closing fence the block takes the rest of the text (while an answer streams, its
    // last block grows). Lines lose as many spaces as the fence is indented, at most.
    const qsizetype indent = run.data() - lines[i].data();
    QStringView code;
    if (indent == 0) {
        code = store.joined(lines, i + 1, end);
    } else {
        Lines unindented;
        for (qsizetype k = i + 1; k < end; ++k) {
            const QStringView l = lines[k];
            qsizetype spaces = 0;
            while (spaces < indent && spaces < l.size() && l[spaces] == u' ')
                ++spaces;
            unindented.append(l.sliced(spaces));
        }
        code = store.joined(unindented);
    }
    auto node = store.make<MdCodeBlock>(MdString::borrowed(code), languageOf(store, languageWord(store, fence.group2)));
    return {node, std::min(end, lines.size() - 1)};
}

std::optional<BlockParser::ParseResult> BlockParser::_parseLatexBlock(const MdStore &store, const Lines &lines,
                                                                      qsizetype i, QStringView opener,
                                                                      qsizetype indent) const
{
    const MathMarker marker = markerOf(opener);
    const qsizetype end = mathCloserLine(store, lines, i, marker);
    if (end < 0)
        return std::nullopt;
    auto unindented = [indent](QStringView l) { return l.size() > indent ? l.sliced(indent) : mdLeftTrimmed(l); };
    Lines body;
    for (qsizetype j = i + 1; j < end; ++j)
        body.append(unindented(lines[j]));
    // The closing line: "x = 1 $$" ends the formula with its text.
    const QStringView l = lines[end];
    const qsizetype at = closerAt(l, marker);
    const QStringView before = l.first(at);
    if (!mdIsBlank(before))
        body.append(unindented(before));
    const QStringView after = l.sliced(at + (marker == MathMarker::dollar ? 1 : 2));
    const QStringView formula = store.joined(body);
    if (mdIsBlank(after))
        return ParseResult{store.make<MdLatexBlock>(MdString::borrowed(formula)), end};
    // "$$，其中 …": the text after the marker goes on in one paragraph with the formula.
    const MdInlineNodes rest = _inlineParser.parse(after, store);
    QVarLengthArray<MdInlinePtr, 8> content;
    content.append(store.make<MdLatexInline>(store.text(mdTrimmed(formula)), true));
    for (const MdInlinePtr &node : rest)
        content.append(node);
    return ParseResult{store.make<MdParagraph>(store.nodes(content)), end};
}

BlockParser::ParseResult BlockParser::_parseFootnote(const MdStore &store, const Lines &lines, qsizetype i,
                                                     const MdLineMatch &def, qsizetype parentIndent) const
{
    // Lines that start no block go on with its text; after a blank line, lines indented two
    // columns past the definition are a paragraph of it, shown after a line break.
    const qsizetype deeper = mdIndentation(lines[i]) + 2;
    const auto inside = [&](qsizetype k) { return mdIndentation(lines[k]) > parentIndent; };
    QVarLengthArray<MdInlinePtr, 16> content;
    Lines texts{def.group2};
    qsizetype j = i + 1;
    for (;;) {
        for (; j < lines.size() && inside(j) && _isLazyLine(store, lines, j); ++j)
            texts.append(mdLeftTrimmed(lines[j]));
        for (const MdInlinePtr &node : _inlineParser.parse(store.joined(texts), store))
            content.append(node);
        qsizetype k = j;
        while (k < lines.size() && mdIsBlank(lines[k]))
            ++k;
        if (k == j || k == lines.size() || mdIndentation(lines[k]) < deeper || !_isLazyLine(store, lines, k))
            break;
        content.append(MdLineBreak::instance());
        texts = {mdLeftTrimmed(lines[k])};
        j = k + 1;
    }
    return {store.make<MdFootnoteDef>(store.text(def.group1), store.nodes(content)), j - 1};
}

bool BlockParser::_startsBlock(const MdStore &store, const Lines &lines, qsizetype j, bool insideQuote)
{
    const QStringView l = lines[j];
    return heading(l) || codeBlockStart(l) || quotedText(l, insideQuote) || opensMath(store, lines, j, l) ||
           isListItem(l) || footnoteDef(l) || isDivider(l) || _isTableStart(lines, j);
}

bool BlockParser::_isLazyLine(const MdStore &store, const Lines &lines, qsizetype j)
{
    // (A line that begins with ">" but is no quote line, as it holds a line separator, is none.)
    // Items, fences and headings count at any indentation: "    * b" under "    * a" is an item.
    const QStringView l = lines[j];
    if (mdIsBlank(l) || l[0] == u'>' || mdIsTagLine(l) || setextLevel(l) || MdLinkDefinitions::read(l))
        return false;
    const QStringView t = mdLeftTrimmed(l);
    return t[0] != u'>' && !isListItem(t) && !codeBlockStart(t) && !heading(t) && !footnoteDef(t) &&
           !MdLinkDefinitions::read(t) && commentEndLine(store, lines, j) < 0 && !_startsBlock(store, lines, j, false);
}

bool BlockParser::_isTableStart(const Lines &lines, qsizetype i)
{
    // The next line's first character first: inside a deep quote it is a marker, and the line
    // with its pipes is not read again at every level.
    return i + 1 < lines.size() && mayBeTableSeparator(lines[i + 1]) && contains(lines[i], u'|') &&
           isTableSeparator(lines[i + 1]);
}

BlockParser::ParseResult BlockParser::_parseTable(const MdStore &store, const Lines &lines, qsizetype i) const
{
    QVarLengthArray<MdTableRow, 32> rows;
    rows.append(MdTableRow{_parseTableCells(store, lines[i], 4), true});
    const qsizetype width = rows.front().cells.size();

    QList<MdTableAlign> alignments;
    alignments.reserve(width);
    forEachPart(lines[i + 1], u'|', [&](QStringView part) {
        if (!mdTrimmed(part).isEmpty())
            alignments.append(_parseAlignment(part));
    });
    fitTo(alignments, width, MdTableAlign::left);

    // Short rows are padded to the header's width. Past a budget of padding the table ends and the
    // rest reads as text: a wide header over many bare "|" lines would be millions of empty cells.
    constexpr qsizetype kMaxPadding = 1 << 16;
    qsizetype padding = 0;
    qsizetype j = i + 2;
    for (; j < lines.size() && contains(lines[j], u'|'); ++j) {
        QList<MdTableCell> cells = _parseTableCells(store, lines[j], width);
        padding += std::max<qsizetype>(0, width - cells.size());
        if (padding > kMaxPadding)
            break;
        fitTo(cells, width, MdTableCell{});
        rows.append(MdTableRow{std::move(cells), false});
    }
    return {store.make<MdTable>(exactList(rows), std::move(alignments)), j - 1};
}

QList<MdTableCell> BlockParser::_parseTableCells(const MdStore &store, QStringView line, qsizetype width) const
{
    QStringView t = mdTrimmed(line);
    if (t.startsWith(u'|'))
        t = t.mid(1);
    // An escaped pipe ("\\|") at the end is the last cell's text.
    const bool escapes = mdIndexOf(t, u'\\') >= 0;
    if (t.endsWith(u'|') && !(t.size() >= 2 && t[t.size() - 2] == u'\\'))
        t.chop(1);
    // Every pipe splits, inside inline code too, but for one escaped by a backslash: that one stays
    // in its cell as a pipe, in code too ("`a \\| b`").
    QList<MdTableCell> cells;
    cells.reserve(width);
    forEachCell(t, [&](QStringView part) {
        QStringView text = mdTrimmed(part);
        if (escapes && text.contains(u"\\|"))
            text = store.copy(text.toString().replace(QStringLiteral("\\|"), QStringLiteral("|")));
        cells.append(MdTableCell{_inlineParser.parse(text, store)});
    });
    return cells;
}

MdTableAlign BlockParser::_parseAlignment(QStringView cell)
{
    const QStringView t = mdTrimmed(cell);
    if (t.startsWith(u':') && t.endsWith(u':'))
        return MdTableAlign::center;
    if (t.endsWith(u':'))
        return MdTableAlign::right;
    return MdTableAlign::left;
}

BlockParser::QuoteLines BlockParser::_parseBlockquote(const MdStore &store, const Lines &lines, qsizetype i,
                                                      QStringView firstText, bool insideQuote) const
{
    // The quoted texts joined with "\n" and split again are exactly these views.
    QuoteLines quote;
    quote.lines.append(firstText);
    qsizetype j = i + 1;
    for (; j < lines.size(); ++j) {
        const auto text = quotedText(lines[j], insideQuote);
        if (!text)
            break;
        quote.lines.append(*text);
    }
    // Lines without the marker go on with a paragraph the quote ends in ("> a\nb" quotes "a b").
    const QStringView last = quote.lines.back();
    if (!mdIsBlank(last) && !heading(last) && !codeBlockStart(mdLeftTrimmed(last)) && !isDivider(last)) {
        while (j < lines.size() && _isLazyLine(store, lines, j))
            quote.lines.append(lines[j++]);
    }
    quote.endIndex = j - 1;
    return quote;
}

BlockParser::ParseResult BlockParser::_parseList(const MdStore &store, const Lines &lines, qsizetype i,
                                                 const MdLineMatch &firstItem, bool ordered, bool isTask,
                                                 qsizetype baseIndent) const
{
    Q_UNUSED(baseIndent); // the first item's own indentation rules the list
    const qsizetype indent = mdIndentation(lines[i]);
    qint64 start = 1;
    QVarLengthArray<MdPtr<MdListItem>, 32> items;
    qsizetype j = i;
    while (j < lines.size()) {
        const QStringView line = lines[j];
        if (mdIsBlank(line)) {
            ++j;
            continue;
        }
        if (mdIndentation(line) != indent || (j > i && isDivider(line)))
            break;
        // The caller matched the first line (raw or left-trimmed, the same where the list may start).
        // A bulleted list holds task items and plain ones alike, each with its own box or none.
        std::optional<MdLineMatch> m;
        std::optional<MdLineMatch> task;
        if (j == i) {
            m = firstItem;
            if (isTask)
                task = firstItem;
        } else {
            const QStringView trimmed = mdLeftTrimmed(line);
            m = ordered ? orderedItem(trimmed) : unorderedItem(trimmed);
            if (!m)
                break;
            if (!ordered)
                task = taskItem(trimmed);
        }
        if (ordered && items.isEmpty()) {
            bool ok = false;
            const qint64 number = m->group1.toLongLong(&ok);
            start = ok ? number : 1;
        }
        // A display formula opened in the item's text ("1. $$ x") takes the deeper lines up to its
        // closing marker, whatever they look like.
        QStringView itemText = task ? task->group2 : ordered ? m->group2 : m->group1;
        // "1. [ ] Back up the data": a numbered item with a box, as GFM reads it.
        std::optional<bool> numberedBox;
        if (ordered && itemText.size() > 4 && itemText[0] == u'[' && itemText[2] == u']' &&
            QStringView(u" xX").contains(itemText[1]) && isMdWhiteSpace(itemText[3]) && !mdIsBlank(itemText.sliced(4))) {
            numberedBox = itemText[1] != u' ';
            itemText = mdLeftTrimmed(itemText.sliced(4));
        }
        const qsizetype codeIndent = itemText.data() - line.data() + 4;
        qsizetype next = j + 1;
        const auto deeper = [indent](QStringView l) { return !mdIsBlank(l) && mdIndentation(l) > indent; };
        // "- ### Title": a heading is the item's first block, and takes no lazy lines.
        const auto title = task ? std::nullopt : heading(itemText);
        ParagraphMath paragraphMath;
        OpenMath math = title ? OpenMath::none : paragraphMath.after(store, lines, j, itemText, OpenMath::none, deeper);
        if (math != OpenMath::none) {
            Lines texts{itemText};
            for (; math != OpenMath::none && next < lines.size() && deeper(lines[next]); ++next) {
                texts.append(mdLeftTrimmed(lines[next]));
                math = paragraphMath.after(store, lines, next, texts.back(), math, deeper);
            }
            itemText = store.joined(texts);
        }
        // Lines no deeper than the item that start no block go on with its text.
        if (!title && math == OpenMath::none && next < lines.size() && !deeper(lines[next]) &&
            _isLazyLine(store, lines, next)) {
            Lines texts{itemText};
            for (; next < lines.size() && !deeper(lines[next]) && _isLazyLine(store, lines, next); ++next)
                texts.append(mdLeftTrimmed(lines[next]));
            itemText = store.joined(texts);
        }
        NestedContentResult nested = _parseNestedContent(store, lines, next, indent, codeIndent);
        QVarLengthArray<MdBlockPtr, 8> children;
        if (title)
            children.append(
                store.make<MdHeading>(int(title->group1.size()), _inlineParser.parse(headingText(title->group2), store)));
        else
            children.append(store.make<MdParagraph>(_inlineParser.parse(itemText, store)));
        for (MdBlockPtr &block : nested.blocks)
            children.append(std::move(block));
        std::optional<bool> checked = numberedBox;
        if (task)
            checked = task->group1.compare(u"x", Qt::CaseInsensitive) == 0;
        items.append(store.make<MdListItem>(store.nodes(children), checked));
        j = nested.endIndex + 1;
    }
    return {store.make<MdList>(ordered, start, store.nodes(items)), j - 1};
}

std::optional<BlockParser::ParseResult> BlockParser::_tryList(const MdStore &store, const Lines &lines, qsizetype i,
                                                              QStringView line) const
{
    if (auto task = taskItem(line))
        return _parseList(store, lines, i, *task, false, true);
    if (auto bullet = unorderedItem(line))
        return _parseList(store, lines, i, *bullet, false, false);
    if (auto number = orderedItem(line))
        return _parseList(store, lines, i, *number, true, false);
    return std::nullopt;
}

BlockParser::NestedContentResult BlockParser::_parseNestedContent(const MdStore &store, const Lines &lines, qsizetype i,
                                                                  qsizetype parentIndent, qsizetype codeIndent) const
{
    NestedContentResult::Blocks blocks;
    qsizetype j = i;
    while (j < lines.size()) {
        const QStringView line = lines[j];
        if (mdIsBlank(line)) {
            ++j;
            continue;
        }
        if (mdIndentation(line) <= parentIndent)
            break;
        const QStringView trimmed = mdLeftTrimmed(line);
        if (mdIsTagLine(trimmed) || MdLinkDefinitions::read(trimmed)) {
            ++j; // shows nothing, as at the top level
            continue;
        }
        if (const qsizetype end = commentEndLine(store, lines, j); end >= 0) {
            j = end + 1;
            continue;
        }
        if (const auto f = footnoteDef(trimmed)) {
            const ParseResult note = _parseFootnote(store, lines, j, *f, parentIndent);
            blocks.append(note.node);
            j = note.endIndex + 1;
            continue;
        }
        if (const auto fence = codeBlockStart(trimmed)) {
            // Lines lose the fence's indentation; an unclosed fence runs to the end of the text.
            const qsizetype fenceIndent = mdIndentation(line);
            Lines code;
            qsizetype k = j + 1;
            for (; k < lines.size() && !closesFence(mdLeftTrimmed(lines[k]), fence->group1); ++k) {
                const QStringView l = lines[k];
                code.append(l.size() > fenceIndent ? l.mid(fenceIndent) : mdLeftTrimmed(l));
            }
            blocks.append(store.make<MdCodeBlock>(MdString::borrowed(store.joined(code)),
                                                  languageOf(store, languageWord(store, fence->group2))));
            j = k + 1;
            continue;
        }
        if (const auto opener = mathOpener(trimmed)) {
            // Like a nested fence: read up to the closing marker whatever the indentation.
            if (const std::optional<ParseResult> math = _parseLatexBlock(store, lines, j, *opener, mdIndentation(line))) {
                blocks.append(math->node);
                j = math->endIndex + 1;
                continue;
            }
        }
        if (std::optional<ParseResult> block = _parseItemBlock(store, lines, j, parentIndent)) {
            blocks.append(block->node);
            j = block->endIndex + 1;
            continue;
        }
        // Every level of a nested list is a level of recursion and at least one more column of
        // indentation: past this many columns deeper items are text, so the stack holds.
        constexpr qsizetype kMaxNestingIndent = 1000;
        const auto list = parentIndent < kMaxNestingIndent ? _tryList(store, lines, j, trimmed) : std::nullopt;
        if (list) {
            blocks.append(list->node);
            j = list->endIndex + 1;
            continue;
        }
        if (mdIsBlank(lines[j - 1]) && mdIndentation(line) >= codeIndent) {
            // Indented code: up to the last line so indented before a less indented one; blank
            // lines between stay.
            qsizetype last = j;
            for (qsizetype k = j + 1; k < lines.size(); ++k) {
                if (mdIsBlank(lines[k]))
                    continue;
                if (mdIndentation(lines[k]) < codeIndent)
                    break;
                last = k;
            }
            Lines code;
            for (qsizetype k = j; k <= last; ++k)
                code.append(lines[k].sliced(std::min(codeIndent, lines[k].size())));
            blocks.append(store.make<MdCodeBlock>(MdString::borrowed(store.joined(code)), std::nullopt));
            j = last + 1;
            continue;
        }
        Lines texts;
        OpenMath math = OpenMath::none;
        ParagraphMath paragraphMath;
        const auto deeper = [parentIndent](QStringView l) { return !mdIsBlank(l) && mdIndentation(l) > parentIndent; };
        while (j < lines.size()) {
            const QStringView l = lines[j];
            if (mdIsBlank(l)) {
                ++j; // the blank line goes with the paragraph
                break;
            }
            const QStringView t = mdLeftTrimmed(l);
            if (mdIndentation(l) <= parentIndent) {
                // A line no deeper than the item goes on with the paragraph when it starts no block.
                if (math != OpenMath::none || !_isLazyLine(store, lines, j))
                    break;
            } else if (!texts.isEmpty() && math == OpenMath::none &&
                       (isListItem(t) || codeBlockStart(t) || opensMath(store, lines, j, t) ||
                        startsItemBlock(lines, j, parentIndent) || mdIsTagLine(t) || footnoteDef(t) ||
                        MdLinkDefinitions::read(t) || commentEndLine(store, lines, j) >= 0)) {
                // Inside a display formula ("$$ a\n  + b $$") a line that looks like an item is formula.
                break;
            }
            texts.append(t);
            math = paragraphMath.after(store, lines, j, t, math, deeper);
            ++j;
        }
        blocks.append(store.make<MdParagraph>(_inlineParser.parse(store.joined(texts), store)));
    }
    return {std::move(blocks), std::min(j, lines.size()) - 1};
}

std::optional<BlockParser::ParseResult> BlockParser::_parseItemBlock(const MdStore &store, const Lines &lines,
                                                                     qsizetype j, qsizetype parentIndent) const
{
    const ItemBlock kind = itemBlockAt(lines, j, parentIndent);
    if (kind == ItemBlock::none)
        return std::nullopt;
    const QStringView t = mdLeftTrimmed(lines[j]);
    const auto inItem = [&](qsizetype k) { return inItemAt(lines, k, parentIndent); };
    if (kind == ItemBlock::heading) {
        const auto h = heading(t);
        return ParseResult{
            store.make<MdHeading>(int(h->group1.size()), _inlineParser.parse(headingText(h->group2), store)), j};
    }
    if (kind == ItemBlock::divider)
        return ParseResult{MdDivider::instance(), j};
    if (kind == ItemBlock::table) {
        Lines rows;
        // The header and the separator (which may hold no pipe), then the rows.
        rows.append({mdLeftTrimmed(lines[j]), mdLeftTrimmed(lines[j + 1])});
        for (qsizetype k = j + 2; inItem(k) && contains(lines[k], u'|'); ++k)
            rows.append(mdLeftTrimmed(lines[k]));
        const ParseResult table = _parseTable(store, rows, 0);
        return ParseResult{table.node, j + table.endIndex};
    }
    // A quote's lines are parsed again as blocks; a quote inside a list inside a quote of a list
    // item and so on is a level of recursion each, so past a few levels it stays text.
    constexpr int kMaxItemQuotes = 16;
    if (store.notes().itemQuotes < kMaxItemQuotes) {
        Lines texts;
        qsizetype k = j;
        for (; inItem(k); ++k) {
            const auto text = quotedText(mdLeftTrimmed(lines[k]), false);
            if (!text)
                break;
            texts.append(*text);
        }
        if (texts.isEmpty())
            return std::nullopt;
        ++store.notes().itemQuotes;
        MdBlockList children = _parseLines(store, texts, nullptr, nullptr, true);
        --store.notes().itemQuotes;
        return ParseResult{store.make<MdBlockquote>(std::move(children)), k - 1};
    }
    return std::nullopt;
}

BlockParser::ParseResult BlockParser::_parseParagraph(const MdStore &store, const Lines &lines, qsizetype i,
                                                      bool insideQuote) const
{
    // Inside a display formula opened on an earlier line, lines that look like blocks ("+ b",
    // "> 0") are formula; a blank line still ends the paragraph.
    const auto inParagraph = [](QStringView l) { return !mdIsBlank(l); };
    ParagraphMath paragraphMath;
    // What a line leaves open matters only to the lines after it: the text's last line, which a
    // streamed paragraph grows at, is not read for it.
    const auto after = [&](qsizetype k, OpenMath before) {
        return !insideQuote && k + 1 == lines.size()
                   ? OpenMath::none
                   : paragraphMath.after(store, lines, k, lines[k], before, inParagraph);
    };
    OpenMath math = after(i, OpenMath::none);
    // A line over "=====" or "-----" is a heading; only one line, and over "---" not a sentence
    // ("…。" over "---" is a paragraph and a rule, as it reads).
    if (i + 1 < lines.size() && math == OpenMath::none) {
        const QStringView title = mdTrimmed(lines[i]);
        const int level = setextLevel(lines[i + 1]);
        if (level == 1 || (level == 2 && !endsSentence(title)))
            return {store.make<MdHeading>(level, _inlineParser.parse(title, store)), i + 1};
    }
    qsizetype j = i + 1;
    for (; j < lines.size(); ++j) {
        const QStringView l = lines[j];
        if (mdIsBlank(l))
            break;
        if (math == OpenMath::none && (_startsBlock(store, lines, j, insideQuote) || mdIsTagLine(l) ||
                                       MdLinkDefinitions::read(l) || commentEndLine(store, lines, j) >= 0))
            break;
        math = after(j, math);
    }
    // Leading white space of the lines stays.
    const QStringView text = store.joined(lines, i, j);
    MdParseNotes &notes = store.notes();
    if (notes.resume && !insideQuote && j == lines.size()) {
        // The top-level lines view the source, and so does their paragraph. Where it starts
        // where the last one did, within what the text was checked to share with the last one,
        // the paragraph begins with the text its resume kept.
        notes.resumed = true;
        MdTextResume &resume = *notes.resume;
        const qsizetype at = lines[i].data() - store.source().constData();
        const bool continues = at == resume._paragraphAt && at < notes.known;
        resume._paragraphAt = at;
        return {store.make<MdParagraph>(_inlineParser._parseResumed(text, store, resume._paragraph, continues)), j - 1};
    }
    return {store.make<MdParagraph>(_inlineParser.parse(text, store)), j - 1};
}
