#pragma once

#include "ast.h"
#include "inline_parser.h"
#include "line_patterns.h"
#include "link_definitions.h"
#include "md_arena.h"

#include <solvane_base/ecma_regex.h>

#include <QList>
#include <QVarLengthArray>
#include <QRegularExpression>
#include <QStringView>

#include <optional>

// What the parse of a text that grows at its end (a streamed answer) keeps for its next parse: the
// text, where its lines start and the inline resume of the paragraph it ends in. A text that
// begins with the one parsed last is compared with it once and read for line ends only after it.
class MdTextResume {
public:
    void clear() { *this = MdTextResume(); }
    // How many characters of the last paragraph its kept inline nodes cover.
    qsizetype settled() const { return _paragraph.settled(); }
    // Whether `text` begins with `was`. The answer is kept with the two strings: shared, their
    // characters cannot change, so a caller and the parse after it compare them once.
    bool startsWith(const QString &text, const QString &was);

private:
    friend class BlockParser;
    QString _text;                // the text parsed last, kept only when it holds no "\r"
    QList<qsizetype> _lineStarts; // of `_text`
    qsizetype _paragraphAt = -1;  // where the paragraph of `_paragraph` starts in `_text`
    MdInlineResume _paragraph;
    MdLinkDefinitions _definitions; // those `_paragraph` was parsed with
    // The last startsWith.
    QString _checkedText;
    QString _checkedWas;
    bool _checkedAnswer = false;
};

// Splits a Markdown text into lines and groups them into block nodes: ATX headings, fenced code
// (backquotes or tildes), display formulas on lines of their own ("$$", "\[" or "$" alone, up to
// the closing marker; an opener without one is text),
// thematic breaks, pipe tables, quotes, bulleted, numbered and task lists nested by indentation,
// footnote definitions and paragraphs. Text inside blocks goes to the inline parser.
// Never fails: every text gives a (possibly empty) block list.
class BlockParser {
public:
    explicit BlockParser(InlineParser inlineParser = InlineParser()) : _inlineParser(inlineParser) {}

    // The tree views `text` (it keeps a copy of it, which shares the characters). Line ends are
    // read as "\n" whatever they are ("\r\n", a lone "\r").
    MdBlockList parse(const QString &text) const;
    // The same, also giving the index of the first line of each block (lines split at "\n").
    // A block's parse reads no line past the first line of the next block plus one, so blocks
    // that end well before an edit stay as they are; the message view re-parses only the rest.
    // The exception, given in `firstOpenBlock` (-1 for none): the first top-level block decided by
    // a search for a closing marker that ran to the end (a "$$" line without one is text until
    // one arrives), which more text may change with every block after it.
    // With `resume`, a text that begins with the one parsed last is split into lines only after
    // it, and the inline parse of a last top-level paragraph that runs to the end of the text
    // resumes from what the last parse settled: a paragraph being streamed into is parsed only
    // from where its last parse could still change. Reference links take their targets from
    // `definitions` when given (those of a whole text of which this is the end), else from the text.
    MdBlockList parse(const QString &text, QList<qsizetype> *blockLines, qsizetype *firstOpenBlock = nullptr,
                      MdTextResume *resume = nullptr, const MdLinkDefinitions *definitions = nullptr) const;

private:
    friend const QRegularExpression &mdLineRegex(MdLinePattern pattern);

    // The line patterns (ECMAScript, tested on one line; see ecma_regex.h), the reference that the
    // parser's hand matchers (line_patterns.h) are held to. Where a pattern as written would
    // backtrack for quadratic time on a long line that fails, it is stored in an equivalent form
    // that takes a run of white space whole.
    // Group 1: the run of backquotes or tildes; group 2: the info string, whose first word is the
    // language. A fence closes at a run of the same character at least as long.
    static const QRegularExpression &_codeBlockStart(); // ^ {0,3}(`{3,}(?=[^`]*$)|~{3,})(.*)$
    static const QRegularExpression &_codeBlockEnd();   // ^ {0,3}(`{3,}|~{3,})[ \t]*$
    // Tested on the trimmed line: "$$", "\[" or "$" alone opens a display formula.
    static const QRegularExpression &_latexBlockStart(); // ^(?:\$\$?|\\\[)$
    static const QRegularExpression &_heading();         // ^(#{1,6})\s+(.+)$
    static const QRegularExpression &_divider();         // ^[-*_]{3,}$
    static const QRegularExpression &_tableSeparator();  // ^\|?[\s:]*[-:]+[-|\s:]*\|?$
    static const QRegularExpression &_blockquote();      // ^>\s?(.*)$
    static const QRegularExpression &_taskList();        // ^ {0,3}[-*+]\s+\[([ xX])\]\s+(.+)$
    static const QRegularExpression &_unorderedList();   // ^ {0,3}[-*+]\s+(.+)$
    static const QRegularExpression &_orderedList();     // ^ {0,3}(\d+)[.)]\s+(.+)$
    static const QRegularExpression &_footnoteDef();     // ^\[\^([^\]]+)\]:\s*(.+)$

