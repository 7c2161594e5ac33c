/*
 * Checks the Markdown patterns against fixed subjects with expected matches, against a second form
 * of the same pattern on random lines, and on very long lines that have to fail. The table
 * kPatterns ties each name to a getter for its regex and, where they exist, to a literal form and
 * a hand matcher. The tests either walk that table or look a row up through named(). describe()
 * and describeHand() turn a result into one string of the same shape, so different matchers can be
 * compared as text. Subjects and expectations are written with escapes that unescape() resolves
 * first.
 */
#include "test_main.h"

#include "parser/block_parser_p.h"
#include "parser/inline_parser.h"
#include "parser/line_patterns.h"

#include <solvane_base/ecma_regex.h>

#include <QRandomGenerator>

#include <map>

// Every stored pattern against ECMAScript's meaning. Expected values follow ECMAScript: "." stops
// at \r, U+2028 and U+2029 (not at U+0085), "\s" takes U+00A0, U+3000 and U+FEFF (not U+0085 or
// U+200B), "\w" and "\d" are ASCII, "$" is the very end, and a lone surrogate is an ordinary unit.
class TestMarkdownPatterns : public QObject {
    Q_OBJECT
private slots:
    void patterns_data();
    void patterns();
    void rewrittenLinePatternsMatchTheirLiteralForm();
    void handMatchersMatchTheLinePatterns();
    void longFailingLinesFailWithoutGivingUp();
};

