/*
 * Checks how Parser reads plain formulas: operators, scripts, calls, brackets, commas and numbers.
 * The tables pair a source with the text form of its tree or of its failure, addCases turns them
 * into rows, and parseText gives both outcomes as one string, so the row tests come down to one
 * comparison. Three tables split the sources by outcome: read by the grammar, kept as typed in
 * place, or failed as a whole. parseText builds a new Parser per call, so reuse of one parser, and
 * fields that the text forms leave out, are checked on Parser directly at the end.
 */
#include "test_main.h"

#include "../math_test_util.h"

using mathtest::Case;
using mathtest::parseText;

// Qt Test runs the private slots in the order declared here. It calls a slot whose name ends in
// _data once before its partner, which then runs once per row; a slot without such a partner, as
// the last two, runs once.
class TestParser : public QObject {
    Q_OBJECT
private slots:
    void grammar_data();
    void grammar();
    void localFallbacks_data();
    void localFallbacks();
    // These rows check the exception object as well as its text, so a formula is parsed twice.
    void errors_data();
    void errors();
    void numbers_data();
    void numbers();
    void parserIsReusable();
    void scriptsCarryNoLimits();
};

namespace {

// An empty operator, as in BinaryOpNode(, a, b), stands for two items side by side.
// VariableNode()) is a symbol named by a closing parenthesis, and DelimiterNode((, ), x) has ( on
// its left and ) on its right. The rows fix what binds to what: a/bc is a/b followed by c, -a^2 is
// the square of -a, and x^-1 takes the minus alone as superscript and leaves 1 beside it. A second
// script of the same kind replaces the first, so x^a^b ends with superscript b, while a prime is
// added to the superscript already there.
const Case kGrammar[] = {
    {"empty", "", "GroupNode([])"},
    {"blank", "   ", "GroupNode([])"},
    {"superscript", "x^2", "SuperscriptNode(VariableNode(x), NumberNode(2.0))"},
    {"implicit product", "ab", "BinaryOpNode(, VariableNode(a), VariableNode(b))"},
    {"sum and relation", "a+b=c", "BinaryOpNode(=, BinaryOpNode(+, VariableNode(a), VariableNode(b)), VariableNode(c))"},
    {"relations nest left", "a=b=c",
     "BinaryOpNode(=, BinaryOpNode(=, VariableNode(a), VariableNode(b)), VariableNode(c))"},
    {"less and greater", "a<b>c", "BinaryOpNode(>, BinaryOpNode(<, VariableNode(a), VariableNode(b)), VariableNode(c))"},
    {"less-equal as two tokens", "a<=b",
     "BinaryOpNode(<, VariableNode(a), BinaryOpNode(, VariableNode(=), VariableNode(b)))"},
    {"minus nests left", "a-b-c", "BinaryOpNode(-, BinaryOpNode(-, VariableNode(a), VariableNode(b)), VariableNode(c))"},
    {"product binds tighter", "a+b*c",
     "BinaryOpNode(+, VariableNode(a), BinaryOpNode(*, VariableNode(b), VariableNode(c)))"},
    {"coefficient", "2x^2", "BinaryOpNode(, NumberNode(2.0), SuperscriptNode(VariableNode(x), NumberNode(2.0)))"},
    {"division then product", "a/bc",
     "BinaryOpNode(, BinaryOpNode(/, VariableNode(a), VariableNode(b)), VariableNode(c))"},
    {"sign binds tighter than script", "-a^2", "SuperscriptNode(UnaryOpNode(-, VariableNode(a)), NumberNode(2.0))"},
    {"double negation", "--a", "UnaryOpNode(-, UnaryOpNode(-, VariableNode(a)))"},
    {"leading plus", "+a", "UnaryOpNode(+, VariableNode(a))"},
    {"plus after a relation", "a = +b", "BinaryOpNode(=, VariableNode(a), UnaryOpNode(+, VariableNode(b)))"},
    {"plus before infinity", "x \\to +\\infty",
     "BinaryOpNode(, BinaryOpNode(, VariableNode(x), VariableNode(→)), UnaryOpNode(+, VariableNode(∞)))"},
    // A sign right after a relation or operator written as a command is the next operand's sign.
    {"minus after a relation symbol", "n \\neq -1 + k",
     "BinaryOpNode(+, BinaryOpNode(, BinaryOpNode(, VariableNode(n), VariableNode(≠)), UnaryOpNode(-, NumberNode(1.0))), "
     "VariableNode(k))"},
    {"minus after an operator symbol", "2 \\times -3",
     "BinaryOpNode(, BinaryOpNode(, NumberNode(2.0), VariableNode(×)), UnaryOpNode(-, NumberNode(3.0)))"},
    {"minus after a letter stays binary", "a \\pm b - c",
     "BinaryOpNode(-, BinaryOpNode(, BinaryOpNode(, VariableNode(a), VariableNode(±)), VariableNode(b)), VariableNode(c))"},
    {"signed fractions in a list", "-\\frac{\\pi}{2}, +\\frac{\\pi}{2}",
     "GroupNode([UnaryOpNode(-, FractionNode(VariableNode(\\pi), NumberNode(2.0))), VariableNode(,), "
     "UnaryOpNode(+, FractionNode(VariableNode(\\pi), NumberNode(2.0)))])"},
    {"run of plus signs is one", "++a", "UnaryOpNode(+, VariableNode(a))"},
    {"plus then minus", "+-a", "UnaryOpNode(+, UnaryOpNode(-, VariableNode(a)))"},
    {"plus before closer", "(+)", "DelimiterNode((, ), VariableNode(+), sizeLevel: null)"},
    {"minus before closer", "(-)", "DelimiterNode((, ), VariableNode(-), sizeLevel: null)"},
    {"minus as superscript", "x^{-}", "SuperscriptNode(VariableNode(x), VariableNode(-))"},
    {"whole number superscript", "x^23", "SuperscriptNode(VariableNode(x), NumberNode(23.0))"},
    {"superscript minus then one", "x^-1",
     "BinaryOpNode(, SuperscriptNode(VariableNode(x), VariableNode(-)), NumberNode(1.0))"},
    {"later superscript wins", "x^a^b", "SuperscriptNode(VariableNode(x), VariableNode(b))"},
    {"later subscript wins", "x_a_b", "SubscriptNode(VariableNode(x), VariableNode(b))"},
    {"two primes", "x''", "SuperscriptNode(VariableNode(x), GroupNode([VariableNode(′), VariableNode(′)]))"},
    {"three primes", "x'''",
     "SuperscriptNode(VariableNode(x), GroupNode([GroupNode([VariableNode(′), VariableNode(′)]), VariableNode(′)]))"},
    {"subscript and prime", "x_1'", "SubSuperscriptNode(VariableNode(x), sub: NumberNode(1.0), sup: VariableNode(′))"},
    {"prime then superscript", "x'^2", "SuperscriptNode(VariableNode(x), NumberNode(2.0))"},
    {"superscript then prime", "x^2'", "SuperscriptNode(VariableNode(x), GroupNode([NumberNode(2.0), VariableNode(′)]))"},
    {"both scripts", "x_i^2", "SubSuperscriptNode(VariableNode(x), sub: VariableNode(i), sup: NumberNode(2.0))"},
    {"call with list", "f(x,y)",
     "FunctionNode(f, GroupNode([VariableNode(x), VariableNode(,), VariableNode(y)]), hasParentheses: true)"},
    {"empty call", "f()", "FunctionNode(f, GroupNode([]), hasParentheses: true)"},
    {"letter call", "a(b+c)", "FunctionNode(a, BinaryOpNode(+, VariableNode(b), VariableNode(c)), hasParentheses: true)"},
    {"greek call", "\\alpha(x)", "FunctionNode(\\alpha, VariableNode(x), hasParentheses: true)"},
    {"call with trailing comma", "f(x,)",
     "FunctionNode(f, GroupNode([VariableNode(x), VariableNode(,)]), hasParentheses: true)"},
    {"number is multiplied", "2(x)",
     "BinaryOpNode(, NumberNode(2.0), DelimiterNode((, ), VariableNode(x), sizeLevel: null))"},
    {"script is multiplied", "x^2(y)",
     "BinaryOpNode(, SuperscriptNode(VariableNode(x), NumberNode(2.0)), DelimiterNode((, ), VariableNode(y), sizeLevel: null))"},
    {"script after a call", "f(x)^2",
     "SuperscriptNode(FunctionNode(f, VariableNode(x), hasParentheses: true), NumberNode(2.0))"},
    {"scripts and prime after a call", "f(x)_i'",
     "SubSuperscriptNode(FunctionNode(f, VariableNode(x), hasParentheses: true), sub: VariableNode(i), sup: VariableNode(′))"},
    {"parenthesised list", "(a,b)",
     "DelimiterNode((, ), GroupNode([VariableNode(a), VariableNode(,), VariableNode(b)]), sizeLevel: null)"},
    {"top-level commas", "a, b, c",
     "GroupNode([VariableNode(a), VariableNode(,), VariableNode(b), VariableNode(,), VariableNode(c)])"},
    {"top-level trailing comma", "a,", "GroupNode([VariableNode(a), VariableNode(,)])"},
    {"brace trailing comma", "{a,}", "GroupNode([VariableNode(a), VariableNode(,)])"},
    {"braces leave no node", "{a}", "VariableNode(a)"},
    {"empty braces", "{}", "GroupNode([])"},
    {"square brackets", "[a]", "DelimiterNode([, ], VariableNode(a), sizeLevel: null)"},
    {"half-open interval", "[0,1)",
     "GroupNode([BinaryOpNode(, VariableNode([), NumberNode(0.0)), VariableNode(,), BinaryOpNode(, NumberNode(1.0), VariableNode()))])"},
    {"unclosed around closed", "[[a]",
     "BinaryOpNode(, VariableNode([), DelimiterNode([, ], VariableNode(a), sizeLevel: null))"},
    {"stray closing bracket", "a]", "BinaryOpNode(, VariableNode(a), VariableNode(]))"},
    {"closed then stray", "[a]]",
     "BinaryOpNode(, DelimiterNode([, ], VariableNode(a), sizeLevel: null), VariableNode(]))"},
    {"trailing star", "a*", "BinaryOpNode(, VariableNode(a), VariableNode(*))"},
    {"trailing star in braces", "{a*}", "BinaryOpNode(, VariableNode(a), VariableNode(*))"},
    {"leading star", "*a", "BinaryOpNode(, VariableNode(*), VariableNode(a))"},
    {"star operator", "a*b", "BinaryOpNode(*, VariableNode(a), VariableNode(b))"},
    {"bars are symbols", "|x|", "BinaryOpNode(, BinaryOpNode(, VariableNode(|), VariableNode(x)), VariableNode(|))"},
    {"unknown characters", "a.b", "BinaryOpNode(, BinaryOpNode(, VariableNode(a), VariableNode(.)), VariableNode(b))"},
    {"stray parenthesis is a symbol", "a)b",
     "BinaryOpNode(, BinaryOpNode(, VariableNode(a), VariableNode())), VariableNode(b))"},
    {"stray parenthesis in braces", "{a)}", "BinaryOpNode(, VariableNode(a), VariableNode()))"},
    {"colon is a symbol", "a:b", "BinaryOpNode(, BinaryOpNode(, VariableNode(a), VariableNode(:)), VariableNode(b))"},
    {"definition", "f:=x+1",
     "BinaryOpNode(=, BinaryOpNode(, VariableNode(f), VariableNode(:)), BinaryOpNode(+, VariableNode(x), NumberNode(1.0)))"},
    {"call then definition", "f(x) := x^2",
     "BinaryOpNode(=, BinaryOpNode(, FunctionNode(f, VariableNode(x), hasParentheses: true), VariableNode(:)), "
     "SuperscriptNode(VariableNode(x), NumberNode(2.0)))"},
    {"relation symbol atom", "=a", "BinaryOpNode(, VariableNode(=), VariableNode(a))"},
    {"charge after a number", "x^{2+}",
     "SuperscriptNode(VariableNode(x), BinaryOpNode(, NumberNode(2.0), VariableNode(+)))"},
    {"charge on an empty base", "{}^{2-}",
     "SuperscriptNode(GroupNode([]), BinaryOpNode(, NumberNode(2.0), VariableNode(-)))"},
    {"open interval closed by a bracket", "x \\in (0,1]",
     "GroupNode([BinaryOpNode(, BinaryOpNode(, BinaryOpNode(, VariableNode(x), VariableNode(∈)), VariableNode(()), "
     "NumberNode(0.0)), VariableNode(,), BinaryOpNode(, NumberNode(1.0), VariableNode(]))])"},
    {"braced comma in a number", "1{,}000",
     "BinaryOpNode(, BinaryOpNode(, NumberNode(1.0), TextNode(,)), NumberNode(0.0))"},
    {"commas in a fraction", "\\frac{1,2}{4,5}",
     "FractionNode(GroupNode([NumberNode(1.0), VariableNode(,), NumberNode(2.0)]), "
     "GroupNode([NumberNode(4.0), VariableNode(,), NumberNode(5.0)]))"},
    {"comma under a root", "\\sqrt{a,b}",
     "SqrtNode(GroupNode([VariableNode(a), VariableNode(,), VariableNode(b)]), index: null)"},
    {"carriage returns are line ends", "a\r\n+\rb", "BinaryOpNode(+, VariableNode(a), VariableNode(b))"},
    {"astral letter is one symbol", "\U0001D714 t", "BinaryOpNode(, VariableNode(\U0001D714), VariableNode(t))"},
};

// Where braces and environments balance, what the grammar cannot read stays where it is, as typed,
// and the rest is read as usual.
const Case kLocal[] = {
    {"sign before a closer", "(a-)",
     "DelimiterNode((, ), BinaryOpNode(, VariableNode(a), VariableNode(-)), sizeLevel: null)"},
    {"leading slash", "/a", "BinaryOpNode(, TextNode(/), VariableNode(a))"},
    {"unclosed parenthesis", "(a", "BinaryOpNode(, VariableNode((), VariableNode(a))"},
    {"ampersand in braces", "{a&}", "GroupNode([VariableNode(a), TextNode(&)])"},
    {"right without left", "a\\right)", "GroupNode([VariableNode(a), TextNode(\\right), VariableNode())])"},
    {"closing escaped brace alone", "\\}", "TextNode(\\})"},
    {"missing superscript", "x^", "SuperscriptNode(VariableNode(x), GroupNode([]))"},
    {"script without base", "^2", "SuperscriptNode(GroupNode([]), NumberNode(2.0))"},
    {"nuclide", "^{235}_{92}\\mathrm{U}",
     "BinaryOpNode(, SubSuperscriptNode(GroupNode([]), sub: NumberNode(92.0), sup: NumberNode(235.0)), TextNode(U))"},
    {"script without base after a relation", "x = _a b",
     "BinaryOpNode(=, VariableNode(x), BinaryOpNode(, SubscriptNode(GroupNode([]), VariableNode(a)), VariableNode(b)))"},
    {"open call", "f(x", "BinaryOpNode(, BinaryOpNode(, VariableNode(f), VariableNode(()), VariableNode(x))"},
    {"comma then closer in parentheses", "(a,)",
     "DelimiterNode((, ), GroupNode([VariableNode(a), VariableNode(,)]), sizeLevel: null)"},
    {"fraction missing its denominator", "x + \\frac{a}",
     "BinaryOpNode(+, VariableNode(x), BinaryOpNode(, TextNode(\\frac), VariableNode(a)))"},
    {"root without its radicand", "x\\sqrt[n]",
     "BinaryOpNode(, BinaryOpNode(, VariableNode(x), TextNode(\\sqrt)), DelimiterNode([, ], VariableNode(n), sizeLevel: null))"},
    {"bad number", "x+1.2.3", "BinaryOpNode(+, VariableNode(x), TextNode(1.2.3))"},
    {"line break at the top level", "a\\\\b", "MatrixNode(gathered, 2x1, lines: false)"},
    {"columns at the top level", "a &= b \\\\ &= c", "MatrixNode(aligned, 2x2, lines: false)"},
    {"line break with its room", "a \\\\[4pt] b", "MatrixNode(gathered, 2x1, lines: false)"},
};

// Braces or environments that do not balance: the formula fails as a whole and shows its source.
const Case kErrors[] = {
    {"unclosed brace", "{a", "ParseException: Expected \"}\", got TokenType.eof at position 2"},
    {"leftover brace", "a}b", "ParseException: Unexpected token: TokenType.rightBrace at position 1"},
    {"end alone", "a+\\end", "ParseException: Unexpected \\end at position 2"},
    {"call with stray brace", "f(x}",
     "ParseException: Expected \")\" after function argument, got TokenType.rightBrace at position 3"},
    {"top-level comma then brace", "a,}", "ParseException: Unexpected token: TokenType.rightBrace at position 2"},
    {"unclosed text", "\\text{abc", "ParseException: Unbalanced braces or environments at position 9"},
    {"unclosed environment", "\\begin{matrix} a", "ParseException: Expected \\end{matrix} at position 16"},
    {"crossed environments", "\\begin{matrix} a \\end{pmatrix}", "ParseException: Expected \\end{matrix} at position 29"},
};

} // namespace

