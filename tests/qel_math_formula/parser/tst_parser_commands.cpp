/*
 * Checks how Parser reads backslash commands: fractions, roots, text, fonts, functions, big
 * operators, delimiters, arrows, spaces and the shorthands of several packages. Most of the work
 * is done by tables of sources and expected text forms, which go through parseText and one
 * comparison per row. Separate tables cover commands that stay as typed and formulas that fail as
 * a whole, and the symbol rows are generated from pairs of name and character. What the text forms
 * do not show, such as limits, fraction rules and the lines of a substack, is read from the nodes
 * of a tree parsed directly.
 */
#include "test_main.h"

#include "../math_test_util.h"

using mathtest::Case;
using mathtest::parseText;

// The slots that check fields instead of text, realCommandFields, bigOperatorLimits and
// substackLines, call Parser themselves, so an exception there is not turned into text as it is in
// the row tests.
class TestParserCommands : public QObject {
    Q_OBJECT
private slots:
    // The _data slots below, apart from symbols_data and bigOperatorLimits_data, hand a Case table
    // to addCases.
    void commands_data();
    void commands();
    void realCommands_data();
    void realCommands();
    // Has no _data partner and so runs once, over several formulas in a row; the first check that
    // fails ends it.
    void realCommandFields();
    void localFallbacks_data();
    void localFallbacks();
    void errors_data();
    void errors();
    void symbols_data();
    void symbols();
    void bigOperatorLimits_data();
    void bigOperatorLimits();
    void substackLines();
    void answerForms_data();
    void answerForms();
    void shorthands_data();
    void shorthands();
};

