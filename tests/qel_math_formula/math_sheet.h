/*
 * Holds a fixed list of formula sources in LaTeX notation, from a plain fraction to matrices,
 * stretched delimiters, accents and labelled arrows, with kCount as its length. It stores text and
 * does no work: an entry is a C string with doubled backslashes, so the first one reaches a parser
 * as the eleven characters \frac{a}{b}. The array is inline, so the sources that include the
 * header share one copy of it.
 */
#pragma once

#include <cstddef>

namespace mathsheet {

// Sixty formulas covering every node kind, as looked at on the formula sheet (light and dark) and
// kept as a geometry table on the fake font.
inline const char *const kFormulas[] = {
    "\\frac{a}{b}",
    "\\frac{1}{1+\\frac{1}{x}}",
    "\\frac{\\frac{a}{b}}{\\frac{c}{d}}",
    "x=\\frac{-b\\pm\\sqrt{b^2-4ac}}{2a}",
    "\\sqrt{x}",
    "\\sqrt[3]{x+1}",
    "\\sqrt{\\frac{a}{b}}",
    "\\sqrt[n]{x^n+y^n}",
    "x^2+y^2=r^2",
    "x_i^2",
    "a_{n+1}=a_n+d",
    "e^{i\\pi}+1=0",
    "x^{y^{z}}",
    "f(x)^2+f'(x)",
    "\\sum_{i=1}^{n} i=\\frac{n(n+1)}{2}",
    "\\prod_{k=1}^{n} k",
    "\\int_0^1 x^2\\,dx",
    "\\int\\limits_0^1 f(x)\\,dx",
    "\\oint_C F\\cdot dr",
    "\\iint_D f\\,dA+\\oiint_S g",
    "\\lim_{x\\to 0}\\frac{\\sin x}{x}=1",
    "\\max_{x\\in S} f(x)",
    "\\sum\\nolimits_i a_i",
    "\\bigcup_{i=1}^{n} A_i",
    "\\sum_{\\substack{0<i<m\\\\0<j<n}} P(i,j)",
    "\\begin{pmatrix} a & b \\\\ c & d \\end{pmatrix}",
    "\\begin{bmatrix} 1 & 0 & 0 \\\\ 0 & 1 & 0 \\\\ 0 & 0 & 10 \\end{bmatrix}",
    "\\begin{vmatrix} a & b \\\\ c & d \\end{vmatrix}=ad-bc",
    "\\begin{Vmatrix} x \\\\ y \\end{Vmatrix}",
    "\\begin{Bmatrix} a & b \\end{Bmatrix}",
    "\\begin{matrix} 1 & 2 & \\\\ 3 & & 4 \\end{matrix}",
    "\\begin{array}{c|c} a & b \\\\ \\hdashline c & d \\end{array}",
    "\\begin{array}{cc:c} 1 & 2 & 3 \\\\ 4 & 5 & 6 \\end{array}",
    "f(x)=\\begin{cases} x & x\\ge 0 \\\\ -x & \\text{otherwise} \\end{cases}",
    "\\begin{aligned} a &= b+c \\\\ &= d \\end{aligned}",
    "\\begin{gathered} a=b \\\\ c+1=d \\end{gathered}",
    "\\left( \\frac{a}{b} \\right)",
    "\\left[ \\frac{1}{2}, 1 \\right)",
    "\\left\\{ x : x>0 \\right\\}",
    "\\left| \\frac{a}{b} \\right|",
    "\\left\\langle u, v \\right\\rangle",
    "\\left\\lfloor \\frac{n}{2} \\right\\rfloor",
    "\\left. \\frac{df}{dx} \\right|_{x=0}",
    "\\big( \\Big( \\bigg( \\Bigg( x \\Bigg) \\bigg) \\Big) \\big)",
    "\\binom{n}{k}=\\frac{n!}{k!(n-k)!}",
    "\\hat{x}\\,\\widehat{xyz}\\,\\bar{x}\\,\\overline{AB}",
    "\\tilde{x}\\,\\widetilde{abc}\\,\\vec{v}\\,\\underline{u}",
    "\\dot{x}\\,\\ddot{x}\\,\\dddot{x}",
    "\\acute{a}\\,\\grave{a}\\,\\breve{a}\\,\\check{a}",
    "\\overrightarrow{AB}\\,\\overleftarrow{CD}",
    "\\underrightarrow{AB}\\,\\underleftarrow{CD}",
    "\\overbrace{a+b+c}^{n}",
    "\\underbrace{x+y}_{m}",
    "a\\not=b, x\\notin A, a\\neq c",
    "A\\xrightarrow{f}B\\xleftarrow[g]{h}C\\xrightarrow{\\text{long label}}D",
    "\\mathbb{R}^n\\mathcal{L}\\mathfrak{g}\\mathscr{F}\\mathsf{A}\\mathtt{x}\\mathbf{v}",
    "\\text{if } x>0\\quad E=mc^2 \\tag{1}",
    "\\alpha\\beta\\gamma\\zeta\\Gamma\\Delta\\infty\\partial\\nabla\\hbar\\Re\\Im",
    "a\\le b\\neq c\\approx d\\to e\\in f\\Rightarrow g",
    "f:=\\sinh x+\\cosh^2 y, \\sup_n a_n, \\inf S",
};

// Works because kFormulas is a real array here; after it has decayed to a pointer, as in a
// function parameter, the same division would give 1.
constexpr size_t kCount = sizeof(kFormulas) / sizeof(kFormulas[0]);
// Adding or removing a formula stops the build until the number is changed too, a reminder for
// whatever is kept per formula. It also catches a forgotten comma: two neighbouring literals would
// join into one entry and the count would drop to 59.
static_assert(kCount == 60);

} // namespace mathsheet
