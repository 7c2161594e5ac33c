/*
 * Builds formula trees by hand, without the parser, and checks what their nodes report: text form,
 * kind, casts and matrix size. The two _data functions fill tables that Qt runs row by row through
 * the test function of the same name. Text forms are stored as builder functions rather than
 * nodes, so each row makes its own tree only when it runs. The last test makes trees hundreds of
 * thousands of levels deep to show that printing and destroying them does not use up the call
 * stack.
 */
#include "test_main.h"

#include "../math_test_util.h"

#include <cmath>
#include <functional>
#include <limits>

class TestMathNodes : public QObject {
    Q_OBJECT
private slots:
    void textForms_data();
    void textForms();
    void numberTexts_data();
    void numberTexts();
    void matrixSizeAndLines();
    void kindAndCast();
    void veryDeepTreesAreWalkedWithoutRecursion();
};

namespace {

MathNodePtr var(const char *name) { return makeNode<VariableNode>(QString::fromUtf8(name)); }
MathNodePtr num(double v) { return makeNode<NumberNode>(v); }

// Elements of an initializer list can only be copied, so the nodes are moved in one at a time and
// the list takes them over.
MathNodeList list2(MathNodePtr a, MathNodePtr b)
{
    MathNodeList l;
    l.push_back(std::move(a));
    l.push_back(std::move(b));
    return l;
}

std::vector<MatrixNode::Row> grid(int rows, int cols)
{
    std::vector<MatrixNode::Row> out(static_cast<size_t>(rows));
    for (auto &row : out)
        for (int c = 0; c < cols; ++c)
            row.push_back(var("a"));
    return out;
}

using Builder = std::function<MathNodePtr()>;

} // namespace

// Lets QTest keep a Builder in its data table, which stores values by meta type. The macro has to
// stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Builder)