// addCases takes the array by reference and deduces its length, so a new row in the table is
// picked up without a change here.
void TestParser::grammar_data() { mathtest::addCases(kGrammar); }

void TestParser::grammar()
{
    // QFETCH finds a column by name and type, so both must stay as addCases declares them; a
    // mismatch shows up at run time, not when compiling.
    QFETCH(QString, source);
    QFETCH(QString, expected);
    // A mismatch ends this row and prints both strings, and the remaining rows still run. A
    // ParseException does not escape either: parseText turns it into text, which then differs from
    // the tree expected here.
    QCOMPARE(parseText(source), expected);
}

void TestParser::localFallbacks_data() { mathtest::addCases(kLocal); }

void TestParser::localFallbacks()
{
    QFETCH(QString, source);
    QFETCH(QString, expected);
    // A parser that gave up on the formula would yield a string starting with ParseException,
    // which no row of kLocal expects, so this comparison also proves that the parse went through.
    QCOMPARE(parseText(source), expected);
}

// Positions count from zero in the source. In a}b the stray brace is at 1; in {a the input ends
// too early, so the position is its length, 2. For the crossed environments it is 29, the closing
// brace behind the wrong name.
void TestParser::errors_data() { mathtest::addCases(kErrors); }

// Parses the source twice: parseText gives the complete text, and a second parse gives the
// exception object, whose parts must rebuild that same text.
void TestParser::errors()
{
    QFETCH(QString, source);
    QFETCH(QString, expected);
    QCOMPARE(parseText(source), expected);
    // The failure also carries the message and the position on their own.
    try {
        // The tree is of no interest, so the result is dropped; the call is expected to leave
        // through the catch below. The row that expects a NumberFormatException is kept in
        // numbers_data instead.
        Parser().parse(source);
        // Reached when parse returns normally, which would otherwise end the row without running
        // the two checks in the handler.
        QFAIL("no exception");
    } catch (const ParseException &e) {
        // For a}b the message is "Unexpected token: TokenType.rightBrace" and the position 1,
        // which join to the expected text. So message must not contain the prefix or the position
        // itself.
        QCOMPARE(QStringLiteral("ParseException: ") + e.message + QStringLiteral(" at position ") +
                     QString::number(e.position),
                 expected);
        // what() is a string of bytes, read here as UTF-8, and must carry the full text with
        // prefix and position, not just the message.
        QCOMPARE(QString::fromUtf8(e.what()), expected);
    }
}

