#pragma once

#include "ast.h"
#include "md_arena.h"

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringView>

#include <memory>
#include <optional>
#include <vector>

// What the parse of a paragraph that grows at its end (a streamed answer) keeps for its next parse:
// the nodes from its start that no appended text can change, and where they end. A parse of a text
// that begins with the one parsed last takes those nodes as they are and parses only the rest; any
// other text is parsed whole.
class MdInlineResume {
public:
    void clear() { *this = MdInlineResume(); }
    // How many characters of the last text the kept nodes cover.
    qsizetype settled() const { return _settled; }

private:
    friend class InlineParser;
    QString _text; // the text parsed last
    // The kept nodes: the first `_kept` of the log, which the lists of the parses share.
    std::shared_ptr<MdNodeLog<MdInline>> _log;
    qsizetype _kept = 0;
    qsizetype _settled = 0;
};

// Turns the text of a heading, paragraph, list item, table cell, footnote definition or link label
// into inline nodes by repeated earliest-match search: at each step every rule is searched in the
// rest of the text, the rule whose first match starts first wins (the earlier rule on a tie), the
// text before it becomes an MdText and parsing resumes after it. Bold, italic, struck-out and
// highlighted content and link labels are parsed again. Stateless; never fails.
class InlineParser {
public:
    enum class Rule {
        hardBreak, // "  \n", found by plain search
        image,
        link,
        inlineCode,
        latexBlock,
        latexBracket, // \[ … \], a display formula
        latexInline,
        latexParen, // \( … \)
        boldAsterisk,
        boldUnderscore,
        strikethrough,
        highlight,
        italicAsterisk,
        italicUnderscore,
        emoji,
        footnoteRef,
        // A backslash before ASCII punctuation shows the character ("\\*", "\\$5", "\\\\"); before
        // a line feed it is a hard break. Last: "\\[ … \\]" and "\\( … \\)" are formulas first.
        escape,
    };
    static constexpr int ruleCount = 17;

    // The search remembers each rule's next match while it provably stays its first match in the
    // rest, so the parse takes time linear in the text (times the nesting depth).
    MdInlineList parse(QStringView text) const;
    // The same within a parse that `store` serves, the nodes kept in its arena; `text` lies in its
    // source or arena.
    MdInlineNodes parse(QStringView text, const MdStore &store) const;
    // The same, resuming from what `resume` kept of an earlier parse and leaving there what this
    // one settles. The nodes equal those of a parse of the whole text.
    MdInlineNodes parse(QStringView text, const MdStore &store, MdInlineResume &resume) const;
    // The same loop taken literally: every rule's pattern searched over the whole rest at every
    // step. Quadratic; the reference the fast search is checked against.
    MdInlineList parsePlain(QStringView text) const;
    // The same within a parse that `store` serves (whose reference definitions it reads).
    MdInlineNodes parsePlain(QStringView text, const MdStore &store) const { return _parsePlain(text, store); }

    // The rules' patterns in ECMAScript (see ecma_regex.h); none for the hard break.
    static const QRegularExpression &pattern(Rule rule);

    struct InlineMatch {
        qsizetype start; // in the rest searched
        qsizetype length;
        MdInlinePtr node;
    };
    // Where each match of a parse lies, and how many nodes the parse had made once it was added.
    struct Step {
        qsizetype start;
        qsizetype end;
        qsizetype nodes;
    };

private:
    friend class InlineScanner;
    friend class BlockParser;

    // The patterns of pattern(), one function per rule.
    static const QRegularExpression &_image(); // !\[([^\]]*)\]\(([^)]+)\)
    // \[((?:[^\[\]]|\[[^\[\]]*\])+)\]\(((?:[^()]|\([^()]*\))+|[^)]+)\), the label on one line; or a
    // reference, _reference() where its label (the text when empty) is defined.
    static const QRegularExpression &_link();
    static const QRegularExpression &_reference();  // \[((?:[^\[\]]|\[[^\[\]]*\])+)\]\[([^\[\]]*)\]
    static const QRegularExpression &_inlineCode(); // (`+)(?!`)([\s\S]*?[^`])\1(?!`)
    static const QRegularExpression &_latexBlock(); // \$\$([\s\S]+?)\$\$
    // Not a citation or an empty pair: "see \\[1\\]", "\\[2, 3\\]", "\\[^4\\]" and "a\\[\\]" are text.
    static const QRegularExpression &_latexBracket(); // \\\[(?!\^?[ \d,\-–]*\\\])([\s\S]+?)\\\]
    // A dollar, the text up to the next dollar on its line that no backslash escapes ("\\$" is a
    // dollar sign inside the formula), tight or spaced at both ends and not only white space and
    // punctuation, and that dollar, before neither a dollar nor a digit.
    static const QRegularExpression &_latexInline();
    static const QRegularExpression &_latexParen();     // \\\(([\s\S]+?)\\\)
    static const QRegularExpression &_boldAsterisk();   // \*\*(?!\s)(\*(?!\s).+?(?<!\s)\*|.+?)(?<!\s)\*\*
    static const QRegularExpression &_boldUnderscore(); // (?<!\w)__(.+?)__(?!\w)
    static const QRegularExpression &_strikethrough();  // ~~(?!\s)(.+?)(?<!\s)~~
    static const QRegularExpression &_highlight();      // ==(?!\s)(.+?)(?<!\s)==
    // \*(?!\s)((?:\*\*(?!\s).+?(?<!\s)\*\*|.)+?)(?<!\s)(?!\*\*(?!\s).+?(?<!\s)\*\*.*?(?<!\s)\*)\*
    static const QRegularExpression &_italicAsterisk();
    static const QRegularExpression &_italicUnderscore(); // (?<!\w)_([^_]+?)_(?!\w)
    static const QRegularExpression &_emoji();            // :([a-zA-Z0-9_+-]+):
    static const QRegularExpression &_footnoteRef();      // \[\^([^\]]+)\]
    static const QRegularExpression &_escape();           // \\([!-\/:-@\[-`{-~]|\n)

    // The node of a rule's match from its groups; content is parsed again with parse, or with
    // parsePlain when `plain`.
    MdInlinePtr _makeNode(Rule rule, QStringView group1, QStringView group2, bool plain, const MdStore &store) const;
    MdInlineNodes _parsePlain(QStringView text, const MdStore &store) const;
    MdInlineNodes _parse(QStringView text, const MdStore &store, std::vector<Step> *steps) const;
    // The resumed parse; `continues` when the caller knows that `text` begins with the resume's.
    MdInlineNodes _parseResumed(QStringView text, const MdStore &store, MdInlineResume &resume, bool continues) const;
    // One step of parsePlain.
    std::optional<InlineMatch> _findFirstMatch(QStringView rest, const MdStore &store) const;
};