namespace {

// Names such as \max leave what follows outside: \max_x f is a FunctionNode with an empty group
// and subscript x, then f. \sin, \log and \ker take the next item as their argument. Where a power
// lands depends on the form: \sin^2 x puts it around the function, \sin x^2 and \sin{x}^2 put it
// on x, and \sin(x)^2 puts it around the call. On a big operator the first script of a kind wins,
// so \sum_a_b keeps a and leaves b as a separate item, the reverse of x_a_b.
const Case kCommands[] = {
    {"unknown command", "\\foo", "VariableNode(\\foo)"},
    {"greek", "\\alpha", "VariableNode(\\alpha)"},
    {"capital greek", "\\Omega", "VariableNode(\\Omega)"},
    {"lone backslash", "\\", "VariableNode(\\)"},
    {"colon command", "\\:", "SpaceNode(medium)"},
    {"hline is unknown", "\\hline", "VariableNode(\\hline)"},
    {"thin space", "\\,", "SpaceNode(thin)"},
    {"medium space", "\\;", "SpaceNode(medium)"},
    {"negative space", "\\!", "SpaceNode(negative)"},
    // Before \left it takes back a thin space this renderer never sets: it leaves nothing.
    {"negative space before left", "N\\!\\left(x\\right)",
     "BinaryOpNode(, BinaryOpNode(, VariableNode(N), GroupNode([])), DelimiterNode((, ), VariableNode(x), sizeLevel: "
     "null))"},
    {"negative space before a plain bracket", "N\\!(x)",
     "BinaryOpNode(, BinaryOpNode(, VariableNode(N), SpaceNode(negative)), DelimiterNode((, ), VariableNode(x), "
     "sizeLevel: null))"},
    {"quad", "\\quad", "SpaceNode(quad)"},
    // Forms answers write that only change room or size: their content as it is.
    {"smash", "\\smash[b]{y}", "VariableNode(y)"},
    {"mathclap", "\\mathclap{i=1}", "BinaryOpNode(=, VariableNode(i), NumberNode(1.0))"},
    {"text size", "{\\large x}", "BinaryOpNode(, GroupNode([]), VariableNode(x))"},
    {"mathbbm", "\\mathbbm{1}", "MathbbNode(NumberNode(1.0))"},
    // Operator names answers write as if declared: argmax with its limit below, as \max, sgn as \sin.
    {"argmax", "\\argmax_x f",
     "BinaryOpNode(, SubscriptNode(FunctionNode(argmax, GroupNode([]), hasParentheses: false, display: "
     "GroupNode([TextNode(arg), SpaceNode(thin), TextNode(max)])), VariableNode(x)), VariableNode(f))"},
    {"sgn", "\\sgn(x)", "FunctionNode(sgn, VariableNode(x), hasParentheses: true)"},
    {"trace", "\\tr A", "FunctionNode(tr, VariableNode(A), hasParentheses: false)"},
    {"textsc", "\\textsc{Ab c}", "TextNode(Ab c)"},
    {"lt and gt", "a\\lt b\\gt c",
     "BinaryOpNode(, BinaryOpNode(, BinaryOpNode(, BinaryOpNode(, VariableNode(a), "
     "VariableNode(<)), VariableNode(b)), VariableNode(>)), VariableNode(c))"},
    {"qquad", "\\qquad", "SpaceNode(qquad)"},
    {"frac", "\\frac{a}{b}", "FractionNode(VariableNode(a), VariableNode(b))"},
    {"dfrac", "\\dfrac{1}{x+1}", "FractionNode(NumberNode(1.0), BinaryOpNode(+, VariableNode(x), NumberNode(1.0)))"},
    {"cfrac", "\\cfrac{a}{b}", "FractionNode(VariableNode(a), VariableNode(b))"},
    {"binom", "\\binom{n}{k}", "BinomNode(VariableNode(n), VariableNode(k))"},
    {"tbinom", "\\tbinom{n}{2}", "BinomNode(VariableNode(n), NumberNode(2.0))"},
    {"dbinom", "\\dbinom{n}{2}", "BinomNode(VariableNode(n), NumberNode(2.0))"},
    {"underset", "\\underset{x}{y}", "SubscriptNode(VariableNode(y), VariableNode(x))"},
    {"sqrt", "\\sqrt{2}", "SqrtNode(NumberNode(2.0), index: null)"},
    {"cube root", "\\sqrt[3]{x}", "SqrtNode(VariableNode(x), index: NumberNode(3.0))"},
    {"root index sum", "\\sqrt[n+1]{x}",
     "SqrtNode(VariableNode(x), index: BinaryOpNode(+, VariableNode(n), NumberNode(1.0)))"},
    {"root index leading sign", "\\sqrt[-1]{x}", "SqrtNode(VariableNode(x), index: UnaryOpNode(-, NumberNode(1.0)))"},
    {"root index command", "\\sqrt[\\alpha]{x}", "SqrtNode(VariableNode(x), index: VariableNode(\\alpha))"},
    {"root index right is typed", "\\sqrt[\\right]{x}", "SqrtNode(VariableNode(x), index: TextNode(\\right))"},
    {"empty root index", "\\sqrt[]{x}", "SqrtNode(VariableNode(x), index: GroupNode([]))"},
    {"nested roots", "\\sqrt[\\sqrt{2}]{x}", "SqrtNode(VariableNode(x), index: SqrtNode(NumberNode(2.0), index: null))"},
    {"tag", "\\tag{a b}", "TagNode(ab)"},
    {"tag with number", "x \\tag{1.2}", "BinaryOpNode(, VariableNode(x), TagNode(1.2))"},
    {"text keeps one space", "\\text{a  b}", "TextNode(a b)"},
    {"text then letter", "\\text{if}x", "BinaryOpNode(, TextNode(if), VariableNode(x))"},
    {"text keeps its edge spaces", "\\text{ if }x", "BinaryOpNode(, TextNode( if ), VariableNode(x))"},
    {"text inner braces", "\\text{a{b}c}", "TextNode(a{b}c)"},
    {"text command name", "\\text{\\alpha b}", "TextNode(alpha b)"},
    {"text after command", "\\text{\\alpha,}", "TextNode(alpha,)"},
    {"text with an escaped dollar", "\\text{cost \\$5}", "TextNode(cost $5)"},
    {"text with a formula", "\\text{where $x_i$ is}",
     "GroupNode([TextNode(where ), SubscriptNode(VariableNode(x), VariableNode(i)), TextNode( is)])"},
    {"text with a formula in braces", "\\text{if ${a}$}", "GroupNode([TextNode(if ), VariableNode(a)])"},
    {"text with a lone dollar", "\\text{a $ b}", "TextNode(a $ b)"},
    {"text with a dollar pair", "\\text{a $$ b}", "TextNode(a $$ b)"},
    {"text with a dollar in inner braces", "\\text{a {$} b $c}", "TextNode(a{$} b $c)"},
    {"text open at end", "\\text{abc", "ParseException: Unbalanced braces or environments at position 9"},
    {"empty text", "\\text{}", "TextNode()"},
    {"mathrm", "\\mathrm{d}x", "BinaryOpNode(, TextNode(d), VariableNode(x))"},
    {"textrm", "\\textrm{max}", "TextNode(max)"},
    {"text call", "\\text{f}(x)", "FunctionNode(f, VariableNode(x), hasParentheses: true)"},
    {"operatorname", "\\operatorname{arg\\,max}",
     "FunctionNode(arg,max, GroupNode([]), hasParentheses: false, display: MathrmNode(BinaryOpNode(, BinaryOpNode(, "
     "BinaryOpNode(, BinaryOpNode(, BinaryOpNode(, BinaryOpNode(, VariableNode(a), VariableNode(r)), VariableNode(g)), "
     "SpaceNode(thin)), VariableNode(m)), VariableNode(a)), VariableNode(x))))"},
    {"operatorname drops blanks", "\\operatorname{Var} X",
     "BinaryOpNode(, FunctionNode(Var, GroupNode([]), hasParentheses: false), VariableNode(X))"},
    {"sin power", "\\sin^2 x",
     "SuperscriptNode(FunctionNode(sin, VariableNode(x), hasParentheses: false), NumberNode(2.0))"},
    {"sin then power", "\\sin x^2",
     "FunctionNode(sin, SuperscriptNode(VariableNode(x), NumberNode(2.0)), hasParentheses: false)"},
    {"sin braces then power", "\\sin{x}^2",
     "FunctionNode(sin, SuperscriptNode(VariableNode(x), NumberNode(2.0)), hasParentheses: false)"},
    {"sin call then power", "\\sin(x)^2",
     "SuperscriptNode(FunctionNode(sin, VariableNode(x), hasParentheses: true), NumberNode(2.0))"},
    {"sin call", "\\sin(x)", "FunctionNode(sin, VariableNode(x), hasParentheses: true)"},
    {"sin braces", "\\sin{x}", "FunctionNode(sin, VariableNode(x), hasParentheses: false)"},
    {"log base", "\\log_2 n",
     "SubscriptNode(FunctionNode(log, VariableNode(n), hasParentheses: false), NumberNode(2.0))"},
    {"log base and power", "\\log_2^3 n",
     "SuperscriptNode(SubscriptNode(FunctionNode(log, VariableNode(n), hasParentheses: false), NumberNode(2.0)), NumberNode(3.0))"},
    {"function call list", "\\exp(a,b)",
     "FunctionNode(exp, GroupNode([VariableNode(a), VariableNode(,), VariableNode(b)]), hasParentheses: true)"},
    {"sum with limits", "\\sum_{i=1}^n",
     "SubSuperscriptNode(VariableNode(∑), sub: BinaryOpNode(=, VariableNode(i), NumberNode(1.0)), sup: VariableNode(n))"},
    {"sum scripts reversed", "\\sum^n_i",
     "SubSuperscriptNode(VariableNode(∑), sub: VariableNode(i), sup: VariableNode(n))"},
    {"first subscript wins", "\\sum_a_b",
     "BinaryOpNode(, SubscriptNode(VariableNode(∑), VariableNode(a)), VariableNode(b))"},
    {"first superscript wins", "\\sum_a^b^c",
     "BinaryOpNode(, SubSuperscriptNode(VariableNode(∑), sub: VariableNode(a), sup: VariableNode(b)), VariableNode(c))"},
    {"sum call", "\\sum(x)", "FunctionNode(∑, VariableNode(x), hasParentheses: true)"},
    {"lim", "\\lim_{x\\to 0}",
     "SubscriptNode(FunctionNode(lim, GroupNode([]), hasParentheses: false), BinaryOpNode(, BinaryOpNode(, VariableNode(x), VariableNode(→)), NumberNode(0.0)))"},
    {"max", "\\max_x f",
     "BinaryOpNode(, SubscriptNode(FunctionNode(max, GroupNode([]), hasParentheses: false), VariableNode(x)), VariableNode(f))"},
    {"integral", "\\int_0^1 x\\,dx",
     "BinaryOpNode(, BinaryOpNode(, BinaryOpNode(, BinaryOpNode(, SubSuperscriptNode(VariableNode(∫), sub: NumberNode(0.0), sup: NumberNode(1.0)), VariableNode(x)), SpaceNode(thin)), VariableNode(d)), VariableNode(x))"},
    {"limits keyword alone", "\\limits", "GroupNode([])"},
    {"limits not after operator", "x\\nolimits", "BinaryOpNode(, VariableNode(x), GroupNode([]))"},
    {"Re times", "\\Re z", "BinaryOpNode(, VariableNode(ℜ), VariableNode(z))"},
    {"Re call", "\\Re(z)", "FunctionNode(ℜ, VariableNode(z), hasParentheses: true)"},
    {"Im call", "\\Im(z+1)", "FunctionNode(ℑ, BinaryOpNode(+, VariableNode(z), NumberNode(1.0)), hasParentheses: true)"},
    {"hat atom", "\\hat x", "DecorationNode(hat, VariableNode(x))"},
    {"hat braces", "\\hat{x}", "DecorationNode(hat, VariableNode(x))"},
    {"overline sum", "\\overline{a+b}", "DecorationNode(overline, BinaryOpNode(+, VariableNode(a), VariableNode(b)))"},
    {"decoration call", "\\vec{v}(t)",
     "GroupNode([DecorationNode(vec, VariableNode(v)), VariableNode((), VariableNode(t), VariableNode())])"},
    {"not", "\\not=", "DecorationNode(not, VariableNode(=))"},
    {"bold", "\\mathbf{x}", "BoldNode(VariableNode(x))"},
    {"textbf", "\\textbf{v}", "BoldNode(VariableNode(v))"},
    {"textbf words", "\\textbf{Step 1:} x", "BinaryOpNode(, BoldNode(TextNode(Step 1:)), VariableNode(x))"},
    {"textbf markup", "\\textbf{x^2}", "BoldNode(SuperscriptNode(VariableNode(x), NumberNode(2.0)))"},
    {"boldsymbol", "\\boldsymbol\\mu", "BoldNode(VariableNode(\\mu))"},
    {"mathcal", "\\mathcal{L}", "MathcalNode(VariableNode(L))"},
    {"mathcal call", "\\mathcal{F}(x)",
     "GroupNode([MathcalNode(VariableNode(F)), VariableNode((), VariableNode(x), VariableNode())])"},
    {"mathbb", "\\mathbb R", "MathbbNode(VariableNode(R))"},
    {"mathfrak", "\\mathfrak{g}", "MathfrakNode(VariableNode(g))"},
    {"mathscr", "\\mathscr{F}", "MathscrNode(VariableNode(F))"},
    {"mathtt", "\\mathtt{x}", "MathttNode(VariableNode(x))"},
    {"mathsf", "\\mathsf{T}", "MathsfNode(VariableNode(T))"},
    {"bold is not a call target for scripts", "\\mathbf{x}^2",
     "SuperscriptNode(BoldNode(VariableNode(x)), NumberNode(2.0))"},
    {"xrightarrow", "\\xrightarrow[f]{g}", "XArrowNode(right, above: VariableNode(g), below: VariableNode(f))"},
    {"xleftarrow", "\\xleftarrow{g}", "XArrowNode(left, above: VariableNode(g), below: null)"},
    {"xarrow label ends at bracket", "\\xrightarrow[a+b]{c}",
     "XArrowNode(right, above: VariableNode(c), below: BinaryOpNode(+, VariableNode(a), VariableNode(b)))"},
    {"left right", "\\left( \\frac{a}{b} \\right)",
     "DelimiterNode((, ), FractionNode(VariableNode(a), VariableNode(b)), sizeLevel: null)"},
    {"left dot", "\\left. x \\right|", "DelimiterNode(, |, VariableNode(x), sizeLevel: null)"},
    {"right dot", "\\left( x \\right.", "DelimiterNode((, , VariableNode(x), sizeLevel: null)"},
    {"left escaped dot", "\\left\\. x \\right]", "DelimiterNode(, ], VariableNode(x), sizeLevel: null)"},
    {"angle brackets", "\\left\\langle x \\right\\rangle", "DelimiterNode(⟨, ⟩, VariableNode(x), sizeLevel: null)"},
    {"norm", "\\left\\| x \\right\\|", "DelimiterNode(‖, ‖, VariableNode(x), sizeLevel: null)"},
    {"braces", "\\left\\{ x \\right\\}", "DelimiterNode({, }, VariableNode(x), sizeLevel: null)"},
    {"lbrace rbrace", "\\left\\lbrace x \\right\\rbrace", "DelimiterNode({, }, VariableNode(x), sizeLevel: null)"},
    {"floor", "\\left\\lfloor x \\right\\rfloor", "DelimiterNode(⌊, ⌋, VariableNode(x), sizeLevel: null)"},
    {"ceil", "\\left\\lceil x \\right\\rceil", "DelimiterNode(⌈, ⌉, VariableNode(x), sizeLevel: null)"},
    {"bare braces", "\\left{ x \\right}", "DelimiterNode({, }, VariableNode(x), sizeLevel: null)"},
    {"left right sum", "\\left( a+b \\right)^2",
     "SuperscriptNode(DelimiterNode((, ), BinaryOpNode(+, VariableNode(a), VariableNode(b)), sizeLevel: null), NumberNode(2.0))"},
    {"left right relation", "\\left[ a=b \\right]",
     "DelimiterNode([, ], BinaryOpNode(=, VariableNode(a), VariableNode(b)), sizeLevel: null)"},
    {"left right nested", "\\left( \\left| x \\right| \\right)",
     "DelimiterNode((, ), DelimiterNode(|, |, VariableNode(x), sizeLevel: null), sizeLevel: null)"},
    {"big pair", "\\bigl( x \\bigr)",
     "BinaryOpNode(, BinaryOpNode(, DelimiterNode((, , GroupNode([]), sizeLevel: 1), VariableNode(x)), DelimiterNode(, ), GroupNode([]), sizeLevel: 1))"},
    {"Biggm", "\\Biggm|", "DelimiterNode(|, , GroupNode([]), sizeLevel: 4)"},
    {"bigg", "\\bigg[", "DelimiterNode([, , GroupNode([]), sizeLevel: 3)"},
    {"Big angle", "\\Big\\langle", "DelimiterNode(⟨, , GroupNode([]), sizeLevel: 2)"},
    {"Biggr norm", "\\Biggr\\|", "DelimiterNode(, ‖, GroupNode([]), sizeLevel: 4)"},
    {"big brace command", "\\big\\{", "DelimiterNode({, , GroupNode([]), sizeLevel: 1)"},
    // Bars and brackets named as commands.
    {"Bigl lvert", "\\Bigl\\lvert", "DelimiterNode(|, , GroupNode([]), sizeLevel: 2)"},
    {"bigr rVert", "\\bigr\\rVert", "DelimiterNode(, ‖, GroupNode([]), sizeLevel: 1)"},
    {"left lvert right rvert", "\\left\\lvert x \\right\\rvert", "DelimiterNode(|, |, VariableNode(x), sizeLevel: null)"},
    {"left Vert right Vert", "\\left\\Vert v \\right\\Vert", "DelimiterNode(‖, ‖, VariableNode(v), sizeLevel: null)"},
    {"left lbrack right vert", "\\left\\lbrack a \\right\\vert", "DelimiterNode([, |, VariableNode(a), sizeLevel: null)"},
    {"escaped braces", "\\{ a, b \\}",
     "DelimiterNode({, }, GroupNode([VariableNode(a), VariableNode(,), VariableNode(b)]), sizeLevel: null)"},
    {"escaped braces single", "\\{x\\}", "DelimiterNode({, }, VariableNode(x), sizeLevel: null)"},
    {"set builder", "\\{ x : x>0 \\}",
     "DelimiterNode({, }, BinaryOpNode(>, BinaryOpNode(, BinaryOpNode(, VariableNode(x), VariableNode(:)), VariableNode(x)), NumberNode(0.0)), sizeLevel: null)"},
    {"left right list", "\\left( a, b \\right)",
     "DelimiterNode((, ), GroupNode([VariableNode(a), VariableNode(,), VariableNode(b)]), sizeLevel: null)"},
    {"left right interval", "\\left[ 0, \\frac{1}{2} \\right)",
     "DelimiterNode([, ), GroupNode([NumberNode(0.0), VariableNode(,), FractionNode(NumberNode(1.0), NumberNode(2.0))]), sizeLevel: null)"},
    {"left right trailing comma", "\\left( a, \\right)",
     "DelimiterNode((, ), GroupNode([VariableNode(a), VariableNode(,)]), sizeLevel: null)"},
    {"sinh", "\\sinh x", "FunctionNode(sinh, VariableNode(x), hasParentheses: false)"},
    {"cosh call", "\\cosh(x)", "FunctionNode(cosh, VariableNode(x), hasParentheses: true)"},
    {"tanh power", "\\tanh^2 x",
     "SuperscriptNode(FunctionNode(tanh, VariableNode(x), hasParentheses: false), NumberNode(2.0))"},
    {"gcd", "\\gcd(a,b)",
     "FunctionNode(gcd, GroupNode([VariableNode(a), VariableNode(,), VariableNode(b)]), hasParentheses: true)"},
    {"ker", "\\ker f", "FunctionNode(ker, VariableNode(f), hasParentheses: false)"},
    {"Pr", "\\Pr(A)", "FunctionNode(Pr, VariableNode(A), hasParentheses: true)"},
    {"sup with limit", "\\sup_{x} f",
     "BinaryOpNode(, SubscriptNode(FunctionNode(sup, GroupNode([]), hasParentheses: false), VariableNode(x)), VariableNode(f))"},
    {"inf", "\\inf S", "BinaryOpNode(, FunctionNode(inf, GroupNode([]), hasParentheses: false), VariableNode(S))"},
    {"substack", "\\substack{a\\\\b}", "SubstackNode(2 lines)"},
    {"substack trailing line break", "\\substack{a\\\\}", "SubstackNode(1 lines)"},
    {"substack empty line", "\\substack{\\\\}", "SubstackNode(1 lines)"},
    {"substack empty", "\\substack{}", "SubstackNode(0 lines)"},
};

// Commands and forms as real formulas write them.
const Case kRealCommands[] = {
    {"bmod", "a \\bmod n",
     "BinaryOpNode(, BinaryOpNode(, VariableNode(a), GroupNode([SpaceNode(thick), TextNode(mod), SpaceNode(thick)])), "
     "VariableNode(n))"},
    {"pmod", "a\\equiv b \\pmod{n}",
     "BinaryOpNode(, BinaryOpNode(, BinaryOpNode(, VariableNode(a), VariableNode(≡)), VariableNode(b)), "
     "GroupNode([SpaceNode(quad), DelimiterNode((, ), GroupNode([TextNode(mod), SpaceNode(thin), SpaceNode(thin), "
     "VariableNode(n)]), sizeLevel: null)]))"},
    {"pmod of one digit", "\\pmod 73",
     "BinaryOpNode(, GroupNode([SpaceNode(quad), DelimiterNode((, ), GroupNode([TextNode(mod), SpaceNode(thin), "
     "SpaceNode(thin), NumberNode(7.0)]), sizeLevel: null)]), NumberNode(3.0))"},
    {"mid in a set", "\\{ x \\mid x>0 \\}",
     "DelimiterNode({, }, BinaryOpNode(>, BinaryOpNode(, BinaryOpNode(, VariableNode(x), VariableNode(∣)), "
     "VariableNode(x)), NumberNode(0.0)), sizeLevel: null)"},
    {"middle", "\\left\\{ x \\middle| x>0 \\right\\}",
     "DelimiterNode({, }, BinaryOpNode(>, BinaryOpNode(, BinaryOpNode(, VariableNode(x), DelimiterNode(|, , "
     "GroupNode([]), sizeLevel: 0)), VariableNode(x)), NumberNode(0.0)), sizeLevel: null)"},
    {"enspace", "a\\enspace b", "BinaryOpNode(, BinaryOpNode(, VariableNode(a), SpaceNode(en)), VariableNode(b))"},
    {"control space", "a\\ b", "BinaryOpNode(, BinaryOpNode(, VariableNode(a), SpaceNode(space)), VariableNode(b))"},
    {"medium space with >", "\\>", "SpaceNode(medium)"},
    {"thinspace", "\\thinspace", "SpaceNode(thin)"},
    {"medspace", "\\medspace", "SpaceNode(medium)"},
    {"thickspace", "\\thickspace", "SpaceNode(thick)"},
    {"negthinspace", "\\negthinspace", "SpaceNode(negative)"},
    {"negmedspace", "\\negmedspace", "SpaceNode(negativeMedium)"},
    {"negthickspace", "\\negthickspace", "SpaceNode(negativeThick)"},
    {"texttt", "\\texttt{int x}", "TextNode(int x)"},
    {"text with a thin space", "\\text{5\\,kg}", "GroupNode([TextNode(5), SpaceNode(thin), TextNode(kg)])"},
    {"text with a quad", "\\text{if}\\quad x",
     "BinaryOpNode(, BinaryOpNode(, TextNode(if), SpaceNode(quad)), VariableNode(x))"},
    {"atop", "{n \\atop k}", "FractionNode(VariableNode(n), VariableNode(k))"},
    {"over", "{a+b \\over 2}", "FractionNode(BinaryOpNode(+, VariableNode(a), VariableNode(b)), NumberNode(2.0))"},
    {"over at the top level", "1 \\over x", "FractionNode(NumberNode(1.0), VariableNode(x))"},
    {"over after a relation", "{y = a \\over b}",
     "FractionNode(BinaryOpNode(=, VariableNode(y), VariableNode(a)), VariableNode(b))"},
    {"percent", "50\\%", "BinaryOpNode(, NumberNode(50.0), VariableNode(%))"},
    {"dollar", "\\$5", "BinaryOpNode(, VariableNode($), NumberNode(5.0))"},
    {"hash", "\\#S", "BinaryOpNode(, VariableNode(#), VariableNode(S))"},
    {"colon", "f\\colon A\\to B",
     "BinaryOpNode(, BinaryOpNode(, BinaryOpNode(, BinaryOpNode(, VariableNode(f), VariableNode(\\colon)), "
     "VariableNode(A)), VariableNode(→)), VariableNode(B))"},
    {"boxed", "\\boxed{x=1}", "DecorationNode(boxed, BinaryOpNode(=, VariableNode(x), NumberNode(1.0)))"},
    {"displaystyle", "\\displaystyle\\sum x", "StyleNode(display, BinaryOpNode(, VariableNode(∑), VariableNode(x)))"},
    {"textstyle ends with its group", "{\\textstyle a} b",
     "BinaryOpNode(, StyleNode(text, VariableNode(a)), VariableNode(b))"},
    {"displaystyle inside left right", "\\left(\\displaystyle\\frac12\\right)x",
     "BinaryOpNode(, DelimiterNode((, ), StyleNode(display, FractionNode(NumberNode(1.0), NumberNode(2.0))), "
     "sizeLevel: null), VariableNode(x))"},
    {"tag starred", "x \\tag*{A}", "BinaryOpNode(, VariableNode(x), TagNode*(A))"},
    {"label and notag show nothing", "x \\label{eq:1} \\notag \\nonumber",
     "BinaryOpNode(, BinaryOpNode(, BinaryOpNode(, VariableNode(x), GroupNode([])), GroupNode([])), GroupNode([]))"},
    {"arg", "\\arg z", "FunctionNode(arg, VariableNode(z), hasParentheses: false)"},
    {"operatorname star", "\\operatorname*{argmax}_x f",
     "BinaryOpNode(, SubscriptNode(FunctionNode(argmax, GroupNode([]), hasParentheses: false), VariableNode(x)), "
     "VariableNode(f))"},
    {"operatorname with a script inside", "\\operatorname{sec^{-1}} x",
     "BinaryOpNode(, FunctionNode(sec^{-1}, GroupNode([]), hasParentheses: false, display: MathrmNode(BinaryOpNode(, "
     "BinaryOpNode(, VariableNode(s), VariableNode(e)), SuperscriptNode(VariableNode(c), UnaryOpNode(-, "
     "NumberNode(1.0)))))), VariableNode(x))"},
    {"mathrm with a subscript", "\\mathrm{H_2O}",
     "MathrmNode(BinaryOpNode(, SubscriptNode(VariableNode(H), NumberNode(2.0)), VariableNode(O)))"},
    {"mathrm with a command", "\\mathrm{kg\\cdot m}",
     "MathrmNode(BinaryOpNode(, BinaryOpNode(, BinaryOpNode(, VariableNode(k), VariableNode(g)), VariableNode(·)), "
     "VariableNode(m)))"},
    {"mathrm with a stray ampersand", "\\mathrm{a&b\\,c}",
     "MathrmNode(GroupNode([VariableNode(a), TextNode(&), BinaryOpNode(, BinaryOpNode(, VariableNode(b), SpaceNode(thin)), VariableNode(c))]))"},
    {"frac of two digits", "\\frac12", "FractionNode(NumberNode(1.0), NumberNode(2.0))"},
    {"frac of letters", "\\frac a b", "FractionNode(VariableNode(a), VariableNode(b))"},
    {"frac leaves the rest of the digits", "\\frac123",
     "BinaryOpNode(, FractionNode(NumberNode(1.0), NumberNode(2.0)), NumberNode(3.0))"},
    {"frac digit over group", "\\frac1{x+1}",
     "FractionNode(NumberNode(1.0), BinaryOpNode(+, VariableNode(x), NumberNode(1.0)))"},
    {"frac group over digit", "\\frac{\\pi}2", "FractionNode(VariableNode(\\pi), NumberNode(2.0))"},
    {"frac of commands", "\\frac\\pi 4", "FractionNode(VariableNode(\\pi), NumberNode(4.0))"},
    {"tfrac", "\\tfrac12x", "BinaryOpNode(, FractionNode(NumberNode(1.0), NumberNode(2.0)), VariableNode(x))"},
    {"binom of digits", "\\binom n2", "BinomNode(VariableNode(n), NumberNode(2.0))"},
    {"sqrt of a digit", "\\sqrt2", "SqrtNode(NumberNode(2.0), index: null)"},
    {"sqrt of a digit then more", "\\sqrt23x",
     "BinaryOpNode(, BinaryOpNode(, SqrtNode(NumberNode(2.0), index: null), NumberNode(3.0)), VariableNode(x))"},
    {"sqrt with index of a digit", "\\sqrt[3]8", "SqrtNode(NumberNode(8.0), index: NumberNode(3.0))"},
    {"sqrt of a parenthesis", "\\sqrt(x)",
     "BinaryOpNode(, BinaryOpNode(, SqrtNode(VariableNode((), index: null), VariableNode(x)), VariableNode()))"},
    {"number then period", "x=0.5.",
     "BinaryOpNode(=, VariableNode(x), BinaryOpNode(, NumberNode(0.5), VariableNode(.)))"},
};

// Where braces do not balance the formula fails as a whole, with the first fault.
const Case kErrors[] = {
    {"frac before a closing brace", "\\frac}",
     "ParseException: Expected \"{\" after \\frac, got TokenType.rightBrace at position 5"},
    {"frac open numerator", "\\frac{a",
     "ParseException: Expected \"}\" after numerator, got TokenType.eof at position 7"},
    {"frac open denominator", "\\frac{a}{b",
     "ParseException: Expected \"}\" after denominator, got TokenType.eof at position 10"},
    {"frac open at end", "\\frac{1}{",
     "ParseException: Expected \"}\" after denominator, got TokenType.eof at position 9"},
    {"binom open top", "\\binom{n", "ParseException: Expected \"}\" after top, got TokenType.eof at position 8"},
    {"binom open bottom", "\\binom{n}{k",
     "ParseException: Expected \"}\" after bottom, got TokenType.eof at position 11"},
    {"underset open", "\\underset{x",
     "ParseException: Expected \"}\" after the stacked text, got TokenType.eof at position 11"},
    {"underset open content", "\\underset{x}{y",
     "ParseException: Expected \"}\" after the stacked content, got TokenType.eof at position 14"},
    {"sqrt open", "\\sqrt{x", "ParseException: Expected \"}\" after radicand, got TokenType.eof at position 7"},
    {"sin open brace", "\\sin{x",
     "ParseException: Expected \"}\" after function argument, got TokenType.eof at position 6"},
    {"decoration open", "\\hat{x",
     "ParseException: Expected \"}\" after decoration content, got TokenType.eof at position 6"},
    {"bold open", "\\mathbf{x", "ParseException: Expected \"}\" after bold content, got TokenType.eof at position 9"},
    {"mathcal open", "\\mathcal{x",
     "ParseException: Expected \"}\" after mathcal content, got TokenType.eof at position 10"},
    {"mathbb open", "\\mathbb{R", "ParseException: Expected \"}\" after mathbb content, got TokenType.eof at position 9"},
    {"mathfrak open", "\\mathfrak{g",
     "ParseException: Expected \"}\" after mathfrak content, got TokenType.eof at position 11"},
    {"mathscr open", "\\mathscr{F",
     "ParseException: Expected \"}\" after mathscr content, got TokenType.eof at position 10"},
    {"mathtt open", "\\mathtt{x", "ParseException: Expected \"}\" after mathtt content, got TokenType.eof at position 9"},
    {"mathsf open", "\\mathsf{x", "ParseException: Expected \"}\" after mathsf content, got TokenType.eof at position 9"},
    {"xarrow open label", "\\xrightarrow{g",
     "ParseException: Expected \"}\" after xarrow label, got TokenType.eof at position 14"},
    {"substack open", "\\substack{a",
     "ParseException: Expected \"}\" after \\substack content, got TokenType.eof at position 11"},
};

// Where they balance, a command that cannot be read shows as typed and the rest is read as usual.
const Case kLocal[] = {
    {"dfrac says frac", "\\dfrac^", "SuperscriptNode(TextNode(\\dfrac), GroupNode([]))"},
    {"frac no denominator", "\\frac{a}^",
     "BinaryOpNode(, TextNode(\\frac), SuperscriptNode(VariableNode(a), GroupNode([])))"},
    {"frac at end", "\\frac a", "BinaryOpNode(, TextNode(\\frac), VariableNode(a))"},
    {"binom before a script", "\\binom_", "SubscriptNode(TextNode(\\binom), GroupNode([]))"},
    {"tbinom no bottom", "\\tbinom{n}&", "MatrixNode(aligned, 1x1, lines: false)"},
    {"underset unbraced", "\\underset x", "BinaryOpNode(, TextNode(\\underset), VariableNode(x))"},
    {"underset content as one token", "\\underset{x}y", "SubscriptNode(VariableNode(y), VariableNode(x))"},
    {"sqrt before a script", "\\sqrt^2", "SuperscriptNode(TextNode(\\sqrt), NumberNode(2.0))"},
    {"pmod at end", "\\pmod", "TextNode(\\pmod)"},
    {"middle without delimiter", "\\left( a \\middle x \\right)",
     "DelimiterNode((, ), BinaryOpNode(, BinaryOpNode(, VariableNode(a), TextNode(\\middle)), VariableNode(x)), sizeLevel: null)"},
    {"sqrt open index", "\\sqrt[n", "BinaryOpNode(, BinaryOpNode(, TextNode(\\sqrt), VariableNode([)), VariableNode(n))"},
    {"sqrt index parenthesis", "\\sqrt[(n)]{x}",
     "SqrtNode(VariableNode(x), index: DelimiterNode((, ), VariableNode(n), sizeLevel: null))"},
    {"sqrt index script", "\\sqrt[n^2]{x}",
     "SqrtNode(VariableNode(x), index: SuperscriptNode(VariableNode(n), NumberNode(2.0)))"},
    {"tag unbraced", "\\tag 1", "BinaryOpNode(, TextNode(\\tag), NumberNode(1.0))"},
    {"operatorname unbraced", "\\operatorname f", "BinaryOpNode(, TextNode(\\operatorname), VariableNode(f))"},
    {"text unbraced", "\\text(x)", "FunctionNode(\\text, VariableNode(x), hasParentheses: true)"},
    {"mathrm says text", "\\mathrm x", "BinaryOpNode(, TextNode(\\mathrm), VariableNode(x))"},
    {"scripts on a name in either order", "\\ln^2_x",
     "SuperscriptNode(SubscriptNode(FunctionNode(ln, GroupNode([]), hasParentheses: false), VariableNode(x)), NumberNode(2.0))"},
    {"sin at end", "\\sin", "FunctionNode(sin, GroupNode([]), hasParentheses: false)"},
    {"unclosed parenthesis after a function", "\\sin(x",
     "BinaryOpNode(, FunctionNode(sin, VariableNode((), hasParentheses: false), VariableNode(x))"},
    {"Re open call", "\\Re(z", "BinaryOpNode(, BinaryOpNode(, VariableNode(ℜ), VariableNode(()), VariableNode(z))"},
    {"decoration empty braces", "\\hat{}", "DecorationNode(hat, GroupNode([]))"},
    {"xrightarrow unbraced", "\\xrightarrow g", "BinaryOpNode(, TextNode(\\xrightarrow), VariableNode(g))"},
    {"xleftarrow unbraced", "\\xleftarrow[a] g",
     "BinaryOpNode(, BinaryOpNode(, TextNode(\\xleftarrow), DelimiterNode([, ], VariableNode(a), sizeLevel: null)), VariableNode(g))"},
    {"xarrow open subscript", "\\xrightarrow[a",
     "BinaryOpNode(, BinaryOpNode(, TextNode(\\xrightarrow), VariableNode([)), VariableNode(a))"},
    {"left without right", "\\left( x",
     "BinaryOpNode(, BinaryOpNode(, TextNode(\\left), VariableNode(()), VariableNode(x))"},
    {"left bad delimiter", "\\left x \\right)",
     "GroupNode([BinaryOpNode(, TextNode(\\left), VariableNode(x)), TextNode(\\right), VariableNode())])"},
    {"right bad delimiter", "\\left( x \\right a",
     "GroupNode([BinaryOpNode(, BinaryOpNode(, TextNode(\\left), VariableNode(()), VariableNode(x)), TextNode(\\right), VariableNode(a)])"},
    {"left at end", "\\left", "TextNode(\\left)"},
    {"left right empty", "\\left( \\right)", "DelimiterNode((, ), GroupNode([]), sizeLevel: null)"},
    {"star before right", "\\left( a* \\right)",
     "DelimiterNode((, ), BinaryOpNode(*, VariableNode(a), GroupNode([])), sizeLevel: null)"},
    {"big at end", "\\big", "TextNode(\\big)"},
    {"big dot", "\\bigg.", "BinaryOpNode(, TextNode(\\bigg), VariableNode(.))"},
    {"big letter", "\\Bigl x", "BinaryOpNode(, TextNode(\\Bigl), VariableNode(x))"},
    {"escaped braces open", "\\{ x", "BinaryOpNode(, TextNode(\\{), VariableNode(x))"},
    {"substack unbraced", "\\substack a", "BinaryOpNode(, TextNode(\\substack), VariableNode(a))"},
    {"substack script", "\\substack{a_1}", "SubstackNode(1 lines)"},
};

// Forms answers write that were once shown as typed: each reads as the formula it stands for.
// The physics package's shorthands and the commands of other packages answers write.
const Case kShorthands[] = {
    {"abs sized to its content", "\\abs{\\frac{a}{b}}",
     "DelimiterNode(|, |, FractionNode(VariableNode(a), VariableNode(b)), sizeLevel: null)"},
    {"abs of a letter", "\\abs{x}", "GroupNode([VariableNode(|), VariableNode(x), VariableNode(|)])"},
    {"abs starred", "\\abs*{x}", "GroupNode([VariableNode(|), VariableNode(x), VariableNode(|)])"},
    {"norm", "\\norm{v}", "GroupNode([VariableNode(‖), VariableNode(v), VariableNode(‖)])"},
    {"dv", "\\dv{f}{x}",
     "FractionNode(GroupNode([MathrmNode(VariableNode(d)), VariableNode(f)]), GroupNode([MathrmNode(VariableNode(d)), VariableNode(x)]))"},
    {"dv of order two", "\\dv[2]{y}{t}",
     "FractionNode(GroupNode([SuperscriptNode(MathrmNode(VariableNode(d)), NumberNode(2.0)), VariableNode(y)]), GroupNode([MathrmNode(VariableNode(d)), SuperscriptNode(VariableNode(t), NumberNode(2.0))]))"},
    {"dv operator alone", "\\dv{x}",
     "FractionNode(MathrmNode(VariableNode(d)), GroupNode([MathrmNode(VariableNode(d)), VariableNode(x)]))"},
    {"pdv mixed", "\\pdv{f}{x}{y}",
     "FractionNode(GroupNode([SuperscriptNode(VariableNode(∂), NumberNode(2.0)), VariableNode(f)]), GroupNode([VariableNode(∂), VariableNode(x), VariableNode(∂), VariableNode(y)]))"},
    {"pdv of order two", "\\pdv[2]{u}{x}",
     "FractionNode(GroupNode([SuperscriptNode(VariableNode(∂), NumberNode(2.0)), VariableNode(u)]), GroupNode([VariableNode(∂), SuperscriptNode(VariableNode(x), NumberNode(2.0))]))"},
    {"dd", "\\dd{x}", "GroupNode([SpaceNode(thin), MathrmNode(VariableNode(d)), VariableNode(x)])"},
    {"qty braces", "\\qty{x}", "DelimiterNode({, }, VariableNode(x), sizeLevel: null)"},
    {"qty quantity", "\\qty{3}{m}", "GroupNode([NumberNode(3.0), SpaceNode(thin), MathrmNode(VariableNode(m))])"},
    {"unit alone", "\\unit{kg}", "MathrmNode(BinaryOpNode(, VariableNode(k), VariableNode(g)))"},
    {"expval with a state", "\\expval{A}{\\psi}",
     "GroupNode([VariableNode(⟨), GroupNode([VariableNode(\\psi), VariableNode(|), VariableNode(A), VariableNode(|), VariableNode(\\psi)]), VariableNode(⟩)])"},
    {"mel", "\\mel{n}{V}{m}",
     "GroupNode([VariableNode(⟨), GroupNode([VariableNode(n), VariableNode(|), VariableNode(V), VariableNode(|), VariableNode(m)]), VariableNode(⟩)])"},
    {"braket of two", "\\braket{a}{b}",
     "GroupNode([VariableNode(⟨), GroupNode([VariableNode(a), VariableNode(|), VariableNode(b)]), VariableNode(⟩)])"},
    {"comm", "\\comm{A}{B}",
     "DelimiterNode([, ], GroupNode([VariableNode(A), VariableNode(,), VariableNode(B)]), sizeLevel: null)"},
    {"order", "\\order{n}",
     "GroupNode([MathcalNode(VariableNode(O)), DelimiterNode((, ), VariableNode(n), sizeLevel: null)])"},
    {"vb starred", "\\vb*{x}", "BoldNode(VariableNode(x))"},
    {"laplacian", "\\laplacian", "SuperscriptNode(VariableNode(∇), NumberNode(2.0))"},
    {"eval", "\\eval{x}_0^1",
     "SubSuperscriptNode(DelimiterNode(, |, VariableNode(x), sizeLevel: null), sub: NumberNode(0.0), sup: NumberNode(1.0))"},
    {"coloneqq", "a \\coloneqq b", "BinaryOpNode(, BinaryOpNode(, VariableNode(a), VariableNode(≔)), VariableNode(b))"},
    {"independence", "X \\perp\\!\\!\\!\\perp Y",
     "BinaryOpNode(, BinaryOpNode(, VariableNode(X), VariableNode(⫫)), VariableNode(Y))"},
    {"one perp stays", "X \\perp Y", "BinaryOpNode(, BinaryOpNode(, VariableNode(X), VariableNode(⊥)), VariableNode(Y))"},
    {"cancelto", "\\cancelto{0}{x}", "SuperscriptNode(DecorationNode(cancelto, VariableNode(x)), NumberNode(0.0))"},
    {"sideset prime", "\\sideset{}{'}\\sum_{n}",
     "SubscriptNode(SuperscriptNode(VariableNode(∑), VariableNode(′)), VariableNode(n))"},
    {"sideset corners", "\\sideset{_a^b}{_c^d}\\prod",
     "GroupNode([SubSuperscriptNode(GroupNode([]), sub: VariableNode(a), sup: VariableNode(b)), SubSuperscriptNode(VariableNode(∏), sub: VariableNode(c), sup: VariableNode(d))])"},
    {"deg", "\\deg p", "FunctionNode(deg, VariableNode(p), hasParentheses: false)"},
    {"number set", "\\R^n", "SuperscriptNode(MathbbNode(VariableNode(R)), VariableNode(n))"},
    {"mathrel", "\\mathrel{x}", "GroupNode([SpaceNode(thick), VariableNode(x), SpaceNode(thick)])"},
    {"eqref", "\\eqref{eq:1}", "TextNode((eq:1))"},
    {"operatornamewithlimits", "\\operatornamewithlimits{argmin}_x",
     "SubscriptNode(FunctionNode(argmin, GroupNode([]), hasParentheses: false), VariableNode(x))"},
    {"left and right arrows", "\\left\\uparrow x \\right/", "DelimiterNode(↑, /, VariableNode(x), sizeLevel: null)"},
    {"vv", "\\vv{AB}", "DecorationNode(overrightarrow, BinaryOpNode(, VariableNode(A), VariableNode(B)))"},
    {"superscript characters", "x² + 10⁻³",
     "BinaryOpNode(+, SuperscriptNode(VariableNode(x), NumberNode(2.0)), SuperscriptNode(NumberNode(10.0), "
     "UnaryOpNode(-, NumberNode(3.0))))"},
    {"subscript characters", "H₂O", "BinaryOpNode(, SubscriptNode(VariableNode(H), NumberNode(2.0)), VariableNode(O))"},
    {"vspace", "a\\vspace{2pt}b", "BinaryOpNode(, BinaryOpNode(, VariableNode(a), GroupNode([])), VariableNode(b))"},
};

// Explicit widths come out in em: 18mu make 1.0, 5pt make 0.5, so ten points count as one em, and
// 2cm, about 56.9pt, make 5.69. \color with a braced group colours that group, so +y stays outside
// in \color{red}{x}+y; without one it runs to the end of the enclosing group. \ket puts plain
// symbols around a letter and becomes a DelimiterNode around a fraction. In \ce the 2+ after Fe is
// a charge, while in NH4+ the 4 is an index and the + alone is the charge.
const Case kAnswerForms[] = {
    {"tie is a space", "10~m", "BinaryOpNode(, BinaryOpNode(, NumberNode(10.0), SpaceNode(space)), VariableNode(m))"},
    {"tie in text", "\\text{a~b}", "GroupNode([TextNode(a), SpaceNode(space), TextNode(b)])"},
    {"color with a group", "\\color{red}{x}+y", "BinaryOpNode(+, ColorNode(red, VariableNode(x)), VariableNode(y))"},
    {"color to the end of the group", "{\\color{red} x + y} = z",
     "BinaryOpNode(=, ColorNode(red, BinaryOpNode(+, VariableNode(x), VariableNode(y))), VariableNode(z))"},
    {"textcolor", "\\textcolor{#FF0000}{\\Delta}", "ColorNode(#FF0000, VariableNode(\\Delta))"},
    {"colorbox holds text", "\\colorbox{yellow}{$x = 5$}",
     "ColorboxNode(yellow, GroupNode([BinaryOpNode(=, VariableNode(x), NumberNode(5.0))]))"},
    {"color without a name", "\\color x", "BinaryOpNode(, VariableNode(\\color), VariableNode(x))"},
    {"cancel", "\\cancel{x}", "DecorationNode(cancel, VariableNode(x))"},
    {"xcancel", "\\xcancel{3}", "DecorationNode(xcancel, NumberNode(3.0))"},
    {"phantom", "\\phantom{-}1", "BinaryOpNode(, DecorationNode(phantom, VariableNode(-)), NumberNode(1.0))"},
    {"hspace", "a\\hspace{1em}b",
     "BinaryOpNode(, BinaryOpNode(, VariableNode(a), SpaceNode(explicit, 1.0)), VariableNode(b))"},
    {"hspace in centimetres", "\\hspace*{2cm}", "SpaceNode(explicit, 5.69)"},
    {"mkern", "a\\mkern-18mu b",
     "BinaryOpNode(, BinaryOpNode(, VariableNode(a), SpaceNode(explicit, -1.0)), VariableNode(b))"},
    {"kern", "\\kern 5pt", "SpaceNode(explicit, 0.5)"},
    {"kern without a width", "\\kern x", "BinaryOpNode(, VariableNode(\\kern), VariableNode(x))"},
    {"mathop", "\\mathop{\\mathrm{argmax}}_\\theta",
     "SubscriptNode(FunctionNode(mathop, GroupNode([]), hasParentheses: false, display: TextNode(argmax)), "
     "VariableNode(\\theta))"},
    {"ket", "\\ket{\\psi}", "GroupNode([VariableNode(|), VariableNode(\\psi), VariableNode(⟩)])"},
    {"bra", "\\bra{\\phi}", "GroupNode([VariableNode(⟨), VariableNode(\\phi), VariableNode(|)])"},
    {"braket", "\\braket{a|b}",
     "GroupNode([VariableNode(⟨), BinaryOpNode(, BinaryOpNode(, VariableNode(a), VariableNode(|)), VariableNode(b)), VariableNode(⟩)])"},
    {"ket around a fraction", "\\ket{\\frac{1}{2}}",
     "DelimiterNode(|, ⟩, FractionNode(NumberNode(1.0), NumberNode(2.0)), sizeLevel: null)"},
    {"coprod", "\\coprod_i X_i",
     "BinaryOpNode(, SubscriptNode(VariableNode(∐), VariableNode(i)), SubscriptNode(VariableNode(X), VariableNode(i)))"},
    {"xrightleftharpoons", "\\xrightleftharpoons[b]{a}",
     "XArrowNode(rightleftharpoons, above: VariableNode(a), below: VariableNode(b))"},
    {"genfrac without rule", "\\genfrac{(}{)}{0pt}{}{n}{k}",
     "DelimiterNode((, ), FractionNode(VariableNode(n), VariableNode(k)), sizeLevel: null)"},
    {"ce water", "\\ce{H2O}",
     "MathrmNode(BinaryOpNode(, SubscriptNode(VariableNode(H), NumberNode(2.0)), VariableNode(O)))"},
    {"ce charge", "\\ce{Fe^{3+}}",
     "MathrmNode(BinaryOpNode(, VariableNode(F), SuperscriptNode(VariableNode(e), BinaryOpNode(, NumberNode(3.0), VariableNode(+)))))"},
    {"ce charge after one element", "\\ce{Fe2+}",
     "MathrmNode(BinaryOpNode(, VariableNode(F), SuperscriptNode(VariableNode(e), BinaryOpNode(, NumberNode(2.0), VariableNode(+)))))"},
    {"ce index then charge", "\\ce{NH4+}",
     "MathrmNode(BinaryOpNode(, VariableNode(N), SubSuperscriptNode(VariableNode(H), sub: NumberNode(4.0), sup: VariableNode(+))))"},
    {"ce unread form", "\\ce{A & B}", "GroupNode([VariableNode(\\ce), TextNode({A & B})])"},
};

// A symbol command with the one character it stands for. It can be smaller than Case because the
// source and the expected text both follow from these two fields.
struct SymbolCase {
    // Written without the backslash, which symbols_data puts in front. It may be punctuation, as |
    // for the command \| is.
    const char *command;
    // A single UTF-16 unit, so it holds characters up to U+FFFF; one beyond that takes a pair of
    // units and does not fit this table.
    char16_t expected;
};

// Every symbol name with its character.
const SymbolCase kSymbols[] = {
    {"times", u'\u00D7'},
    {"div", u'\u00F7'},
    {"pm", u'\u00B1'},
    {"mp", u'\u2213'},
    {"cdot", u'\u00B7'},
    {"ast", u'\u2217'},
    {"star", u'\u22C6'},
    {"neq", u'\u2260'},
    {"leq", u'\u2264'},
    {"le", u'\u2264'},
    {"geq", u'\u2265'},
    {"ge", u'\u2265'},
    {"ll", u'\u226A'},
    {"gg", u'\u226B'},
    {"approx", u'\u2248'},
    {"equiv", u'\u2261'},
    {"propto", u'\u221D'},
    {"sim", u'\u223C'},
    {"simeq", u'\u2243'},
    {"cong", u'\u2245'},
    {"parallel", u'\u2225'},
    {"nparallel", u'\u2226'},
    {"perp", u'\u22A5'},
    {"subset", u'\u2282'},
    {"supset", u'\u2283'},
    {"subseteq", u'\u2286'},
    {"supseteq", u'\u2287'},
    {"subsetneq", u'\u228A'},
    {"supsetneq", u'\u228B'},
    {"in", u'\u2208'},
    {"notin", u'\u2209'},
    {"ni", u'\u220B'},
    {"cup", u'\u222A'},
    {"cap", u'\u2229'},
    {"setminus", u'\u2216'},
    {"complement", u'\u2201'},
    {"emptyset", u'\u2205'},
    {"varnothing", u'\u2205'},
    {"forall", u'\u2200'},
    {"exists", u'\u2203'},
    {"nexists", u'\u2204'},
    {"neg", u'\u00AC'},
    {"lnot", u'\u00AC'},
    {"land", u'\u2227'},
    {"wedge", u'\u2227'},
    {"lor", u'\u2228'},
    {"vee", u'\u2228'},
    {"implies", u'\u27F9'},
    {"iff", u'\u27FA'},
    {"to", u'\u2192'},
    {"rightarrow", u'\u2192'},
    {"leftarrow", u'\u2190'},
    {"leftrightarrow", u'\u2194'},
    {"Rightarrow", u'\u21D2'},
    {"Leftarrow", u'\u21D0'},
    {"Leftrightarrow", u'\u21D4'},
    {"infty", u'\u221E'},
    {"partial", u'\u2202'},
    {"nabla", u'\u2207'},
    {"hbar", u'\u210F'},
    {"triangle", u'\u25B3'},
    {"angle", u'\u2220'},
    {"measuredangle", u'\u2221'},
    {"sphericalangle", u'\u2222'},
    {"langle", u'\u27E8'},
    {"rangle", u'\u27E9'},
    {"lfloor", u'\u230A'},
    {"rfloor", u'\u230B'},
    {"lceil", u'\u2308'},
    {"rceil", u'\u2309'},
    {"odot", u'\u2299'},
    {"oplus", u'\u2295'},
    {"ominus", u'\u2296'},
    {"otimes", u'\u2297'},
    {"oslash", u'\u2298'},
    {"circ", u'\u2218'},
    {"degree", u'\u00B0'},
    {"prime", u'\u2032'},
    {"dagger", u'\u2020'},
    {"therefore", u'\u2234'},
    {"because", u'\u2235'},
    {"bullet", u'\u2022'},
    {"diamond", u'\u25C7'},
    {"square", u'\u25A1'},
    {"Box", u'\u25A1'},
    {"blacksquare", u'\u25A0'},
    {"checkmark", u'\u2713'},
    {"maltese", u'\u2720'},
    {"dots", u'\u2026'},
    {"ldots", u'\u2026'},
    {"cdots", u'\u22EF'},
    {"vdots", u'\u22EE'},
    {"ddots", u'\u22F1'},
    {"|", u'\u2016'},
    // the commands real formulas use beyond the first 94
    {"ne", u'\u2260'},
    {"mid", u'\u2223'},
    {"top", u'\u22A4'},
    {"ell", u'\u2113'},
    {"mapsto", u'\u21A6'},
    {"dotsc", u'\u2026'},
    {"dotsb", u'\u22EF'},
    {"%", u'%'},
    {"$", u'$'},
    {"#", u'#'},
    // negated relations
    {"nleq", u'\u2270'},
    {"ngeq", u'\u2271'},
    {"nless", u'\u226E'},
    {"ngtr", u'\u226F'},
    {"nsupseteq", u'\u2289'},
    {"nRightarrow", u'\u21CF'},
    // big operators alone
    {"sum", u'\u2211'},
    {"coprod", u'\u2210'},
    {"bigwedge", u'\u22C0'},
    {"prod", u'\u220F'},
    {"int", u'\u222B'},
    {"iint", u'\u222C'},
    {"iiint", u'\u222D'},
    {"oint", u'\u222E'},
    {"oiint", u'\u2A0C'},
    {"bigcup", u'\u22C3'},
    {"bigcap", u'\u22C2'},
    {"bigoplus", u'\u2A01'},
    {"bigotimes", u'\u2A02'},
};

} // namespace

