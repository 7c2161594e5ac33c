#pragma once

#include "core/diagram_model.h"
#include <qel_mermaid/diagram_text_style.h>
#include <qel_mermaid/qel_mermaid_theme.h>

#include <QColor>
#include <QPainterPath>
#include <QPolygonF>
#include <QRectF>
#include <QString>

#include <memory>
#include <optional>
#include <variant>
#include <vector>

// How a path is outlined. The defaults are flat ends and mitred corners, and a solid line.
struct DiagramPen {
    QColor color;
    double width = 1;
    Qt::PenCapStyle cap = Qt::FlatCap;
    Qt::PenJoinStyle join = Qt::MiterJoin;
    // A dash pattern in logical pixels (dash on, gap off, from each contour's start) when both are > 0.
    // Left to the painter, so a line of any length is one operation: the paint engine skips the
    // dashes outside the visible part, where one operation per dash would grow with the length.
    double dash = 0;
    double gap = 0;

    bool operator==(const DiagramPen &other) const = default;
};

// A path filled, outlined, or filled then outlined.
struct DiagramPathOp {
    QPainterPath path;
    std::optional<QColor> fill;
    std::optional<DiagramPen> stroke;
};

// A text laid out inside a box: lines wrap at the box width (unless the width is unbounded),
// each line is aligned horizontally by the alignment's horizontal flag, the block vertically by
// its vertical flag. maxLines 0 means no limit.
struct DiagramTextOp {
    QRectF box;
    QString text;
    DiagramTextStyle style;
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop;
    int maxLines = 0;
    bool ellipsis = false;
};

using DiagramDrawOp = std::variant<DiagramPathOp, DiagramTextOp>;

// What a renderer makes of a layout model: a canvas of width x height and the operations that
// draw it, in painting order (shapes first, texts above them, as each kind orders them).
struct DiagramDrawing {
    double width = 0;
    double height = 0;
    bool clipToBounds = false;
    std::vector<DiagramDrawOp> ops;
    // The layout model and theme it was made from: a canvas repaints only when one of them changes.
    std::shared_ptr<const LayoutModel> layoutModel;
    QelMermaidTheme theme;

    // An empty canvas of the layout's size, as every renderer starts.
    static DiagramDrawing canvasFor(const LayoutModel &layout);
    bool shouldRepaint(const DiagramDrawing &old) const;

    void addFill(const QPainterPath &path, const QColor &color);
    void addStroke(const QPainterPath &path, const DiagramPen &pen);
    void addFillAndStroke(const QPainterPath &path, const QColor &fill, const DiagramPen &pen);
    // One stroke per dash (dash on, gap off, restarting on every contour, running on through bends).
    void addDashedStroke(const QPainterPath &path, const DiagramPen &pen, double dash = 6, double gap = 4);
    void addText(const DiagramTextOp &op);

    // Typed views of the operations, for renderers' tests and for the painter.
    std::vector<const DiagramPathOp *> pathOps() const;
    std::vector<const DiagramTextOp *> textOps() const;
    template <typename Op> std::vector<const Op *> opsOf() const
    {
        std::vector<const Op *> out;
        for (const DiagramDrawOp &op : ops)
            if (const auto *typed = std::get_if<Op>(&op))
                out.push_back(typed);
        return out;
    }
};

// An open path through the points in order.
QPainterPath diagramPolylinePath(const QList<QPointF> &points);

// A closed polygon as a path.
QPainterPath diagramPolygonPath(const QPolygonF &points);
// One straight segment as an open path.
QPainterPath diagramLinePath(const QPointF &from, const QPointF &to);
// A rounded rectangle as a path.
QPainterPath diagramRoundedRectPath(const QRectF &rect, double radius);
// A circle as a path.
QPainterPath diagramDiscPath(const QPointF &centre, double radius);