// Rows are built in code, not taken from a Case table, because some sources are runs of 400 digits
// made by QString's fill constructor.
void TestParser::numbers_data()
{
    // Columns have to exist before the first newRow, and a row fills them in the order they were
    // added.
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("expected");
    // The text form prints the value as a double with at least one decimal, so the zeros written
    // in front are gone.
    QTest::newRow("leading zeros") << "007"
                                   << "NumberNode(7.0)";
    QTest::newRow("decimal") << "12.5"
                             << "NumberNode(12.5)";
    QTest::newRow("trailing zeros dropped") << "3.50"
                                            << "NumberNode(3.5)";
    // A dot at the end belongs to the number if no dot came before it. The commands test has the
    // other side: 0.5. gives the number 0.5 and a separate dot.
    QTest::newRow("trailing dot") << "3."
                                  << "NumberNode(3.0)";
    // Two dots make no number, so the complete run is kept as one TextNode and not split into 1.2
    // and a rest.
    QTest::newRow("two dots are typed") << "1.2.3"
                                        << "TextNode(1.2.3)";
    // The unmatched brace at 6 rules out keeping the run as typed, so the parse fails. The number
    // at 2 comes first, which makes this a NumberFormatException and not the failure for a
    // leftover brace.
    QTest::newRow("two dots fail where braces do not balance")
        << "x+1..2}"
        << "NumberFormatException: Invalid number \"1..2\" at position 2";
    // Inside a formula that balances the run stays as typed.
    QTest::newRow("two dots in brackets") << "[1.2.3]"
                                          << "DelimiterNode([, ], TextNode(1.2.3), sizeLevel: null)";
    // Nearly 10^400 lies beyond the largest double, about 1.8 * 10^308, so the value becomes
    // infinity instead of a failure.
    QTest::newRow("huge") << QString(400, QLatin1Char('9')) << "NumberNode(Infinity)";
    // A fraction part behind the digits must not change that outcome.
    QTest::newRow("huge with fraction") << QString(400, QLatin1Char('9')) + QStringLiteral(".5")
                                        << "NumberNode(Infinity)";
    // The value is 10^-401, below the smallest positive double of about 4.9 * 10^-324, so it
    // rounds to zero.
    QTest::newRow("underflow") << QStringLiteral("0.") + QString(400, QLatin1Char('0')) + QLatin1Char('1')
                               << "NumberNode(0.0)";
    // The length of the run alone must not count as overflow: 400 zeros are still zero.
    QTest::newRow("long zero run") << QString(400, QLatin1Char('0')) << "NumberNode(0.0)";
}