// sizeLevel is null for \left with \right, and 1, 2, 3 and 4 for \big, \Big, \bigg and \Bigg. A
// sized delimiter stands alone, with the other side empty and an empty group as content, so \bigl(
// x \bigr) is three items in a row and not a pair. With \left. or \right. the name of that side is
// empty. A \! before \left leaves an empty group, while before a plain ( it stays a negative
// space.
void TestParserCommands::commands_data() { mathtest::addCases(kCommands); }

// Parentheses make a call after \text{f}, \sum or \Re, but not after a decorated or styled letter:
// \vec{v}(t) comes out as a flat group of the decoration, (, t and ). For \operatorname{arg\,max}
// the name is flattened to arg,max and the tree of the content, with its thin space, is kept as
// display; a plain name such as Var has no display.
void TestParserCommands::commands()
{
    // The names and types are those of addCases. The row tests below read the same two columns,
    // except for bigOperatorLimits, which has a column of its own.
    QFETCH(QString, source);
    QFETCH(QString, expected);
    // One row, the unclosed \text{abc, expects a failure; parseText returns that as a string too,
    // so it can sit among the trees.
    QCOMPARE(parseText(source), expected);
}

// Arguments without braces take one item, and a digit counts as one: \frac123 is 1/2 followed by
// 3, and \pmod 73 puts 7 in the parentheses and leaves 3 outside. \over and \atop split the group
// they stand in, so in {y = a \over b} the numerator is the complete y = a. \displaystyle and
// \textstyle reach to the end of their group or to \right, which is why b lies outside the
// StyleNode in {\textstyle a} b. \label, \notag and \nonumber leave empty groups.
void TestParserCommands::realCommands_data() { mathtest::addCases(kRealCommands); }

