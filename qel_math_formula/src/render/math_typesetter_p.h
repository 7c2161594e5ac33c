#pragma once

#include "render/math_typesetter.h"

// For tests: one part of a formula set in a style of its own (a script's or a limit's size) inside
// a formula at the typesetter's base size, which is what spaces it as such.
class MathTypesetterTestSeam {
public:
    static MathBoxPtr buildPart(const MathTypesetter &typesetter, const MathNode *node, const MathTextStyle &style);
};