    // Lines are views into the parsed text; a quote's lines are views into its parent's lines.
    using Lines = QList<QStringView>;

    struct ParseResult {
        MdBlockPtr node;
        qsizetype endIndex; // the last line consumed
    };
    struct NestedContentResult {
        using Blocks = QVarLengthArray<MdBlockPtr, 8>;
        Blocks blocks;
        qsizetype endIndex;
    };
    struct QuoteLines {
        Lines lines; // the quoted texts, to be parsed again
        qsizetype endIndex;
    };

    // `quoted` when `lines` are a quote's texts.
    MdBlockList _parseLines(const MdStore &store, const Lines &lines, QList<qsizetype> *blockLines,
                            qsizetype *firstOpenBlock, bool quoted = false) const;
    ParseResult _parseCodeBlock(const MdStore &store, const Lines &lines, qsizetype i, const MdLineMatch &fence) const;
    // The display formula opened by line i, whose trimmed form is `opener`, up to the first line
    // holding the closing marker; lines lose their first `indent` characters. Text after the
    // marker makes the formula and that text one paragraph. None without a closing line.
    std::optional<ParseResult> _parseLatexBlock(const MdStore &store, const Lines &lines, qsizetype i, QStringView opener,
                                                qsizetype indent = 0) const;
    ParseResult _parseTable(const MdStore &store, const Lines &lines, qsizetype i) const;
    // The footnote definition `def` of line i, with the lines that go on with it; inside a list
    // item whose indentation is `parentIndent` (-1 at the top level) only lines deeper than that.
    ParseResult _parseFootnote(const MdStore &store, const Lines &lines, qsizetype i, const MdLineMatch &def,
                               qsizetype parentIndent) const;
    // `firstText` is what the quote pattern took from line i; `insideQuote` when `lines` are
    // themselves quoted texts.
    QuoteLines _parseBlockquote(const MdStore &store, const Lines &lines, qsizetype i, QStringView firstText,
                                bool insideQuote) const;
    // A heading, rule, quote or table that starts at line j inside a list item whose indentation is
    // `parentIndent`; none for any other line.
    std::optional<ParseResult> _parseItemBlock(const MdStore &store, const Lines &lines, qsizetype j,
                                               qsizetype parentIndent) const;
    // `firstItem` is the item pattern's match of line i.
    ParseResult _parseList(const MdStore &store, const Lines &lines, qsizetype i, const MdLineMatch &firstItem,
                           bool ordered = false, bool isTask = false, qsizetype baseIndent = 0) const;
    // A list when `line` (line i, raw or left-trimmed) starts a task, bullet or numbered item, tried in that order.
    std::optional<ParseResult> _tryList(const MdStore &store, const Lines &lines, qsizetype i, QStringView line) const;
    // `codeIndent`: the indentation from which a line after a blank line is indented code (four
    // columns past the item's text).
    NestedContentResult _parseNestedContent(const MdStore &store, const Lines &lines, qsizetype i, qsizetype parentIndent,
                                            qsizetype codeIndent) const;
    ParseResult _parseParagraph(const MdStore &store, const Lines &lines, qsizetype i, bool insideQuote) const;
    // `width` is the number of cells expected.
    QList<MdTableCell> _parseTableCells(const MdStore &store, QStringView line, qsizetype width) const;
    static MdTableAlign _parseAlignment(QStringView cell);
    static bool _isTableStart(const Lines &lines, qsizetype i);
    // Whether line j starts a block that ends a paragraph before it.
    static bool _startsBlock(const MdStore &store, const Lines &lines, qsizetype j, bool insideQuote);
    // A line after a paragraph's line (of a list item or a quote) that goes on with it, at whatever
    // indentation: not blank and starting no block.
    static bool _isLazyLine(const MdStore &store, const Lines &lines, qsizetype j);

    InlineParser _inlineParser;
};
