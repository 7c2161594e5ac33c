/*
 * Stresses the parser with input that is deep, long or badly closed. Bracket cases compare whole
 * trees, partly with a chain built in the test. Depth cases expect a ParseException at a fixed
 * position, and a tree when the nesting stays below the limit, while long operator chains must
 * parse although they hold far more operators than the limit has levels. The last slot runs a file
 * of formulas through lexer and parser and demands a minimum share of successes.
 */
#include "test_main.h"

#include "../math_test_util.h"

#include "lexer/lexer.h"

#include <QFile>

using mathtest::parseText;

// Hostile input: every case ends with a tree or a clean exception, without deep recursion or
// exponential work.
class TestParserLimits : public QObject {
    Q_OBJECT
private slots:
    void unclosedBracketsAreTriedOnce();
    void bracketFallbackResultsAreUnchanged();
    void nestingCap_data();
    void nestingCap();
    void nestingWithinCapParses_data();
    void nestingWithinCapParses();
    void longChainsParse();
    void corpusParsesOrFailsCleanly();
};

namespace {

const QString kTooDeep = QStringLiteral("Formula nested too deeply");

QString nested(const QString &open, int depth, const QString &middle, const QString &close)
{
    return open.repeated(depth) + middle + close.repeated(depth);
}

// Expected text of "[" x n followed by `tail`: a left chain of bracket symbols times the tail.
QString bracketChain(int n, const QString &tail)
{
    // One bracket is in the text from the start, so the loop adds n - 1 more. For n = 2 the result
    // is BinaryOpNode(, BinaryOpNode(, VariableNode([), VariableNode([)), tail).
    QString text = QStringLiteral("VariableNode([)");
    for (int i = 1; i < n; ++i)
        text = QStringLiteral("BinaryOpNode(, %1, VariableNode([))").arg(text);
    return QStringLiteral("BinaryOpNode(, %1, %2)").arg(text, tail);
}

} // namespace

void TestParserLimits::unclosedBracketsAreTriedOnce()
{
    // Without remembering failed tries this is 2^n reads; with it, it is immediate.
    for (int n : {30, 200}) {
        // 200 stays under the depth of 256 at which the brackets case of nestingCap gives up, so
        // this reaches the fallback and not the cap.
        const QString source = QString(n, QLatin1Char('[')) + QLatin1Char('x');
        QCOMPARE(parseText(source), bracketChain(n, QStringLiteral("VariableNode(x)")));
    }
    // Inner groups that close are kept; outer ones fall back.
    const QString closedInside = QString(40, QLatin1Char('[')) + QStringLiteral("[x]");
    QCOMPARE(parseText(closedInside),
             bracketChain(40, QStringLiteral("DelimiterNode([, ], VariableNode(x), sizeLevel: null)")));
    // Unclosed brackets around commands whose own brackets fail inside them.
    const QString mixed = QStringLiteral("[\\frac{[a}{[b}").repeated(20);
    // Only the start of the text is checked; what counts is that twenty such pieces finish.
    QVERIFY(parseText(mixed).startsWith(QStringLiteral("BinaryOpNode(")));
}

void TestParserLimits::bracketFallbackResultsAreUnchanged()
{
    // In "[[a]" the one "]" goes to the inner bracket, and the outer one turns into a symbol
    // beside it. In "[a,[b]" the outer bracket stays open too, so its comma makes a list at the
    // top level.
    struct {
        const char *source;
        const char *expected;
    } const cases[] = {
        {"[[a]", "BinaryOpNode(, VariableNode([), DelimiterNode([, ], VariableNode(a), sizeLevel: null))"},
        {"[[a]]", "DelimiterNode([, ], DelimiterNode([, ], VariableNode(a), sizeLevel: null), sizeLevel: null)"},
        {"[a[b]",
         "BinaryOpNode(, BinaryOpNode(, VariableNode([), VariableNode(a)), DelimiterNode([, ], VariableNode(b), sizeLevel: null))"},
        {"[[a][b]",
         "BinaryOpNode(, BinaryOpNode(, VariableNode([), DelimiterNode([, ], VariableNode(a), sizeLevel: null)), DelimiterNode([, ], VariableNode(b), sizeLevel: null))"},
        {"[a,[b]",
         "GroupNode([BinaryOpNode(, VariableNode([), VariableNode(a)), VariableNode(,), DelimiterNode([, ], VariableNode(b), sizeLevel: null)])"},
        {"[[a)]",
         "BinaryOpNode(, VariableNode([), DelimiterNode([, ], BinaryOpNode(, VariableNode(a), VariableNode())), sizeLevel: null))"},
    };
    for (const auto &c : cases)
        QCOMPARE(parseText(QString::fromUtf8(c.source)), QString::fromUtf8(c.expected));
}

