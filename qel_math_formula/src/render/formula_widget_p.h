#pragma once

#include <qel_math_formula/formula_widget.h>

// For tests: the layout a formula view shows.
class MathFormulaWidgetTestSeam {
public:
    static const MathFormulaLayout &formulaLayout(const MathFormulaWidget &widget);
};
