/*
 * Runs InlineParser over Markdown text and checks the inline nodes it returns. Table rows pair a
 * text with its expected dump, and both searches, parse and parsePlain, must give that dump. The
 * random tests have no expected result: they build texts from an alphabet or from pieces and
 * require the two searches to agree. A third way of parsing carries an MdInlineResume from one
 * prefix of a growing text to the next, and must give at every step what a fresh parse of that
 * prefix gives. The last test repeats awkward pieces thousands of times to bound the nesting of
 * spans.
 */
#include "test_main.h"

#include "parser/ast_dump.h"
#include "parser/inline_parser.h"
#include "parser/link_definitions.h"
#include "parser/md_arena.h"

#include <QRandomGenerator>

namespace {

// The row's text parsed by both searches gives the row's dump.
void parsesAsDumped()
{
    // Both values are read from the current row by column name and type, so a slot that calls this
    // helper needs a data function adding QString columns named "text" and "dump".
    QFETCH(QString, text);
    QFETCH(QString, dump);
    const InlineParser parser;
    // A failing QCOMPARE returns from this helper and not from the slot that called it. The
    // calling slots do nothing afterwards, so no check runs on after a failure; a slot with more
    // steps would have to test QTest::currentTestFailed() first.
    QCOMPARE(dumpMarkdownInlines(parser.parse(text)), dump);
    QCOMPARE(dumpMarkdownInlines(parser.parsePlain(text)), dump);
}

} // namespace

class TestInlineParser : public QObject {
    Q_OBJECT
private slots:
    void parses_data();
    void parses();
    void pricesAndFormulas_data();
    void pricesAndFormulas();
    void backslashFormulas_data();
    void backslashFormulas();
    void backslashEscapes_data();
    void backslashEscapes();
    void textAsModelsWriteIt_data();
    void textAsModelsWriteIt();
    void fastSearchEqualsPlainOnRandomTexts_data();
    void fastSearchEqualsPlainOnRandomTexts();
    void fastSearchEqualsPlainOnLongTexts();
    void referencesParseAlikeOnRandomTexts();
    void resumedParseEqualsWholeOnRandomTexts_data();
    void resumedParseEqualsWholeOnRandomTexts();
    void resumedParseSettlesAsTheTextGrows();
    void textNodesNeverEmptyNorHoldLineFeeds();
    void unusualCharactersParse();
    void hostileLinesParse_data();
    void hostileLinesParse();
};

