/*
 * Holds the Markdown block parser to its expected trees. Most tests parse a text and compare its
 * dump, a compact string of nested blocks and inline pieces, so one comparison covers kinds,
 * order, nesting and text together. Others read the tree directly for table widths and nesting
 * depth, where a dump would be huge. Random texts are compared with a second route to the same
 * result, and streamed texts are parsed with a resume object and compared with a plain parse of
 * the same prefix. The tests share no state, and their random generators have fixed seeds, so a
 * failure can be repeated.
 */
#include "test_main.h"

#include "parser/ast_dump.h"
#include "parser/block_parser.h"
#include "parser/block_parser_p.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QRandomGenerator>

// Qt Test runs the private slots in the order of their declaration. A slot whose name ends in
// "_data" is no test of its own: it fills the table from which the slot of the same name without
// the suffix is run once per row.
class TestBlockParser : public QObject {
    Q_OBJECT
private slots:
    void parses_data();
    void parses();
    void tableRowsHaveTheHeaderWidth();
    void aWideHeaderOverBareRowsEndsAsText();
    void thousandsOfNestedQuotes();
    void quoteChildrenAreTheirTextParsedAgain();
    void deeplyNestedLists();
    void listsPastTheNestingLimitAreText();
    void hugeLinesAndOddCharacters();
    void randomTextsParse();
    void anAnswerAsWrittenParsesBlockByBlock();
    void streamedAnswersParseAsWhole_data();
    void streamedAnswersParseAsWhole();
};

namespace {

// The names are sorted, so the texts come in the same order on each run. The streaming data
// depends on that: it joins neighbouring answers in pairs and strings their prose into one
// paragraph.
QStringList answerTexts(const QString &folder = QStringLiteral("answers"))
{
    QStringList texts;
    const QDir dir(testsupport::fixturePath(folder));
    for (const QString &name : dir.entryList({QStringLiteral("*.md")}, QDir::Files, QDir::Name))
        texts.append(QString::fromUtf8(testsupport::readFixture(folder + u'/' + name)));
    return texts;
}

// The prose lines of the answers (words, links, bold, inline code and formulas) joined by spaces
// into one paragraph, as a long answer streams it.
QString proseParagraph(const QStringList &answers)
{
    QString text;
    for (const QString &answer : answers) {
        // One flag serves both fences and formula blocks, so a marker line flips it whatever its
        // kind, and the marker line itself is dropped. With "```py", "x = 1", "```" it goes to
        // true, the code is skipped, and it goes back to false. It starts afresh for each answer,
        // so a block left open in one does not swallow the next.
        bool inBlock = false;
        for (QStringView line : QStringView(answer).split(u'\n')) {
            const QStringView t = line.trimmed();
            if (t.startsWith(u"```") || t == u"$$" || t == u"\\[" || t == u"\\]") {
                inBlock = !inBlock;
                continue;
            }
            // Drops lines that would open another block, since the result has to stay a single
            // paragraph. The test for emptiness must come before front(), which needs a character
            // to return. The test for numbered items is coarse: a sentence such as "3 files. Then
            // more" begins with a digit and holds ". ", so it is dropped too.
            if (inBlock || t.isEmpty() || t.startsWith(u'#') || t.startsWith(u'|') || t.startsWith(u'>') ||
                t.startsWith(u"$$") || t.startsWith(u"- ") || t.startsWith(u"* ") ||
                (t.front().isDigit() && t.contains(u". ")))
                continue;
            text += t;
            text += u' ';
        }
    }
    return text;
}

// How deep lists nest through the first item's second child, and that deepest item.
int listDepth(const MdBlock *node, const MdListItem **deepest = nullptr)
{
    // Child 0 of an item is taken to be its own text and child 1 the nested list, so the walk
    // steps through child 1. It stops when there is no second child or when that child is no list.
    // "- x", " - x", "  - x" on three lines gives 3. The out parameter is overwritten on each
    // level and so ends at the last item visited; it stays untouched when the first node is no
    // list.
    int depth = 0;
    for (; node && node->kind() == MdNodeKind::list; ++depth) {
        const MdListItem *item = node->as<MdList>().items().front().get();
        if (deepest)
            *deepest = item;
        node = item->children().size() > 1 ? item->children()[1].get() : nullptr;
    }
    return depth;
}

} // namespace