namespace {

// Turns a pattern's enum value into a function without arguments, so that line patterns and inline
// rules fit the same pointer type in the table. The regex is fetched when the pointer is called,
// not while the static table is set up.
template <MdLinePattern P> const QRegularExpression &linePattern() { return mdLineRegex(P); }
template <InlineParser::Rule R> const QRegularExpression &rulePattern() { return InlineParser::pattern(R); }

// One row of the table. The name is the key that the data rows use, and the two optional members
// decide which extra comparisons a pattern takes part in.
struct Named {
    const char *name;
    const QRegularExpression &(*regex)();
    // The pattern as the rules write it; set where the stored form is an equivalent rewrite.
    const char16_t *literal = nullptr;
    // The block parser's hand matcher of a line pattern.
    std::optional<MdLinePattern> hand = std::nullopt;
};

// Eleven line patterns carry a hand matcher and six of them a literal form as well; the sixteen
// inline rules have neither. The random tests check these two counts at their end, so adding or
// removing a matcher or a literal here means changing the totals there.
const Named kPatterns[] = {
    {"codeBlockStart", &linePattern<MdLinePattern::codeBlockStart>, nullptr, MdLinePattern::codeBlockStart},
    {"codeBlockEnd", &linePattern<MdLinePattern::codeBlockEnd>, nullptr, MdLinePattern::codeBlockEnd},
    {"latexBlockStart", &linePattern<MdLinePattern::latexBlockStart>, nullptr, MdLinePattern::latexBlockStart},
    {"heading", &linePattern<MdLinePattern::heading>, u"^(#{1,6})\\s+(.+)$", MdLinePattern::heading},
    {"divider", &linePattern<MdLinePattern::divider>, nullptr, MdLinePattern::divider},
    {"tableSeparator", &linePattern<MdLinePattern::tableSeparator>, u"^\\|?[\\s:]*[-:]+[-|\\s:]*\\|?$",
     MdLinePattern::tableSeparator},
    {"blockquote", &linePattern<MdLinePattern::blockquote>, nullptr, MdLinePattern::blockquote},
    {"taskList", &linePattern<MdLinePattern::taskList>, u"^ {0,3}[-*+]\\s+\\[([ xX])\\]\\s+(.+)$",
     MdLinePattern::taskList},
    {"unorderedList", &linePattern<MdLinePattern::unorderedList>, u"^ {0,3}[-*+]\\s+(.+)$", MdLinePattern::unorderedList},
    {"orderedList", &linePattern<MdLinePattern::orderedList>, u"^ {0,3}(\\d+)[.)]\\s+(.+)$", MdLinePattern::orderedList},
    {"footnoteDef", &linePattern<MdLinePattern::footnoteDef>, u"^\\[\\^([^\\]]+)\\]:\\s*(.+)$",
     MdLinePattern::footnoteDef},
    {"image", &rulePattern<InlineParser::Rule::image>},
    {"link", &rulePattern<InlineParser::Rule::link>},
    {"inlineCode", &rulePattern<InlineParser::Rule::inlineCode>},
    {"latexBlock", &rulePattern<InlineParser::Rule::latexBlock>},
    {"latexBracket", &rulePattern<InlineParser::Rule::latexBracket>},
    {"latexParen", &rulePattern<InlineParser::Rule::latexParen>},
    {"latexInline", &rulePattern<InlineParser::Rule::latexInline>},
    {"boldAsterisk", &rulePattern<InlineParser::Rule::boldAsterisk>},
    {"boldUnderscore", &rulePattern<InlineParser::Rule::boldUnderscore>},
    {"strikethrough", &rulePattern<InlineParser::Rule::strikethrough>},
    {"highlight", &rulePattern<InlineParser::Rule::highlight>},
    {"italicAsterisk", &rulePattern<InlineParser::Rule::italicAsterisk>},
    {"italicUnderscore", &rulePattern<InlineParser::Rule::italicUnderscore>},
    {"emoji", &rulePattern<InlineParser::Rule::emoji>},
    {"footnoteRef", &rulePattern<InlineParser::Rule::footnoteRef>},
    {"escape", &rulePattern<InlineParser::Rule::escape>},
};

// A linear search by name. A misspelt name in a data row aborts the run instead of skipping the
// row, and as qFatal does not return, no value is needed after it.
const Named &named(const QString &name)
{
    for (const Named &n : kPatterns) {
        if (name == QLatin1String(n.name))
            return n;
    }
    qFatal("no pattern %s", qPrintable(name));
}

// Lets table rows spell invisible characters: \r, \n, \t and \uXXXX.
QString unescape(const QString &s)
{
    QString out;
    for (qsizetype i = 0; i < s.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (s[i] != u'\\' || i + 1 >= s.size()) {
            out += s[i];
            continue;
        }
        // Any character without a meaning of its own stands for itself, so a doubled backslash
        // gives one. In the C++ source that takes four: "\\\\[" is \\[ in the row and \[ in the
        // subject.
        const QChar e = s[++i];
        if (e == u'n')
            out += u'\n';
        else if (e == u'r')
            out += u'\r';
        else if (e == u't')
            out += u'\t';
        else if (e == u'u') {
            out += QChar(char16_t(s.mid(i + 1, 4).toUShort(nullptr, 16)));
            i += 4;
        } else
            out += e;
    }
    return out;
}

// "-" for no match, else the match, then each group in brackets ("<none>" when it took no part).
QString describe(const QRegularExpression &regex, QStringView subject)
{
    // Goes through EcmaMatch, the wrapper from ecma_regex.h, while the long-line test at the end
    // asks the regex directly.
    const EcmaMatch m(regex, subject);
    if (!m.hasMatch())
        return QStringLiteral("-");
    QString out = m.captured().toString();
    // A start below zero marks a group that took no part, which an empty capture would otherwise
    // look like. The subject ``` against codeBlockStart gives "```[```][]": its second group took
    // part and matched nothing.
    for (int g = 1; g <= regex.captureCount(); ++g)
        out += m.capturedStart(g) < 0 ? QStringLiteral("[<none>]") : u'[' + m.captured(g).toString() + u']';
    return out;
}

// The same description from a hand matcher, which always takes the whole line.
QString describeHand(const Named &n, QStringView subject)
{
    // Callers must make sure that the row has a hand matcher, since the optional is read without a
    // check.
    const std::optional<MdLineMatch> m = mdMatchLine(*n.hand, subject);
    if (!m)
        return QStringLiteral("-");
    QString out = subject.toString();
    // The number of groups comes from the regex, because the hand matcher's result has both fields
    // whatever the pattern. For divider, which has no group, the text is just the line.
    const int groups = n.regex().captureCount();
    if (groups >= 1)
        out += u'[' + m->group1.toString() + u']';
    if (groups >= 2)
        out += u'[' + m->group2.toString() + u']';
    return out;
}

// Compiles through EcmaRegex and not straight into a QRegularExpression, whose own dot accepts \r
// and whose $ also matches before a final newline. The rows expect neither.
QRegularExpression ownPattern(const char16_t *pattern)
{
    return EcmaRegex::compile(pattern, false, EcmaRegex::Dialect::withPcreGroups);
}

} // namespace

