#pragma once

#include "widgets/markdown_text.h"

#include <QPointer>

#include <memory>
#include <optional>
#include <vector>

// The laid-out form of one message: a tree of plain boxes, one per block, laid out for a width
// (height for width), painted by the preview, and kept across rebuilds while their block stays
// equal. Only MdWidgetBox holds a widget.

// A text leaf as one piece of the selection region.
struct MdLeafSlot {
    std::unique_ptr<MdTextLeaf> leaf;
    // Put between the previous piece and this one when a selection runs over both.
    QString separator = QStringLiteral("\n");
    int index = -1; // in reading order, set when placed
};

// A leaf where it stands in the view, in reading order.
struct MdLeafEntry {
    MdTextLeaf *leaf = nullptr;
    quint64 serial = 0;
    QPointF origin;
    const QString *separator = nullptr;
};

struct MdPlaceContext {
    std::vector<MdLeafEntry> leaves;
};

struct MdPaintContext {
    QRectF clip;
    QColor selectionColor;
    // The selection from (startLeaf, startPos) to (endLeaf, endPos), leaves in reading order.
    int startLeaf = -1;
    int startPos = 0;
    int endLeaf = -1;
    int endPos = 0;

    std::pair<int, int> rangeOf(int leaf, int length) const
    {
        if (startLeaf < 0 || leaf < startLeaf || leaf > endLeaf)
            return {0, 0};
        return {leaf == startLeaf ? startPos : 0, leaf == endLeaf ? endPos : length};
    }
};

// The first line of text a box begins with, from the box's top.
struct MdFirstLine {
    double top = 0;
    double baseline = 0;
    double height = 0;
};

class MdBox {
public:
    enum class Kind { text, stack, listItem, footnote, divider, widget, pending };

    virtual ~MdBox() = default;
    virtual Kind boxKind() const = 0;

    // No-op when laid out at `width` already and nothing inside changed.
    void layout(double width);
    virtual void paint(QPainter &painter, QPointF origin, const MdPaintContext &context) const = 0;
    // Gives the leaves their place in the selection order and the widgets their geometry.
    virtual void place(QPointF origin, MdPlaceContext &context) = 0;
    // Widgets that asked for a new height (and, with `objects`, inline boxes that changed their
    // size) mark their boxes for layout; true when something inside needs it.
    virtual bool refresh(bool objects)
    {
        Q_UNUSED(objects);
        return dirty;
    }
    // Every widget box inside, in document order.
    virtual void collectWidgets(std::vector<class MdWidgetBox *> &out);
    // Marks this box and every box inside for layout.
    virtual void markDirty() { dirty = true; }
    // As laid out; none when the box does not begin with a line of text.
    virtual std::optional<MdFirstLine> firstLine() const { return std::nullopt; }

    // Changes whenever the box is laid out anew: a box whose number and place did not change needs
    // no placing again.
    quint64 layoutSerial() const { return _layoutSerial; }

    MdBlockPtr node;        // the block shown (null for the pieces of a block)
    int codeBlockCount = 0; // ordinary code blocks inside, this one included
    int firstOrdinal = 0;   // the ordinal of the first of them
    double x = 0;           // in the parent's content, set by the parent's layout
    double y = 0;
    double spacingAbove = 0;
    double spacingBelow = 0;
    double height = 0;
    bool dirty = true;

protected:
    virtual void _layout(double width) = 0;
    double _laidWidth = -1;
    quint64 _layoutSerial = 0;
};

using MdBoxPtr = std::unique_ptr<MdBox>;

class MdTextBox final : public MdBox {
public:
    explicit MdTextBox(std::unique_ptr<MdTextLeaf> leaf) { slot.leaf = std::move(leaf); }
    Kind boxKind() const override { return Kind::text; }
    void paint(QPainter &painter, QPointF origin, const MdPaintContext &context) const override;
    void place(QPointF origin, MdPlaceContext &context) override;
    bool refresh(bool objects) override;
    std::optional<MdFirstLine> firstLine() const override;

    MdLeafSlot slot;

protected:
    void _layout(double width) override;
};