// \mathrm has two results: plain letters, as in \mathrm{d}, give a TextNode, while content with a
// script or a command, as in \mathrm{H_2O}, is parsed as a formula and wrapped in a MathrmNode.
void TestParserCommands::realCommands()
{
    QFETCH(QString, source);
    QFETCH(QString, expected);
    // \atop prints the same FractionNode as \over here, so its missing rule is left to
    // realCommandFields.
    QCOMPARE(parseText(source), expected);
}

// What the text forms leave out: the flags the typesetter reads.
void TestParserCommands::realCommandFields()
{
    // Returns the FunctionNode of a formula, looking through one subscript if there is one, and
    // null when the node is something else. The subscript matters because \operatorname*{argmax}_x
    // parses to a SubscriptNode with the function as its base. The result points into the tree and
    // is valid as long as that tree.
    const auto function = [](const MathNode *node) {
        // Changes the parameter, a copy of the pointer, so the caller's tree is untouched.
        // Superscripts are not looked through, and the formulas passed in below have none around
        // the function.
        if (const auto *s = node->as<SubscriptNode>())
            node = s->base.get();
        return node->as<FunctionNode>();
    };
    // node is assigned again for the formulas below, which releases the tree it held before.
    // Pointers taken from one tree must therefore be used before the next parse.
    MathNodePtr node = Parser().parse(QStringLiteral("\\operatorname*{argmax}_x"));
    // The star sets takesLimits. The null check comes first because the lambda gives null for a
    // tree of another shape, and && then skips the dereference.
    QVERIFY(function(node.get()) && function(node.get())->takesLimits);
    node = Parser().parse(QStringLiteral("\\operatorname{Var}_x"));
    // Without the star the flag must be off, although both operators print the same kind of
    // FunctionNode. The null check stays positive, so a missing node cannot pass for a cleared
    // flag.
    QVERIFY(function(node.get()) && !function(node.get())->takesLimits);
    node = Parser().parse(QStringLiteral("\\lim_{n}"));
    // \lim has the flag by its name, with no star and no \limits written.
    QVERIFY(function(node.get()) && function(node.get())->takesLimits);

    // One formula holds both kinds of fraction: the left side of the sum is the \atop group, the
    // right side the \frac.
    node = Parser().parse(QStringLiteral("{n \\atop k}+\\frac{a}{b}"));
    const auto *sum = node->as<BinaryOpNode>();
    // rule is false for \atop and true for \frac. The text form is FractionNode with two children
    // in both cases, so the tables cannot tell them apart.
    QVERIFY(sum && !sum->left->as<FractionNode>()->rule && sum->right->as<FractionNode>()->rule);

    // \middle| stands inside the pair of braces, which itself stands inside the parentheses, so
    // the formula shows which of the two pairs gets marked.
    node = Parser().parse(QStringLiteral("\\left( \\left\\{ x \\middle| y \\right\\} \\right)"));
    const auto *outer = node->as<DelimiterNode>();
    // The outer pair contains the \middle just indirectly and must stay unmarked.
    QVERIFY(outer && !outer->hasMiddle);
    // The mark belongs to the pair directly around \middle. The bar itself is an item of the
    // content, a DelimiterNode with sizeLevel 0, as the row named middle in kRealCommands shows.
    QVERIFY(outer->content->as<DelimiterNode>()->hasMiddle);

    // Two items side by side join in a BinaryOpNode with an empty operator, which puts the \texttt
    // on the left and the \text on the right.
    node = Parser().parse(QStringLiteral("\\texttt{x}\\text{y}"));
    const auto *pair = node->as<BinaryOpNode>();
    // Both sides are TextNodes with the same text form, so typewriter has to be read from the
    // nodes.
    QVERIFY(pair->left->as<TextNode>()->typewriter && !pair->right->as<TextNode>()->typewriter);

    // Numbers keep what was written.
    for (const char *written : {"0.060", "3.", "007", "12.50"}) {
        // These strings lose something when they are turned into a double: 0.060 and 12.50 their
        // last zero, 3. its dot and 007 its leading zeros.
        node = Parser().parse(QLatin1String(written));
        // text has to hold the source characters, while the text form of the same node is made
        // from the value, so 3. prints as NumberNode(3.0).
        QCOMPARE(node->as<NumberNode>()->text, QLatin1String(written));
    }
}