void TestMarkdownPatterns::patterns_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("expected");
    // The row's tag is made from the text before unescaping, so invisible characters stay readable
    // in the test output. Only the subject and the expectation are unescaped.
    auto row = [](const char *pattern, const char *subject, const char *expected) {
        QTest::addRow("%s: %s", pattern, subject) << QString::fromLatin1(pattern) << unescape(QString::fromUtf8(subject))
                                                  << unescape(QString::fromUtf8(expected));
    };
    // The first group is the fence and the second the rest of the line, untrimmed: "``` py " gives
    // " py ". Up to three spaces of indentation are allowed, but a fourth or a tab is not.
    row("codeBlockStart", "```", "```[```][]");
    row("codeBlockStart", "```py_3", "```py_3[```][py_3]");
    row("codeBlockStart", "```c++", "```c++[```][c++]");
    row("codeBlockStart", "``` py ", "``` py [```][ py ]");
    row("codeBlockStart", "`````c#", "`````c#[`````][c#]");
    row("codeBlockStart", "   ```\\u00e9", "   ```\\u00e9[```][\\u00e9]");
    row("codeBlockStart", "    ```", "-");
    row("codeBlockStart", "\\t```", "-");
    row("codeBlockStart", "``", "-");
    // After a backtick fence the rest of the line may not hold a backtick, or inline code such as
    // ```a` would open a block. Tilde fences have no such limit, as "~~~~ a`b" below shows.
    row("codeBlockStart", "```a`", "-");
    row("codeBlockStart", "```a ` b", "-");
    row("codeBlockStart", "~~~", "~~~[~~~][]");
    row("codeBlockStart", "~~~~ a`b", "~~~~ a`b[~~~~][ a`b]");
    row("codeBlockStart", "~~", "-");
    row("codeBlockStart", "~~~`", "~~~`[~~~][`]");
    row("codeBlockStart", "```~", "```~[```][~]");
    row("codeBlockStart", "```py\\r", "-");
    row("codeBlockStart", "```\\u2028", "-");
    row("codeBlockStart", "```\\n", "-");
    // A closing fence may be followed by spaces and tabs alone. Other white space, such as U+00A0,
    // makes the line ordinary text.
    row("codeBlockEnd", "```", "```[```]");
    row("codeBlockEnd", "``` \\t", "``` \\t[```]");
    row("codeBlockEnd", "  ````", "  ````[````]");
    row("codeBlockEnd", "~~~~~", "~~~~~[~~~~~]");
    row("codeBlockEnd", "    ```", "-");
    row("codeBlockEnd", "``", "-");
    row("codeBlockEnd", "``` a", "-");
    row("codeBlockEnd", "```~", "-");
    row("codeBlockEnd", "```\\u00a0", "-");
    row("codeBlockEnd", "```\\r", "-");
    row("codeBlockEnd", "```\\n", "-");
    // The whole line must be one of $$, $ or \[, so a single trailing space is enough to refuse
    // it.
    row("latexBlockStart", "$$", "$$");
    row("latexBlockStart", "$", "$");
    row("latexBlockStart", "\\\\[", "\\\\[");
    row("latexBlockStart", "$$ ", "-");
    row("latexBlockStart", "$$$", "-");
    row("latexBlockStart", "\\\\]", "-");
    row("latexBlockStart", "\\\\(", "-");
    row("latexBlockStart", "$$\\n", "-");
    row("latexBlockStart", "$$\\r", "-");

    row("heading", "# a", "# a[#][a]");
    row("heading", "###### a", "###### a[######][a]");
    row("heading", "####### a", "-");
    row("heading", "#a", "-");
    row("heading", "# a ##", "# a ##[#][a ##]");
    row("heading", "#   a", "#   a[#][a]");
    // With two spaces the white-space part gives one back, and the heading's text becomes that
    // space. With one space, in the next row, nothing is left for the text and the line fails.
    row("heading", "#  ", "#  [#][ ]");
    row("heading", "# ", "-");
    row("heading", "# \\t", "# \\t[#][\\t]");
    row("heading", "# \\r", "-");
    // \r counts as white space between the marker and the text, yet the text itself cannot contain
    // it. That is why "#\r a" matches and "# a\r" does not.
    row("heading", "#\\r a", "#\\r a[#][a]");
    row("heading", "# a\\r", "-");
    row("heading", "# a\\u2028", "-");
    row("heading", "# a\\u2029b", "-");
    row("heading", "# a\\u0085", "# a\\u0085[#][a\\u0085]");
    row("heading", "#\\u00a0a", "#\\u00a0a[#][a]");
    row("heading", "#\\u3000a", "#\\u3000a[#][a]");
    row("heading", "#\\ufeffa", "#\\ufeffa[#][a]");
    row("heading", "#\\u0085a", "-");
    row("heading", "#\\u200ba", "-");
    row("heading", "# a\\ud800", "# a\\ud800[#][a\\ud800]");
    row("heading", "# a\\n", "-");

    row("divider", "---", "---");
    // The three or more characters may be mixed, but spaces between them are refused.
    row("divider", "*-_*", "*-_*");
    row("divider", "--", "-");
    row("divider", "- - -", "-");
    row("divider", "---\\r", "-");
    row("divider", "---\\n", "-");

    row("tableSeparator", "-", "-");
    row("tableSeparator", "---", "---");
    row("tableSeparator", "|---|---|", "|---|---|");
    row("tableSeparator", "| :--- | ---: |", "| :--- | ---: |");
    row("tableSeparator", ":-:", ":-:");
    // A dash is not required, as a colon alone satisfies the middle part of the pattern.
    row("tableSeparator", "|:", "|:");
    row("tableSeparator", "::", "::");
    row("tableSeparator", "\\u00a0---", "\\u00a0---");
    // The tail accepts any white space, \r included, unlike the patterns that end in a dot.
    row("tableSeparator", "|---|\\r", "|---|\\r");
    row("tableSeparator", "||", "-");
    // One leading pipe is optional, and a dash or colon has to come before the next one. The
    // second pipe here arrives too early.
    row("tableSeparator", "||---", "-");
    row("tableSeparator", "| |", "-");
    row("tableSeparator", "|x|", "-");
    row("tableSeparator", "---x", "-");
    row("tableSeparator", "---\\u0085", "-");
    row("tableSeparator", "|", "-");

    // One white-space character after the marker is dropped and the rest is kept, so ">  a" gives
    // " a". A \r can be that one character, but a second \r has to be matched by the dot and
    // fails.
    row("blockquote", ">", ">[]");
    row("blockquote", "> a", "> a[a]");
    row("blockquote", ">a", ">a[a]");
    row("blockquote", ">  a", ">  a[ a]");
    row("blockquote", ">\\ta", ">\\ta[a]");
    row("blockquote", ">\\r", ">\\r[]");
    row("blockquote", ">\\u2028a", ">\\u2028a[a]");
    row("blockquote", "> a\\r", "-");
    row("blockquote", ">\\r\\r", "-");
    row("blockquote", " >a", "-");
    // The inner marker stays in the captured text, so a nested quote shows up when that text is
    // matched again.
    row("blockquote", ">>a", ">>a[>a]");

    row("taskList", "- [ ] a", "- [ ] a[ ][a]");
    row("taskList", "* [x] a b", "* [x] a b[x][a b]");
    row("taskList", "   + [X] a", "   + [X] a[X][a]");
    row("taskList", "    - [x] a", "-");
    row("taskList", "- [y] a", "-");
    row("taskList", "-[x] a", "-");
    row("taskList", "- [x]a", "-");
    // As with headings, the text takes the last of two spaces when there is nothing else.
    row("taskList", "- [x]  ", "- [x]  [x][ ]");
    row("taskList", "- [x] a\\r", "-");
    row("taskList", "-\\u00a0[x]\\u3000a", "-\\u00a0[x]\\u3000a[x][a]");

    row("unorderedList", "- a", "- a[a]");
    row("unorderedList", "-a", "-");
    row("unorderedList", "- ", "-");
    row("unorderedList", "-  ", "-  [ ]");
    row("unorderedList", "- a\\r", "-");
    row("unorderedList", "-\\r a", "-\\r a[a]");
    // A task line is also a valid bullet line, with the box as part of its text. Code that tells
    // the two apart has to try taskList first.
    row("unorderedList", "- [x] a", "- [x] a[[x] a]");
    row("unorderedList", "   * a", "   * a[a]");
    row("unorderedList", "    * a", "-");
    row("unorderedList", "\\t- a", "-");
    // Spaced dashes are a list item here, while divider refuses the same line.
    row("unorderedList", "- - -", "- - -[- -]");

    row("orderedList", "1. a", "1. a[1][a]");
    row("orderedList", "  10. a", "  10. a[10][a]");
    row("orderedList", "1.a", "-");
    row("orderedList", "1) a", "1) a[1][a]");
    row("orderedList", "2)a", "-");
    // Exactly one of the two delimiters may follow the number, and white space must follow that.
    row("orderedList", "3.) a", "-");
    // U+FF11 is a digit in Unicode but not an ASCII one.
    row("orderedList", "\\uff11. a", "-");
    row("orderedList", "1. a\\u2029", "-");

    row("footnoteDef", "[^1]: a", "[^1]: a[1][a]");
    row("footnoteDef", "[^1]:a", "[^1]:a[1][a]");
    row("footnoteDef", "[^1]:", "-");
    // White space after the colon is optional, so the single space can go to the text. A lone \r,
    // two cases further down the list of failures, cannot.
    row("footnoteDef", "[^1]: ", "[^1]: [1][ ]");
    row("footnoteDef", "[^a b]: c", "[^a b]: c[a b][c]");
    row("footnoteDef", "[^]]: a", "-");
    row("footnoteDef", "[^1]: a\\r", "-");
    row("footnoteDef", "[^1]:\\r", "-");

    row("image", "![a](u)", "![a](u)[a][u]");
    row("image", "![](u)", "![](u)[][u]");
    row("image", "x ![a\\nb](u\\nv) y", "![a\\nb](u\\nv)[a\\nb][u\\nv]");
    // The alternative text ends at the first closing bracket, and a parenthesis has to follow at
    // once.
    row("image", "![a]b](c)", "-");
    row("image", "![a]()", "-");
    row("link", "[a](b)", "[a](b)[a][b]");
    row("link", "[a]b](c)", "-");
    // "[0]" is not followed by a parenthesis, so the search moves on to the next bracket.
    row("link", "x[0] [a](b)", "[a](b)[a][b]");
    // A label may contain brackets one level deep. The row after it goes two levels deep and finds
    // no link.
    row("link", "[a [b] c](d)", "[a [b] c](d)[a [b] c][d]");
    row("link", "[a [b [c]]](d)", "-");
    row("link", "[a](b\\nc)", "[a](b\\nc)[a][b\\nc]");
    row("link", "[a\\rb](c)", "-");
    row("link", "[a\\u2028b](c)", "-");
    row("link", "[a\\u0085b](c)", "[a\\u0085b](c)[a\\u0085b][c]");
    row("link", "[](c)", "-");
    row("link", "[[a](b)", "[a](b)[a][b]");
    row("inlineCode", "a `b` c", "`b`[`][b]");
    row("inlineCode", "`a\\nb`", "`a\\nb`[`][a\\nb]");
    // The closing run must be as long as the opening one, so the single backtick inside is plain
    // code. The first group is the run and the second the code.
    row("inlineCode", "``a`b`` c", "``a`b``[``][a`b]");
    // No run of two closes this, so the match starts again at the second backtick with a run of
    // one.
    row("inlineCode", "``a`", "`a`[`][a]");
    row("inlineCode", "`a``", "-");
    row("inlineCode", "``", "-");
    row("latexBlock", "$$a\\nb$$", "$$a\\nb$$[a\\nb]");
    row("latexBlock", "$$ $$", "$$ $$[ ]");
    row("latexBlock", "$$$$", "-");
    // The body needs at least one character. Four dollars leave none, while five leave one dollar
    // as the body.
    row("latexBlock", "$$$$$", "$$$$$[$]");
    row("latexInline", "$a$", "$a$[a]");
    row("latexInline", "x$b$", "$b$[b]");
    row("latexInline", "$$a$", "-");
    row("latexInline", "$a$$b$", "-");
    row("latexInline", "$a\\rb$", "-");
    row("latexInline", "$a\\u2028b$ $c$", "$c$[c]");
    // White space at one edge of the body is refused, but at both edges it is accepted, as in "$ a
    // $" below. This keeps sums of money in running text from becoming formulas.
    row("latexInline", "$ a$", "-");
    row("latexInline", "$a $", "-");
    row("latexInline", "$a\\u3000$", "-");
    row("latexInline", "$1 and $2", "-");
    // The first pair is refused because a digit follows its closing dollar, the next because its
    // body ends in a space, and the third is taken.
    row("latexInline", "$1$2 $3$", "$3$[3]");
    row("latexInline", "$ a $", "$ a $[ a ]");
    row("latexInline", "$\\u3000a\\t$", "$\\u3000a\\t$[\\u3000a\\t]");
    row("latexInline", "$ $", "-");
    row("latexInline", "$ a$\u3001$b $", "-");
    // A body of nothing but punctuation is refused, whether full-width or ASCII.
    row("latexInline", "$\u3001$", "-");
    row("latexInline", "$, .$", "-");
    // The dollar before x has a space in front of it, so it cannot close the one before 5. It
    // opens a new formula instead.
    row("latexInline", "$5 and $x$", "$x$[x]");
    row("latexInline", "$5 and $ x $", "$ x $[ x ]");
    row("latexInline", "$x$5", "-");
    row("latexInline", "$ a\\n$", "-");
    row("latexInline", "$1$", "$1$[1]");
    row("latexInline", "$\\ud83d\\ude00$", "$\\ud83d\\ude00$[\\ud83d\\ude00]");
    // The subject is $5 and \$x$. The escaped dollar belongs to the body and cannot close it, so
    // the match runs from the first dollar to the last.
    row("latexInline", "$5 and \\\\$x$", "$5 and \\\\$x$[5 and \\\\$x]");
    row("latexInline", "$a\\\\$ b$", "$a\\\\$ b$[a\\\\$ b]");
    row("latexInline", "$5 and \\\\$6", "-");
    row("latexInline", "$a \\\\{$", "$a \\\\{$[a \\\\{]");
    row("latexBracket", "\\\\[a\\\\]", "\\\\[a\\\\][a]");
    row("latexBracket", "x \\\\[ a\\nb \\\\] y", "\\\\[ a\\nb \\\\][ a\\nb ]");
    row("latexBracket", "\\\\[\\\\]", "-");
    row("latexBracket", "\\\\[\\\\]\\\\]", "-");
    row("latexBracket", "\\\\[a\\\\]\\\\]", "\\\\[a\\\\][a]");
    row("latexBracket", "[a]", "-");
    // Bodies of bare numbers, lists and ranges of them, or ^1 are refused, as they read like
    // citations. The search goes on to the next bracket, and "2x" passes because of its letter.
    row("latexBracket", "see \\\\[1\\\\] and \\\\[x\\\\]", "\\\\[x\\\\][x]");
    row("latexBracket", "\\\\[1, 2\\u2013 3-4\\\\]", "-");
    row("latexBracket", "\\\\[^1\\\\]", "-");
    row("latexBracket", "\\\\[^\\\\]", "-");
    row("latexBracket", "\\\\[2x\\\\]", "\\\\[2x\\\\][2x]");
    // The body cannot reach past the first \] to avoid being a number.
    row("latexBracket", "\\\\[1\\\\]\\\\]", "-");
    row("latexBracket", "\\\\[1 \\\\(\\\\]", "\\\\[1 \\\\(\\\\][1 \\\\(]");
    row("latexParen", "\\\\(a\\\\)", "\\\\(a\\\\)[a]");
    row("latexParen", "f \\\\( x \\\\) g", "\\\\( x \\\\)[ x ]");
    row("latexParen", "\\\\(a\\nb\\\\)", "\\\\(a\\nb\\\\)[a\\nb]");
    row("latexParen", "\\\\(\\\\)", "-");
    row("latexParen", "(a)", "-");
    row("boldAsterisk", "**a**", "**a**[a]");
    // The same minimum of one character applies here, and the fifth asterisk becomes the body.
    row("boldAsterisk", "*****", "*****[*]");
    row("boldAsterisk", "****", "-");
    row("boldAsterisk", "**a\\rb**", "-");
    row("boldAsterisk", "**a\\u0085b**", "**a\\u0085b**[a\\u0085b]");
    row("boldAsterisk", "** a**", "-");
    row("boldAsterisk", "**a **", "-");
    // The middle asterisks follow a space and cannot close, so the body runs on to the last pair.
    row("boldAsterisk", "**a ** b**", "**a ** b**[a ** b]");
    row("boldAsterisk", "**\\u00a0a**", "-");
    // U+0085 is not white space to ECMAScript, so it may stand at the edges where U+00A0 may not.
    row("boldAsterisk", "**\\u0085a\\u0085**", "**\\u0085a\\u0085**[\\u0085a\\u0085]");
    row("boldUnderscore", "__a b__", "__a b__[a b]");
    row("boldUnderscore", "__a\\nb__", "-");
    row("strikethrough", "~~a~~", "~~a~~[a]");
    row("strikethrough", "~~a\\u2029~~", "-");
    row("strikethrough", "~~ a~~", "-");
    row("strikethrough", "~~a ~~b~~", "~~a ~~b~~[a ~~b]");
    row("highlight", "==a==", "==a==[a]");
    row("highlight", "==\\r==", "-");
    // Each == here has a space next to it on the inside, which keeps comparisons in prose from
    // being highlighted.
    row("highlight", "n == 1 and n == 2", "-");
    row("highlight", "==a\\t==", "-");
    row("italicAsterisk", "*a*", "*a*[a]");
    row("italicAsterisk", "1*2*3", "*2*[2]");
    row("italicAsterisk", "*a\\r*", "-");
    row("italicAsterisk", "(0 * 3) + (6 * 2)", "-");
    row("italicAsterisk", "* a*", "-");
    row("italicAsterisk", "*a * b*", "*a * b*[a * b]");
    // A bold span inside is stepped over as a unit. When the outer asterisk has no partner, as in
    // the next row, the match falls back to "*a **" with "a *" as its body.
    row("italicAsterisk", "*a **b** c*", "*a **b** c*[a **b** c]");
    row("italicAsterisk", "*a **b** c", "*a **[a *]");
    row("italicAsterisk", "*a**b**c*", "*a**b**c*[a**b**c]");
    row("italicAsterisk", "*foo**bar*", "*foo*[foo]");
    row("italicAsterisk", "a *\\u3000b*", "-");
    row("italicUnderscore", "_a_", "_a_[a]");
    row("italicUnderscore", "a_b_", "-");
    row("italicUnderscore", "_a_b", "-");
    row("italicUnderscore", "\\u00e9_b_\\u00e9", "_b_[b]");
    row("italicUnderscore", "_a\\nb_", "_a\\nb_[a\\nb]");
    row("italicUnderscore", "__", "-");
    row("italicUnderscore", "snake_case_name", "-");
    row("emoji", ":smile:", ":smile:[smile]");
    row("emoji", ":+1:", ":+1:[+1]");
    // The pattern takes times of day too: it finds ":30:" and captures 30.
    row("emoji", "12:30:45", ":30:[30]");
    row("emoji", ":a b:", "-");
    row("emoji", ":\\u00e9:", "-");
    row("footnoteRef", "[^1]", "[^1][1]");
    row("footnoteRef", "[^]", "-");
    row("footnoteRef", "[^a\\nb]", "[^a\\nb][a\\nb]");
    row("escape", "a\\\\*b", "\\\\*[*]");
    row("escape", "\\\\\\\\", "\\\\\\\\[\\\\]");
    // The first match alone is reported, so this row shows that ! can be escaped; the characters
    // after it are not checked.
    row("escape", "\\\\!\\\\/\\\\:\\\\@\\\\[\\\\`\\\\{\\\\~", "\\\\![!]");
    row("escape", "\\\\a", "-");
    row("escape", "\\\\0", "-");
    row("escape", "\\\\ ", "-");
    row("escape", "\\\\\\uff0c", "-");
    // A newline can be escaped like punctuation, but \r, letters, digits, spaces and full-width
    // punctuation cannot.
    row("escape", "\\\\\\n", "\\\\\\n[\\n]");
    row("escape", "\\\\\\r", "-");
    row("escape", "a\\\\", "-");
}