void TestParserLimits::nestingCap_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("position");
    // The expected position is where the first level too many starts: 256 levels of "\frac{" at 6
    // characters each put it at 1536.
    const int depth = 5000;
    QTest::newRow("braces") << nested(QStringLiteral("{"), depth, QStringLiteral("x"), QStringLiteral("}")) << 256;
    QTest::newRow("parentheses") << nested(QStringLiteral("("), depth, QStringLiteral("x"), QStringLiteral(")")) << 256;
    QTest::newRow("brackets") << nested(QStringLiteral("["), 300, QStringLiteral("x"), QStringLiteral("]")) << 256;
    QTest::newRow("fractions") << nested(QStringLiteral("\\frac{"), depth, QStringLiteral("x"), QStringLiteral("}{y}"))
                               << 256 * 6;
    QTest::newRow("decorations") << QStringLiteral("\\hat").repeated(depth) + QLatin1Char('x') << 256 * 4;
    QTest::newRow("signs") << QString(depth, QLatin1Char('-')) + QLatin1Char('x') << 256;
    QTest::newRow("superscripts") << QStringLiteral("x^{").repeated(depth) << 256 * 3;
    // x is at 0 and the primes start at 1, so 258 is the 258th prime.
    QTest::newRow("primes") << QLatin1Char('x') + QString(depth, QLatin1Char('\'')) << 258;
    QTest::newRow("root indices") << QStringLiteral("\\sqrt[").repeated(depth) << 256 * 6;
    QTest::newRow("left") << QStringLiteral("\\left(").repeated(depth) << 256 * 6;
    QTest::newRow("matrices") << QStringLiteral("\\begin{matrix}").repeated(depth) << 256 * 14;
    // \begin{matrix} takes 14 characters and one level itself, which leaves 255 levels for the
    // parentheses: the 256th, at 269, fails.
    QTest::newRow("cell parentheses") << QStringLiteral("\\begin{matrix}") + QString(depth, QLatin1Char('(')) << 14 + 255;
    QTest::newRow("cell signs") << QStringLiteral("\\begin{matrix}") + QString(depth, QLatin1Char('-')) + QLatin1Char('x')
                                << 14 + 255;
}

// QFAIL is reached only if parse() returns. Exceptions of other types are not caught and fail the
// test.
void TestParserLimits::nestingCap()
{
    QFETCH(QString, source);
    QFETCH(int, position);
    try {
        Parser().parse(source);
        QFAIL("parsed");
    } catch (const ParseException &e) {
        QCOMPARE(e.message, kTooDeep);
        QCOMPARE(e.position, position);
    }
}

void TestParserLimits::nestingWithinCapParses_data()
{
    QTest::addColumn<QString>("source");
    // Taken from the parser's own constant, so these cases follow it when it changes; the
    // positions in nestingCap_data are written with a literal 256 and do not.
    const int depth = Parser::kMaxNestingDepth - 1;
    QTest::newRow("braces") << nested(QStringLiteral("{"), depth, QStringLiteral("x"), QStringLiteral("}"));
    QTest::newRow("fractions") << nested(QStringLiteral("\\frac{"), depth / 2, QStringLiteral("x"),
                                         QStringLiteral("}{y}"));
    QTest::newRow("left right") << nested(QStringLiteral("\\left("), depth / 2, QStringLiteral("x"),
                                          QStringLiteral("\\right)"));
    QTest::newRow("matrices") << nested(QStringLiteral("\\begin{pmatrix}"), depth / 2, QStringLiteral("x"),
                                        QStringLiteral("\\end{pmatrix}"));
    QTest::newRow("primes") << QLatin1Char('x') + QString(200, QLatin1Char('\''));
}

