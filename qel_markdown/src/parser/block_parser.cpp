#include "block_parser.h"

#include "line_patterns.h"
#include "md_text.h"

#include <solvane_base/ecma_regex.h>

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

QString joined(QStringView head, QStringView tail)
{
    return head.toString() + tail.toString();
}

} // namespace

ECMA_PATTERN(BlockParser::_codeBlockStart, u"^```(\\w*)$")
ECMA_PATTERN(BlockParser::_codeBlockEnd, u"^```$")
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

// ---- line tests, matched by hand (line_patterns.h) ----

namespace {

bool isSpaceAt(QStringView line, qsizetype i)
{
    return i < line.size() && isEcmaSpace(line[i]);
}

std::optional<MdLineMatch> codeBlockStart(QStringView line)
{
    return mdCodeBlockStart(line);
}

bool isCodeBlockEnd(QStringView line)
{
    return mdIsCodeBlockEnd(line);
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

QStringView mathCloserOf(QStringView opener)
{
    return opener == u"\\[" ? QStringView(u"\\]") : opener;
}

// Whether a display formula ("$$" or "\\[") is still open after a paragraph line, the line read
// much as the inline rules read it: a formula opened in a code span does not count.
enum class OpenMath { none, dollars, bracket };

bool mayTouchMath(QChar c)
{
    return c == u'$' || c == u'\\' || c == u'`';
}

OpenMath openMathAfter(QStringView line, OpenMath open)
{
    // Most lines hold neither marker.
    if (open == OpenMath::none && mdIndexOfEither(line, u'$', u'\\') < 0)
        return open;
    const qsizetype n = line.size();
    for (qsizetype k = 0; k < n; ++k) {
        const QChar c = line[k];
        if (!mayTouchMath(c))
            continue;
        const QChar next = k + 1 < n ? line[k + 1] : QChar();
        switch (open) {
        case OpenMath::none:
            if (c == u'`') {
                const qsizetype close = mdIndexOf(line, u'`', k + 1);
                if (close < 0)
                    return open;
                k = close;
            } else if (c == u'$' && next == u'$') {
                open = OpenMath::dollars;
                ++k;
            } else if (c == u'\\' && next == u'[') {
                open = OpenMath::bracket;
                ++k;
            }
            break;
        case OpenMath::dollars:
            if (c == u'$' && next == u'$') {
                open = OpenMath::none;
                ++k;
            }
            break;
        case OpenMath::bracket:
            if (c == u'\\' && next == u']') {
                open = OpenMath::none;
                ++k;
            }
            break;
        }
    }
    return open;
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
    if (left.size() < 3 || (left[0] != u'-' && left[0] != u'*' && left[0] != u'_'))
        return false;
    return mdIsDivider(mdTrimmed(left));
}

bool mayBeTableSeparator(QStringView line)
{
    if (line.isEmpty())
        return false;
    const QChar c = line[0];
    return c == u'|' || c == u'-' || c == u':' || isEcmaSpace(c);
}

bool isTableSeparator(QStringView line)
{
    return mayBeTableSeparator(line) && mdIsTableSeparator(line);
}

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

std::optional<MdLineMatch> taskItem(QStringView line)
{
    return mdTaskItem(line);
}

std::optional<MdLineMatch> unorderedItem(QStringView line)
{
    return mdUnorderedItem(line);
}

std::optional<MdLineMatch> orderedItem(QStringView line)
{
    return mdOrderedItem(line);
}

std::optional<MdLineMatch> footnoteDef(QStringView line)
{
    return mdFootnoteDef(line);
}

bool isListItem(QStringView line)
{
    return taskItem(line) || unorderedItem(line) || orderedItem(line);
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

// Split at every separator, empty parts kept, into a list allocated once.
QList<QStringView> splitAt(QStringView text, char16_t separator)
{
    QList<QStringView> parts;
    parts.reserve(mdCount(text, separator) + 1);
    forEachPart(text, separator, [&](QStringView part) { parts.append(part); });
    return parts;
}

bool contains(QStringView text, char16_t c)
{
    return mdIndexOf(text, c) >= 0;
}

std::optional<MdString> languageOf(const MdStore &store, QStringView word)
{
    if (word.isEmpty())
        return std::nullopt;
    return store.text(word);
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

MdBlockList BlockParser::parse(const QString &text) const
{
    const MdStore store(text);
    return _parseLines(store, splitAt(store.source(), u'\n'));
}

MdBlockList BlockParser::parse(const QString &text, QList<qsizetype> *blockLines) const
{
    const MdStore store(text);
    return _parseLines(store, splitAt(store.source(), u'\n'), blockLines);
}

MdBlockList BlockParser::_parseLines(const MdStore &store, const Lines &topLines, QList<qsizetype> *blockLines) const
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
        if (mdIsBlank(line)) {
            frame.i = i + 1;
            continue;
        }
        if (blockLines && stack.size() == 1)
            blockLines->append(i); // the block that starts here is appended to the top level next
        ParseResult result{};
        if (const auto m = codeBlockStart(line)) {
            result = _parseCodeBlock(store, lines, i, m->group1);
        } else if (const auto opener = mathOpener(line)) {
            result = _parseLatexBlock(store, lines, i, *opener);
        } else if (const auto h = heading(line)) {
            // Trailing "#" characters stay part of the text.
            result = {store.make<MdHeading>(int(h->group1.size()), _inlineParser.parse(h->group2, store)), i};
        } else if (isDivider(line)) {
            result = {MdDivider::instance(), i};
        } else if (_isTableStart(lines, i)) {
            result = _parseTable(store, lines, i);
        } else if (const auto first = quotedText(line, stack.size() > 1)) {
            QuoteLines quote = _parseBlockquote(lines, i, *first, stack.size() > 1);
            frame.resumeAt = quote.endIndex + 1;
            stack.emplace_back(std::move(quote.lines)); // `frame` is stale from here
            continue;
        } else if (auto list = _tryList(store, lines, i, line)) {
            result = std::move(*list);
        } else if (const auto f = footnoteDef(line)) {
            result = {store.make<MdFootnoteDef>(store.text(f->group1), _inlineParser.parse(f->group2, store)), i};
        } else {
            result = _parseParagraph(store, lines, i, stack.size() > 1);
        }
        frame.blocks.append(result.node);
        frame.i = result.endIndex + 1;
    }
}

BlockParser::ParseResult BlockParser::_parseCodeBlock(const MdStore &store, const Lines &lines, qsizetype i, QStringView language) const
{
    qsizetype end = i + 1;
    while (end < lines.size() && !isCodeBlockEnd(lines[end]))
        ++end;
    // Without a closing fence the block takes the rest of the text.
    auto node = store.make<MdCodeBlock>(MdString::borrowed(store.joined(lines, i + 1, end)), languageOf(store, language));
    return {node, std::min(end, lines.size() - 1)};
}

BlockParser::ParseResult BlockParser::_parseLatexBlock(const MdStore &store, const Lines &lines, qsizetype i, QStringView opener,
                                                      qsizetype indent) const
{
    const QStringView closer = mathCloserOf(opener);
    auto unindented = [indent](QStringView l) { return l.size() > indent ? l.sliced(indent) : mdLeftTrimmed(l); };
    Lines body;
    QStringView after;
    qsizetype j = i + 1;
    for (; j < lines.size(); ++j) {
        const QStringView l = lines[j];
        const qsizetype at = l.indexOf(closer);
        if (at < 0) {
            body.append(unindented(l));
            continue;
        }
        // The closing line: "x = 1 $$" ends the formula with its text.
        const QStringView before = l.first(at);
        if (!mdIsBlank(before))
            body.append(unindented(before));
        after = l.sliced(at + closer.size());
        break;
    }
    // Without a closing marker the formula takes the rest of the text.
    const qsizetype end = std::min(j, lines.size() - 1);
    const QStringView formula = store.joined(body);
    if (mdIsBlank(after))
        return {store.make<MdLatexBlock>(MdString::borrowed(formula)), end};
    // "$$，其中 …": the text after the marker goes on in one paragraph with the formula.
    MdInlineList content = _inlineParser.parse(after, store);
    content.prepend(store.make<MdLatexInline>(store.text(mdTrimmed(formula)), true));
    return {store.make<MdParagraph>(std::move(content)), end};
}

bool BlockParser::_isTableStart(const Lines &lines, qsizetype i)
{
    // The next line's first character first: inside a deep quote it is a marker, and the line
    // with its pipes is not read again at every level.
    return i + 1 < lines.size() && mayBeTableSeparator(lines[i + 1]) && contains(lines[i], u'|')
        && isTableSeparator(lines[i + 1]);
}

BlockParser::ParseResult BlockParser::_parseTable(const MdStore &store, const Lines &lines, qsizetype i) const
{
    QList<MdTableRow> rows;
    rows.append(MdTableRow{_parseTableCells(store, lines[i], 4), true});
    const qsizetype width = rows.front().cells.size();

    QList<MdTableAlign> alignments;
    alignments.reserve(width);
    forEachPart(lines[i + 1], u'|', [&](QStringView part) {
        if (!mdTrimmed(part).isEmpty())
            alignments.append(_parseAlignment(part));
    });
    fitTo(alignments, width, MdTableAlign::left);

    qsizetype j = i + 2;
    for (; j < lines.size() && contains(lines[j], u'|'); ++j) {
        QList<MdTableCell> cells = _parseTableCells(store, lines[j], width);
        fitTo(cells, width, MdTableCell{});
        rows.append(MdTableRow{std::move(cells), false});
    }
    return {store.make<MdTable>(std::move(rows), std::move(alignments)), j - 1};
}

QList<MdTableCell> BlockParser::_parseTableCells(const MdStore &store, QStringView line, qsizetype width) const
{
    QStringView t = mdTrimmed(line);
    if (t.startsWith(u'|'))
        t = t.mid(1);
    if (t.endsWith(u'|'))
        t.chop(1);
    // No escaping: a pipe inside inline code splits the cell too.
    QList<MdTableCell> cells;
    cells.reserve(width);
    forEachPart(t, u'|', [&](QStringView part) { cells.append(MdTableCell{_inlineParser.parse(mdTrimmed(part), store)}); });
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

BlockParser::QuoteLines BlockParser::_parseBlockquote(const Lines &lines, qsizetype i, QStringView firstText,
                                                      bool insideQuote) const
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
    quote.endIndex = j - 1;
    return quote;
}

BlockParser::ParseResult BlockParser::_parseList(const MdStore &store, const Lines &lines, qsizetype i, const MdLineMatch &firstItem,
                                                 bool ordered, bool isTask, qsizetype baseIndent) const
{
    Q_UNUSED(baseIndent); // the first item's own indentation rules the list
    const qsizetype indent = mdIndentation(lines[i]);
    qint64 start = 1;
    QList<MdPtr<MdListItem>> items;
    qsizetype j = i;
    while (j < lines.size()) {
        const QStringView line = lines[j];
        if (mdIsBlank(line)) {
            ++j;
            continue;
        }
        if (mdIndentation(line) != indent)
            break;
        // The caller matched the first line (raw or left-trimmed, the same where the list may start).
        std::optional<MdLineMatch> m;
        if (j == i) {
            m = firstItem;
        } else {
            const QStringView trimmed = mdLeftTrimmed(line);
            m = isTask ? taskItem(trimmed) : ordered ? orderedItem(trimmed) : unorderedItem(trimmed);
            if (!m)
                break;
        }
        if (ordered && items.isEmpty()) {
            bool ok = false;
            const qint64 number = m->group1.toLongLong(&ok);
            start = ok ? number : 1;
        }
        // A display formula opened in the item's text ("1. $$ x") takes the deeper lines up to its
        // closing marker, whatever they look like.
        const QStringView itemText = isTask || ordered ? m->group2 : m->group1;
        Lines texts{itemText};
        qsizetype next = j + 1;
        for (OpenMath math = openMathAfter(itemText, OpenMath::none); math != OpenMath::none && next < lines.size();
             ++next) {
            const QStringView l = lines[next];
            if (mdIsBlank(l) || mdIndentation(l) <= indent)
                break;
            texts.append(mdLeftTrimmed(l));
            math = openMathAfter(texts.back(), math);
        }
        NestedContentResult nested = _parseNestedContent(store, lines, next, indent);
        MdBlockList children;
        children.reserve(nested.blocks.size() + 1);
        children.append(store.make<MdParagraph>(
            _inlineParser.parse(store.joined(texts), store)));
        children.append(std::move(nested.blocks));
        std::optional<bool> checked;
        if (isTask)
            checked = m->group1.compare(u"x", Qt::CaseInsensitive) == 0;
        items.append(store.make<MdListItem>(std::move(children), checked));
        j = nested.endIndex + 1;
    }
    return {store.make<MdList>(ordered, start, std::move(items)), j - 1};
}

std::optional<BlockParser::ParseResult> BlockParser::_tryList(const MdStore &store, const Lines &lines, qsizetype i, QStringView line) const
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
                                                                  qsizetype parentIndent) const
{
    MdBlockList blocks;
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
        if (const auto fence = codeBlockStart(trimmed)) {
            // Lines lose the fence's indentation; an unclosed fence runs to the end of the text.
            const qsizetype fenceIndent = mdIndentation(line);
            Lines code;
            qsizetype k = j + 1;
            for (; k < lines.size() && !isCodeBlockEnd(mdLeftTrimmed(lines[k])); ++k) {
                const QStringView l = lines[k];
                code.append(l.size() > fenceIndent ? l.mid(fenceIndent) : mdLeftTrimmed(l));
            }
            blocks.append(store.make<MdCodeBlock>(MdString::borrowed(store.joined(code)), languageOf(store, fence->group1)));
            j = k + 1;
            continue;
        }
        if (const auto opener = mathOpener(trimmed)) {
            // Like a nested fence: read up to the closing marker whatever the indentation.
            const ParseResult math = _parseLatexBlock(store, lines, j, *opener, mdIndentation(line));
            blocks.append(math.node);
            j = math.endIndex + 1;
            continue;
        }
        if (const std::optional<ParseResult> list = _tryList(store, lines, j, trimmed)) {
            blocks.append(list->node);
            j = list->endIndex + 1;
            continue;
        }
        Lines texts;
        OpenMath math = OpenMath::none;
        while (j < lines.size()) {
            const QStringView l = lines[j];
            if (mdIsBlank(l)) {
                ++j; // the blank line goes with the paragraph
                break;
            }
            const QStringView t = mdLeftTrimmed(l);
            if (mdIndentation(l) <= parentIndent)
                break;
            // Inside a display formula ("$$ a\n  + b $$") a line that looks like an item is formula.
            if (!texts.isEmpty() && math == OpenMath::none && (isListItem(t) || codeBlockStart(t) || mathOpener(t)))
                break;
            texts.append(t);
            math = openMathAfter(t, math);
            ++j;
        }
        blocks.append(store.make<MdParagraph>(_inlineParser.parse(store.joined(texts), store)));
    }
    return {std::move(blocks), std::min(j, lines.size()) - 1};
}

BlockParser::ParseResult BlockParser::_parseParagraph(const MdStore &store, const Lines &lines, qsizetype i, bool insideQuote) const
{
    // Inside a display formula opened on an earlier line, lines that look like blocks ("+ b",
    // "> 0") are formula; a blank line still ends the paragraph.
    OpenMath math = openMathAfter(lines[i], OpenMath::none);
    qsizetype j = i + 1;
    for (; j < lines.size(); ++j) {
        const QStringView l = lines[j];
        if (mdIsBlank(l))
            break;
        if (math == OpenMath::none
            && (heading(l) || codeBlockStart(l) || quotedText(l, insideQuote) || mathOpener(l) || isListItem(l)
                || footnoteDef(l) || isDivider(l) || _isTableStart(lines, j)))
            break;
        math = openMathAfter(l, math);
    }
    // Leading white space of the lines stays.
    return {store.make<MdParagraph>(_inlineParser.parse(store.joined(lines, i, j), store)), j - 1};
}