void TestBlockParser::parses_data()
{
    QTest::addColumn<QString>("text");
    // In a dump, blocks and inline pieces are parted by spaces, and two strings side by side are
    // two text pieces. "ol3" is a numbered list that starts at 3, "li[x]" an item with a ticked
    // box, $("x") a formula in the line, $$("x") a display formula inside a paragraph, and
    // math("x") a formula block of its own.
    QTest::addColumn<QString>("dump");
    // The expected dumps are raw strings with the delimiter "t", so quotes and backslashes stand
    // as they are dumped and a dump that holds a parenthesis followed by a quote does not end the
    // literal early.
    auto row = [](const char *name, const QString &text, const char *dump) {
        QTest::newRow(name) << text << QString::fromUtf8(dump);
    };
    row("empty", "", "");
    row("blank lines only", "\n  \n\t\n", "");
    row("paragraph lines joined", "a\nb", R"t(p("a b"))t");
    // Reference links take their targets from definition lines anywhere, which show nothing.
    row("reference links", "See [the docs][1], [Qt][] and [Qt].\n\n[1]: https://a.org/x \"Docs\"\n[qt]: <https://qt.io>",
        R"t(p("See " link("https://a.org/x"; "the docs") ", " link("https://qt.io"; "Qt") " and " link("https://qt.io"; "Qt") "."))t");
    // Labels match without regard to case, and a run of white space counts as one space: "[Ref
    // One]" is found by "[ref one]".
    row("definitions before their use, in any case", "[Ref  One]: http://b.org\n\n*x* [y][ref one]",
        R"t(p(i("x") " " link("http://b.org"; "y")))t");
    row("an undefined reference stays text", "[a][2] [b] [c][]\n\n[1]: https://a.org", R"t(p("[a][2] [b] [c][]"))t");
    // No blank line is needed around a definition. It cuts the paragraph, so "Sources:" and "see"
    // become two blocks instead of one joined by a space.
    row("a definition ends a paragraph", "Sources:\n[1]: https://a.org\n[2]: https://b.org 'B'\nsee [1]",
        R"t(p("Sources:") p("see " link("https://a.org"; "1")))t");
    // The first line has no target and the second has words after its target that are no quoted
    // title, so both are text. The first keeps its trailing space and the join adds another, hence
    // two spaces before "[2]". The third is a footnote, not a reference.
    row("not a definition", "[1]: \n[2]: a b c\n[^3]: note", R"t(p("[1]:  [2]: a b c") fn("3"; "note"))t");
    row("a definition after a list item", "1. see [docs][1]\n[1]: https://a.org",
        R"t(ol1{li{p("see " link("https://a.org"; "docs"))}})t");
    // In "[c][1][d][1]" the brackets pair from the left: c with 1, then d with 1. Reading "[1][d]"
    // as a pair would lose the second link.
    row("marks in a label", "See [*a*][1], [**b**][] and [c][1][d][1].\n\n[1]: https://a.org\n[**b**]: https://b.org",
        R"t(p("See " link("https://a.org"; i("a")) ", " link("https://b.org"; b("b")) " and " link("https://a.org"; "c") link("https://a.org"; "d") "."))t");
    row("an undefined reference with marks stays as typed", "[*a*][2] and [`b`][]\n\n[1]: https://a.org",
        R"t(p("[" i("a") "][2] and [" code("b") "][]"))t");
    row("a reference before a link", "[a][1] and [b](https://b.org)\n\n[1]: https://a.org",
        R"t(p(link("https://a.org"; "a") " and " link("https://b.org"; "b")))t");
    row("first definition wins", "[x]\n\n[x]: https://one.org\n[X]: https://two.org",
        R"t(p(link("https://one.org"; "x")))t");

    // fences
    row("fence with a language", "```py_3\nx = 1\n\ny\n```\nafter", R"t(fence("py_3"; "x = 1\n\ny") p("after"))t");
    row("fence without a language", "```\ncode\n```", R"t(fence("code"))t");
    row("closing fence may end in spaces", "```\na\n``` \t\nb", R"t(fence("a") p("b"))t");
    row("unclosed fence takes the rest", "```js\n# not a heading\n- nor a list",
        R"t(fence("js"; "# not a heading\n- nor a list"))t");
    // Content lines lose up to as much indentation as the opener has, here three columns. "   a"
    // becomes "a", "     b" keeps two spaces, and " c" has just one space to lose.
    row("fence indented three spaces", "   ```\n   a\n     b\n c\n   ```", R"t(fence("a\n  b\nc"))t");
    // From four columns on the marker opens nothing, so both lines are one paragraph. The line end
    // becomes one space in front of the four of the second line, which makes five.
    row("fence indented four spaces is text", "    ```\n    x", R"t(p("    ```     x"))t");
    row("fence ends a paragraph", "text\n```c#\nx\n```\nafter", R"t(p("text") fence("c#"; "x") p("after"))t");
    // the info string's first word, whatever it holds, is the language
    row("language with a plus", "```c++\nx\n```", R"t(fence("c++"; "x"))t");
    row("language with a hash", "```c#\nx\n```\n\nafter", R"t(fence("c#"; "x") p("after"))t");
    row("language with a dash", "```objective-c\nx\n```", R"t(fence("objective-c"; "x"))t");
    row("language in braces", "```{r}\nx\n```", R"t(fence("{r}"; "x"))t");
    // The language word ends at a space or comma, and inside braces the closing brace is put back:
    // "{python, eval=FALSE}" gives "{python}".
    row("language in braces with options", "```{r echo=FALSE}\nx\n```\n```{python, eval=FALSE}\ny\n```",
        R"t(fence("{r}"; "x") fence("{python}"; "y"))t");
    row("first word of two", "```shell script\nx\n```", R"t(fence("shell"; "x"))t");
    row("language after spaces", "```  py title=\"a.py\"\nx\n```", R"t(fence("py"; "x"))t");
    // runs and closers
    row("four backquotes wrap three", "````md\n```py\nx\n```\n````\nafter",
        R"t(fence("md"; "```py\nx\n```") p("after"))t");
    // A closer needs at least as many marks as the opener, of the same character, with nothing but
    // white space after it. The rows from here on break one of these conditions at a time, and the
    // line then stays in the code.
    row("a longer run closes", "```\na\n`````\nb", R"t(fence("a") p("b"))t");
    row("a shorter run does not close", "````\na\n```\n````", R"t(fence("a\n```"))t");
    row("a run with text after it does not close", "```\na\n``` b\n```", R"t(fence("a\n``` b"))t");
    row("tilde fence", "~~~python\nx = 1\n~~~", R"t(fence("python"; "x = 1"))t");
    row("tildes do not close backquotes", "```\na\n~~~\n```", R"t(fence("a\n~~~"))t");
    row("a tilde fence's info may hold backquotes", "~~~ js `x`\ny\n~~~", R"t(fence("js"; "y"))t");
    // A backquote after the opening run means the line may hold a code span, so it is no fence.
    // The line is read as text in which one of the three backquotes pairs with the later one.
    row("a backquote fence's info may not", "```a`b\nx", R"t(p("``" code("a") "b x"))t");
    row("tilde fence in a list item", "- a\n  ~~~~\n  x\n  ~~~\n  ~~~~\n- b",
        R"t(ul{li{p("a") fence("x\n~~~")} li{p("b")}})t");
    row("fence in a list item", "- a\n  ```js\n  let x\n    y\n  ```\n- b",
        R"t(ul{li{p("a") fence("js"; "let x\n  y")} li{p("b")}})t");
    // The open fence outlasts its item: "y", though not indented, and the later marker line both
    // become code, the latter without its marker.
    row("unclosed fence in a list item runs to the end", "- a\n  ```\n  x\ny\n- z",
        R"t(ul{li{p("a") fence("x\ny\nz")}})t");

    // formulas
    row("formula block", "$$\nx^2\n\\alpha\n$$", R"t(math("x^2\n\\alpha"))t");
    // A formula block needs its opener alone on the line. With the formula on the same line it
    // stays a piece of a paragraph, so text may stand around it.
    row("formula on one line is inline", "$$x$$", R"t(p($$("x")))t");
    row("opener with white space around", " $$ \nx\n$$", R"t(math("x"))t");

    // display formulas across lines, as models write them
    row("blank line inside a formula block", "$$\na\n\nb\n$$", R"t(math("a\n\nb"))t");
    row("bracket block", "\\[\na = b\n\\]", R"t(math("a = b"))t");
    row("lone dollar block", "$\nx^2\n$\nafter", R"t(math("x^2") p("after"))t");
    row("closer after the last formula line", "$$\n\\begin{aligned}\na &= b\n\\end{aligned}$$\nafter",
        R"t(math("\\begin{aligned}\na &= b\n\\end{aligned}") p("after"))t");
    // The closer may follow the formula on its last line, and the space in front of it remains
    // part of the formula.
    row("bracket closer after the formula", "\\[\nx = 1 \\]", R"t(math("x = 1 "))t");
    // Text after the closer turns the block into a paragraph that holds a display formula, so the
    // words after it are kept in the same line of text.
    row("text after the closer", "$$\nx\n$$，其中 x 为实数", R"t(p($$("x") "，其中 x 为实数"))t");
    row("block lines that look like blocks", "$$\n- a\n# b\n> c\n$$", R"t(math("- a\n# b\n> c"))t");
    // While a formula is open, lines that look like items or quotes belong to it. A block parser
    // that looked at the line starts alone would make "+ b" and "- c" a list and leave a "$$"
    // unpaired on each side.
    row("opener with text, item-like lines inside", "$$ a\n+ b\n- c $$", R"t(p($$("a\n+ b\n- c")))t");
    row("opener with text, quote-like line inside", "$$ x\n> 0 $$\n- y", R"t(p($$("x\n> 0")) ul{li{p("y")}})t");
    row("bracket opener with text", "see\n\\[ a\n+ b \\]", R"t(p("see " $$("a\n+ b")))t");
    // The search for the closer of a formula that starts with text ends at a blank line, so the
    // opener is plain text here and the list is read as a list.
    row("a blank line ends an open formula", "$$ a\n\n- b", R"t(p("$$ a") ul{li{p("b")}})t");
    row("a formula in a code span opens nothing", "use `$$` here\n- item",
        R"t(p("use " code("$$") " here") ul{li{p("item")}})t");
    row("formula block ends a paragraph", "text:\n$$\nx\n$$", R"t(p("text:") math("x"))t");
    // At top level the formula's lines keep their indentation. In an item, as in the numbered row
    // further down, the item's own indentation is cut first, so "   x = 1" gives "x = 1".
    row("indented formula block at top level", "  $$\n  x\n  $$", R"t(math("  x"))t");
    row("formula block in a quote", "> \\[\n> x\n> \\]", R"t(quote{math("x")})t");
    row("formula block in a numbered item", "1. 计算：\n   $$\n   x = 1\n   $$\n2. 下一步",
        R"t(ol1{li{p("计算：") math("x = 1")} li{p("下一步")}})t");
    row("formula with text on its opener in an item", "- a\n  $$ \\int x\n  + 1 $$\n- b",
        R"t(ul{li{p("a") p($$("\\int x\n+ 1"))} li{p("b")}})t");
    row("formula opened on the item's line", "1. $$ x\n   + y $$\n   more\n2. b",
        R"t(ol1{li{p($$("x\n+ y")) p("more")} li{p("b")}})t");
    row("closer less indented than the item", "- a\n  $$\n  x\n$$\n- b", R"t(ul{li{p("a") math("x")} li{p("b")}})t");

    // an opener without its closing line opens nothing: the lines after it are read as they stand
    row("lone double dollar without a closer", "$$\n- a\n# b", R"t(p("$$") ul{li{p("a")}} h1("b"))t");
    row("unclosed formula block", "$$\na\nb", R"t(p("$$ a b"))t");
    row("lone dollar without a closer", "$\nx = 1\n\nnext", R"t(p("$ x = 1") p("next"))t");
    // Unlike "$$", a lone dollar does not look past a blank line for its closer. Lone dollars are
    // common in ordinary text, and a wider search would join unrelated paragraphs.
    row("a lone dollar closes before a blank line only", "$\na\n\nb $", R"t(p("$ a") p("b $"))t");
    row("unclosed bracket block", "\\[\nx\n\n- a", R"t(p("[" " x") ul{li{p("a")}})t");
    row("an unclosed opener in a paragraph line", "$$ a\n- b\n- c", R"t(p("$$ a") ul{li{p("b")} li{p("c")}})t");
    row("an unclosed bracket in a paragraph line", "see \\[ x\n# h", R"t(p("see " "[" " x") h1("h"))t");
    row("an unclosed opener on an item's line", "1. $$ x\n   - y", R"t(ol1{li{p("$$ x") ul{li{p("y")}}}})t");
    row("an unclosed block in a list item", "- a\n  $$\n  x\n- b", R"t(ul{li{p("a") p("$$ x")} li{p("b")}})t");
    // The unclosed opener must not pair with the "$$" of "$$y$$" further down; that would turn the
    // text between them into a formula and leave "y" bare.
    row("an unclosed opener leaves a later formula", "$$\ntext\n\n$x$ and $$y$$",
        R"t(p("$$ text") p($("x") " and " $$("y")))t");
    row("a paragraph goes on over an unclosed opener", "a\n$$\nb", R"t(p("a $$ b"))t");
    row("shell prompts of a lone dollar", "Run:\n$\nls -la\n\nDone.", R"t(p("Run: $ ls -la") p("Done."))t");

    // headings
    row("heading", "## Title *x*", R"t(h2("Title " i("x")))t");
    row("closing hashes go", "# Title ##", R"t(h1("Title"))t");
    row("closing hashes with spaces after", "### Common causes ####  ", R"t(h3("Common causes"))t");
    row("hashes touching the text stay", "## C# and F#", R"t(h2("C# and F#"))t");
    // Closing hashes are removed when text is left in front of them. Here nothing would remain, so
    // they are the heading's text.
    row("a heading of hashes only", "## ###", R"t(h2("###"))t");
    row("seven hashes", "####### a", R"t(p("####### a"))t");
    row("hash before a letter", "#a", R"t(p("#a"))t");
    row("indented heading is text", " # a", R"t(p(" # a"))t");
    row("heading ends a paragraph", "a\n# h", R"t(p("a") h1("h"))t");

    // dividers
    row("dashes", "---", "hr");
    row("mixed and indented", "  *-_*  ", "hr");
    row("divider ends a paragraph", "a\n___", R"t(p("a") hr)t");
    // The rule must be tested before the bullet, because "- - -" also looks like an item whose
    // text is "- -". Two markers are too few for a rule, so "- -" is an item with the text "-".
    row("spaced dashes", "- - -", "hr");
    // The rest of the line is text: an asterisk before white space opens no emphasis.
    row("spaced asterisks", "* * *", "hr");
    row("spaced underscores", "_ _ _", "hr");
    row("spaced rule ends a list", "- a\n- - -\n- b", R"t(ul{li{p("a")}} hr ul{li{p("b")}})t");
    row("two markers are a bullet", "- -", R"t(ul{li{p("-")}})t");
    // A line over "===" or "---" is a heading; a sentence over "---", or two lines, keep the rule.
    row("setext heading", "Release notes\n=============\ntext", R"t(h1("Release notes") p("text"))t");
    row("setext second level", "What's *new*\n---", R"t(h2("What's " i("new")))t");
    // The full stop decides: a line that ends as a sentence stays a paragraph and the dashes are a
    // rule, while "What's *new*" above has no such end and becomes a heading.
    row("a sentence over dashes is a rule", "这是一段话。\n---", R"t(p("这是一段话。") hr)t");
    row("two lines over equals signs", "a\nb\n===", R"t(p("a b ==="))t");
    row("equals signs alone", "===", R"t(p("==="))t");
    // Lines of only block tags show nothing; "<summary>" shows its text.
    row("details and summary", "<details>\n<summary>More</summary>\n\n- x\n\n</details>\nafter",
        R"t(p("More") ul{li{p("x")}} p("after"))t");
    row("a tag line ends a paragraph", "a\n</div>\nb", R"t(p("a") p("b"))t");
    row("block tags with attributes",
        "<div align=\"center\">\n\n# T\n\n</div>\n<p align='center'>\n  <img src=\"l.png\">\n</p>",
        R"t(h1("T") p("  " img(""; "l.png")))t");
    row("a rule tag", "a\n<hr>\nb\n\n<HR />\n- c\n  <hr/>", R"t(p("a") hr p("b") hr ul{li{p("c") hr}})t");
    // The tag lines vanish but the summary's text stays, and the following line goes on with it in
    // one paragraph: "S" and " b" are two pieces of the same block.
    row("tag lines inside a list item", "- a\n  <details>\n  <summary>S</summary>\n  b\n  </details>\n- c",
        R"t(ul{li{p("a") p("S" " b")} li{p("c")}})t");

    // tables
    row("pipe line over dashes is a table", "a | b\n---", R"t(table[l l]{head("a" | "b")})t");
    row("table with alignments and rows", "| a | b | c |\n|:--|:-:|--:|\n| 1 | **2** | 3 |\n",
        R"t(table[l c r]{head("a" | "b" | "c") row("1" | b("2") | "3")})t");
    // The header sets the width. The separator has two cells for three columns, so the third is
    // aligned left; the row "|1|" is filled up with two empty cells, and the "4" of the last row
    // is dropped.
    row("short and long rows", "|a|b|c|\n|:-|:-:|\n|1|\n|1|2|3|4|",
        R"t(table[l c l]{head("a" | "b" | "c") row("1" |  | ) row("1" | "2" | "3")})t");
    row("a line without a pipe ends the table", "a|b\n-|-\nc|d\ne\n\nf|g",
        R"t(table[l l]{head("a" | "b") row("c" | "d")} p("e") p("f|g"))t");
    // A code span or formula keeps its pipes; prices keep theirs apart.
    row("pipes in code stay in the cell", "a|b\n-|-\n`x|y`|z", R"t(table[l l]{head("a" | "b") row(code("x|y") | "z")})t");
    row("logical or in a code cell", "| op |\n|---|\n| `'a' || 'b'` |",
        R"t(table[l]{head("op") row(code("'a' || 'b'"))})t");
    row("code span of two backquotes in a cell", "| a |\n|---|\n| `` x | `y` `` |",
        R"t(table[l]{head("a") row(code("x | `y`"))})t");
    row("absolute value in a cell", "| a | b |\n|---|---|\n| $|x|$ | \\(|y|\\) |",
        R"t(table[l l]{head("a" | "b") row($("|x|") | $("|y|"))})t");
    // Two dollars in a row of prices must not pair up as a formula: "$5 | $10" would then swallow
    // the pipe between them and leave one cell instead of two.
    row("prices in cells", "| a | b |\n|---|---|\n| $5 | $10 |", R"t(table[l l]{head("a" | "b") row("$5" | "$10")})t");
    row("a lone backquote does not join cells", "| a | b |\n|---|---|\n| ` | x |",
        R"t(table[l l]{head("a" | "b") row("`" | "x")})t");
    row("line breaks in cells", "| a |\n|---|\n| x<br>y<br/>z |", R"t(table[l]{head("a") row("x" br "y" br "z")})t");
    row("table ends a paragraph", "intro\na|b\n-|-", R"t(p("intro") table[l l]{head("a" | "b")})t");
    // A separator cell needs no dash. Both ":" and "::" begin and end with a colon, which reads as
    // centred.
    row("separator with colons only", "a|b\n:|::", R"t(table[c c]{head("a" | "b")})t");

    // quotes
    row("quote", "> a\n> b", R"t(quote{p("a b")})t");
    // The line of a bare marker is a blank line inside the outer quote. It ends the inner quote's
    // paragraph, so "b" belongs to the outer level; without it, as in the next row, "b" goes on
    // with "a".
    row("quote in a quote", ">> a\n>\n> b", R"t(quote{quote{p("a")} p("b")})t");
    row("a lazy line of a quote in a quote", ">> a\n> b", R"t(quote{quote{p("a b")}})t");
    row("blank line ends a quote", "> a\n\n> b", R"t(quote{p("a")} quote{p("b")})t");
    row("lazy continuation", "> a\nb\nc\n\nd", R"t(quote{p("a b c")} p("d"))t");
    // A lazy line can go on with an open paragraph but not with a heading, so "b" stands outside
    // the quote.
    row("no lazy line after a quoted heading", "> # a\nb", R"t(quote{h1("a")} p("b"))t");
    row("a list after a quote is no lazy line", "> a\n- b", R"t(quote{p("a")} ul{li{p("b")}})t");
    row("blocks inside a quote", "> # h\n> - x\n>\n> ```\n> c\n> ```", R"t(quote{h1("h") ul{li{p("x")}} fence("c")})t");
    row("quote ends a paragraph", "a\n>b", R"t(p("a") quote{p("b")})t");
    // The first marker takes the tab, the second takes one space, and the third takes one of the
    // two spaces after it, which leaves " a".
    row("each level takes its marker and one white space", ">\t> >  a", R"t(quote{quote{quote{p(" a")}}})t");
    row("levels of many lines", ">>> a\n>> b\n> c", R"t(quote{quote{quote{p("a b c")}}})t");
    row("levels of many lines after blank quote lines", ">>> a\n>>\n>> b\n>\n> c",
        R"t(quote{quote{quote{p("a")} p("b")} p("c")})t");
    row("quote lines ending in CR LF", ">> a\r\n>\r\n> b", R"t(quote{quote{p("a")} p("b")})t");
    row("so does a line separator", QStringLiteral(">> a\u2028b"), R"t(p(">> a\u{2028}b"))t");

    // lists
    row("bulleted list", "- a\n* b\n+ c", R"t(ul{li{p("a")} li{p("b")} li{p("c")}})t");
    row("numbered items across a blank line", "1. a\n\n2. b", R"t(ol1{li{p("a")} li{p("b")}})t");
    // The first item's number is the start of the list; later numbers have no effect, even when
    // they go down.
    row("start number of the first item", "3. a\n7. b\n1. c", R"t(ol3{li{p("a")} li{p("b")} li{p("c")}})t");
    // Twenty nines do not fit a 64-bit integer, so the number cannot be read and the list starts
    // at 1.
    row("unreadable start number", "99999999999999999999. a", R"t(ol1{li{p("a")}})t");
    row("leading zeros", "007. a", R"t(ol7{li{p("a")}})t");
    row("task list", "- [x] done\n- [ ] todo\n- [X] big", R"t(ul{li[x]{p("done")} li[ ]{p("todo")} li[x]{p("big")}})t");
    row("bullet without a box in a task list", "- [x] a\n- b", R"t(ul{li[x]{p("a")} li{p("b")}})t");
    // A box needs one character between its brackets and text after it. "[]" lacks the first and a
    // final "[x]" the second, so both are plain text.
    row("numbered task items", "1. [ ] back up\n2. [x] update\n3. [] plain\n4. [x]",
        R"t(ol1{li[ ]{p("back up")} li[x]{p("update")} li{p("[] plain")} li{p("[x]")}})t");
    row("box inside a bulleted list", "- a\n- [x] b\n* [ ] c", R"t(ul{li{p("a")} li[x]{p("b")} li[ ]{p("c")}})t");
    row("nested list", "- a\n  - b\n- c", R"t(ul{li{p("a") ul{li{p("b")}}} li{p("c")}})t");
    // A change between bullets and numbers starts a new list at the same depth, so the item holds
    // two lists side by side.
    row("nested numbered and task lists", "1. a\n   - [ ] b\n   2. c",
        R"t(ol1{li{p("a") ul{li[ ]{p("b")}} ol2{li{p("c")}}}})t");
    // A line indented to the item's text opens a second paragraph in the item, in contrast to the
    // lazy lines below, which are joined to the text before them.
    row("deeper plain line joins the item", "- a\n  more\n  lines", R"t(ul{li{p("a") p("more lines")}})t");
    // A line at the item's indentation or less that starts no block goes on with its text.
    row("lazy line of an item", "1. a\nb\n2. c", R"t(ol1{li{p("a b")} li{p("c")}})t");
    row("lazy line of a nested item", "- a\n  - b\nc\n- d", R"t(ul{li{p("a") ul{li{p("b c")}}} li{p("d")}})t");
    row("lazy line of an item's paragraph", "- a\n\n  b\nc\n- d", R"t(ul{li{p("a") p("b c")} li{p("d")}})t");
    row("a blank line ends the item's text", "- a\n\nb", R"t(ul{li{p("a")}} p("b"))t");
    // Four columns past the item's text after a blank line is code; less is a paragraph of the item.
    row("indented code in an item", "2. Run:\n\n       curl -s x | sh\n\n         two\n3. b",
        R"t(ol2{li{p("Run:") fence("curl -s x | sh\n\n  two")} li{p("b")}})t");
    // The item's text starts at column 2, so code starts at column 6. Six spaces make "x = 1"
    // code; the five of the next row are one short and give a paragraph.
    row("indented code in a bulleted item", "- a\n\n      x = 1\n  text", R"t(ul{li{p("a") fence("x = 1") p("text")}})t");
    row("a paragraph indented less is no code", "- a\n\n     b", R"t(ul{li{p("a") p("b")}})t");
    row("indented lines without a blank before", "1. a\n          b", R"t(ol1{li{p("a") p("b")}})t");
    row("a heading after an item is no lazy line", "- a\n## b", R"t(ul{li{p("a")}} h2("b"))t");
    row("blank line inside an item", "- a\n\n  b\n- c", R"t(ul{li{p("a") p("b")} li{p("c")}})t");
    row("heading, quote and rule inside an item", "- a\n  # h\n  > q\n  > r\n  ---\n  t",
        R"t(ul{li{p("a") h1("h") quote{p("q r")} hr p("t")}})t");
    row("quote inside a numbered item", "1. a\n   > **b**\n   > c\n2. d",
        R"t(ol1{li{p("a") quote{p(b("b") " c")}} li{p("d")}})t");
    row("table inside an item", "4. a:\n\n    | x | y |\n    |---|--:|\n    | 1 | 2 |\n\n5. b",
        R"t(ol4{li{p("a:") table[l r]{head("x" | "y") row("1" | "2")}} li{p("b")}})t");
    row("paragraph then table inside an item", "- a\n  text\n  | x |\n  |---|\n  | 1 |",
        R"t(ul{li{p("a") p("text") table[l]{head("x") row("1")}}})t");
    row("numbered with parentheses", "1) a\n2) b", R"t(ol1{li{p("a")} li{p("b")}})t");
    row("parenthesis list ends a paragraph", "步骤如下：\n1) 移项\n2) 配方",
        R"t(p("步骤如下：") ol1{li{p("移项")} li{p("配方")}})t");
    row("parenthesis list start number", "3) a\n4) b", R"t(ol3{li{p("a")} li{p("b")}})t");
    row("nested parenthesis list", "- a\n  1) b\n  2) c", R"t(ul{li{p("a") ol1{li{p("b")} li{p("c")}}}})t");
    row("dot and parenthesis items in one list", "1. a\n2) b", R"t(ol1{li{p("a")} li{p("b")}})t");
    row("parenthesis without a space is text", "1)a", R"t(p("1)a"))t");
    row("number in parentheses is text", "(1) a", R"t(p("(1) a"))t");
    // Three spaces are the most a top-level item may have, yet the second line has four: it is
    // measured against the open item, and one column deeper is enough to nest it. The next row
    // shows the same four spaces without a list before them.
    row("indented at most three spaces", "   - a\n    - b", R"t(ul{li{p("a") ul{li{p("b")}}}})t");
    row("four spaces at top level is text", "    - a", R"t(p("    - a"))t");
    // The second item is indented less than the first, so it does not fit that list and starts
    // another.
    row("other indentation ends the list", "  - a\n- b", R"t(ul{li{p("a")}} ul{li{p("b")}})t");
    row("list ends a paragraph", "a\n- b", R"t(p("a") ul{li{p("b")}})t");

    // footnotes
    row("footnote definition", "[^1]: note *x*", R"t(fn("1"; "note " i("x")))t");
    row("footnote definition ends a paragraph", "a[^1]\n[^1]: n", R"t(p("a" ref("1")) fn("1"; "n"))t");
    // At top level a single space in front stops a definition. In list items the indentation of
    // the item is removed first, which is why the indented definitions below are found.
    row("indented footnote definition is text", " [^1]: n", R"t(p(" " ref("1") ": n"))t");
    // A definition takes the lines that go on with it, and paragraphs indented under it.
    row("footnote over lines", "[^a]: one\n    two\nthree\n[^b]: x", R"t(fn("a"; "one two three") fn("b"; "x"))t");
    // The indented paragraph after the blank line is joined to the same footnote with a line
    // break. A footnote holds inline pieces and no blocks of its own in these dumps.
    row("footnote with a second paragraph", "[^a]: one\n\n    two\n    three\n\nafter",
        R"t(fn("a"; "one" br "two three") p("after"))t");
    row("a paragraph after a footnote is not its own", "[^a]: one\n\ntwo", R"t(fn("a"; "one") p("two"))t");
    row("a list after a footnote is not its own", "[^a]: one\n- two", R"t(fn("a"; "one") ul{li{p("two")}})t");
    row("footnote definition in a list item", "- a[^1]\n\n  [^1]: note\n  more\n- b",
        R"t(ul{li{p("a" ref("1")) fn("1"; "note more")} li{p("b")}})t");
    row("footnote definition right under an item's text", "1. a[^1]\n   [^1]: note\n2. b",
        R"t(ol1{li{p("a" ref("1")) fn("1"; "note")} li{p("b")}})t");
    row("reference definition in a list item", "- see [docs][d]\n\n  [d]: https://a.org\n- b",
        R"t(ul{li{p("see " link("https://a.org"; "docs"))} li{p("b")}})t");

    // HTML comments show nothing; one left open, or with text after it, is a paragraph's
    row("comment line", "<!-- note -->\na", R"t(p("a"))t");
    row("comment over lines", "a\n<!--\n- not a list\n-->\nb", R"t(p("a") p("b"))t");
    row("comment inside a list item", "- a\n  <!-- hidden -->\n  b", R"t(ul{li{p("a") p("b")}})t");
    row("comment inside a line", "a <!-- b --> c<!--d-->", R"t(p("a " "c"))t");
    // The search for the comment's end does not save the text: with no "-->" the opener is shown
    // as typed, and the blank line still parts the paragraphs.
    row("unclosed comment is text", "<!-- a\n\nb", R"t(p("<!-- a") p("b"))t");
    row("text after a comment's end", "<!-- a -->b", R"t(p("b"))t");

    // headings as an item's first line
    row("heading as an item's text", "- ### `a.py`\n  text\n- ## b",
        R"t(ul{li{h3(code("a.py")) p("text")} li{h2("b")}})t");
    row("a heading item takes no lazy line", "1. # a\nb", R"t(ol1{li{h1("a")}} p("b"))t");

    // line ends: CR LF and a lone CR read as LF
    row("CR LF heading and paragraph", "# T\r\nbody\r\n", R"t(h1("T") p("body"))t");
    // The carriage returns must go from the fence's content too, and the line that holds just CR
    // LF has to count as an empty line of code.
    row("CR LF fence", "```py\r\nx\r\n\r\ny\r\n```\r\nafter", R"t(fence("py"; "x\n\ny") p("after"))t");
    row("CR LF list and table", "- a\r\n- b\r\n\r\n|x|y|\r\n|-|-|\r\n|1|2|\r\n",
        R"t(ul{li{p("a")} li{p("b")}} table[l l]{head("x" | "y") row("1" | "2")})t");
    row("CR LF formula block", "$$\r\nx\r\n$$\r\n", R"t(math("x"))t");
    row("CR LF hard break", "a  \r\nb", R"t(p("a" br "b"))t");
    row("lone CR line ends", "# T\r- a\r- b\r\rtext", R"t(h1("T") ul{li{p("a")} li{p("b")}} p("text"))t");
    // The dollar inside the fence and the one in the sentence stay apart and open no formula, also
    // when the lines end in CR LF.
    row("CR LF shell prompt stays text", "```\r\n$ ls\r\n```\r\nThen run $ make\r\n",
        R"t(fence("$ ls") p("Then run $ make"))t");
    // The line end becomes one space and the two leading spaces are kept, so three stand between
    // the letters.
    row("paragraph keeps leading white space", "a\n  b", R"t(p("a   b"))t");
}

void TestBlockParser::parses()
{
    QFETCH(QString, text);
    QFETCH(QString, dump);
    // A parser is made for each row, so a row cannot depend on those before it.
    QCOMPARE(dumpMarkdownTree(BlockParser().parse(text)), dump);
}

void TestBlockParser::anAnswerAsWrittenParsesBlockByBlock()
{
    // Every construct of the answer stays local: each block as written, nothing taken by a
    // neighbour, the unclosed "$$" line as text and the blocks after it as they stand.
    const QString text = QString::fromUtf8(testsupport::readFixture(QStringLiteral("markdown/answer_as_written.md")));
    // Guards the fixture itself. If its line ends were rewritten to LF, for example on checkout,
    // the test would still pass without testing CR LF.
    QVERIFY(text.contains(QStringLiteral("\r\n")));
    const QString dump = dumpMarkdownTree(BlockParser().parse(text));
    // One entry per block, in order. Marks that found no partner show up as pieces of their own,
    // such as "[" "1" "]" or "$" "0", so an accidental pairing changes the dump at that place.
    // Blocks are parted by one space in a dump, which is why the list is joined with one for the
    // comparison.
    const QStringList blocks = {
        R"t(h2("Reading a config file in C# and C++"))t",
        R"t(p("Both versions read " code("settings.ini") " line by line (see " "[" "1" "]" ") and skip comments that start with " "#" "."))t",
        R"t(fence("c#"; "using System.IO;\n\nforeach (var line in File.ReadLines(\"settings.ini\"))\n{\n    if (line.StartsWith(\"#\")) continue;\n    Console.WriteLine(line);\n}"))t",
        R"t(fence("c++"; "#include <fstream>\n#include <string>\n\nint main() {\n    std::ifstream in(\"settings.ini\");\n    for (std::string line; std::getline(in, line);) { /* ... */ }\n}"))t",
        R"t(p("To show a fence inside an answer, wrap it in four backquotes:"))t",
        R"t(fence("markdown"; "```python\nprint(\"hi\")\n```"))t",
        R"t(fence("shell"; "$ cat settings.ini | grep -v '^#'"))t",
        R"t(table[l l l]{head("Option" | "Example" | "Cost") row("filter" | code("grep | sort") | "$" "0") row("glob" | code("*.ini") | "$" "5 / month")})t",
        R"t(p("The loop costs " $("O(n)") " for " $("n") " lines; a file of " "*" "many" "*" " lines still reads in one pass, and C:" "\\" "Temp" "\\" "settings.ini works on Windows."))t",
        R"t(p("$$ \\text{unclosed on purpose}"))t",
        R"t(ul{li{p("the list after the lone marker is still a list")} li{p("with a second item " link("https://example.com/ref"; "[" "2" "]"))}})t",
        R"t(p(img("diagram of the loop"; "file:///missing/loop.png")))t",
        R"t(p(b("References") ": " "[" "1" "]" " the C# docs, " "[" "2" "]" " the C++ docs."))t",
    };
    QCOMPARE(dump, blocks.join(u' '));
}

void TestBlockParser::tableRowsHaveTheHeaderWidth()
{
    // The separator "|-" gives one alignment for three columns, and the rows have too few cells,
    // too many, and just a pipe. "end" has no pipe, so it closes the table and becomes the second
    // block.
    const MdBlockList blocks = BlockParser().parse(QStringLiteral("a|b|c\n|-\n1|\n1|2|3|4|5\n|\nend"));
    QCOMPARE(blocks.size(), 2);
    const auto &table = blocks[0]->as<MdTable>();
    QCOMPARE(table.alignments(), QList<MdTableAlign>(3, MdTableAlign::left));
    // The header counts as a row: one header and three body rows.
    QCOMPARE(table.rows().size(), 4);
    QVERIFY(table.rows()[0].isHeader);
    for (const MdTableRow &r : table.rows())
        QCOMPARE(r.cells.size(), 3);
    QVERIFY(!table.rows()[1].isHeader);
    QVERIFY(table.rows()[1].cells[2].content.isEmpty());
}

void TestBlockParser::aWideHeaderOverBareRowsEndsAsText()
{
    // 3000 columns over 3000 rows of a lone pipe: padded, nine million empty cells from 18 KB.
    const int n = 3000;
    const QString text = QLatin1Char('|') + QStringLiteral("a|").repeated(n) + QStringLiteral("\n|") +
                         QStringLiteral("-|").repeated(n) + QStringLiteral("\n|").repeated(n) + QStringLiteral("\n\nend");
    const MdBlockList blocks = BlockParser().parse(text);
    QCOMPARE(blocks.size(), 3);
    const auto &table = blocks[0]->as<MdTable>();
    QCOMPARE(table.rows().constFirst().cells.size(), n);
    // The product is the number of cells. With 3000 columns the bound allows at most 33 rows,
    // 99000 cells, so the table has to stop early although 3000 rows follow the separator.
    QCOMPARE_LT(table.rows().size() * n, 100000);
    QCOMPARE(blocks[1]->kind(), MdNodeKind::paragraph); // the rest of the pipes, as text
    QCOMPARE(dumpMarkdownTree({blocks[2]}), QStringLiteral(R"(p("end"))"));
}

void TestBlockParser::thousandsOfNestedQuotes()
{
    // Every level parses its quoted text again; the nesting is followed without recursion and the
    // tree is released without it too.
    QString text = QString(10000, u'>') + QStringLiteral(" deep\n") + QString(10000, u'>') + QStringLiteral("\n") +
                   QString(5000, u'>') + QStringLiteral("- item");
    // The first line is 10000 markers and a word. The second has as many markers and nothing else,
    // which ends the deepest paragraph. The third has 5000 markers, so its list has to land
    // halfway down, after the quote that holds the deeper levels.
    QElapsedTimer timer;
    timer.start();
    {
        // The inner scope destroys the tree before the time is read, so releasing 10000 levels is
        // part of the run and of the time reported. The time is printed and not checked.
        const MdBlockList blocks = BlockParser().parse(text);
        QCOMPARE(blocks.size(), 1);
        MdBlockPtr node = blocks[0];
        int depth = 0;
        while (node->kind() == MdNodeKind::blockquote) {
            ++depth;
            const MdBlockNodes &children = node->as<MdBlockquote>().children();
            // The depth is raised before this test, so the node here is the 5000th quote. Its
            // first child is the next quote and its second the list of the third line.
            if (depth == 5000) {
                QCOMPARE(children.size(), 2);
                const QString item = QStringLiteral(R"(ul{li{p("item")}})");
                QCOMPARE(dumpMarkdownTree({children[1]}), item);
            }
            node = children[0];
        }
        QCOMPARE(depth, 10000);
        const QString deep = QStringLiteral(R"(p("deep"))");
        QCOMPARE(dumpMarkdownTree({node}), deep);
    }
    qInfo("10000 nested quotes: %lld ms", qint64(timer.elapsed()));
}

void TestBlockParser::quoteChildrenAreTheirTextParsedAgain()
{
    // A quote's children are the texts its pattern takes from its lines, joined and parsed again;
    // inside a quote the markers are stripped without the pattern, which this holds to its result
    // (each level is checked against the pattern the same way in turn).
    const QString pieces[] = {">", ">",   ">",  "> ", ">\t", QStringLiteral(">\u00a0"), " ",  "  ",   "a",
                              "|", "---", "# ", "- ", "1. ", QStringLiteral("\u2028"),  "\t", "**b**"};
    // With a fixed seed the same texts are made on each run.
    QRandomGenerator random(2101);
    const BlockParser parser;
    int quotes = 0;
    for (int k = 0; k < 4000; ++k) {
        QStringList lines;
        const int n = 1 + random.bounded(4);
        // Each line begins with a marker and takes zero to nine pieces more; a text has one to
        // four lines.
        for (int l = 0; l < n; ++l) {
            QString line = QStringLiteral(">");
            const int m = random.bounded(10);
            for (int p = 0; p < m; ++p)
                line += pieces[random.bounded(int(std::size(pieces)))];
            lines << line;
        }
        QStringList texts;
        // Collects what the pattern leaves of each line after its marker and stops at the first
        // line that does not match, because the lines after it are not plain quote lines of the
        // first block.
        for (const QString &line : std::as_const(lines)) {
            const QRegularExpressionMatch m = mdLineRegex(MdLinePattern::blockquote).match(line);
            if (!m.hasMatch())
                break;
            texts << m.captured(1);
        }
        if (texts.isEmpty())
            continue; // a line terminator in the first line: no quote
        const QString text = lines.join(u'\n');
        const MdBlockList blocks = parser.parse(text);
        QVERIFY2(!blocks.isEmpty() && blocks[0]->kind() == MdNodeKind::blockquote, qPrintable(text));
        // Only the first block is compared; lines after the quote may form others. Both sides pass
        // through the same parser, but the right side starts from text whose outer marker the
        // pattern has already removed.
        QCOMPARE(dumpMarkdownTree(blocks[0]->as<MdBlockquote>().children()),
                 dumpMarkdownTree(parser.parse(texts.join(u'\n'))));
        ++quotes;
    }
    // Rounds without a quote are skipped, so this makes sure that more than half of the 4000 did
    // compare something.
    QVERIFY(quotes > 2000);
}

void TestBlockParser::deeplyNestedLists()
{
    QString text;
    // Item i is indented by i spaces, and one column more than the item before is enough to nest
    // it, so 1000 lines give 1000 levels in a single top-level list.
    for (int i = 0; i < 1000; ++i)
        text += QString(i, u' ') + QStringLiteral("- x\n");
    const MdBlockList blocks = BlockParser().parse(text);
    QCOMPARE(blocks.size(), 1);
    QCOMPARE(listDepth(blocks[0].get()), 1000);
}

void TestBlockParser::listsPastTheNestingLimitAreText()
{
    // 1500 levels overflowed the stack; from 1000 columns on, deeper items stay in the last item as text.
    QString text;
    for (int i = 0; i < 1500; ++i)
        text += QString(i, u' ') + QStringLiteral("- x\n");
    const MdBlockList blocks = BlockParser().parse(text);
    QCOMPARE(blocks.size(), 1);
    const MdListItem *last = nullptr;
    // Items at columns 0 to 1000 still nest, which makes 1001 levels. The walk ends there because
    // the second child of the last item is a paragraph and no list.
    QCOMPARE(listDepth(blocks[0].get(), &last), 1001);
    // The item holds its own text and one paragraph for each remaining line: 1500 lines less 1001
    // levels leaves 499.
    QCOMPARE(last->children().size(), 1 + 499);
    QCOMPARE(dumpMarkdownTree({last->children().back()}), QStringLiteral(R"(p("- x"))"));
}

void TestBlockParser::hugeLinesAndOddCharacters()
{
    const BlockParser parser;
    // A megabyte line dense with unmatched markers: one paragraph, parsed in linear time.
    QString line;
    while (line.size() < 1000000)
        line += QStringLiteral("a [b **c $d `e _f ~~g ==h ![i :j ");
    QElapsedTimer timer;
    timer.start();
    MdBlockList blocks = parser.parse(line);
    QCOMPARE(blocks.size(), 1);
    QCOMPARE(blocks[0]->kind(), MdNodeKind::paragraph);
    qInfo("1 MB line: %lld ms", qint64(timer.elapsed()));

    // Long runs of white space before a failing end, for every line pattern at once (how fast the
    // patterns fail is measured in bench_markdown_parser, BM_LongFailingLine).
    const QString spaces(100000, u' ');
    // Each line starts like a heading, item, footnote or table separator and is followed by a very
    // long run, so a pattern that tried the run in many ways would take very long. The separator
    // line fails at its last character, the "x" after 100000 colons. The check below asks only
    // that the parse ends and gives blocks.
    const QString hostile = "#" + spaces + "a\r\n-" + spaces + "a\r\n1." + spaces + "a\r\n[^1]:" + spaces +
                            "a\r\nx|y\n|" + QString(100000, u':') + "x\n- [x]" + spaces + "a\r";
    blocks = parser.parse(hostile);
    QVERIFY(!blocks.isEmpty());

    // NUL, lone surrogates and a surrogate pair are ordinary characters.
    const QString odd = QStringLiteral("a") + QChar(0) + QStringLiteral("b\n# ") + QChar(0xD800) +
                        QStringLiteral("\n- ") + QChar(0xDC00) + QStringLiteral(" x\n> ") + QChar(0xD83D) + QChar(0xDE00);
    static const char head[] = R"t(p("a\u{0000}b") h1("\u{D800}") ul{li{p("\u{DC00} x")}} quote{p(")t";
    const QString expected = QString::fromUtf8(head) + QChar(0xD83D) + QChar(0xDE00) + QStringLiteral("\")}");
    QCOMPARE(dumpMarkdownTree(parser.parse(odd)), expected);
}

void TestBlockParser::randomTextsParse()
{
    // Short random documents over the block markers: every one parses, and consumes every line.
    const QString pieces[] = {"# ",   "```",   "```py",  "$$",  "---",    "| a ", "|---", "> ",
                              ">>",   "- ",    "- [x] ", "1. ", "[^1]: ", "  ",   "    ", "\t",
                              "text", "**b**", "\n",     "\n",  "\r\n",   ":",    "|"};
    QRandomGenerator random(4102);
    const BlockParser parser;
    for (int k = 0; k < 3000; ++k) {
        QString text;
        // From 0 to 29 pieces, so empty texts are tried too.
        const int n = random.bounded(30);
        for (int p = 0; p < n; ++p)
            text += pieces[random.bounded(int(std::size(pieces)))];
        const MdBlockList blocks = parser.parse(text);
        // Items belong inside a list; one at the top level would mean that it lost its list.
        for (const MdBlockPtr &b : blocks)
            QVERIFY(b->kind() != MdNodeKind::listItem);
        // The second parse uses the same parser object, so a difference would show that the first
        // left something behind.
        QVERIFY(blocks == parser.parse(text));
    }
}

void TestBlockParser::streamedAnswersParseAsWhole_data()
{
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<int>("chunk");
    QTest::addColumn<bool>("settles");   // the last paragraph's parse is resumed most of the way
    QTest::addColumn<bool>("oneResume"); // kept from one text to the next, which does not continue it
    const QStringList answers = answerTexts();
    // Without fixtures the streaming test would loop over no texts and pass, so the data function
    // stops here when too few are found.
    QVERIFY(answers.size() > 30);
    const QString prose = proseParagraph(answers);
    QStringList crlf;
    // The replacement works in place, so it is made on a copy and the LF texts stay as they are.
    for (const QString &answer : answers)
        crlf.append(QString(answer).replace(u'\n', QStringLiteral("\r\n")));
    // Odd sizes cut the text everywhere in time: inside markers, "\r\n" and surrogate pairs.
    QTest::newRow("prose paragraph, 20") << QStringList{prose} << 20 << true << false;
    QTest::newRow("prose paragraph, 7") << QStringList{prose.left(30000)} << 7 << true << false;
    // Each step parses the whole prefix twice, so the cost grows with the square of the length.
    // One character at a time over 4000 characters is already 4000 steps, hence the shorter texts
    // for the smaller chunks.
    QTest::newRow("prose paragraph, 1") << QStringList{prose.left(4000)} << 1 << true << false;
    QTest::newRow("answers as written, 13") << answers << 13 << false << false;
    // Lazy lines, setext headings, quotes and tables in items, "<br>", addresses, code spans of runs.
    // (Odd chunks of 19 keep the stream of the whole corpus within the test time limit.)
    QTest::newRow("model answers, 19") << answerTexts(QStringLiteral("model_answers")) << 19 << false << false;
    QStringList lazy;
    for (const char *name : {"en_nested_lists_onboarding", "en_markdown_edge_forms", "en_keyboard_shortcuts_html",
                             "zh_recipe_hongshaorou", "zh_history_tang_dynasty"})
        lazy.append(
            QString::fromUtf8(testsupport::readFixture(QStringLiteral("model_answers/%1.md").arg(QLatin1String(name)))));
    QTest::newRow("model answers with lazy lines and tags, 2") << lazy << 2 << false << false;
    QTest::newRow("answers with CRLF, 29") << crlf << 29 << false << false;
    // A "\r" that comes after text without one; texts that do not begin with the last one.
    QStringList mixed;
    // Joins an LF answer with the CR LF form of its neighbour: 0 with 1, 2 with 3. When their
    // number is odd the last answer is left out.
    for (qsizetype k = 0; k + 1 < answers.size(); k += 2)
        mixed.append(answers[k] + crlf[k + 1]);
    QTest::newRow("answers, CRLF later, one resume, 17") << mixed << 17 << false << true;
}

// A text streamed chunk by chunk and parsed each time with the last paragraph's resume gives the
// blocks of its parse whole at every step.
void TestBlockParser::streamedAnswersParseAsWhole()
{
    QFETCH(QStringList, texts);
    QFETCH(int, chunk);
    QFETCH(bool, settles);
    QFETCH(bool, oneResume);
    const BlockParser parser;
    MdTextResume kept;
    for (const QString &text : texts) {
        MdTextResume own;
        // With one resume for all texts, the state left by the end of one text meets the start of
        // an unrelated one. The parser has to notice that it does not fit and must not reuse it.
        MdTextResume &resume = oneResume ? kept : own;
        // The step is not cut to the length, as left() returns the whole text when asked for more.
        // For 50 characters in chunks of 20 the prefixes have 20, 40 and 50 characters; the break
        // stands after the comparison so that the full text is checked as well.
        for (qsizetype at = chunk;; at += chunk) {
            const QString prefix = text.left(at);
            QList<qsizetype> lines;
            qsizetype open = -1;
            // The line and open positions are passed along with the resume and not examined here;
            // the comparison is about the blocks.
            const MdBlockList resumed = parser.parse(prefix, &lines, &open, &resume);
            const MdBlockList whole = parser.parse(prefix);
            // The trees are compared directly, and dumps are made just for the message of a
            // failure, because there are thousands of steps. The last 300 characters are shown
            // since the end of the text is where a resumed parse differs from a fresh one.
            if (!(resumed == whole))
                QFAIL(qPrintable(QStringLiteral("after %1 characters:\n resumed: %2\n whole:   %3")
                                     .arg(at)
                                     .arg(dumpMarkdownTree(resumed).right(300), dumpMarkdownTree(whole).right(300))));
            if (at >= text.size())
                break;
        }
        // Equal trees alone would also come from a resume that starts over each time. For one long
        // paragraph more than nine tenths must be settled at the end, over 27000 of 30000
        // characters.
        if (settles)
            QVERIFY2(resume.settled() > text.size() * 9 / 10, qPrintable(QString::number(resume.settled())));
    }
}

// The class with Q_OBJECT stands in a .cpp file, so its generated meta-object code has to be
// included after it, as the next line does.
SOLVANE_TEST_MAIN(TestBlockParser)
#include "tst_block_parser.moc"