void TestParserLimits::nestingWithinCapParses()
{
    QFETCH(QString, source);
    const MathNodePtr node = Parser().parse(source);
    QVERIFY(!node->toString().isEmpty());
}

void TestParserLimits::longChainsParse()
{
    // Operator chains are loops, not recursion; the tree they make is walked with explicit stacks.
    const QString sum = QStringLiteral("x+").repeated(49999) + QLatin1Char('x');
    QVERIFY(parseText(sum).startsWith(QStringLiteral("BinaryOpNode(+, BinaryOpNode(+, ")));
    const QString product = QString(50000, QLatin1Char('a'));
    QCOMPARE(parseText(product).count(QStringLiteral("VariableNode(a)")), 50000);
    const QString plusSigns = QString(50000, QLatin1Char('+')) + QLatin1Char('x');
    // However many there are, the plus signs give one node, while a chain of minus signs nests and
    // hits the limit in nestingCap.
    QCOMPARE(parseText(plusSigns), QStringLiteral("UnaryOpNode(+, VariableNode(x))"));
    const QString cells = QStringLiteral("\\begin{matrix}") + QStringLiteral("a+").repeated(20000) +
                          QStringLiteral("a & b \\\\ ").repeated(1000) + QStringLiteral("\\end{matrix}");
    // The first cell adds up 20001 a's, and the break after the last row adds no row, so 1000
    // remain.
    QCOMPARE(parseText(cells), QStringLiteral("MatrixNode(matrix, 1000x2, lines: false)"));
    const QString list = QStringLiteral("f(") + QStringLiteral("x,").repeated(20000) + QLatin1Char(')');
    QVERIFY(parseText(list).startsWith(QStringLiteral("FunctionNode(f, GroupNode([")));

    // A 100 KB formula of ordinary pieces.
    QString big;
    while (big.size() < 100 * 1024)
        big += QStringLiteral("\\frac{a_{i}}{\\sqrt{b^2+1}} + \\sum_{k=0}^{n} \\binom{n}{k} x^k - ");
    // Each piece ends in "- ", so the last minus still needs a right operand.
    big += QLatin1Char('1');
    const MathNodePtr node = Parser().parse(big);
    QCOMPARE(node->nodeKind(), MathNodeKind::binaryOp);
    // Scripts of 400 digits are infinite, not undefined behaviour.
    QCOMPARE(parseText(QStringLiteral("x^{") + QString(400, QLatin1Char('7')) + QLatin1Char('}')),
             QStringLiteral("SuperscriptNode(VariableNode(x), NumberNode(Infinity))"));
}

void TestParserLimits::corpusParsesOrFailsCleanly()
{
    QFile file(testsupport::fixturePath(QStringLiteral("math_formulas.txt")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Also keeps the share test at the end from passing on an empty file, where 0 >= 0 would hold.
    QVERIFY(lines.size() >= 500);
    int parsed = 0;
    for (const QString &line : lines) {
        // Stands outside the try block: the lexer has to get through each line and end with eof,
        // even where the parser then rejects it.
        QVERIFY(Lexer(line).tokenize().constLast().type == TokenType::eof);
        try {
            Parser().parse(line)->toString();
            ++parsed;
        } catch (const ParseException &) {
        }
    }
    // Almost all of what chat answers write is inside the language.
    QVERIFY2(parsed * 100 >= lines.size() * 95, qPrintable(QStringLiteral("%1 of %2").arg(parsed).arg(lines.size())));
}

SOLVANE_TEST_MAIN(TestParserLimits)
#include "tst_parser_limits.moc"
