#pragma once

// Library version of qel_math_formula; the renderer depends on nothing of the app.
const char *qel_math_formula_version();
