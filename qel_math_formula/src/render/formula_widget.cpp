/*
 * Shows one LaTeX formula as a widget. The constructor lays the formula out once, and the size
 * hints and painting then work from that stored result. When the layout fails, a view supplied by
 * the error builder fills the widget and decides its size, and the formula itself is not painted.
 */
#include <qel_math_formula/formula_widget.h>

#include "render/formula_widget_p.h"

#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

MathFormulaWidget::MathFormulaWidget(QString latex, MathTextStyle textStyle, ErrorBuilder errorBuilder, QWidget *parent)
    : QWidget(parent), latex(std::move(latex)), textStyle(std::move(textStyle))
{
    // Reads the members, because the parameters of the same names were moved from in the
    // initialiser list.
    _layout = layoutMathFormula(this->latex, this->textStyle);
    if (!_layout.ok() && errorBuilder) {
        auto *box = new QVBoxLayout(this);
        box->setContentsMargins(0, 0, 0, 0);
        _errorView = errorBuilder(_layout.error);
        if (_errorView)
            box->addWidget(_errorView);
    }
    if (_layout.ok())
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

QSize MathFormulaWidget::naturalSize() const
{
    const QMarginsF ink = _layout.inkMargins();
    const QSizeF size = _layout.size().grownBy(ink);
    // Rounded up so that no fraction is cut off: 40.2 by 17.5 becomes 41 by 18.
    return {int(std::ceil(size.width())), int(std::ceil(size.height()))};
}

QSize MathFormulaWidget::sizeHint() const
{
    if (_errorView)
        return QWidget::sizeHint();
    return naturalSize();
}

QSize MathFormulaWidget::minimumSizeHint() const
{
    if (_errorView)
        return QWidget::minimumSizeHint();
    // A parent layout may squeeze the formula to nothing; paintEvent scales it down to fit.
    return {0, 0};
}

void MathFormulaWidget::paintEvent(QPaintEvent *)
{
    if (!_layout.ok())
        return;
    // The ink margins are part of the view, so overhanging glyphs are never cut off.
    const QMarginsF ink = _layout.inkMargins();
    const QSizeF natural = _layout.size().grownBy(ink);
    // An empty size would make the divisions below divide by zero.
    if (natural.isEmpty())
        return;
    // Shrinks uniformly into less space, never enlarges; anchored left, centred vertically.
    const double scale = std::min({1.0, width() / natural.width(), height() / natural.height()});
    QPainter painter(this);
    // Centres the scaled height: a natural height of 40 at scale 0.5 in a view 30 high leaves (30
    // - 20) / 2 = 5 above.
    painter.translate(0, (height() - natural.height() * scale) / 2);
    painter.scale(scale, scale);
    _layout.paint(painter, QPointF(ink.left(), ink.top()));
}

const MathFormulaLayout &MathFormulaWidgetTestSeam::formulaLayout(const MathFormulaWidget &widget)
{
    return widget._layout;
}
