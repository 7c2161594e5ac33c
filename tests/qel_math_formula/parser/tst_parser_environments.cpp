/*
 * Checks how the formula parser reads LaTeX environments: how cells are split, which column an
 * item stands in, which rules an array carries, and which errors broken input gives. Cases come
 * from constant tables or are written out in a _data slot; Qt Test runs that slot first and then
 * calls the matching slot once for each row it added. The slot parses its source afresh, so rows
 * share no state. Trees are compared through their text forms and a few MatrixNode fields,
 * failures through the text that parseText returns.
 */
#include "test_main.h"

#include "../math_test_util.h"

using mathtest::Case;
using mathtest::cellsText;
using mathtest::linesText;
using mathtest::parseText;

// Qt Test finds the private slots by name at run time, so a slot and its _data partner have to
// keep matching names.
class TestParserEnvironments : public QObject {
    Q_OBJECT
private slots:
    void cells_data();
    void cells();
    // Covers the column numbers, which the texts compared in cells() do not show: "a & & b" and "a
    // & b" both list two items there.
    void itemColumns_data();
    void itemColumns();
    void arrayLines_data();
    void arrayLines();
    void errors_data();
    void errors();
};

namespace {

// One source with the text forms expected of it. The node text gives environment and size but not
// the cell contents, so those are spelled out separately. The braces in kCells fill the members in
// order, so a new member belongs at the end with a default, as align does, or the existing rows
// shift.
struct CellCase {
    const char *name;
    const char *source;
    const char *node;       // the MatrixNode text form
    const char *cells;      // "a; b | c; d"
    // Only the starred matrices set it here, one letter for each column: three columns with [l]
    // give "lll", and two columns without a letter give "cc". Rows that leave it out are still
    // compared, with the default.
    const char *align = ""; // the columns' letters, when the source names them
};

// Some names do not survive parsing: align, align*, split and the unknown foo all come back as
// aligned, and gather* and pmatrix* lose their star. A BinaryOpNode with a blank operator puts two
// items side by side, so "&= b" is the symbol = next to b. Brackets that do not pair within a cell
// turn into symbols: in "[0,1)" both "[" and ")" become VariableNodes, and the comma makes the
// cell a group of three.
const CellCase kCells[] = {
    {"pmatrix", "\\begin{pmatrix} 1 & 2 \\\\ 3 & 4 \\end{pmatrix}", "MatrixNode(pmatrix, 2x2, lines: false)",
     "NumberNode(1.0); NumberNode(2.0) | NumberNode(3.0); NumberNode(4.0)"},
    {"position argument", "\\begin{aligned}[t] a &= b \\end{aligned}", "MatrixNode(aligned, 1x2, lines: false)",
     "VariableNode(a); BinaryOpNode(, VariableNode(=), VariableNode(b))"},
    {"trailing line break", "\\begin{pmatrix} 1 & 2 \\\\ 3 & 4 \\\\ \\end{pmatrix}",
     "MatrixNode(pmatrix, 2x2, lines: false)", "NumberNode(1.0); NumberNode(2.0) | NumberNode(3.0); NumberNode(4.0)"},
    {"two by three", "\\begin{bmatrix} a & b & c \\\\ d & e & f \\end{bmatrix}", "MatrixNode(bmatrix, 2x3, lines: false)",
     "VariableNode(a); VariableNode(b); VariableNode(c) | VariableNode(d); VariableNode(e); VariableNode(f)"},
    {"uneven rows", "\\begin{matrix} a \\\\ b & c \\end{matrix}", "MatrixNode(matrix, 2x1, lines: false)",
     "VariableNode(a) | VariableNode(b); VariableNode(c)"},
    {"empty", "\\begin{vmatrix}\\end{vmatrix}", "MatrixNode(vmatrix, 0x0, lines: false)", ""},
    {"Vmatrix and Bmatrix", "\\begin{Vmatrix} x \\end{Vmatrix}", "MatrixNode(Vmatrix, 1x1, lines: false)",
     "VariableNode(x)"},
    {"cases", "\\begin{cases} x & x>0 \\\\ 0 & \\text{else} \\end{cases}", "MatrixNode(cases, 2x2, lines: false)",
     "VariableNode(x); BinaryOpNode(>, VariableNode(x), NumberNode(0.0)) | NumberNode(0.0); TextNode(else)"},
    {"empty cell leaves nothing", "\\begin{matrix} a & & b \\end{matrix}", "MatrixNode(matrix, 1x2, lines: false)",
     "VariableNode(a); VariableNode(b)"},
    {"leading ampersand", "\\begin{matrix} & a \\end{matrix}", "MatrixNode(matrix, 1x1, lines: false)",
     "VariableNode(a)"},
    {"comma stays in its cell", "\\begin{matrix} a, b & c \\end{matrix}", "MatrixNode(matrix, 1x2, lines: false)",
     "GroupNode([VariableNode(a), VariableNode(,), VariableNode(b)]); VariableNode(c)"},
    {"aligned", "\\begin{aligned} a &= b \\\\ &= c \\end{aligned}", "MatrixNode(aligned, 2x2, lines: false)",
     "VariableNode(a); BinaryOpNode(, VariableNode(=), VariableNode(b)) | BinaryOpNode(, VariableNode(=), VariableNode(c))"},
    {"smallmatrix", "\\begin{psmallmatrix} a & b \\end{psmallmatrix}", "MatrixNode(psmallmatrix, 1x2, lines: false)",
     "VariableNode(a); VariableNode(b)"},
    {"a style ends with its cell", "\\begin{aligned} \\displaystyle a &= b \\end{aligned}",
     "MatrixNode(aligned, 1x2, lines: false)",
     "StyleNode(display, VariableNode(a)); BinaryOpNode(, VariableNode(=), VariableNode(b))"},
    {"gather", "\\begin{gather} a \\\\ b \\end{gather}", "MatrixNode(gather, 2x1, lines: false)",
     "VariableNode(a) | VariableNode(b)"},
    {"gathered", "\\begin{gathered} a<b \\end{gathered}", "MatrixNode(gathered, 1x1, lines: false)",
     "BinaryOpNode(<, VariableNode(a), VariableNode(b))"},
    {"relations bind looser than signs", "\\begin{matrix} a=b+c \\end{matrix}", "MatrixNode(matrix, 1x1, lines: false)",
     "BinaryOpNode(=, VariableNode(a), BinaryOpNode(+, VariableNode(b), VariableNode(c)))"},
    {"products and scripts", "\\begin{matrix} 2x^2 y_i & a/b \\end{matrix}", "MatrixNode(matrix, 1x2, lines: false)",
     "BinaryOpNode(, BinaryOpNode(, NumberNode(2.0), SuperscriptNode(VariableNode(x), NumberNode(2.0))), SubscriptNode(VariableNode(y), VariableNode(i))); "
     "BinaryOpNode(/, VariableNode(a), VariableNode(b))"},
    {"stray parenthesis in a cell", "\\begin{matrix} a) \\end{matrix}", "MatrixNode(matrix, 1x1, lines: false)",
     "BinaryOpNode(, VariableNode(a), VariableNode()))"},
    {"brace list in a cell", "\\begin{matrix} {a,b} \\end{matrix}", "MatrixNode(matrix, 1x1, lines: false)",
     "GroupNode([VariableNode(a), VariableNode(,), VariableNode(b)])"},
    {"parenthesised list in a cell", "\\begin{cases} (x, y) & x \\end{cases}", "MatrixNode(cases, 1x2, lines: false)",
     "DelimiterNode((, ), GroupNode([VariableNode(x), VariableNode(,), VariableNode(y)]), sizeLevel: null); VariableNode(x)"},
    {"left right list in a cell", "\\begin{aligned} f &= \\left( a, b \\right) \\end{aligned}",
     "MatrixNode(aligned, 1x2, lines: false)",
     "VariableNode(f); BinaryOpNode(, VariableNode(=), DelimiterNode((, ), GroupNode([VariableNode(a), VariableNode(,), VariableNode(b)]), sizeLevel: null))"},
    {"colon in a cell", "\\begin{cases} x : y \\end{cases}", "MatrixNode(cases, 1x1, lines: false)",
     "BinaryOpNode(, BinaryOpNode(, VariableNode(x), VariableNode(:)), VariableNode(y))"},
    {"calls in cells", "\\begin{matrix} f(x) \\end{matrix}", "MatrixNode(matrix, 1x1, lines: false)",
     "FunctionNode(f, VariableNode(x), hasParentheses: true)"},
    {"braces leave no node", "\\begin{matrix} {a} \\end{matrix}", "MatrixNode(matrix, 1x1, lines: false)",
     "VariableNode(a)"},
    {"no trailing star in cells", "\\begin{matrix} a* \\end{matrix}", "MatrixNode(matrix, 1x1, lines: false)",
     "BinaryOpNode(*, VariableNode(a), GroupNode([]))"},
    {"braced trailing comma", "\\begin{matrix} {a,} \\end{matrix}", "MatrixNode(matrix, 1x1, lines: false)",
     "GroupNode([VariableNode(a), VariableNode(,)])"},
    {"negation", "\\begin{matrix} -x & -1 \\end{matrix}", "MatrixNode(matrix, 1x2, lines: false)",
     "UnaryOpNode(-, VariableNode(x)); UnaryOpNode(-, NumberNode(1.0))"},
    {"right alone in a cell is typed", "\\begin{matrix} a\\right \\end{matrix}", "MatrixNode(matrix, 1x1, lines: false)",
     "GroupNode([VariableNode(a), TextNode(\\right)])"},
    // A cell is read by the grammar of the whole formula: every form of the top level reads there too.
    {"conjugate star", "\\begin{pmatrix} z^* & w \\end{pmatrix}", "MatrixNode(pmatrix, 1x2, lines: false)",
     "SuperscriptNode(VariableNode(z), VariableNode(*)); VariableNode(w)"},
    {"interval in cases", "\\begin{cases} 1 & x \\in [0,1] \\\\ 0 & \\text{else} \\end{cases}",
     "MatrixNode(cases, 2x2, lines: false)",
     "NumberNode(1.0); BinaryOpNode(, BinaryOpNode(, VariableNode(x), VariableNode(∈)), DelimiterNode([, ], "
     "GroupNode([NumberNode(0.0), VariableNode(,), NumberNode(1.0)]), sizeLevel: null)) | NumberNode(0.0); TextNode(else)"},
    {"half-open interval in a cell", "\\begin{cases} 0 & x \\in [0,1) \\end{cases}",
     "MatrixNode(cases, 1x2, lines: false)",
     "NumberNode(0.0); GroupNode([BinaryOpNode(, BinaryOpNode(, BinaryOpNode(, VariableNode(x), VariableNode(∈)), "
     "VariableNode([)), NumberNode(0.0)), VariableNode(,), BinaryOpNode(, NumberNode(1.0), VariableNode()))])"},
    {"absolute value in vmatrix", "\\begin{vmatrix} |x| \\end{vmatrix}", "MatrixNode(vmatrix, 1x1, lines: false)",
     "BinaryOpNode(, BinaryOpNode(, VariableNode(|), VariableNode(x)), VariableNode(|))"},
    {"unary plus in a cell", "\\begin{matrix} +1 & -1 \\end{matrix}", "MatrixNode(matrix, 1x2, lines: false)",
     "UnaryOpNode(+, NumberNode(1.0)); UnaryOpNode(-, NumberNode(1.0))"},
    {"function with scripts in a cell", "\\begin{matrix} \\sin^2 x \\end{matrix}",
     "MatrixNode(matrix, 1x1, lines: false)",
     "SuperscriptNode(FunctionNode(sin, VariableNode(x), hasParentheses: false), NumberNode(2.0))"},
    {"over in a cell", "\\begin{matrix} a \\over b & c \\end{matrix}", "MatrixNode(matrix, 1x2, lines: false)",
     "FractionNode(VariableNode(a), VariableNode(b)); VariableNode(c)"},
    {"unknown command in a cell", "\\begin{matrix} \\foo x \\end{matrix}", "MatrixNode(matrix, 1x1, lines: false)",
     "BinaryOpNode(, VariableNode(\\foo), VariableNode(x))"},
    {"script without base in a cell", "\\begin{matrix} ^2 \\end{matrix}", "MatrixNode(matrix, 1x1, lines: false)",
     "SuperscriptNode(GroupNode([]), NumberNode(2.0))"},
    {"parenthesis across cells", "\\begin{matrix} (a & b) \\end{matrix}", "MatrixNode(matrix, 1x2, lines: false)",
     "BinaryOpNode(, VariableNode((), VariableNode(a)); BinaryOpNode(, VariableNode(b), VariableNode()))"},
    // Display environments as the line layouts.
    {"align", "\\begin{align} a &= b \\\\ &= c \\end{align}", "MatrixNode(aligned, 2x2, lines: false)",
     "VariableNode(a); BinaryOpNode(, VariableNode(=), VariableNode(b)) | BinaryOpNode(, VariableNode(=), VariableNode(c))"},
    {"align starred", "\\begin{align*} x &= 1 \\end{align*}", "MatrixNode(aligned, 1x2, lines: false)",
     "VariableNode(x); BinaryOpNode(, VariableNode(=), NumberNode(1.0))"},
    {"gather starred", "\\begin{gather*} a \\\\ b \\end{gather*}", "MatrixNode(gather, 2x1, lines: false)",
     "VariableNode(a) | VariableNode(b)"},
    {"multline", "\\begin{multline} a + b \\\\ + c \\end{multline}", "MatrixNode(multline, 2x1, lines: false)",
     "BinaryOpNode(+, VariableNode(a), VariableNode(b)) | UnaryOpNode(+, VariableNode(c))"},
    {"split inside equation", "\\begin{equation} \\begin{split} a &= b \\end{split} \\end{equation}",
     "MatrixNode(aligned, 1x2, lines: false)", "VariableNode(a); BinaryOpNode(, VariableNode(=), VariableNode(b))"},
    {"unknown environment keeps its content", "\\begin{foo} a \\\\ b \\end{foo}",
     "MatrixNode(aligned, 2x1, lines: false)", "VariableNode(a) | VariableNode(b)"},
    {"commands in cells", "\\begin{pmatrix} \\frac{1}{2} & \\cos\\theta \\\\ \\alpha & \\sqrt{2} \\end{pmatrix}",
     "MatrixNode(pmatrix, 2x2, lines: false)",
     "FractionNode(NumberNode(1.0), NumberNode(2.0)); FunctionNode(cos, VariableNode(\\theta), hasParentheses: false) | "
     "VariableNode(\\alpha); SqrtNode(NumberNode(2.0), index: null)"},
    {"nested matrix", "\\begin{matrix} \\begin{matrix} a \\end{matrix} & b \\end{matrix}",
     "MatrixNode(matrix, 1x2, lines: false)", "MatrixNode(matrix, 1x1, lines: false); VariableNode(b)"},
    {"hline is text outside arrays", "\\begin{matrix} a \\\\ \\hline b \\end{matrix}",
     "MatrixNode(matrix, 2x1, lines: false)", "VariableNode(a) | BinaryOpNode(, VariableNode(\\hline), VariableNode(b))"},
    {"hdashline is text outside arrays", "\\begin{matrix} \\hdashline a \\end{matrix}",
     "MatrixNode(matrix, 1x1, lines: false)", "BinaryOpNode(, VariableNode(\\hdashline), VariableNode(a))"},
    {"hdashline joins items outside arrays", "\\begin{matrix} a \\hdashline b \\end{matrix}",
     "MatrixNode(matrix, 1x1, lines: false)",
     "BinaryOpNode(, BinaryOpNode(, VariableNode(a), VariableNode(\\hdashline)), VariableNode(b))"},
    {"array inside a matrix cell", "\\begin{matrix} \\begin{array}{c} a \\hdashline b \\end{array} c \\end{matrix}",
     "MatrixNode(matrix, 1x1, lines: false)", "BinaryOpNode(, MatrixNode(matrix, 2x1, lines: true), VariableNode(c))"},
    {"blanks in names", "\\begin{ p m a t r i x } a \\end{pmatrix}", "MatrixNode(pmatrix, 1x1, lines: false)",
     "VariableNode(a)"},
    // The starred matrices of mathtools: their optional letter sets every column.
    {"pmatrix starred right", "\\begin{pmatrix*}[r] 1 & -2 \\\\ -10 & 3 \\end{pmatrix*}",
     "MatrixNode(pmatrix, 2x2, lines: false)",
     "NumberNode(1.0); UnaryOpNode(-, NumberNode(2.0)) | UnaryOpNode(-, NumberNode(10.0)); NumberNode(3.0)", "rr"},
    {"bmatrix starred left", "\\begin{bmatrix*}[l] a & bb & c \\end{bmatrix*}", "MatrixNode(bmatrix, 1x3, lines: false)",
     "VariableNode(a); BinaryOpNode(, VariableNode(b), VariableNode(b)); VariableNode(c)", "lll"},
    {"starred without a letter", "\\begin{vmatrix*} a & b \\end{vmatrix*}", "MatrixNode(vmatrix, 1x2, lines: false)",
     "VariableNode(a); VariableNode(b)", "cc"},
    {"starred with an empty last cell", "\\begin{matrix*}[r] a & \\\\ c & d \\end{matrix*}",
     "MatrixNode(matrix, 2x1, lines: false)", "VariableNode(a) | VariableNode(c); VariableNode(d)", "rr"},
};

// One array with its expected line lists. Lines are numbered by the column or row they follow, and
// -1 stands before the first: {|c|c|} gives [-1, 0, 1] and {cc:c} gives a dashed [1]. "null" is
// the text for a list that is absent.
struct LinesCase {
    const char *name;
    const char *source;
    // The name in the text is matrix, not array, and lines is true as soon as one of the four
    // lists is present.
    const char *node;
    // Solid rules from "|" in the column spec. Inserts such as @{} or >{...} do not count as
    // columns, and *{2}{c}|c reads as cc|c, which puts the rule at 1.
    const char *columnLines;
    const char *dashedColumnLines;
    // Set by \hdashline, which also ends the current row when it follows an item: "a \hdashline b"
    // is two rows with a line at 0.
    const char *dashedRowLines;
    // Same form as in CellCase. \multicolumn{2}{c}{x} shows up as the single item x, so its row is
    // one item shorter than the next.
    const char *cells;
    // Solid rules from \hline. The member stands last because of its default, which lets rows
    // without \hline leave it out.
    const char *rowLines = "null";
};

// With \hline around every row, the first one comes before row 0 and gives -1, the second gives 0,
// and the last follows the line break after row 1 and gives 1; that closing break adds no third
// row. Where \hline follows the first of three rows and \hdashline the second, the lists stay
// separate: rowLines is [0] and dashedRowLines is [1]. \cline{1-2} yields neither a row, an item
// nor a line.
const LinesCase kLines[] = {
    {"one rule", "\\begin{array}{c|c} a & b \\end{array}", "MatrixNode(matrix, 1x2, lines: true)", "[0]", "null", "null",
     "VariableNode(a); VariableNode(b)"},
    {"dashed row after line break", "\\begin{array}{c|c} a & b \\\\ \\hdashline c & d \\end{array}",
     "MatrixNode(matrix, 2x2, lines: true)", "[0]", "null", "[0]",
     "VariableNode(a); VariableNode(b) | VariableNode(c); VariableNode(d)"},
    {"hdashline ends the row", "\\begin{array}{cc} a \\hdashline b \\end{array}", "MatrixNode(matrix, 2x1, lines: true)",
     "null", "null", "[0]", "VariableNode(a) | VariableNode(b)"},
    {"hdashline first", "\\begin{array}{c} \\hdashline a \\end{array}", "MatrixNode(matrix, 1x1, lines: true)", "null",
     "null", "[-1]", "VariableNode(a)"},
    {"outer rules", "\\begin{array}{|c|c|} a & b \\end{array}", "MatrixNode(matrix, 1x2, lines: true)", "[-1, 0, 1]",
     "null", "null", "VariableNode(a); VariableNode(b)"},
    {"dashed column", "\\begin{array}{cc:c} a & b & c \\end{array}", "MatrixNode(matrix, 1x3, lines: true)", "null",
     "[1]", "null", "VariableNode(a); VariableNode(b); VariableNode(c)"},
    {"no lines", "\\begin{array}{lcr} a & b & c \\end{array}", "MatrixNode(matrix, 1x3, lines: false)", "null", "null",
     "null", "VariableNode(a); VariableNode(b); VariableNode(c)"},
    {"other spec tokens skipped", "\\begin{array}{l@r} a & b \\end{array}", "MatrixNode(matrix, 1x2, lines: false)",
     "null", "null", "null", "VariableNode(a); VariableNode(b)"},
    {"hline around every row", "\\begin{array}{|c|c|} \\hline a & b \\\\ \\hline c & d \\\\ \\hline \\end{array}",
     "MatrixNode(matrix, 2x2, lines: true)", "[-1, 0, 1]", "null", "null",
     "VariableNode(a); VariableNode(b) | VariableNode(c); VariableNode(d)", "[-1, 0, 1]"},
    {"hline ends the row", "\\begin{array}{cc} a \\hline b \\end{array}", "MatrixNode(matrix, 2x1, lines: true)", "null",
     "null", "null", "VariableNode(a) | VariableNode(b)", "[0]"},
    // Column inserts and repeats as answers write them, a rule under some columns, a cell across two.
    {"inserts are no columns", "\\begin{array}{@{}l|>{\\displaystyle}c@{}} a & b \\end{array}",
     "MatrixNode(matrix, 1x2, lines: true)", "[0]", "null", "null", "VariableNode(a); VariableNode(b)", "null"},
    {"repeated columns", "\\begin{array}{*{2}{c}|c} a & b & c \\end{array}", "MatrixNode(matrix, 1x3, lines: true)",
     "[1]", "null", "null", "VariableNode(a); VariableNode(b); VariableNode(c)", "null"},
    {"cline leaves no row", "\\begin{array}{cc} a & b \\\\ \\cline{1-2} c & d \\end{array}",
     "MatrixNode(matrix, 2x2, lines: false)", "null", "null", "null",
     "VariableNode(a); VariableNode(b) | VariableNode(c); VariableNode(d)", "null"},
    {"multicolumn keeps its content", "\\begin{array}{|cc|} \\multicolumn{2}{c}{x} \\\\ a & b \\end{array}",
     "MatrixNode(matrix, 2x1, lines: true)", "[-1, 1]", "null", "null",
     "VariableNode(x) | VariableNode(a); VariableNode(b)", "null"},
    {"hline and hdashline", "\\begin{array}{c} a \\\\ \\hline b \\\\ \\hdashline c \\end{array}",
     "MatrixNode(matrix, 3x1, lines: true)", "null", "null", "[1]", "VariableNode(a) | VariableNode(b) | VariableNode(c)",
     "[0]"},
};

// Positions count characters from 0. In the wrong end name case \begin{matrix} fills 0 to 13, a is
// at 15, \end starts at 17 and its name at 22, so 29 is the closing brace after the wrong name,
// not the name itself. When the input runs out, the position equals the length of the source, 16
// for "\begin{matrix} a".
const Case kErrors[] = {
    {"begin unbraced", "\\begin x", "ParseException: Expected \"{\" after \\begin, got TokenType.variable at position 7"},
    {"begin no name", "\\begin{}", "ParseException: Expected name at position 7"},
    {"wrong end name", "\\begin{matrix} a \\end{pmatrix}", "ParseException: Expected \\end{matrix} at position 29"},
    {"missing end", "\\begin{matrix} a", "ParseException: Expected \\end{matrix} at position 16"},
    {"array missing end", "\\begin{array}{c} a", "ParseException: Expected \\end{array} at position 18"},
    {"array wrong end", "\\begin{array}{c} a \\end{matrix}", "ParseException: Expected \\end{array} at position 30"},
    {"end unbraced", "\\begin{matrix} a \\end matrix",
     "ParseException: Expected \"{\" after \\end, got TokenType.variable at position 22"},
    {"end open", "\\begin{matrix} a \\end{matrix",
     "ParseException: Expected \"}\" after environment name, got TokenType.eof at position 28"},
    {"array without spec where braces do not balance", "\\begin{array} a \\end{array}}",
     "ParseException: Expected \"{\" after \\begin{array}, got TokenType.variable at position 14"},
    {"array open spec", "\\begin{array}{cc a",
     "ParseException: Expected \"}\" after array alignment, got TokenType.eof at position 18"},
};

} // namespace