void TestMarkdownPatterns::patterns()
{
    QFETCH(QString, pattern);
    QFETCH(QString, subject);
    QFETCH(QString, expected);
    const Named &n = named(pattern);
    QCOMPARE(describe(n.regex(), subject), expected);
    // Each available form is held to the same expected text, so a row that fails here but not
    // above points to a rewrite that differs from its literal form.
    if (n.literal)
        QCOMPARE(describe(ownPattern(n.literal), subject), expected);
    if (n.hand)
        QCOMPARE(describeHand(n, subject), expected);
}

void TestMarkdownPatterns::handMatchersMatchTheLinePatterns()
{
    // Random short lines over the characters the line patterns care about, each starting like one
    // of the patterns' lines.
    const QString alphabet = QStringLiteral("# \t-*+:|[]^xX1.)_>$\\`~a") + QChar(0x0D) + QChar(0x0A) + QChar(0xA0) +
                             QChar(0x2028) + QChar(0x2029) + QChar(0x85) + QChar(0x3000) + QChar(0xD800);
    // The empty seed adds lines made of random characters alone. One set serves all patterns, so
    // each also meets lines meant for the others.
    const QString seeds[] = {QStringLiteral("#"),      QStringLiteral("- "),
                             QStringLiteral("- [x]"),  QStringLiteral("1."),
                             QStringLiteral("2)"),     QStringLiteral("[^a]:"),
                             QStringLiteral("|"),      QStringLiteral(">"),
                             QStringLiteral("```"),    QStringLiteral("$"),
                             QStringLiteral("---"),    QStringLiteral("~~~"),
                             QStringLiteral("  ````"), QString()};
    // The fixed seed gives the same lines in each run, which makes a failure repeatable.
    QRandomGenerator random(12);
    int checked = 0;
    for (const Named &n : kPatterns) {
        if (!n.hand)
            continue;
        for (int k = 0; k < 4000; ++k) {
            QString line = seeds[random.bounded(int(std::size(seeds)))];
            // Long enough, now and then, for the eight-at-a-time searches.
            const int length = random.bounded(k % 4 == 0 ? 24 : 8);
            // Every fourth line gets up to 23 random characters and the others up to 7, on top of
            // the seed.
            for (int c = 0; c < length; ++c)
                line += alphabet[random.bounded(int(alphabet.size()))];
            QCOMPARE(describeHand(n, line), describe(n.regex(), line));
            ++checked;
        }
    }
    // Fails if a pattern gains or loses its hand matcher without this total being changed, so a
    // dropped comparison cannot go unnoticed.
    QCOMPARE(checked, 11 * 4000);
}