// When the argument cannot be read, \color x and \kern x keep the name as a VariableNode, where
// commands such as \frac leave a TextNode. \ce{A & B} keeps its braces and content as well, in one
// TextNode behind the name.
void TestParserCommands::answerForms_data() { mathtest::addCases(kAnswerForms); }

// \mathop turns its content into a FunctionNode named mathop, with the content as display. The
// subscript in \mathop{\mathrm{argmax}}_\theta therefore attaches to the complete operator and not
// to its last letter.
void TestParserCommands::answerForms()
{
    QFETCH(QString, source);
    QFETCH(QString, expected);
    // Widths are compared in printed form, so 2cm has to print as 5.69 with no further digits.
    QCOMPARE(parseText(source), expected);
}

// Derivatives become fractions with the order split between top and bottom: \dv[2]{y}{t} is d^2 y
// over d t^2, and \pdv{f}{x}{y} has two variables and so gets ∂^2 f above and ∂x ∂y below. With
// one argument, as in \dv{x}, nothing follows the d above. \qty with one argument wraps it in
// braces, and with two it gives a number, a thin space and an upright unit. \expval{A}{\psi}
// writes the state on both sides of A.
void TestParserCommands::shorthands_data() { mathtest::addCases(kShorthands); }

// \perp\!\!\!\perp is folded into one symbol, while a single \perp stays as it is. The superscript
// characters in 10⁻³ are read together as one signed number, -3, unlike x^-1, where the minus
// alone is raised.
void TestParserCommands::shorthands()
{
    QFETCH(QString, source);
    QFETCH(QString, expected);
    // The node type is part of the comparison: \abs{x} must give three symbols in a group, and
    // \abs around a fraction must give a DelimiterNode that can grow with its content.
    QCOMPARE(parseText(source), expected);
}