void TestParser::numbers()
{
    QFETCH(QString, source);
    QFETCH(QString, expected);
    // Infinity and 0.0 are compared as printed text, so no floating-point comparison is involved.
    QCOMPARE(parseText(source), expected);
}

// Uses one Parser for three parses, which parseText does not do. A parse that throws halfway must
// leave nothing behind that changes the next one.
void TestParser::parserIsReusable()
{
    Parser parser;
    // The source opens two square brackets and a parenthesis and then meets a stray brace, so the
    // exception comes while three openers are still unclosed.
    QVERIFY_THROWS_EXCEPTION(ParseException, parser.parse(QStringLiteral("[[(a}")));
    // The brackets must pair again. Remembering the unclosed ones could turn [ into a plain
    // symbol, which is how the row for [[a] shows an opener without its closer.
    QCOMPARE(parser.parse(QStringLiteral("[a]"))->toString(),
             QStringLiteral("DelimiterNode([, ], VariableNode(a), sizeLevel: null)"));
    // A null QString must read as an empty formula, with nothing of [a] left over.
    QCOMPARE(parser.parse(QString())->toString(), QStringLiteral("GroupNode([])"));
}

// The text forms in the tables say nothing of limits, so the field is read from the node itself.
void TestParser::scriptsCarryNoLimits()
{
    // node owns the tree and has to outlive the raw pointer taken from it below; the temporary
    // Parser is gone at the end of this statement.
    const MathNodePtr node = Parser().parse(QStringLiteral("x_i^2"));
    const auto *scripts = node->as<SubSuperscriptNode>();
    // The pointer is null for another node type, and QVERIFY returns here before it is used.
    QVERIFY(scripts);
    // Unset is not the same as false: \nolimits stores false, while x_i^2 has no keyword and must
    // leave the field empty.
    QVERIFY(!scripts->limits.has_value());
}

// The .moc include that follows is needed because the Q_OBJECT class is declared in a .cpp;
// without it the class has no meta-object code and the program does not link.
SOLVANE_TEST_MAIN(TestParser)
#include "tst_parser.moc"