void TestMarkdownPatterns::rewrittenLinePatternsMatchTheirLiteralForm()
{
    // Short random lines over the characters the patterns care about; the literal form is the
    // reference there, where its backtracking costs nothing.
    const QString alphabet =
        QStringLiteral("# \t-*+:|[]^xX1.a_") + QChar(0x0D) + QChar(0xA0) + QChar(0x2028) + QChar(0x85) + QChar(0x3000);
    QRandomGenerator random(11);
    int checked = 0;
    for (const Named &n : kPatterns) {
        if (!n.literal)
            continue;
        // Compiled once per pattern, outside the loop over its 4000 lines.
        const QRegularExpression literal = ownPattern(n.literal);
        // Lines that start like the pattern's own, so that most get past the first characters.
        const QString seeds[] = {QStringLiteral("#"),
                                 QStringLiteral("- "),
                                 QStringLiteral("- [x]"),
                                 QStringLiteral("1."),
                                 QStringLiteral("[^a]:"),
                                 QStringLiteral("|"),
                                 QString()};
        for (int k = 0; k < 4000; ++k) {
            QString line = seeds[random.bounded(int(std::size(seeds)))];
            // At most eight characters, which leaves the literal form few ways to split a line.
            const int length = random.bounded(9);
            for (int c = 0; c < length; ++c)
                line += alphabet[random.bounded(int(alphabet.size()))];
            QCOMPARE(describe(n.regex(), line), describe(literal, line));
            ++checked;
        }
    }
    // Six patterns have a literal form; the total guards that number as in the test above.
    QCOMPARE(checked, 6 * 4000);
}