void TestParserEnvironments::cells_data()
{
    // The order of the columns has to match the order of the << values below, and their names and
    // types the QFETCH lines in cells().
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("node");
    QTest::addColumn<QString>("cells");
    QTest::addColumn<QString>("align");
    // The tables hold plain char strings, and fromUtf8 is needed for expectations such as
    // VariableNode(∈) that go beyond ASCII.
    for (const CellCase &c : kCells)
        QTest::newRow(c.name) << QString::fromUtf8(c.source) << QString::fromUtf8(c.node) << QString::fromUtf8(c.cells)
                              << QString::fromUtf8(c.align);
}

// Goes from coarse to fine: the text of the root, then cells, alignment and lines. A failed
// QCOMPARE or QVERIFY leaves the slot at once, so the null check on matrix protects the lines
// after it.
void TestParserEnvironments::cells()
{
    QFETCH(QString, source);
    QFETCH(QString, node);
    QFETCH(QString, cells);
    // root has to stay in scope while matrix is used, since matrix only points at the node root
    // refers to. An exception from parse() is not caught here and fails the row.
    const MathNodePtr root = Parser().parse(source);
    QCOMPARE(root->toString(), node);
    const auto *matrix = root->as<MatrixNode>();
    QVERIFY(matrix);
    QCOMPARE(cellsText(*matrix), cells);
    QFETCH(QString, align);
    QCOMPARE(matrix->columnAlign, align);
    for (const MatrixNode::Row &row : matrix->rows)
        QVERIFY(!row.empty());
    // Line lists belong to arrays. Here they must be absent, not just empty, even where the source
    // holds \hline, which in a matrix becomes an ordinary symbol in its cell.
    QVERIFY(!matrix->columnLines && !matrix->dashedColumnLines && !matrix->dashedRowLines && !matrix->rowLines);
}