// Children one under the other inside insets, with an optional background and left bar (quotes).
class MdStackBox final : public MdBox {
public:
    Kind boxKind() const override { return Kind::stack; }
    void paint(QPainter &painter, QPointF origin, const MdPaintContext &context) const override;
    void place(QPointF origin, MdPlaceContext &context) override;
    bool refresh(bool objects) override;
    void collectWidgets(std::vector<MdWidgetBox *> &out) override;
    void markDirty() override;
    std::optional<MdFirstLine> firstLine() const override;

    std::vector<MdBoxPtr> children;
    MarkdownInsets padding;
    std::optional<QColor> background;
    double barWidth = 0;
    QColor barColor;
    double radius = 0;
    // Children start on whole pixels (the top level): a block that changes its height then moves
    // what follows by whole pixels, which a scrolling host can take back exactly.
    bool wholePixels = false;

protected:
    void _layout(double width) override;
};

// One list item: indent, marker column (bullet, number or check box) and the content column.
class MdListItemBox final : public MdBox {
public:
    Kind boxKind() const override { return Kind::listItem; }
    void paint(QPainter &painter, QPointF origin, const MdPaintContext &context) const override;
    void place(QPointF origin, MdPlaceContext &context) override;
    bool refresh(bool objects) override;
    void collectWidgets(std::vector<MdWidgetBox *> &out) override;
    void markDirty() override;
    std::optional<MdFirstLine> firstLine() const override;

    MdPtr<MdListItem> item;
    qint64 number = 0;
    double indent = 24;
    MdLeafSlot marker;            // bullet or number; none for a check box
    double markerWidth = 0;       // 0: as wide as the number
    std::optional<bool> checkbox; // a task item's state
    double checkboxSize = 20;
    QColor checkboxActive;
    QColor checkboxBorder;
    std::unique_ptr<MdStackBox> content = std::make_unique<MdStackBox>();

protected:
    void _layout(double width) override;

private:
    double _markerColumn = 0;
    double _markerTop = 0;
};

// A footnote definition: its label and, filling the rest of the row, its text.
class MdFootnoteBox final : public MdBox {
public:
    Kind boxKind() const override { return Kind::footnote; }
    void paint(QPainter &painter, QPointF origin, const MdPaintContext &context) const override;
    void place(QPointF origin, MdPlaceContext &context) override;
    bool refresh(bool objects) override;

    MdLeafSlot label;
    MdLeafSlot content;

protected:
    void _layout(double width) override;
};

class MdDividerBox final : public MdBox {
public:
    Kind boxKind() const override { return Kind::divider; }
    void paint(QPainter &painter, QPointF origin, const MdPaintContext &context) const override;
    void place(QPointF, MdPlaceContext &) override {}

    double thickness = 1;
    QColor color;

protected:
    void _layout(double) override { height = thickness; }
};

// A block with controls of its own, shown by a child widget of the preview.
class MdWidgetBox final : public MdBox {
public:
    explicit MdWidgetBox(MarkdownBlockWidget *widget) : widget(widget) {}
    ~MdWidgetBox() override;
    Kind boxKind() const override { return Kind::widget; }
    void paint(QPainter &, QPointF, const MdPaintContext &) const override {}
    void place(QPointF origin, MdPlaceContext &context) override;
    bool refresh(bool objects) override;
    void collectWidgets(std::vector<MdWidgetBox *> &out) override { out.push_back(this); }

    QPointer<MarkdownBlockWidget> widget;
    // Set for code blocks that take an ordinal; the fold callback reads it when called.
    std::shared_ptr<int> ordinal;
    bool heightRequested = false;

protected:
    void _layout(double width) override;

private:
    double _width = 0;
};

// A top-level block not built yet, far from the part of the view on screen: it paints nothing and
// stands with a height guessed from the size of its source until it is built.
class MdPendingBox final : public MdBox {
public:
    Kind boxKind() const override { return Kind::pending; }
    void paint(QPainter &, QPointF, const MdPaintContext &) const override {}
    void place(QPointF, MdPlaceContext &) override {}

    double rows = 0;      // lines whatever the width
    double textWidth = 0; // of its text on one line, wrapped at the width
    double lineHeight = 0;
    double fixedHeight = 0; // frames, headers, pictures

protected:
    void _layout(double width) override;
};