// An unreadable command leaves its name as a TextNode and what stood behind it is read as ordinary
// items: \frac{a}^ is \frac as typed, then a with an empty superscript, and \left( x without
// \right leaves its ( as a symbol. Function names differ: \sin at the end keeps an empty argument,
// and in \sin(x the open parenthesis itself becomes the argument, with x behind it. Before \right
// a dangling star gets an empty right side, where {a*} keeps the star as a symbol.
void TestParserCommands::localFallbacks_data() { mathtest::addCases(kLocal); }

// The row \tbinom{n}& shows an effect of the & and not of the command: at the top level it turns
// the formula into an aligned matrix of 1x1, whose text form gives its size and not its cell.
void TestParserCommands::localFallbacks()
{
    QFETCH(QString, source);
    QFETCH(QString, expected);
    // No row of kLocal expects a failure text, so an exception makes the row fail with its message
    // printed as the actual value.
    QCOMPARE(parseText(source), expected);
}

// The message names the part that was open: \frac{a says numerator, \frac{a}{b says denominator.
// When the input ends too early the position is its length, so \frac{1}{ with its nine characters
// gives 9. In \frac} the brace at 5 stands where an argument should begin, and the message asks
// for the opening brace instead.
void TestParserCommands::errors_data() { mathtest::addCases(kErrors); }