void TestMathNodes::textForms_data()
{
    QTest::addColumn<Builder>("build");
    QTest::addColumn<QString>("expected");
    const auto row = [](const char *name, Builder b, const char *expected) {
        QTest::newRow(name) << b << QString::fromUtf8(expected);
    };
    row(
        "number", [] { return num(2); }, "NumberNode(2.0)");
    row(
        "variable", [] { return var("x"); }, "VariableNode(x)");
    // An implicit operation has an empty operator, so nothing stands before the first comma.
    row(
        "binary implicit", [] { return makeNode<BinaryOpNode>(QString(), var("a"), var("b")); },
        "BinaryOpNode(, VariableNode(a), VariableNode(b))");
    row(
        "binary plus", [] { return makeNode<BinaryOpNode>(QStringLiteral("+"), var("a"), num(1)); },
        "BinaryOpNode(+, VariableNode(a), NumberNode(1.0))");
    row(
        "unary", [] { return makeNode<UnaryOpNode>(QStringLiteral("-"), var("a")); }, "UnaryOpNode(-, VariableNode(a))");
    row(
        "superscript", [] { return makeNode<SuperscriptNode>(var("x"), num(2), true); },
        "SuperscriptNode(VariableNode(x), NumberNode(2.0))");
    row(
        "subscript", [] { return makeNode<SubscriptNode>(var("x"), var("i")); },
        "SubscriptNode(VariableNode(x), VariableNode(i))");
    row(
        "fraction", [] { return makeNode<FractionNode>(var("a"), var("b")); },
        "FractionNode(VariableNode(a), VariableNode(b))");
    row(
        "binom", [] { return makeNode<BinomNode>(var("n"), var("k")); }, "BinomNode(VariableNode(n), VariableNode(k))");
    row(
        "sqrt", [] { return makeNode<SqrtNode>(nullptr, num(2)); }, "SqrtNode(NumberNode(2.0), index: null)");
    // The constructor takes the index before the radicand, but the text prints the radicand first:
    // 3 and x come out as x, then index 3.
    row(
        "root", [] { return makeNode<SqrtNode>(num(3), var("x")); }, "SqrtNode(VariableNode(x), index: NumberNode(3.0))");
    row(
        "function", [] { return makeNode<FunctionNode>(QStringLiteral("sin"), var("x"), true); },
        "FunctionNode(sin, VariableNode(x), hasParentheses: true)");
    row(
        "empty group", [] { return makeNode<GroupNode>(); }, "GroupNode([])");
    row(
        "group", [] { return makeNode<GroupNode>(list2(var("a"), var(","))); },
        "GroupNode([VariableNode(a), VariableNode(,)])");
    row(
        "space", [] { return makeNode<SpaceNode>(QStringLiteral("quad")); }, "SpaceNode(quad)");
    row(
        "decoration", [] { return makeNode<DecorationNode>(QStringLiteral("hat"), var("x")); },
        "DecorationNode(hat, VariableNode(x))");
    row(
        "delimiter", [] { return makeNode<DelimiterNode>(QStringLiteral("("), QString(), var("x")); },
        "DelimiterNode((, , VariableNode(x), sizeLevel: null)");
    // With an empty left sign the text starts with a bare comma. The size level prints as a number
    // here and as null when it is not given.
    row(
        "delimiter sized",
        [] { return makeNode<DelimiterNode>(QString(), QStringLiteral(")"), makeNode<GroupNode>(), 3); },
        "DelimiterNode(, ), GroupNode([]), sizeLevel: 3)");
    row(
        "text", [] { return makeNode<TextNode>(QStringLiteral("if x")); }, "TextNode(if x)");
    row(
        "bold", [] { return makeNode<BoldNode>(var("x")); }, "BoldNode(VariableNode(x))");
    row(
        "mathcal", [] { return makeNode<MathcalNode>(var("L")); }, "MathcalNode(VariableNode(L))");
    row(
        "mathbb", [] { return makeNode<MathbbNode>(var("R")); }, "MathbbNode(VariableNode(R))");
    row(
        "mathfrak", [] { return makeNode<MathfrakNode>(var("g")); }, "MathfrakNode(VariableNode(g))");
    row(
        "mathscr", [] { return makeNode<MathscrNode>(var("F")); }, "MathscrNode(VariableNode(F))");
    row(
        "mathtt", [] { return makeNode<MathttNode>(var("t")); }, "MathttNode(VariableNode(t))");
    row(
        "mathsf", [] { return makeNode<MathsfNode>(var("s")); }, "MathsfNode(VariableNode(s))");
    row(
        "xarrow", [] { return makeNode<XArrowNode>(QStringLiteral("right"), var("g"), nullptr); },
        "XArrowNode(right, above: VariableNode(g), below: null)");
    row(
        "matrix", [] { return makeNode<MatrixNode>(QStringLiteral("pmatrix"), grid(2, 3)); },
        "MatrixNode(pmatrix, 2x3, lines: false)");
    // One entry in this list is enough for lines: true, even though its value is 0.
    row(
        "array lines", [] { return makeNode<MatrixNode>(QStringLiteral("matrix"), grid(1, 2), QList<int>{0}); },
        "MatrixNode(matrix, 1x2, lines: true)");
    row(
        "subsuperscript", [] { return makeNode<SubSuperscriptNode>(var("\u2211"), var("i"), var("n"), false); },
        "SubSuperscriptNode(VariableNode(∑), sub: VariableNode(i), sup: VariableNode(n))");
    row(
        "substack", [] { return makeNode<SubstackNode>(list2(var("a"), var("b"))); }, "SubstackNode(2 lines)");
    row(
        "tag", [] { return makeNode<TagNode>(QStringLiteral("1.2")); }, "TagNode(1.2)");
}

void TestMathNodes::textForms()
{
    QFETCH(Builder, build);
    QFETCH(QString, expected);
    QCOMPARE(build()->toString(), expected);
}

void TestMathNodes::numberTexts_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("whole") << 3.0 << "3.0";
    QTest::newRow("zero") << 0.0 << "0.0";
    QTest::newRow("half") << 0.5 << "0.5";
    QTest::newRow("short decimal") << 2.5 << "2.5";
    // The sum differs from 0.3 in its last bits, and 17 digits are needed to read the same double
    // back.
    QTest::newRow("shortest round trip") << 0.1 + 0.2 << "0.30000000000000004";
    QTest::newRow("large whole") << 1e20 << "100000000000000000000.0";
    // Between 1e20 and 1e21 the form changes from all digits with .0 to an exponent without it. At
    // the small end the exponent is padded to two digits, as in 1.5e-07.
    QTest::newRow("exponent above") << 1e21 << "1e+21";
    QTest::newRow("small fixed") << 0.000001 << "0.000001";
    QTest::newRow("exponent below") << 1.5e-7 << "1.5e-07";
    QTest::newRow("largest finite") << std::numeric_limits<double>::max() << "1.7976931348623157e+308";
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << "Infinity";
}

