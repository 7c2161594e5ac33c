/*
 * Returns the library version as a string literal, valid for the program's lifetime.
 */
#include <qel_math_formula/qel_math_formula.h>

const char *qel_math_formula_version() { return "1.0.0"; }