// Compares the text alone. That message, position and what() agree with the text is checked by the
// errors test for the plain grammar.
void TestParserCommands::errors()
{
    QFETCH(QString, source);
    QFETCH(QString, expected);
    QCOMPARE(parseText(source), expected);
}

// Turns kSymbols into source and expected rows: the entry times becomes the source \times and the
// expected text VariableNode(×).
void TestParserCommands::symbols_data()
{
    // The columns are declared by hand because addCases accepts arrays of Case, not of SymbolCase.
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("expected");
    // The terms follow the groups of the table: 94 names, ten more, six negated relations and
    // thirteen big operators, 123 together. Adding or removing a symbol means changing the
    // matching term; otherwise this check fails and returns before a row is added. The cast to int
    // is there because QCOMPARE wants one type on both sides and std::size gives size_t.
    QCOMPARE(int(std::size(kSymbols)), 94 + 10 + 6 + 13);
    // The command doubles as the row name, so a failure names the symbol. QChar makes arg insert
    // the character itself. For \% the result is VariableNode(%): arg is called once, so the
    // inserted % is not taken for a place marker.
    for (const SymbolCase &c : kSymbols)
        QTest::newRow(c.command) << QLatin1Char('\\') + QLatin1String(c.command)
                                 << QStringLiteral("VariableNode(%1)").arg(QChar(c.expected));
}

