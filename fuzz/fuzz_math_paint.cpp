// A formula from a model goes through the whole path the chat takes: parse, typeset with the
// real fonts, paint into an image. Whatever the input, the layout is a box of finite size or an
// error, and painting never crashes.
#include <qel_math_formula/math_formula_layout.h>

#include "offscreen_app.h"

#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

bool finite(QSizeF size) { return std::isfinite(size.width()) && std::isfinite(size.height()); }

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static char name[] = "fuzz_math_paint";
    startOffscreenApp(name);
    (void)layoutMathFormulaUncached(QStringLiteral("\\sqrt{x^2} + \\text{预热}"), MathTextStyle());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString latex = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    MathTextStyle style;
    style.fontSize = (size % 2) ? 15.0 : 9.0;
    style.compact = size % 3 == 0; // as inline formulas are set
    const MathFormulaLayout layout = layoutMathFormulaUncached(latex, style);
    if (layout.ok() == !layout.error.isEmpty())
        std::abort(); // a box or an error, never both or neither
    if (!layout.ok())
        return 0;
    if (!finite(layout.size()) || !std::isfinite(layout.baseline()))
        std::abort();
    QImage image(48, 24, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    layout.paint(painter, QPointF(2, 2));
    if (layout.hasTags()) {
        if (!std::isfinite(layout.taggedLineWidth()))
            std::abort();
        // Lines narrower and wider than the labels need.
        layout.paintInLine(painter, QPointF(0, 0), double(size % 7) * 0.3 * layout.taggedLineWidth());
    }
    return 0;
}
