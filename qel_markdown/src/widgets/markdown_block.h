#pragma once

#include "parser/ast.h"

#include <qel_markdown/markdown_config.h>
#include <qel_markdown/markdown_theme.h>

#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

class PictureBudget;
class QPainter;

// What a block widget or an inline box may ask of the view that shows it.
class MarkdownBlockHost {
public:
    virtual ~MarkdownBlockHost() = default;
    // An inline box changed its size (an image arrived): the text around it is laid out again on
    // the next frame. Block widgets call updateGeometry() instead.
    virtual void requestRelayout() = 0;
    // An inline box changed its look (progress): repainted on the next frame.
    virtual void requestRepaint() = 0;
    // What the pictures of this view may take to decode together; none: no limit.
    virtual PictureBudget *pictureBudget() { return nullptr; }
};

// What the preview hands a block widget when it makes or updates it. `theme` and `config` are the
// preview's own: they live as long as the widget (a child of the preview) and always hold the
// current values, so a widget may keep pointers to them (callbacks are read from `config` when
// called). `defaultStyle` lives for the call. A new theme or new folding settings reach the widget
// through updateBlock.
struct MarkdownBlockContext {
    const MarkdownTheme &theme;
    const MarkdownConfig &config;
    // The style of plain text around the view (the host's font and text colour), with no theme
    // style laid over it.
    const MarkdownTextStyle &defaultStyle;
    MarkdownBlockHost *host = nullptr;
    // Code blocks that are not "mermaid": the remembered fold state of the block's ordinal (none
    // without a map or an entry) and the callback that reports a fold change to the host with the
    // block's current ordinal. Unset for other blocks.
    std::optional<bool> initiallyExpanded;
    std::function<void(bool expanded)> onToggle;
};

// A block with controls of its own (code block, diagram block, table), placed by the preview as a
// child widget at the block's place. The preview asks heightForWidth() for the width it offers
// (sizeHint().height() without height-for-width) and sets the geometry; a widget whose height
// changes (fold, diagram laid out) calls updateGeometry() and the preview lays out again.
class MarkdownBlockWidget : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

    // A later build put `block` (of the same kind, maybe with other content, another theme or
    // another ordinal) where this widget stands. Show it and keep the view state (fold flag, copied
    // mark, diagram mode); return false to be replaced by a widget made anew by the factory.
    // Called when the node, the theme or the folding settings changed; the ordinal is read by
    // onToggle when it is called, so a moved block needs no call.
    virtual bool updateBlock(const MdBlockPtr &block, const MarkdownBlockContext &context) = 0;
};

// A box standing inside a line of text, laid out and painted by the text around it: inline code,
// links, formulas, images. Never a widget.
class MarkdownInlineBox {
public:
    enum class Alignment {
        middle,   // its middle on the middle of the text line
        baseline, // its baseline() on the text baseline
    };

    virtual ~MarkdownInlineBox() = default;

    // Lays the box out for the width of the line it stands in.
    virtual void layout(double maxWidth) = 0;
    virtual QSizeF size() const = 0;
    virtual Alignment alignment() const { return Alignment::middle; }
    // Distance from the top to the baseline, for Alignment::baseline.
    virtual double baseline() const { return size().height(); }
    virtual void paint(QPainter &painter, QPointF topLeft) const = 0;
    // What copying a selection over the box gives.
    virtual QString plainText() const = 0;
    // The URL a tap on the box hands to onLinkTap; none for boxes that are not links.
    virtual std::optional<QString> linkUrl() const { return std::nullopt; }
    // A box with an action of its own (a picture to load or to open): the pointer shows a hand
    // over it and a tap (a click without a drag) calls tap().
    virtual bool hasTapAction() const { return false; }
    virtual void tap() {}

    // Content wider than the box scrolls sideways (formulas): the scrolled offset and its range.
    struct HorizontalScroll {
        double offset = 0;
        double contentWidth = 0;
        double viewWidth = 0;
        bool active() const { return contentWidth > viewWidth + 0.5; }
        double maximum() const { return std::max(0.0, contentWidth - viewWidth); }
        void scrollBy(double dx) { offset = std::clamp(offset + dx, 0.0, maximum()); }
    };
    virtual HorizontalScroll *horizontalScroll() { return nullptr; }
};

// A tooltip text that shows exactly as written: the standard tooltip guesses the format, so the
// text is escaped inside a rich-text paragraph. Long texts are cut.
QString markdownPlainToolTip(const QString &text);
// A link's target as its hover tells it: the host as it is sent (an international name in its
// ASCII form, where a look-alike letter shows), without the user name that can stand before a
// host and pose as one, and with the marks that reorder or hide text shown as their codes.
QString markdownLinkTarget(const QString &target);

// What an inline box is made with.
struct MarkdownInlineContext {
    const MarkdownTheme &theme;
    const MarkdownConfig &config;
    const MarkdownTextStyle &defaultStyle;
    MarkdownBlockHost *host = nullptr;
};

// Makes the views of the nodes the preview does not draw itself. The installed factory serves every
// preview; by default plain framed blocks and image boxes stand in.
class MarkdownBlockFactory {
public:
    virtual ~MarkdownBlockFactory() = default;

    // The widget of an MdCodeBlock (the language "mermaid" included) or an MdTable, a child of `parent`.
    virtual MarkdownBlockWidget *createBlock(const MdBlockPtr &block, const MarkdownBlockContext &context,
                                             QWidget *parent) const;
    // The box of an MdImage inside a line of text.
    virtual std::unique_ptr<MarkdownInlineBox> createImage(const MdImage &image,
                                                           const MarkdownInlineContext &context) const;

    static const MarkdownBlockFactory &current();
    // Replaces the factory; null restores the default. Widgets already made stay.
    static void install(std::shared_ptr<const MarkdownBlockFactory> factory);
};

// The stand-in of a block with controls: a framed box with the block's text.
class MarkdownFramedBlock : public MarkdownBlockWidget {
    Q_OBJECT
public:
    MarkdownFramedBlock(const MdBlockPtr &block, const MarkdownBlockContext &context, QWidget *parent);

    bool updateBlock(const MdBlockPtr &block, const MarkdownBlockContext &context) override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    const QString &text() const { return _text; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void _take(const MdBlockPtr &block, const MarkdownBlockContext &context);

    MdNodeKind _kind;
    QString _text;
    QFont _font;
    QColor _color;
    QColor _background;
    QColor _border;
    double _radius = 8;
    MarkdownInsets _padding;
};