void TestParserCommands::symbols()
{
    QFETCH(QString, source);
    QFETCH(QString, expected);
    // A symbol must come out as its character. An unknown command keeps its name instead, as \foo
    // does in kCommands, so a symbol missing from the parser fails here.
    QCOMPARE(parseText(source), expected);
}

// The script nodes must tell apart no keyword, \limits and \nolimits. The sources give a
// subscript, a superscript and both together, so the three branches of bigOperatorLimits are all
// reached.
void TestParserCommands::bigOperatorLimits_data()
{
    QTest::addColumn<QString>("source");
    // An int stands for the optional flag, so the table needs no column of type
    // std::optional<bool>.
    QTest::addColumn<int>("limits"); // -1 null, 0 false, 1 true
    // With no keyword the field stays unset, so the node records that nothing was said and does
    // not pick a side.
    QTest::newRow("none said") << "\\sum_a^b" << -1;
    // The keyword is written between operator and script, and its value is stored on the script
    // node, not on the ∑.
    QTest::newRow("limits") << "\\sum\\limits_a" << 1;
    // false is a value of its own and must not fall together with unset.
    QTest::newRow("nolimits") << "\\int\\nolimits_0^1" << 0;
    // A superscript alone gives a SuperscriptNode; this is the row that reaches that branch.
    QTest::newRow("limits superscript only") << "\\prod\\limits^n" << 1;
    // \lim has takesLimits set on its FunctionNode, but no keyword was written, so the script
    // around it still says nothing.
    QTest::newRow("lim keeps null") << "\\lim_{n}" << -1;
    // The keyword works after a named function as well as after a symbol such as ∑.
    QTest::newRow("sup limits") << "\\sup\\limits_{n}" << 1;
}

// Reads limits from whichever script node the parse returned. The three node types each have the
// field, so they are tried in turn, and any other root node fails the row.
void TestParserCommands::bigOperatorLimits()
{
    QFETCH(QString, source);
    QFETCH(int, limits);
    // Parses directly because the field is needed and not the text; node keeps the tree alive
    // while the pointers below look into it.
    const MathNodePtr node = Parser().parse(source);
    // Stays empty when the node found has no value, which is the -1 case. A tree without scripts
    // cannot pass for that, because the last branch fails the row first.
    std::optional<bool> found;
    if (const auto *s = node->as<SubscriptNode>())
        found = s->limits;
    else if (const auto *s = node->as<SuperscriptNode>())
        found = s->limits;
    else if (const auto *s = node->as<SubSuperscriptNode>())
        found = s->limits;
    else
        QFAIL("not a script node");
    // Maps unset to -1, false to 0 and true to 1. A bool converts to 0 or 1, so -1 cannot be
    // mistaken for a stored value.
    QCOMPARE(found.has_value() ? int(*found) : -1, limits);
}

// Looks at the lines one by one, because the text form gives just their count, as in
// SubstackNode(2 lines).
void TestParserCommands::substackLines()
{
    // Three line breaks make four lines, of which the third is empty. The blanks around the breaks
    // must not end up in a line.
    const MathNodePtr node = Parser().parse(QStringLiteral("\\substack{i<n \\\\ j \\\\ \\\\ k}"));
    const auto *stack = node->as<SubstackNode>();
    // The checks below dereference stack, so a different root node has to end the test here.
    QVERIFY(stack);
    // An empty line in the middle counts, while a break at the very end opens no further line: in
    // kCommands an a followed by a break has one line. The count is checked before the lines are
    // indexed, and size_t(4) matches the type of size() for QCOMPARE.
    QCOMPARE(stack->lines.size(), size_t(4));
    // Inside a line < is a plain symbol in a flat group, so i<n gives three items, where the
    // ordinary grammar would build a BinaryOpNode with two sides.
    QCOMPARE(stack->lines[0]->toString(),
             QStringLiteral("GroupNode([VariableNode(i), VariableNode(<), VariableNode(n)])"));
    // A line of one item is that item itself, with no group around it.
    QCOMPARE(stack->lines[1]->toString(), QStringLiteral("VariableNode(j)"));
    // The empty line stays as an empty group, so it keeps its place and k remains the fourth line.
    QCOMPARE(stack->lines[2]->toString(), QStringLiteral("GroupNode([])"));
    QCOMPARE(stack->lines[3]->toString(), QStringLiteral("VariableNode(k)"));
}

// The include that follows must carry the name of this source file, since moc writes its output
// for the Q_OBJECT class under that name.
SOLVANE_TEST_MAIN(TestParserCommands)
#include "tst_parser_commands.moc"
