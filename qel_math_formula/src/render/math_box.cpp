#include "render/math_box.h"

#include <qel_math_formula/math_fonts.h>

#include <QPainter>
#include <QPen>

#include <algorithm>

MathBoxPtr MathBox::gap(double width)
{
    auto box = std::make_unique<MathBox>();
    box->width = width;
    return box;
}

MathBoxPtr MathBox::text_(QString text, const MathTextStyle &style, double width, double ascent, double descent)
{
    auto box = std::make_unique<MathBox>();
    box->kind = Kind::text;
    box->text = std::move(text);
    box->style = style;
    box->width = width;
    const double natural = ascent + descent;
    if (style.lineHeight && natural > 0) {
        // A set line height is shared out above and below the glyphs in the font's own proportion.
        box->height = *style.lineHeight * style.em();
        box->baseline = ascent * box->height / natural;
    } else {
        box->height = natural;
        box->baseline = ascent;
    }
    return box;
}

MathBoxPtr MathBox::row(std::vector<MathBoxPtr> items)
{
    auto box = std::make_unique<MathBox>();
    box->kind = Kind::row;
    double x = 0;
    double height = 0;
    const MathBox *tallest = nullptr;
    for (const MathBoxPtr &item : items) {
        if (!tallest || item->height > tallest->height)
            tallest = item.get();
        height = std::max(height, item->height);
    }
    box->children.reserve(items.size());
    for (MathBoxPtr &item : items) {
        const double w = item->width;
        const double y = (height - item->height) / 2;
        box->children.push_back({QPointF(x, y), std::move(item)});
        x += w;
    }
    box->width = std::max(0.0, x);
    box->height = height;
    if (tallest)
        box->baseline = (height - tallest->height) / 2 + tallest->baseline;
    return box;
}

MathBoxPtr MathBox::padded(MathBoxPtr child, double left, double right)
{
    auto box = std::make_unique<MathBox>();
    box->kind = Kind::row;
    box->width = left + child->width + right;
    box->height = child->height;
    box->baseline = child->baseline;
    box->children.push_back({QPointF(left, 0), std::move(child)});
    return box;
}

MathBoxPtr MathBox::framed(MathBoxPtr content, double pad, const MathTextStyle &style)
{
    auto box = std::make_unique<MathBox>();
    box->kind = Kind::fallback;
    box->style = style;
    box->width = content->width + 2 * pad;
    box->height = content->height + 2 * pad;
    box->baseline = content->baseline + pad;
    box->children.push_back({QPointF(pad, pad), std::move(content)});
    return box;
}

void MathBox::paint(QPainter &painter, QPointF topLeft) const
{
    switch (kind) {
    case Kind::empty:
        return;
    case Kind::text: {
        painter.save();
        painter.translate(topLeft.x(), topLeft.y() + baseline);
        const double scale = style.em() / kMathReferencePixelSize;
        painter.scale(scale, scale);
        painter.setFont(mathReferenceFont(style));
        painter.setPen(style.paintColor());
        painter.drawText(QPointF(0, 0), text);
        painter.restore();
        return;
    }
    case Kind::fallback: {
        QColor color = style.paintColor();
        color.setAlphaF(0.5);
        QPen pen(color, 1, Qt::DashLine);
        painter.save();
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(topLeft, size()).adjusted(0.5, 0.5, -0.5, -0.5));
        painter.restore();
        break;
    }
    case Kind::row:
        break;
    }
    for (const Child &child : children)
        child.box->paint(painter, topLeft + child.offset);
}
