#pragma once

#include <QEasingCurve>

// The standard cubic Bézier timing curves by their control points.
namespace curves {

QEasingCurve cubic(qreal x1, qreal y1, qreal x2, qreal y2);
inline QEasingCurve ease() { return cubic(0.25, 0.1, 0.25, 1.0); }
inline QEasingCurve easeIn() { return cubic(0.42, 0.0, 1.0, 1.0); }
inline QEasingCurve easeOut() { return cubic(0.0, 0.0, 0.58, 1.0); }

} // namespace curves