void TestMathNodes::numberTexts()
{
    QFETCH(double, value);
    QFETCH(QString, expected);
    QCOMPARE(formatMathNumber(value), expected);
    QCOMPARE(num(value)->toString(), QStringLiteral("NumberNode(") + expected + QLatin1Char(')'));
}

void TestMathNodes::matrixSizeAndLines()
{
    // Rows of one and two cells. The expected 2x1 shows that the column count comes from the first
    // row and not from the longest, which would give 2.
    std::vector<MatrixNode::Row> uneven;
    uneven.push_back(MatrixNode::Row{});
    uneven.back().push_back(var("a"));
    uneven.push_back(MatrixNode::Row{});
    uneven.back().push_back(var("b"));
    uneven.back().push_back(var("c"));
    const MatrixNode m(QStringLiteral("matrix"), std::move(uneven));
    QCOMPARE(m.colCount(), 1);
    QVERIFY(!m.hasAnyLines());
    QCOMPARE(m.toString(), QStringLiteral("MatrixNode(matrix, 2x1, lines: false)"));

    QCOMPARE(MatrixNode(QStringLiteral("cases"), {}).colCount(), 0);
    // A list that is present but empty draws nothing.
    QVERIFY(!MatrixNode(QStringLiteral("matrix"), grid(1, 1), QList<int>{}).hasAnyLines());
    QVERIFY(MatrixNode(QStringLiteral("matrix"), grid(1, 1), std::nullopt, std::nullopt, QList<int>{-1}).hasAnyLines());
}

void TestMathNodes::kindAndCast()
{
    const MathNodePtr node = makeNode<FractionNode>(var("a"), num(2));
    QCOMPARE(node->nodeKind(), MathNodeKind::fraction);
    // The cast is a checked one: it gives a borrowed pointer when the kind fits and null when it
    // does not, so node must outlive fraction.
    const FractionNode *fraction = node->as<FractionNode>();
    QVERIFY(fraction);
    QVERIFY(!node->as<BinomNode>());
    QCOMPARE(fraction->numerator->as<VariableNode>()->name, QStringLiteral("a"));
    QCOMPARE(fraction->denominator->as<NumberNode>()->value, 2.0);
}

void TestMathNodes::veryDeepTreesAreWalkedWithoutRecursion()
{
    // Deep enough to overflow any call stack if text form or destruction recursed.
    constexpr int depth = 300000;
    MathNodePtr chain = var("x");
    // Each pass puts the whole chain in as the left operand of a new node, so the tree grows down
    // the left side. The seed plus one x per pass gives depth + 1 variables.
    for (int i = 0; i < depth; ++i)
        chain = makeNode<BinaryOpNode>(QStringLiteral("+"), std::move(chain), var("x"));
    const QString text = chain->toString();
    QVERIFY(text.startsWith(QStringLiteral("BinaryOpNode(+, BinaryOpNode(+, ")));
    QCOMPARE(text.count(QStringLiteral("VariableNode(x)")), depth + 1);
    // Destroys the deep chain at this point, so that a stack overflow would show up here and not
    // at the end of the test.
    chain.reset();

    // A second shape, in which the child sits in a list inside a group. Each pass adds a
    // decoration and a group, so the tree gets 600000 levels above y.
    MathNodePtr nested = var("y");
    for (int i = 0; i < depth; ++i) {
        MathNodeList children;
        children.push_back(std::move(nested));
        nested = makeNode<DecorationNode>(QStringLiteral("hat"), makeNode<GroupNode>(std::move(children)));
    }
    const QString nestedText = nested->toString();
    QVERIFY(nestedText.startsWith(QStringLiteral("DecorationNode(hat, GroupNode([DecorationNode(hat, ")));
    // Each pass closes with ] and ) for the group and ) for the decoration, so two passes would
    // end in VariableNode(y)]))])).
    QVERIFY(nestedText.endsWith(QStringLiteral("VariableNode(y)") + QStringLiteral("]))").repeated(depth)));
}

SOLVANE_TEST_MAIN(TestMathNodes)
#include "tst_math_nodes.moc"