// Empty cells leave no item, but every item remembers the "&" column it stands in.
void TestParserEnvironments::itemColumns_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("columns");
    // The empty middle cell is column 1 and gives no item, but b still counts as column 2. In the
    // expected text blanks part the items and "|" parts the rows.
    QTest::newRow("empty cell") << "\\begin{matrix} a & & b \\end{matrix}"
                                << "0 2";
    QTest::newRow("leading ampersand") << "\\begin{matrix} & a \\end{matrix}"
                                       << "1";
    // The second row opens with "&", so its only item stands in column 1, below "= b" and not
    // below a. The position in the row alone, which is 0, would not tell.
    QTest::newRow("aligned continuation") << "\\begin{aligned} a &= b \\\\ &= c \\end{aligned}"
                                          << "0 1|1";
    QTest::newRow("comma stays in its column") << "\\begin{matrix} a, b & c \\end{matrix}"
                                               << "0 1";
    // \hdashline starts a new row without \\, and the count begins again at 0, so "& d" puts d in
    // column 1.
    QTest::newRow("array rows") << "\\begin{array}{c|c} a & b \\hdashline & d \\end{array}"
                                << "0 1|1";
}

void TestParserEnvironments::itemColumns()
{
    QFETCH(QString, source);
    QFETCH(QString, columns);
    const MathNodePtr root = Parser().parse(source);
    const auto *matrix = root->as<MatrixNode>();
    QVERIFY(matrix);
    // itemColumns runs parallel to rows, with one list for each row. The sizes are compared before
    // indexing, since a shorter itemColumns would make the loop read past its end.
    QCOMPARE(matrix->itemColumns.size(), matrix->rows.size());
    QStringList rows;
    for (size_t r = 0; r < matrix->rows.size(); ++r) {
        // There is one number for each item, not for each "&" column: "a & & b" has two items with
        // the numbers 0 and 2. The cast gives both sides of QCOMPARE the same type.
        QCOMPARE(size_t(matrix->itemColumns[r].size()), matrix->rows[r].size());
        QStringList row;
        for (int c : matrix->itemColumns[r])
            row << QString::number(c);
        rows << row.join(QLatin1Char(' '));
    }
    QCOMPARE(rows.join(QLatin1Char('|')), columns);
}

