#pragma once

// What the typesetter's source files share: the class with its helpers (math_typesetter.cpp), leaves and
// sequences (math_leaves.cpp), fractions and scripts (math_fractions_scripts.cpp), matrices and
// delimiters (math_matrices_delimiters.cpp), decorations and arrows (math_decorations.cpp).

#include "render/math_font_numbers.h"
#include "render/math_typesetter.h"

#include <QHash>
#include <QPainterPath>

#include <initializer_list>

namespace typesetter_detail {

inline bool oneOf(const QString &s, const QString &chars) { return s.size() == 1 && chars.contains(s); }

// The symbol names and the characters they stand for.
const QHash<QString, QString> &symbolTable();

inline const QString kLargeOperators = QStringLiteral("∑∏∫∮∬∭⋃⋂⨁⨂∐⨆⨄⋁⋀⨀");
inline const QString kOiint = QStringLiteral("\u2A0C");

// A stroked path in the colour.
MathShape stroke(QPainterPath path, const QColor &color, double width, bool roundCaps, bool roundJoins);
QPainterPath line(QPointF a, QPointF b);
QPainterPath polyline(std::initializer_list<QPointF> points);

} // namespace typesetter_detail
