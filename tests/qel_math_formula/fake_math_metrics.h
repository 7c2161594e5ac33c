#pragma once

#include "parser/parser.h"
#include "render/math_typesetter.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cmath>

namespace mathtest {

// A fake font whose every character is 0.5 em wide, 0.8 em above and 0.2 em below the baseline, with
// its ink filling that box, so each rule of the typesetter shows as an exact number.
class FakeMetrics final : public MathFontMetrics {
public:
    MathTextMetrics measure(const QString &text, const MathTextStyle &style) const override
    {
        return {0.5 * style.em() * text.size(), 0.8 * style.em(), 0.2 * style.em(), QRectF(), 0, {}};
    }
};

inline const FakeMetrics &fakeMetrics()
{
    static const FakeMetrics fake;
    return fake;
}

inline bool near(double a, double b, double tolerance = 1e-9) { return std::abs(a - b) < tolerance; }

inline MathTextStyle styleAt(double em)
{
    MathTextStyle s;
    s.fontSize = em;
    return s;
}

inline MathBoxPtr layOut(const QString &latex, double em, const MathFontMetrics &metrics = fakeMetrics())
{
    MathNodePtr root = Parser().parse(latex);
    return MathTypesetter(root.get(), styleAt(em), metrics).build();
}

// A text leaf or a shape with its place in the formula's coordinates.
struct Leaf {
    QString text;
    QRectF box;      // the leaf's layout box
    double baseline; // absolute y of its baseline
    MathTextStyle style;
};

struct Shape {
    QRectF bounds; // of the path, without the stroke
    double strokeWidth;
    int elements; // path elements, to tell dashes from lines
};

inline void collect(const MathBox &box, QPointF at, QList<Leaf> &leaves, QList<Shape> &shapes)
{
    if (box.kind == MathBox::Kind::text)
        leaves.append({box.text, QRectF(at, box.size()), at.y() + box.baseline, box.style});
    for (const MathShape &s : box.shapes)
        shapes.append({s.path.boundingRect().translated(at), s.strokeWidth, s.path.elementCount()});
    for (const MathBox::Child &c : box.children)
        collect(*c.box, at + c.offset, leaves, shapes);
}

inline QList<Leaf> leavesOf(const MathBox &box)
{
    QList<Leaf> leaves;
    QList<Shape> shapes;
    collect(box, QPointF(), leaves, shapes);
    return leaves;
}

inline QList<Shape> shapesOf(const MathBox &box)
{
    QList<Leaf> leaves;
    QList<Shape> shapes;
    collect(box, QPointF(), leaves, shapes);
    return shapes;
}

inline QString textsOf(const QList<Leaf> &leaves)
{
    QStringList t;
    for (const Leaf &l : leaves)
        t << l.text;
    return t.join(QLatin1Char('|'));
}

inline const Leaf *leafNamed(const QList<Leaf> &leaves, const QString &text, int occurrence = 0)
{
    for (const Leaf &l : leaves)
        if (l.text == text && occurrence-- == 0)
            return &l;
    return nullptr;
}

} // namespace mathtest