void TestMarkdownPatterns::longFailingLinesFailWithoutGivingUp()
{
    // Long white-space and colon runs before a character that makes the line fail: the literal
    // forms give up at the engine's match limit here (reporting no match by accident). How fast
    // the stored forms fail is measured in bench_markdown_parser (BM_LongFailingLine).
    const QString spaces(200000, u' ');
    const QString colons(200000, u':');
    // In the literal forms neighbouring parts accept the same characters. For a heading, white
    // space and text can share 200000 spaces in about as many ways, and each one runs up to the
    // final \r before it fails. The separator's three parts overlap on colons in the same manner.
    const QList<QPair<const char *, QString>> lines = {
        {"heading", "#" + spaces + "a\r"},
        {"unorderedList", "-" + spaces + "a\r"},
        {"taskList", "- [x]" + spaces + "a\r"},
        {"orderedList", "1." + spaces + "a\r"},
        {"footnoteDef", "[^1]:" + spaces + "a\r"},
        {"tableSeparator", u'|' + colons + u'x'},
        {"tableSeparator", colons + QString(200000, u'-') + u'x'},
    };
    for (const auto &[name, line] : lines) {
        // Uses the engine's own match object, because isValid() tells a real failure to match from
        // an aborted one. Both would give "-" if described as text.
        const QRegularExpressionMatch m = named(QString::fromLatin1(name)).regex().match(line);
        QVERIFY2(m.isValid(), name); // a match error would mean the engine gave up
        QVERIFY2(!m.hasMatch(), name);
    }
}

SOLVANE_TEST_MAIN(TestMarkdownPatterns)
#include "tst_markdown_patterns.moc"