void TestParserEnvironments::arrayLines_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("node");
    QTest::addColumn<QString>("columnLines");
    QTest::addColumn<QString>("dashedColumnLines");
    QTest::addColumn<QString>("dashedRowLines");
    QTest::addColumn<QString>("cells");
    QTest::addColumn<QString>("rowLines");
    for (const LinesCase &c : kLines)
        QTest::newRow(c.name) << QString::fromUtf8(c.source) << QString::fromUtf8(c.node)
                              << QString::fromUtf8(c.columnLines) << QString::fromUtf8(c.dashedColumnLines)
                              << QString::fromUtf8(c.dashedRowLines) << QString::fromUtf8(c.cells)
                              << QString::fromUtf8(c.rowLines);
}

// Arrays share MatrixNode with the matrix environments, so the text of the root only says that
// some line exists. The four lists are compared one by one to show which kind it is and where it
// stands.
void TestParserEnvironments::arrayLines()
{
    QFETCH(QString, source);
    QFETCH(QString, node);
    QFETCH(QString, columnLines);
    QFETCH(QString, dashedColumnLines);
    QFETCH(QString, dashedRowLines);
    QFETCH(QString, cells);
    QFETCH(QString, rowLines);
    const MathNodePtr root = Parser().parse(source);
    QCOMPARE(root->toString(), node);
    const auto *matrix = root->as<MatrixNode>();
    QVERIFY(matrix);
    // An array takes the plain matrix name, so code that reads the node cannot tell from
    // environment alone that the source said array.
    QCOMPARE(matrix->environment, QStringLiteral("matrix"));
    QCOMPARE(linesText(matrix->rowLines), rowLines);
    QCOMPARE(linesText(matrix->columnLines), columnLines);
    QCOMPARE(linesText(matrix->dashedColumnLines), dashedColumnLines);
    QCOMPARE(linesText(matrix->dashedRowLines), dashedRowLines);
    QCOMPARE(cellsText(*matrix), cells);
}

// errors() fetches source and expected, so addCases has to add columns under those names.
void TestParserEnvironments::errors_data() { mathtest::addCases(kErrors); }

void TestParserEnvironments::errors()
{
    QFETCH(QString, source);
    QFETCH(QString, expected);
    // parseText hands back a ParseException as text with its message and position, so no try block
    // is needed. A source that parsed by mistake would give the text of its tree and fail the
    // comparison.
    QCOMPARE(parseText(source), expected);
}

// The class is declared in this source file, so its moc output has to be included here, after the
// class, for Q_OBJECT to link.
SOLVANE_TEST_MAIN(TestParserEnvironments)
#include "tst_parser_environments.moc"