// General rules for emphasis, code, links, images, formulas and breaks. In a dump, sibling nodes
// stand side by side with a space between them, text is quoted, and a span holds its children in
// parentheses: b is bold, i italic, s strike, br a line break. A link gives its address first and
// then its label, an image its alternative text first and then its address.
void TestInlineParser::parses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("dump");
    // The dumps are raw strings with the delimiter t, so that their quotes and parentheses need no
    // escaping. A backslash in them therefore belongs to the dump itself.
    auto row = [](const char *name, const QString &text, const char *dump) {
        QTest::newRow(name) << text << QString::fromUtf8(dump);
    };
    // An empty text gives no nodes at all, not one empty text node, so its dump is empty.
    row("empty", QString(), "");
    row("plain", "just text", R"t("just text")t");
    row("bold, not italic", "a **word** b", R"t("a " b("word") " b")t");
    row("asterisk emphasis needs no word boundary", "1*2*3", R"t("1" i("2") "3")t");
    row("underscores inside a word stay text", "snake_case_name", R"t("snake_case_name")t");
    row("underscore italic at word edges", "an _em_ word", R"t("an " i("em") " word")t");
    row("code that starts first wins", "`a*b*` c", R"t(code("a*b*") " c")t");
    row("emphasis that starts first wins", "*a `b* c", R"t(i("a `b") " c")t");
    row("formula closing before a letter", "$x$y", R"t($("x") "y")t");
    // A formula runs to the next dollar and no further. The second dollar has the digit 1 after
    // it, so the first one fails instead of reaching on to the third; the second then opens and
    // takes "1 b".
    row("a digit after the closer ends the try; the next dollar opens", "$a$1 b$", R"t("$a" $("1 b"))t");
    row("formula of a number", "the $2$ cases", R"t("the " $("2") " cases")t");
    row("display formula is trimmed", "see $$ x^2 $$ here", R"t("see " $$("x^2") " here")t");
    row("lone double dollar", "a $$ b", R"t("a $$ b")t");
    row("hard break", "a  \nb", R"t("a" br "b")t");
    // The break takes two of the three spaces together with the line feed; the first space stays
    // in the text, which is why the dump has "a " and not "a".
    row("hard break after three spaces", "a   \nb", R"t("a " br "b")t");
    row("line feed becomes a space", "a\nb", R"t("a b")t");
    // Digits between two colons are enough for an emoji node, so the middle of a clock time
    // becomes one. The node keeps its source text, colons included.
    row("clock time", "at 12:30:45 sharp", R"t("at 12" :30: "45 sharp")t");
    // The label ends at the first closing bracket, and a "b" follows it instead of a parenthesis,
    // so neither an image nor a link is found and the whole text stays one node.
    row("bang before a link the image rule cannot take", "![a]b](c)", R"t("![a]b](c)")t");
    row("link label parsed again", "[**b**](u)", R"t(link("u"; b("b")))t");
    row("image", "x ![alt *t*](p.png) y", R"t("x " img("alt *t*"; "p.png") " y")t");
    row("image beats link at the same text", "![a](u)", R"t(img("a"; "u"))t");
    row("link after bang at rest start", "**b**![x]y](z)", R"t(b("b") "![x]y](z)")t");
    // The bang is inside the bold span, so it cannot join the bracket after the closing stars to
    // make an image.
    row("link right after bold", "**!**[x](y)", R"t(b("!") link("y"; "x"))t");
    // Parentheses that pair belong to the address (pages named Name_(topic)); others end it as before.
    row("link address with a pair of parentheses", "[wiki](https://e.org/wiki/F_(m)) here",
        R"t(link("https://e.org/wiki/F_(m)"; "wiki") " here")t");
    row("link address with two pairs", "[a](u(1)v(2)) b", R"t(link("u(1)v(2)"; "a") " b")t");
    row("link address with a pair then more", "[a](u(v) w) x", R"t(link("u(v) w"; "a") " x")t");
    row("link address with an unclosed parenthesis", "[a](u(v w", R"t("[a](u(v w")t");
    // A parenthesis pair counts as part of an address only when it holds no further parenthesis.
    // Here the pairs are nested, so the address ends at the first closing one: "y(z(w" is the
    // address and "v) end" stays text.
    row("link address with nested parentheses", "[x](y(z(w)v) end", R"t(link("y(z(w"; "x") "v) end")t");
    row("link after parentheses in prose", "(see [a](u)) and (b)", R"t("(see " link("u"; "a") ") and (b)")t");
    row("strike and highlight", "~~old~~ ==new==", R"t(s("old") " " mark("new"))t");
    // Three stars on each side are bold around italic; unequal runs are split where the inner
    // span closes first.
    row("bold italic", "a ***b c*** d", R"t("a " b(i("b c")) " d")t");
    row("bold italic before a word", "***x***y", R"t(b(i("x")) "y")t");
    // The inner span is the one that closes first. The two stars after "a" close a bold, so of the
    // three opening stars one is left for the italic around it, closed by the last star. In the
    // next row one star closes first, and the nesting is the other way round.
    row("three stars then two", "***a** b*", R"t(i(b("a") " b"))t");
    row("three stars then one", "***a* b**", R"t(b(i("a") " b"))t");
    row("italic ending in bold", "*Source: **Wikipedia***.", R"t(i("Source: " b("Wikipedia")) ".")t");
    row("bold ending in italic", "**Note: *read this***", R"t(b("Note: " i("read this")))t");
    // The first sentence opens with three stars and closes with two and then one; the second opens
    // one and then two and closes both with a run of three. An italic that took the first star it
    // met as its closer would split both.
    row("both closings on one sentence", "***Deno 2** runs npm* and *see **deno.com***",
        R"t(i(b("Deno 2") " runs npm") " and " i("see " b("deno.com")))t");
    // Three stars open but just two close, so the bold takes the two outer ones and the third is
    // text inside it.
    row("three stars then two without a closer", "***a** b", R"t(b("*a") " b")t");
    row("a star before the closer is still text", "*a **", R"t("*a **")t");
    // The bold may open although a space comes near: the character right after its two stars is
    // the third star, not white space. At the end two of the three stars close it and one is left
    // over.
    row("three stars before a space", "*** a***", R"t(b("* a") "*")t");
    row("bold italic then stray stars", "***a*** b***", R"t(b(i("a")) " b***")t");
    // Emphasis opens only before something other than white space and closes only after it.
    row("arithmetic is no emphasis", "(0 * 3) + (600 * 2)", R"t("(0 * 3) + (600 * 2)")t");
    row("products and emphasis", "2 * 3 is *six*", R"t("2 * 3 is " i("six"))t");
    row("italic cannot close after a space", "*a * b*", R"t(i("a * b"))t");
    row("bold cannot open before a space", "** a** **b**", R"t("** a** " b("b"))t");
    row("bold cannot close after a space", "**a ** b**", R"t(b("a ** b"))t");
    row("comparisons are no highlight", "n == 1, and n == 2", R"t("n == 1, and n == 2")t");
    row("highlight needs a tight close", "==a == b==", R"t(mark("a == b"))t");
    row("tildes around spaces are no strike", "~~ a ~~", R"t("~~ a ~~")t");
    row("approximately is no strike", "~~5 and ~~6", R"t("~~5 and ~~6")t");
    row("nested emphasis", "**a *b* ~~c~~**", R"t(b("a " i("b") " " s("c")))t");
    row("bold underscore", "__a__", R"t(b("a"))t");
    // Emphasis with stars does not cross a line feed, while the underscore italic of the next row
    // does. The line feed in the unparsed text still becomes a space.
    row("emphasis stays on its line", "**a\nb**", R"t("**a b**")t");
    row("underscore italic spans lines", "_a\nb_", R"t(i("a b"))t");
    // Code keeps its line feed, and the dump writes it as a backslash and an "n". The dump is a
    // raw string, so these are two characters there, while the text holds one real line feed.
    row("code keeps its line feed", "`a\nb`", R"t(code("a\nb"))t");
    row("emoji", "ok :rocket: :+1:", R"t("ok " :rocket: " " :+1:)t");
    row("footnote reference", "see[^note 1].", R"t("see" ref("note 1") ".")t");
    row("footnote reference loses to a link at the same place", "[^1](u)", R"t(link("u"; "^1"))t");
    // Two stars before the letter and one after it give no span at all, whereas one before and two
    // after, as in the next row, give an italic and a star left over.
    row("italic beginning with two asterisks is dropped", "**a*", R"t("**a*")t");
    row("italic closes at the first asterisk", "*a**", R"t(i("a") "*")t");
    // A rule never looks for a second match in the same step.
    row("a dropped italic leaves the rest plain", "**a* *b*", R"t("**a* *b*")t");
    // The rest after a winner has no character before it, so a lookbehind passes there.
    // Underscores inside a word are text, as in CommonMark ("___" between letters closes nothing).
    row("underscores between letters after bold", "__a___b_", R"t("__a___b_")t");
    row("double underscores inside words", "foo__bar__baz and snake__case__name",
        R"t("foo__bar__baz and snake__case__name")t");
    row("double underscores around a word", "the __init__.py file, __main__",
        R"t("the " b("init") ".py file, " b("main"))t");
    row("double underscores beside Chinese", "这是__粗体__文字", R"t("这是" b("粗体") "文字")t");
    // The underscores between "a" and "b" have letters on both sides, so they cannot close; the
    // search goes on to the pair after "c", which a space follows.
    row("a closer inside a word is passed over", "__a__b c__ d", R"t(b("a__b c") " d")t");
    // The display formula closes at the first two dollars after "x". The third dollar is then free
    // to open the inline formula.
    row("inline formula right after a display one", "$$x$$$y$", R"t($$("x") $("y"))t");
    row("dollar run", "$$$", R"t("$$$")t");
    // Two stars open, two close, and the fifth is the content between them.
    row("many asterisks", "*****", R"t(b("*"))t");
}

void TestInlineParser::parses() { parsesAsDumped(); }

// A "$" formula is tight at both ends or spaced at both ends, runs to the next dollar of its line,
// and that dollar is followed by neither a digit nor a dollar: prices stay text.
void TestInlineParser::pricesAndFormulas_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("dump");
    // Takes the text as UTF-8 bytes, since the rows hold Chinese text and signs outside ASCII, and
    // converts both literals explicitly.
    auto row = [](const char *name, const char *text, const char *dump) {
        QTest::newRow(name) << QString::fromUtf8(text) << QString::fromUtf8(dump);
    };
    // prices
    row("two prices", "costs $5 and $10", R"t("costs $5 and $10")t");
    row("a price with a decimal and a unit", "a market of $4.5 B in 2023", R"t("a market of $4.5 B in 2023")t");
    row("prices in millions and thousands", "It costs $1 million, or $1,000 a month",
        R"t("It costs $1 million, or $1,000 a month")t");
    // The second dollar is followed by the digit 6 and so cannot close a formula; it then finds no
    // dollar after it to close its own. The price range and the sum below stay text for the same
    // reason.
    row("prices with a comma between", "It costs $5, or $6 with tax", R"t("It costs $5, or $6 with tax")t");
    row("a price range", "between $20-$30 per seat", R"t("between $20-$30 per seat")t");
    row("prices in a sum", "$12 × 12 = $144 monthly versus $120", R"t("$12 × 12 = $144 monthly versus $120")t");
    row("a spaced price pair", "from $ 5 to $10", R"t("from $ 5 to $10")t");
    // tight formulas
    row("tight formula", "where $x^2$ grows", R"t("where " $("x^2") " grows")t");
    row("tight formulas side by side", "$a$, $b$ and $c$", R"t($("a") ", " $("b") " and " $("c"))t");
    row("a formula before a Chinese comma", "设 $a$、$b$ 是两个事件", R"t("设 " $("a") "、" $("b") " 是两个事件")t");
    // spaced formulas, as Chinese answers write them
    row("spaced formula", "其中 $ a \\neq 0 $。", R"t("其中 " $("a \\neq 0") "。")t");
    row("spaced formulas around a Chinese comma", "如果 $ x_1 $、$ x_2 $ 是方程的两个根",
        R"t("如果 " $("x_1") "、" $("x_2") " 是方程的两个根")t");
    row("spaced formula in a sentence", "the form $ ax^2+bx+c=0 $, with", R"t("the form " $("ax^2+bx+c=0") ", with")t");
    // prices next to formulas
    row("a price, then a formula", "It costs $5; the area is $r^2$.", R"t("It costs $5; the area is " $("r^2") ".")t");
    // The first two dollars form the formula and are used up, so the dollar before the 5 has no
    // partner left.
    row("a formula, then a price", "Solve $x+1=2$ for $5 each", R"t("Solve " $("x+1=2") " for $5 each")t");
    // From the first dollar, "10 for " is tight at its start and spaced at its end, so that try
    // fails. The second dollar then opens " n ", which is spaced at both ends, and the spaces are
    // trimmed.
    row("a price, then a spaced formula", "pay $10 for $ n $ items", R"t("pay $10 for " $("n") " items")t");
    row("two prices around a formula", "$5 and $x$ and $6", R"t("$5 and " $("x") " and $6")t");
    // what opens no formula
    row("spaced open, tight close", "so $ x$ grows", R"t("so $ x$ grows")t");
    row("tight open, spaced close", "so $y $ grows", R"t("so $y $ grows")t");
    // Each of the three possible pairs fails: " a" is spaced on the left side alone, the comma
    // between the middle dollars is mere punctuation, and "b " is spaced on the right side alone.
    row("only punctuation between", "$ a$、$b $", R"t("$ a$、$b $")t");
    row("only white space between", "a $ $ b", R"t("a $ $ b")t");
    row("a formula stays on its line", "$a\nb$", R"t("$a b$")t");
    // The dollar after "x" is followed by another dollar and so cannot close the formula. The two
    // last dollars have nothing between them, so the whole text stays as written.
    row("a dollar after the closer", "$x$$", R"t("$x$$")t");
}

void TestInlineParser::pricesAndFormulas() { parsesAsDumped(); }

// Formulas between a backslash with a parenthesis (inline) or with a bracket (display). Unlike
// dollar formulas they may cross lines, and white space at their ends is trimmed whether or not it
// matches. In the text literals two backslashes stand for one character; in the raw dumps both are
// there, because the dump doubles a backslash.
void TestInlineParser::backslashFormulas_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("dump");
    auto row = [](const char *name, const char *text, const char *dump) {
        QTest::newRow(name) << QString::fromUtf8(text) << QString::fromUtf8(dump);
    };
    row("inline", "where \\(x^2\\) grows", R"t("where " $("x^2") " grows")t");
    row("inline, trimmed", "设 \\( u = u(x) \\)，则", R"t("设 " $("u = u(x)") "，则")t");
    row("display", "so \\[ e^{i\\pi} + 1 = 0 \\] holds", R"t("so " $$("e^{i\\pi} + 1 = 0") " holds")t");
    row("display across lines", "\\[\na = b\n\\]", R"t($$("a = b"))t");
    row("inline across lines", "\\(a\nb\\)", R"t($("a\nb"))t");
    row("a bracket formula holding brackets", "\\[ f: [0,1] \\to \\mathbb{R} \\]",
        R"t($$("f: [0,1] \\to \\mathbb{R}"))t");
    // The closing bracket belongs to the formula, so the "(u)" after it is no link address and
    // stays text, and the real link behind it is still found.
    row("before a link", "\\[x\\](u) [a](b)", R"t($$("x") "(u) " link("b"; "a"))t");
    row("dollars inside", "\\(\\$5 + \\$6\\)", R"t($("\\$5 + \\$6"))t");
    row("code first wins", "`\\(a\\)` \\(b\\)", R"t(code("\\(a\\)") " " $("b"))t");
    // Without a closer the opening is an ordinary escape: the backslash goes and the parenthesis
    // is shown. An escaped character is a text node of its own, which is why the dump has three
    // texts side by side.
    row("no closer: an escaped parenthesis", "a \\( b", R"t("a " "(" " b")t");
    row("empty: escaped parentheses", "\\(\\)", R"t("(" ")")t");
    row("a bracket without backslash is text", "[1] and (2)", R"t("[1] and (2)")t");
}

void TestInlineParser::backslashFormulas() { parsesAsDumped(); }

// A backslash before ASCII punctuation shows the character, outside code and formulas; escaped
// brackets around a citation and an escaped dollar before a price stay text.
void TestInlineParser::backslashEscapes_data()
{
    // Each escaped character stands in the dumps as a separate text node, so neighbouring texts
    // are not merged. A row that expects one joined text would fail even if the shown words were
    // the same.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("dump");
    auto row = [](const char *name, const char *text, const char *dump) {
        QTest::newRow(name) << QString::fromUtf8(text) << QString::fromUtf8(dump);
    };
    row("escaped asterisks are no emphasis", "\\*not italic\\*", R"t("*" "not italic" "*")t");
    row("escaped bold markers", "\\*\\*a\\*\\*", R"t("*" "*" "a" "*" "*")t");
    row("an escape inside emphasis", "**a\\*b**", R"t(b("a" "*" "b"))t");
    row("escaped underscore in a name", "my\\_var\\_name", R"t("my" "_" "var" "_" "name")t");
    row("escaped backquotes are no code", "\\`x\\`", R"t("`" "x" "`")t");
    // The backslash takes the first tilde, so just one is left before the "a" and no strike can
    // open. The two tildes after it then stay text too.
    row("escaped hash, pipe and tilde", "\\# \\| \\~~a~~", R"t("#" " " "|" " " "~" "~a~~")t");
    row("escaped backslash", "C:\\\\Users\\\\me", R"t("C:" "\\" "Users" "\\" "me")t");
    // The first backslash escapes the second, and the pair is used up before the bracket. The
    // bracket is therefore plain and opens no formula.
    row("an escaped backslash before a bracket", "\\\\[x\\\\]", R"t("\\" "[x" "\\" "]")t");
    row("escaped link brackets", "\\[a](b)", R"t("[" "a](b)")t");
    // Escaping the bang rules out the image but leaves the brackets alone, so the rest is still a
    // link.
    row("escaped bang before a link", "\\![a](b)", R"t("!" link("b"; "a"))t");
    row("a backslash before a letter stays", "\\alpha \\n \\d", R"t("\\alpha \\n \\d")t");
    // Escapes work before ASCII punctuation. The full-width comma, the space and the digit are not
    // that, so their backslashes are shown.
    row("a backslash before other characters stays", "\\，\\ 1\\2", R"t("\\，\\ 1\\2")t");
    row("a backslash at the end stays", "a\\", R"t("a\\")t");
    row("a backslash before a line feed breaks the line", "a\\\nb", R"t("a" br "b")t");
    row("no escapes in code", "`\\*` \\*", R"t(code("\\*") " " "*")t");
    row("no escapes in a formula", "$a\\,b\\{c\\}$", R"t($("a\\,b\\{c\\}"))t");
    // citations and prices
    row("a citation in running text", "see \\[1\\] for details", R"t("see " "[" "1" "]" " for details")t");
    row("citations with lists and ranges", "as in \\[1, 2\\] and \\[3–5\\]",
        R"t("as in " "[" "1, 2" "]" " and " "[" "3–5" "]")t");
    row("a citation as a link label", "[\\[2\\]](https://example.com/p)",
        R"t(link("https://example.com/p"; "[" "2" "]"))t");
    row("an escaped footnote mark", "text\\[^1\\]", R"t("text" "[" "^1" "]")t");
    row("empty escaped brackets", "arr\\[\\] = []", R"t("arr" "[" "]" " = []")t");
    // Digits, commas, spaces and ranges between escaped brackets read as a citation, even where an
    // interval was meant. The next row has a letter and operators between them and becomes a
    // display formula.
    row("an interval of numbers is text", "on \\[0, 1\\]", R"t("on " "[" "0, 1" "]")t");
    row("a formula in brackets", "so \\[2x + 1 = 0\\] holds", R"t("so " $$("2x + 1 = 0") " holds")t");
    row("a formula beside a citation", "by \\[1\\], \\[x^2\\]", R"t("by " "[" "1" "]" ", " $$("x^2"))t");
    row("an escaped price", "it costs \\$5 and \\$10", R"t("it costs " "$" "5 and " "$" "10")t");
    row("an escaped price before a formula", "pay \\$5 for $x$ items", R"t("pay " "$" "5 for " $("x") " items")t");
    row("a formula, then an escaped price", "$n$ costs \\$3", R"t($("n") " costs " "$" "3")t");
    row("escaped dollars around a word", "\\$x\\$ and \\$\\$y\\$\\$", R"t("$" "x" "$" " and " "$" "$" "y" "$" "$")t");
    // The escaped dollar can neither close the formula opened before the 5 nor open one itself, so
    // both stay text.
    row("an escaped dollar closes no formula", "$5 and \\$x", R"t("$5 and " "$" "x")t");
    // The search for the closer passes over the escaped dollar before the 2 and ends at the one
    // after "2{,}400", which a space follows. The last dollar opens nothing, as no dollar comes
    // after it.
    row("an escaped dollar inside a formula", "about $400 \\times 6 \\approx \\$2{,}400$ for $5",
        R"t("about " $("400 \\times 6 \\approx \\$2{,}400") " for $5")t");
}

void TestInlineParser::backslashEscapes() { parsesAsDumped(); }

// "<br>", addresses, entities, inline tags and code spans of longer runs, as answers hold them.
void TestInlineParser::textAsModelsWriteIt_data()
{
    // Rows for HTML tags, bare addresses, entities, code spans, line joins, nested emphasis,
    // bracketed labels and link titles. Known tags turn into the same nodes as their Markdown
    // counterparts or vanish, leaving their content.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("dump");
    auto row = [](const char *name, const char *text, const char *dump) {
        QTest::newRow(name) << QString::fromUtf8(text) << QString::fromUtf8(dump);
    };
    // The tag counts in upper or lower case, with or without a slash, and even when written as a
    // closing tag.
    row("line break tags", "a<br>b<br/>c<BR />d</br>e", R"t("a" br "b" br "c" br "d" br "e")t");
    // The line feed right after the tag goes with it; otherwise "b" would begin with a space.
    row("a line feed after a break tag", "a<br>\nb", R"t("a" br "b")t");
    // Comments show nothing, and take one of the spaces around them with them.
    row("comment", "a <!-- note --> b<!--x-->c", R"t("a " "b" "c")t");
    row("comment over lines", "a<!-- x\ny -->\nb", R"t("a" " b")t");
    row("an unclosed comment is text", "a <!-- b <!-- c", R"t("a <!-- b <!-- c")t");
    row("marks inside a comment split it", "<!-- a **b** -->", R"t("<!-- a " b("b") " -->")t");
    row("break tag next to emphasis", "**a**<br>*b*", R"t(b("a") br i("b"))t");
    row("keys", "<kbd>Ctrl</kbd>+<kbd>C</kbd>", R"t(code("Ctrl") "+" code("C"))t");
    // An opening tag without its closer disappears and its content is parsed as plain text, so no
    // code span runs on to the end.
    row("a key tag without its closer", "<kbd>Ctrl and more", R"t("Ctrl and more")t");
    // Digits have raised and lowered characters of their own in Unicode, so the tag can be shown
    // as text. The letters of the next row are kept as they are.
    row("raised digits", "E = mc<sup>2</sup>, H<sub>2</sub>O", R"t("E = mc" "²" ", H" "₂" "O")t");
    row("raised words keep their letters", "1<sup>st</sup>", R"t("1" "st")t");
    row("underline shows its text, mark highlights", "<u>a</u> <mark>b</mark>", R"t("a" " " mark("b"))t");
    row("formatting tags", "<b>a</b> <strong>b c</strong> <i>d</i> <em>e</em> <del>f</del> <s>g</s>",
        R"t(b("a") " " b("b c") " " i("d") " " i("e") " " s("f") " " s("g"))t");
    row("a formatting tag without its closer shows nothing", "<b>a and <i>b</i>", R"t("a and " i("b"))t");
    row("a link tag", "the <a href=\"https://a.org/r\" target=\"_blank\">releases page</a>.",
        R"t("the " link("https://a.org/r"; "releases page") ".")t");
    row("a link tag without an address shows its text", "<a name=\"x\">here</a>", R"t("here")t");
    // The second picture has no source and gives no node; just the space between the two tags
    // remains.
    row("a picture tag", "<img src=\"https://a.org/l.png\" alt=\"Logo\" width=200/> <img alt=\"none\">",
        R"t(img("Logo"; "https://a.org/l.png") " ")t");
    row("attributes with values", "<span style=\"color:red\">red</span> <font color=red>x</font>", R"t("red" " " "x")t");
    // Words without a value inside the angle brackets do not make a tag here, so prose with a
    // less-than sign is not swallowed.
    row("a tag with bare words is text", "a <b and c> d", R"t("a <b and c> d")t");
    row("less-than in prose", "if a <b then x<5", R"t("if a <b then x<5")t");
    row("tags in code stay", "`<br>` and `<kbd>`", R"t(code("<br>") " and " code("<kbd>"))t");
    row("bare address", "see https://a.org/x.", R"t("see " link("https://a.org/x"; "https://a.org/x") ".")t");
    // The closing parenthesis that pairs with the one after "F_" belongs to the address; the last
    // one pairs with the parenthesis before the address and stays outside.
    row("address in parentheses", "(https://e.org/wiki/F_(m))",
        R"t("(" link("https://e.org/wiki/F_(m)"; "https://e.org/wiki/F_(m)") ")")t");
    row("address before Chinese punctuation", "文档：https://a.org/zh/，建议",
        R"t("文档：" link("https://a.org/zh/"; "https://a.org/zh/") "，建议")t");
    // Chinese characters may stand in the path of an address, but in the next row they follow the
    // host directly and end it.
    row("address with a Chinese page name", "见 https://zh.wikipedia.org/wiki/唐朝 。",
        R"t("见 " link("https://zh.wikipedia.org/wiki/唐朝"; "https://zh.wikipedia.org/wiki/唐朝") " 。")t");
    row("address after Chinese text", "访问http://a.cn获取", R"t("访问" link("http://a.cn"; "http://a.cn") "获取")t");
    row("mail address", "mailto:a@b.org!", R"t(link("mailto:a@b.org"; "mailto:a@b.org") "!")t");
    row("angle-bracket address", "at <https://a.org/x?y=1>.",
        R"t("at " link("https://a.org/x?y=1"; "https://a.org/x?y=1") ".")t");
    row("angle-bracket mail", "<a.b@c.org>", R"t(link("mailto:a.b@c.org"; "a.b@c.org"))t");
    row("bare mail addresses", "Mail support@example.com or 联系sales+cn@acme.io。",
        R"t("Mail " link("mailto:support@example.com"; "support@example.com") " or 联系" link("mailto:sales+cn@acme.io"; "sales+cn@acme.io") "。")t");
    row("what is no mail address", "lodash@4.17.21, @scope/pkg, user@localhost, a@b., josé@x",
        R"t("lodash@4.17.21, @scope/pkg, user@localhost, a@b., josé@x")t");
    row("other schemes are text", "ftp://a.org, file:///etc, javascript:x",
        R"t("ftp://a.org, file:///etc, javascript:x")t");
    row("a scheme inside a word is text", "xhttps://a.org", R"t("xhttps://a.org")t");
    row("a scheme alone is text", "https:// and <https://>", R"t("https:// and <https://>")t");
    row("www address opens as https", "see www.example.com/a?b=1.",
        R"t("see " link("https://www.example.com/a?b=1"; "www.example.com/a?b=1") ".")t");
    row("www address after Chinese text", "访问www.gov.cn获取（或 www.a.cn）",
        R"t("访问" link("https://www.gov.cn"; "www.gov.cn") "获取（或 " link("https://www.a.cn"; "www.a.cn") "）")t");
    row("www inside a word or address is text", "awww.a.com x.www.b.com ftp://www.c.com www. www.-",
        R"t("awww.a.com x.www.b.com ftp://www.c.com www. www.-")t");
    // The label of a link is parsed like other text, so an address in it becomes a link node
    // inside the link node.
    row("address in a link's label", "[https://a.org](https://a.org)",
        R"t(link("https://a.org"; link("https://a.org"; "https://a.org")))t");
    row("address in code stays code", "`curl https://a.org`", R"t(code("curl https://a.org"))t");
    // Each entity gives a text node of its own. The dump writes the no-break space as an escape
    // with its code point, so that it can be told from an ordinary space.
    row("entities", "a&nbsp;b &lt;T&gt; &#8594; &#x2192; &amp;",
        R"t("a" "\u{00A0}" "b " "<" "T" ">" " " "→" " " "→" " " "&")t");
    row("unknown entities are text", "AT&T &bogus; &#0; &;", R"t("AT&T &bogus; &#0; &;")t");
    row("code span of two backquotes", "``a`b``", R"t(code("a`b"))t");
    // One space is dropped from each side, which lets a code span begin or end with a backquote. A
    // span of nothing but spaces, two rows below, keeps them.
    row("padding inside a code span", "`` `x` ``", R"t(code("`x`"))t");
    row("one space each side is padding", "` a `", R"t(code("a"))t");
    row("spaces only stay", "`  `", R"t(code("  "))t");
    row("a longer run inside", "`a``b`", R"t(code("a``b"))t");
    // A run of two backquotes needs a closing run of two. There is none, so the first backquote
    // becomes text and the second opens a span that the single one closes.
    row("unequal runs", "``a`", R"t("`" code("a"))t");
    row("three backquotes inline", "x ```y``` z", R"t("x " code("y") " z")t");
    // A line feed between Chinese or Japanese characters joins them; beside Latin text or Hangul it
    // is a space.
    row("Chinese lines join", "第一行\n第二行。\n  第三行", R"t("第一行第二行。第三行")t");
    row("Chinese after Latin keeps the space", "用 Python\n编写，\nand then", R"t("用 Python 编写， and then")t");
    row("kana lines join", "これは\nテストです", R"t("これはテストです")t");
    row("Hangul keeps the space", "한국어\n문장", R"t("한국어 문장")t");
    // The characters that decide whether a line feed joins or becomes a space are looked for past
    // the stars, so Chinese text in bold or italic joins as plain text does.
    row("past emphasis markers", "**粗体**\n继续，*斜体*\n**再**", R"t(b("粗体") "继续，" i("斜体") b("再"))t");
    row("a hard break stays", "第一行  \n第二行", R"t("第一行" br "第二行")t");
    // Nested emphasis as CommonMark reads it.
    row("italic around bold", "*a **b** c*", R"t(i("a " b("b") " c"))t");
    row("underscore italic around bold", "_a **b** c_", R"t(i("a " b("b") " c"))t");
    row("bold around italic", "**a *b* c**", R"t(b("a " i("b") " c"))t");
    row("italic around two bold spans", "*x **a** y **b** z*", R"t(i("x " b("a") " y " b("b") " z"))t");
    row("italic around bold, Chinese", "*这是**重点**内容*", R"t(i("这是" b("重点") "内容"))t");
    // The stars around "b" belong to the bold and are not taken as closers of the italic. With no
    // closer of its own, the first star stays text.
    row("italic around bold without its closer", "*a **b** c", R"t("*a " b("b") " c")t");
    row("bold then italic", "**a** *b*", R"t(b("a") " " i("b"))t");
    // A label's brackets pair: placeholders, indices and citations before a link stay text.
    row("placeholders before a link", "Dear [Name], see [my site](https://a.org) or [Email] · [in](https://b.org)",
        R"t("Dear [Name], see " link("https://a.org"; "my site") " or [Email] · " link("https://b.org"; "in"))t");
    row("an index before a link", "arr[0] and [a](u)", R"t("arr[0] and " link("u"; "a"))t");
    // A label may hold one level of paired brackets; the row with brackets nested twice, further
    // down, stays text.
    row("brackets inside a label", "[see [1]](u)", R"t(link("u"; "see [1]"))t");
    row("a badge", "[![CI](https://i.org/b.svg)](https://a.org)",
        R"t(link("https://a.org"; img("CI"; "https://i.org/b.svg")))t");
    row("brackets nested twice are text", "[a [b [c]] d](u)", R"t("[a [b [c]] d](u)")t");
    row("a label over two lines is text", "[a\nb](u)", R"t("[a b](u)")t");
    row("an empty target is no link", "[a]() and [b](u)", R"t("[a]() and " link("u"; "b"))t");
    // The title after an address, and angle brackets around it, are not part of it.
    row("titles", "[a](https://a.org \"A\") [b](u 'B') [c](u (C)) ![p](p.png \"P\")",
        R"t(link("https://a.org"; "a") " " link("u"; "b") " " link("u"; "c") " " img("p"; "p.png"))t");
    row("angle brackets", "[a](<https://a.org/a b>) [b](<u> \"B\")",
        R"t(link("https://a.org/a b"; "a") " " link("u"; "b"))t");
    row("an address with a space stays as written", "[a](my file.pdf)", R"t(link("my file.pdf"; "a"))t");
    // Each of these ideographs takes two UTF-16 units, so the test for joining lines must read
    // whole surrogate pairs on both sides of the line feed. The dump is no raw string here,
    // because the code points would not be replaced in one.
    row("ideographs beyond the BMP", "\U00020000\n\U00020001", "\"\U00020000\U00020001\"");
}

void TestInlineParser::textAsModelsWriteIt() { parsesAsDumped(); }

// Alphabets that each bring a few rules into conflict, kept small so that random texts often hold
// complete spans. A character written twice or more, as the stars in "runs of stars", is drawn
// that much more often. The resumed parse uses the same rows.
void TestInlineParser::fastSearchEqualsPlainOnRandomTexts_data()
{
    QTest::addColumn<QString>("alphabet");
    QTest::addColumn<int>("maxLength");
    QTest::newRow("markers") << QStringLiteral("*_~=`$[]()!^:a b\n") << 40;
    QTest::newRow("emphasis") << QStringLiteral("*_~=a \n") << 60;
    QTest::newRow("links and images") << QStringLiteral("[]()!^a\n") << 60;
    QTest::newRow("formulas and code") << QStringLiteral("$`a \n") << 60;
    QTest::newRow("words and underscores") << QStringLiteral("_a1: +-") << 60;
    QTest::newRow("prices and products") << QStringLiteral("$*=~1 a\n") << 60;
    // Adds the ideographic comma and the ideographic space, that is, punctuation and white space
    // outside ASCII, which the rules for formulas must recognise as well.
    QTest::newRow("dollars, spaces and punctuation") << QStringLiteral("$$ a1,\n") + QChar(0x3001) + QChar(0x3000) << 40;
    QTest::newRow("backslash formulas") << QStringLiteral("\\()[]$a \n") << 50;
    QTest::newRow("escapes and citations") << QStringLiteral("\\\\[]^1, $*_`a\n") << 50;
    // Adds carriage return, line separator and next line, characters that some libraries treat as
    // line ends besides the line feed. Both searches must treat them alike.
    QTest::newRow("line ends and breaks") << QStringLiteral("* \n\r") + QChar(0x2028) + QChar(0x85) << 40;
    QTest::newRow("Chinese lines and emphasis") << QStringLiteral("中文\n *_`a") << 50;
    QTest::newRow("backquote runs") << QStringLiteral("``` a\n*$") << 40;
    QTest::newRow("tags and addresses") << QStringLiteral("<br>/:htps*_a &;") << 60;
    QTest::newRow("runs of stars") << QStringLiteral("***a b\n") << 40;
    QTest::newRow("comments") << QStringLiteral("<!->a *\n") << 50;
}

void TestInlineParser::fastSearchEqualsPlainOnRandomTexts()
{
    QFETCH(QString, alphabet);
    QFETCH(int, maxLength);
    const InlineParser parser;
    // The seed is fixed and the generator is made anew for each row, so a text that fails comes
    // back on the next run.
    QRandomGenerator random(103);
    for (int k = 0; k < 3000; ++k) {
        QString text;
        // bounded() excludes its limit, so the + 1 makes the full length possible; a length of 0
        // gives the empty text.
        const int length = random.bounded(maxLength + 1);
        for (int c = 0; c < length; ++c)
            text += alphabet[random.bounded(int(alphabet.size()))];
        const MdInlineList fast = parser.parse(text);
        const MdInlineList plain = parser.parsePlain(text);
        // The node lists are compared directly, and the dumps are made just for the message when
        // they differ.
        if (!(fast == plain))
            QFAIL(qPrintable(QStringLiteral("%1\n fast:  %2\n plain: %3")
                                 .arg(text, dumpMarkdownInlines(fast), dumpMarkdownInlines(plain))));
    }
}

void TestInlineParser::fastSearchEqualsPlainOnLongTexts()
{
    // Long texts keep the remembered matches alive over many steps.
    const QString pieces[] = {QStringLiteral("**b** "),
                              QStringLiteral("*i* "),
                              QStringLiteral("_u_ "),
                              QStringLiteral("`c` "),
                              QStringLiteral("$x$ "),
                              QStringLiteral("[l](u) "),
                              QStringLiteral("![i](p) "),
                              QStringLiteral(":e: "),
                              QStringLiteral("[^f] "),
                              QStringLiteral("** "),
                              QStringLiteral("[ "),
                              QStringLiteral("$ "),
                              QStringLiteral("` "),
                              QStringLiteral("_ "),
                              QStringLiteral("word "),
                              QStringLiteral("  \n"),
                              QStringLiteral("\n"),
                              QStringLiteral("~~s~~ "),
                              QStringLiteral("$ y $ "),
                              QStringLiteral("$5 "),
                              QStringLiteral("\\(p\\) "),
                              QStringLiteral("\\[d\\] "),
                              QStringLiteral("\\( "),
                              QStringLiteral("\\] "),
                              QStringLiteral("\\[1\\] "),
                              QStringLiteral("\\* "),
                              QStringLiteral("\\\\ "),
                              QStringLiteral("\\$5 "),
                              QStringLiteral("``a`b`` "),
                              QStringLiteral("`` "),
                              QStringLiteral("``` "),
                              QStringLiteral("<br>"),
                              QStringLiteral("https://a.org/b_(c) "),
                              QStringLiteral("<https://a.org>"),
                              QStringLiteral("<kbd>k</kbd> ")};
    const InlineParser parser;
    QRandomGenerator random(4103);
    // Each text joins 150 pieces. Complete spans stand among lone openers and closers, so a match
    // found early may be overtaken by another span, and both searches must still pick the same
    // one.
    for (int k = 0; k < 40; ++k) {
        QString text;
        for (int p = 0; p < 150; ++p)
            text += pieces[random.bounded(int(std::size(pieces)))];
        QVERIFY2(parser.parse(text) == parser.parsePlain(text), qPrintable(text));
    }
}

// Reference links read their labels' targets from the definitions: both searches, and a parse
// resumed as the text grows, find the same ones.
void TestInlineParser::referencesParseAlikeOnRandomTexts()
{
    MdLinkDefinitions definitions;
    // Three labels: a letter, a number whose definition has a title, and one containing emphasis
    // marks. The alphabet below has the characters to write all of them, so random texts can hit a
    // definition.
    definitions.addLines(u"[a]: https://a.org\n[1]: https://one.org \"One\"\n[*a*]: https://b.org");
    const QString alphabet = QStringLiteral("[]()!a1 *`\n");
    // Each parse gets a store of its own, so nothing left by one search can help the other. The
    // store keeps a plain pointer to the definitions, which must outlive it.
    const auto storeOf = [&](const QString &source) {
        auto store = std::make_unique<MdStore>(source);
        store->notes().definitions = &definitions;
        return store;
    };
    const InlineParser parser;
    QRandomGenerator random(307);
    for (int k = 0; k < 3000; ++k) {
        QString text;
        const int length = random.bounded(41);
        for (int c = 0; c < length; ++c)
            text += alphabet[random.bounded(int(alphabet.size()))];
        const auto fastStore = storeOf(text);
        const auto plainStore = storeOf(text);
        const MdInlineList fast = parser.parse(fastStore->source(), *fastStore).toList();
        const MdInlineList plain = parser.parsePlain(plainStore->source(), *plainStore).toList();
        if (!(fast == plain))
            QFAIL(qPrintable(QStringLiteral("%1\n fast:  %2\n plain: %3")
                                 .arg(text, dumpMarkdownInlines(fast), dumpMarkdownInlines(plain))));
        // One resume state follows all prefixes of a text and starts empty for the next text.
        MdInlineResume resume;
        // Adds 1 to 4 characters at a time, beginning with the empty prefix. The limit is one more
        // than the size because that is the first value that ends the loop.
        for (qsizetype at = 0; at <= text.size(); at = std::min(text.size() + 1, at + 1 + random.bounded(4))) {
            const auto store = storeOf(text.left(at));
            const MdInlineList resumed = parser.parse(store->source(), *store, resume).toList();
            const auto wholeStore = storeOf(text.left(at));
            const MdInlineList whole = parser.parse(wholeStore->source(), *wholeStore).toList();
            if (!(resumed == whole))
                QFAIL(qPrintable(QStringLiteral("%1\n resumed: %2\n whole:   %3")
                                     .arg(text.left(at), dumpMarkdownInlines(resumed), dumpMarkdownInlines(whole))));
        }
    }
    // Shows the three ways to write a reference: a label with empty brackets after it, a text with
    // a separate label, and a label alone. The first also shows that the label is matched as
    // written, stars included, and then parsed to an italic for display.
    const auto store = storeOf(QStringLiteral("[*a*][] [x][1] [a]"));
    const QString expected = QString::fromUtf8(
        R"t(link("https://b.org"; i("a")) " " link("https://one.org"; "x") " " link("https://a.org"; "a"))t");
    QCOMPARE(dumpMarkdownInlines(parser.parse(store->source(), *store)), expected);
}

// Both tests must therefore keep the same column names and types; a new alphabet is added for both
// at once.
void TestInlineParser::resumedParseEqualsWholeOnRandomTexts_data() { fastSearchEqualsPlainOnRandomTexts_data(); }

// A text that grows by a few characters at a time, parsed each time with what the last parse
// settled, gives the nodes of its parse whole; a text that does not begin with the last one is
// parsed whole too.
void TestInlineParser::resumedParseEqualsWholeOnRandomTexts()
{
    QFETCH(QString, alphabet);
    QFETCH(int, maxLength);
    const InlineParser parser;
    QRandomGenerator random(211);
    for (int k = 0; k < 1500; ++k) {
        QString text;
        const int length = random.bounded(maxLength + 1);
        for (int c = 0; c < length; ++c)
            text += alphabet[random.bounded(int(alphabet.size()))];
        MdInlineResume resume;
        // There is no step in the loop head: the full text must be compared before the loop ends,
        // so the exit stands in the middle of the body.
        for (qsizetype at = 0; at <= text.size();) {
            const QString prefix = text.left(at);
            const MdStore store(prefix);
            // The store of the last step is already destroyed here, while the resume state lives
            // on. What is carried over must not depend on that store.
            const MdInlineNodes resumed = parser.parse(store.source(), store, resume);
            const MdInlineList whole = parser.parse(prefix);
            if (!(resumed.toList() == whole))
                QFAIL(qPrintable(
                    QStringLiteral("%1 (then %2)\n resumed: %3\n whole:   %4")
                        .arg(prefix, text.mid(at), dumpMarkdownInlines(resumed.toList()), dumpMarkdownInlines(whole))));
            // Must come before the step: the step is limited to the size, so without this exit the
            // full text would be parsed again without end.
            if (at == text.size())
                break;
            // With 10 characters, at 8 and a step of 4, the limit gives 10, so the last prefix is
            // always the whole text.
            at = std::min(text.size(), at + 1 + random.bounded(4));
        }
    }
}

void TestInlineParser::resumedParseSettlesAsTheTextGrows()
{
    // Closed spans settle; an opener without its closer keeps everything from it open, since its
    // closer may still come ("[a" and later "](u)" is one link from the bracket on).
    const InlineParser parser;
    // Shared by all calls of the lambda below, so their order matters: each text is parsed with
    // what the one before it left.
    MdInlineResume resume;
    const auto parse = [&](const QString &text) {
        const MdStore store(text);
        return parser.parse(store.source(), store, resume).toList();
    };
    const QString closed = QStringLiteral("a **b** c `d` e [f](g) h ");
    QCOMPARE(parse(closed), parser.parse(closed));
    // The "h" is at 23, so 22 is expected: the place right after the link, the last closed span.
    // The text " h " behind it is not settled.
    QCOMPARE(resume.settled(), closed.indexOf(u'h') - 1);
    const QString open = closed + QStringLiteral("[i $j$ *k* ");
    QCOMPARE(parse(open), parser.parse(open));
    // The formula and the italic are closed but stand behind the open bracket, so the settled
    // place stays at 22.
    QCOMPARE(resume.settled(), closed.indexOf(u'h') - 1);
    const QString link = open + QStringLiteral("l](m) n");
    const MdInlineList nodes = parse(link);
    QCOMPARE(nodes, parser.parse(link));
    QCOMPARE(nodes.back()->kind(), MdNodeKind::text);
    QCOMPARE(nodes[nodes.size() - 2]->kind(), MdNodeKind::link);
    // The bracket has found its closer and the whole link settles at once. Just the two characters
    // " n" after it remain open.
    QCOMPARE(resume.settled(), link.size() - 2);
    // Another text starts afresh.
    QCOMPARE(parse(QStringLiteral("*x*")), parser.parse(QStringLiteral("*x*")));
    // The settled place falls back to 0, so nothing of the longer text is kept. A closed span that
    // reaches the end of the text is not settled yet either.
    QCOMPARE(resume.settled(), 0);
}

void TestInlineParser::textNodesNeverEmptyNorHoldLineFeeds()
{
    const InlineParser parser;
    // Line feeds stand after text, after a span, twice in a row and at the end. Each becomes one
    // space, so the two together give a text of two spaces rather than an empty node or a break.
    const MdInlineList nodes = parser.parse(QStringLiteral("a\n**b**\n\n`c`\n"));
    const QString expected = QStringLiteral(R"t("a " b("b") "  " code("c") " ")t");
    QCOMPARE(dumpMarkdownInlines(nodes), expected);
    for (const MdInlinePtr &n : nodes) {
        if (n->kind() == MdNodeKind::text) {
            QVERIFY(!n->as<MdText>().text().isEmpty());
            QVERIFY(!n->as<MdText>().text().contains(u'\n'));
        }
    }
}

void TestInlineParser::unusualCharactersParse()
{
    const InlineParser parser;
    // NUL, a lone surrogate inside a formula and a pair inside emphasis are ordinary characters.
    QString text = QStringLiteral("a") + QChar(0) + QStringLiteral(" $") + QChar(0xD800) + QStringLiteral("$ *") +
                   QChar(0xD83D) + QChar(0xDE00) + QStringLiteral("*");
    const MdInlineList nodes = parser.parse(text);
    // The four nodes are the text up to the formula, the formula, the space between, and the
    // italic. The NUL must not end the first text early.
    QCOMPARE(nodes.size(), 4);
    QCOMPARE(nodes[0]->as<MdText>().text(), QStringLiteral("a") + QChar(0) + u' ');
    // The lone surrogate is compared as a UTF-16 unit; a way through UTF-8 would replace it and
    // hide a change.
    QCOMPARE(nodes[1]->as<MdLatexInline>().formula(), QString(QChar(0xD800)));
    QCOMPARE(nodes[3]->kind(), MdNodeKind::italic);
    QVERIFY(nodes == parser.parsePlain(text));
}

void TestInlineParser::hostileLinesParse_data()
{
    // A piece repeated over one line: three times it parses as `dump` by both searches; 6,000 times
    // (in time linear in the line) with spans nested at most 16 deep, and the same when streamed.
    QTest::addColumn<QString>("piece");
    QTest::addColumn<QString>("dump");
    auto row = [](const char *name, const QString &piece, const char *dump) {
        QTest::newRow(name) << piece << QString::fromUtf8(dump);
    };
    // Six underscores: two open, two close, and the two between them are the content. Six stars in
    // the next row end differently: the span closes after one inner star and leaves the sixth as
    // text.
    row("underscores", "__", R"t(b("__"))t");
    row("stars", "**", R"t(b("*") "*")t");
    row("bold openers before a letter", "**a", R"t(b("a") "a**a")t");
    // Two stars open the bold. The next run follows a space, so its first star cannot close; it
    // becomes content, and the two stars after it close, as they follow a star.
    row("three stars before a letter", "***a ", R"t(b("*a *") "a ***a ")t");
    row("stars around a letter", "**x**", R"t(b("x") b("x") b("x"))t");
    row("backquotes", "``", R"t("``````")t");
    // The single backquote passes over the run of two and closes at the next single one. Then the
    // run of two in the second piece passes over a single one and closes in the third.
    row("backquote runs of two lengths", "`a ``b ", R"t(code("a ``b ") "a " code("b `a ") "b ")t");
    row("brackets", "[", R"t("[[[")t");
    row("image openers", "![", R"t("![![![")t");
    row("link openers", "[a](", R"t("[a]([a]([a](")t");
    row("angle brackets", "<", R"t("<<<")t");
    row("tag openers", "<a ", R"t("<a <a <a ")t");
    row("dollars", "$$", R"t($$("$") "$")t");
    row("tildes", "~~", R"t(s("~") "~")t");
    row("nested emphasis", "*a **b *c ", R"t("*a **b *c *a **b *c *a **b *c ")t");
    // Where two pieces meet, their stars form a run of three. The first run closes the bold and
    // the italic around it; the second closes an italic inside a bold, since the star that opened
    // the outer italic has been used up.
    row("nested emphasis closing", "*a **b *c**", R"t(i("a " b("b *c")) "a " b("b " i("c")) "a " b("b *c"))t");
    row("underscores around words", "_a __b ", R"t("_a __b _a __b _a __b ")t");
    row("marks of two kinds", "==a ~~b ", R"t("==a ~~b ==a ~~b ==a ~~b ")t");
    // Of three backslashes the first escapes the second, and the third has nothing after it and
    // stays. That gives two texts of one backslash each.
    row("backslashes", "\\", R"t("\\" "\\")t");
    row("formula openers", "$a \\(b \\[c ", R"t("$a " "(" "b " "[" "c $a " "(" "b " "[" "c $a " "(" "b " "[" "c ")t");
}

// The deepest nesting of spans in a dump: its parentheses outside quoted text.
int dumpDepth(const QString &dump)
{
    // Span names are not looked at, so code, formulas, links and images count as a level too. For
    // b(i("x(y")) the result is 2, as the parenthesis in quotes is skipped.
    int depth = 0;
    int deepest = 0;
    bool quoted = false;
    for (qsizetype i = 0; i < dump.size(); ++i) {
        const QChar c = dump[i];
        // Inside quotes a backslash hides the next character, so an escaped quote does not end the
        // text and an escaped backslash does not hide the quote after it.
        if (quoted && c == u'\\')
            ++i;
        else if (c == u'"')
            quoted = !quoted;
        else if (!quoted && c == u'(')
            deepest = std::max(deepest, ++depth);
        else if (!quoted && c == u')')
            --depth;
    }
    return deepest;
}

void TestInlineParser::hostileLinesParse()
{
    QFETCH(QString, piece);
    QFETCH(QString, dump);
    const InlineParser parser;
    const QString shortLine = piece.repeated(3);
    QCOMPARE(dumpMarkdownInlines(parser.parse(shortLine)), dump);
    QCOMPARE(dumpMarkdownInlines(parser.parsePlain(shortLine)), dump);

    // The dump of the row holds for three pieces; this long line has no dump of its own and is
    // checked for its depth and for equality with the streamed parse.
    const QString line = piece.repeated(6000);
    const MdInlineList whole = parser.parse(line);
    QVERIFY(!whole.isEmpty());
    // The extra level is for a leaf: code or a formula inside the sixteenth span has parentheses
    // of its own in the dump.
    QVERIFY(dumpDepth(dumpMarkdownInlines(whole)) <= 16 + 1);
    MdInlineResume resume;
    MdInlineList streamed;
    // Starting at the remainder makes the steps end exactly at the size. A piece of two characters
    // gives 12,000: the prefixes begin at 36, and 12 steps of 997 lead to 12,000. Starting at 0
    // would stop short of the full line, and the comparison below would fail.
    for (qsizetype at = line.size() % 997; at <= line.size(); at += 997) {
        const MdStore store(line.left(at));
        streamed = parser.parse(store.source(), store, resume).toList();
    }
    // Compares the result of the last prefix, which is the whole line; the earlier results are
    // overwritten and serve to move the resume state along.
    QCOMPARE(streamed, whole);
}

SOLVANE_TEST_MAIN(TestInlineParser)
#include "tst_inline_parser.moc"
