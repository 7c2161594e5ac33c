/*
 * Shows a Mermaid code block as a drawn diagram, as its source text, or as error content, under a
 * toolbar of two buttons. An update goes through _take() for theme and fonts, then _setCode() for
 * the text, and from there to a throttled redraw; the diagram may thus lag behind _code, while the
 * source view follows at once. _showSource and _copied decide both the look of the buttons and
 * what a click does. Children are placed by hand in _layoutChildren(), which has to run after a
 * change of visibility, label or height.
 */
#include "widgets/mermaid_view.h"

#include "widgets/block_scroll_bar.h"
#include "widgets/code_block.h"
#include "widgets/code_highlighter.h"
#include "widgets/markdown_icons.h"

#include <qel_mermaid/qel_mermaid_view.h>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

#include <cmath>
#include <exception>

namespace {

constexpr int kCopiedMs = 2000;
constexpr int kMessageMs = 2000;
const QColor kGrey = QColor::fromRgba(0xFF757575);
const QColor kGreen = QColor::fromRgba(0xFF4CAF50);

// Used for measuring as well as painting; both must ask for the same weight, or labels no longer
// fit the sizes computed for them.
QFont labelFont(int weight = QFont::Normal)
{
    QFont font = QApplication::font();
    font.setPixelSize(12);
    font.setWeight(QFont::Weight(weight));
    return font;
}

// The transient message over the block's bottom edge.
class MessageBar : public QWidget {
public:
    explicit MessageBar(QWidget *parent) : QWidget(parent)
    {
        // The bar lies over the diagram, so clicks and drags must pass through to it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // An explicitly hidden child stays hidden when its parent is shown.
        hide();
    }
    void setText(const QString &text)
    {
        _text = text;
        const QFontMetricsF fm(font());
        // 32 is the 16 pixels of padding on either side, 16 the 8 above and below. Rounding up
        // keeps a fractional text width from being elided.
        resize(int(std::ceil(fm.horizontalAdvance(_text) + 32)), int(std::ceil(fm.height() + 16)));
        update();
    }
    const QString &text() const { return _text; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 4, 4);
        p.fillPath(path, QColor::fromRgba(0xF0323232));
        p.setPen(Qt::white);
        // The text is elided only when _layoutChildren() has made the bar narrower than setText()
        // did, in a narrow block.
        p.drawText(QRectF(rect()).adjusted(16, 0, -16, 0), Qt::AlignCenter,
                   QFontMetricsF(font()).elidedText(_text, Qt::ElideRight, width() - 32));
    }

private:
    QString _text;
};

} // namespace

// ---- toolbar button ----

MermaidToolbarButton::MermaidToolbarButton(QWidget *parent) : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    // Reachable with the Tab key, but a click does not take the focus away from elsewhere.
    setFocusPolicy(Qt::TabFocus);
}

void MermaidToolbarButton::setLook(Icon icon, const QString &label, std::optional<QColor> color)
{
    _icon = icon;
    _label = label;
    _color = color;
    // The label's width is part of sizeHint(). The block places its buttons itself, so it must lay
    // them out again after this call, as _updateButtons() does.
    updateGeometry();
    update();
}

QColor MermaidToolbarButton::color() const { return _color.value_or(kGrey); }

QSize MermaidToolbarButton::sizeHint() const
{
    const QFontMetricsF fm(labelFont());
    // Padding 6, icon 14, gap 4, label, padding 6: a label 24 wide with a font height of 15 gives
    // 54 x 23. paintEvent() repeats these numbers, its 30 being all but the label.
    return {int(std::ceil(6 + 14 + 4 + fm.horizontalAdvance(_label) + 6)),
            int(std::ceil(4 + std::max(14.0, fm.height()) + 4))};
}

void MermaidToolbarButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    mdicons::buttonShade(p, *this);
    const QColor c = color();
    const QRectF icon(6, (height() - 14) / 2.0, 14, 14);
    switch (_icon) {
    case Icon::code:
        mdicons::code(p, icon, c);
        break;
    case Icon::picture:
        mdicons::picture(p, icon, c);
        break;
    case Icon::copy:
        mdicons::copy(p, icon, c);
        break;
    case Icon::check:
        mdicons::check(p, icon, c);
        break;
    case Icon::barChart:
        mdicons::barChart(p, icon, c);
        break;
    }
    p.setFont(labelFont());
    p.setPen(c);
    p.drawText(QRectF(6 + 14 + 4, 0, width() - 30, height()), Qt::AlignLeft | Qt::AlignVCenter, _label);
}

// ---- error content ----

MermaidErrorContent::MermaidErrorContent(QelMermaidErrorType type, const MarkdownTheme &theme,
                                         const MarkdownTextStyle &codeStyle, const QString &source, QWidget *parent,
                                         const QString &reason)
    : QWidget(parent), _text(reason.isEmpty() ? kindText(type) : kindText(type) + QStringLiteral("：") + reason)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Must exist before restyle(), which sets its font and padding. The headline in _text is fixed
    // at construction; restyle() and setSource() leave it alone.
    _source = new CodeTextView(this);
    restyle(theme, codeStyle);
    _source->showText(source);
}

void MermaidErrorContent::restyle(const MarkdownTheme &theme, const MarkdownTextStyle &codeStyle)
{
    const double l = relativeLuminance(theme.codeBlockBackground);
    // A light background takes the darker red and a dark one the paler red, so the message stays
    // legible on either.
    _color = !(l < 0.5) ? QColor::fromRgba(0xFFD32F2F) : QColor::fromRgba(0xFFE57373);
    _padding = theme.codeBlockPadding;
    // The top padding is 0 because the headline row and the gap of 8 already separate the source
    // from the card's edge.
    _source->setCodeStyle(markdownCodeFont(codeStyle), codeStyle.color.value_or(QColor(Qt::black)), codeStyle.height,
                          {_padding.left, 0, _padding.right, _padding.bottom});
    updateGeometry();
    // New padding brings no resize of its own, so the source is placed again by hand. The handler
    // ignores its event, which is why null will do.
    resizeEvent(nullptr);
    update();
}

QString MermaidErrorContent::kindText(QelMermaidErrorType type)
{
    switch (type) {
    case QelMermaidErrorType::parseFailed:
        return QStringLiteral("图表语法解析失败");
    case QelMermaidErrorType::unsupportedDiagram:
        return QStringLiteral("暂不支持该图表类型");
    case QelMermaidErrorType::layoutFailed:
        return QStringLiteral("图表布局计算失败");
    case QelMermaidErrorType::renderFailed:
        // Leaves the switch for the general text below, which also serves a value outside the
        // enumeration.
        break;
    }
    return QStringLiteral("图表渲染失败");
}

void MermaidErrorContent::setSource(const QString &source)
{
    _source->showText(source);
    updateGeometry();
    resizeEvent(nullptr);
}

int MermaidErrorContent::_rowHeight() const
{
    return int(std::ceil(std::max(14.0, QFontMetricsF(labelFont(QFont::Medium)).height())));
}

int MermaidErrorContent::heightForWidth(int width) const
{
    // The part above the source must equal `top` in resizeEvent(). With a top padding of 12 and a
    // row of 18 the source starts at 38.
    return int(std::ceil(_padding.top)) + _rowHeight() + 8 + _source->contentHeight(width);
}

QSize MermaidErrorContent::sizeHint() const
{
    // Before the first layout there may be no width yet; 300 then stands in to measure the wrapped
    // height.
    const int w = width() > 0 ? width() : 300;
    return {w, heightForWidth(w)};
}

void MermaidErrorContent::resizeEvent(QResizeEvent *)
{
    const int top = int(std::ceil(_padding.top)) + _rowHeight() + 8;
    _source->setGeometry(0, top, width(), std::max(0, height() - top));
}

void MermaidErrorContent::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double top = _padding.top;
    const double row = _rowHeight();
    mdicons::warning(p, QRectF(_padding.left, top + (row - 14) / 2, 14, 14), _color);
    p.setFont(labelFont(QFont::Medium));
    p.setPen(_color);
    p.drawText(QRectF(_padding.left + 14 + 6, top, width() - _padding.left - _padding.right - 20, row),
               Qt::AlignLeft | Qt::AlignVCenter, _text);
}

// ---- the block ----

MermaidBlockWidget::MermaidBlockWidget(const MdBlockPtr &block, const MarkdownBlockContext &context, QWidget *parent)
    : MarkdownBlockWidget(parent), _theme(&context.theme), _config(&context.config)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    _code = block->as<MdCodeBlock>().code().toString();

    _first = new MermaidToolbarButton(this);
    _second = new MermaidToolbarButton(this);
    // The two buttons serve both views, and their meaning is read at the time of the click. These
    // branches must match the looks chosen in _updateButtons().
    connect(_first, &QAbstractButton::clicked, this, [this] {
        if (_showSource)
            _copySource();
        else
            _toggleView();
    });
    connect(_second, &QAbstractButton::clicked, this, [this] {
        if (_showSource)
            _toggleView();
        else
            _exportImage();
    });

    _source = new CodeTextView(this);
    _source->hide();
    // The error content the view makes at once reads the style.
    _codeStyle = context.defaultStyle.merge(_theme->codeBlockStyle);
    // The error builder may run inside this constructor call, so _theme, _code and _codeStyle have
    // to be set by now.
    _diagram = new QelMermaidView(
        _code, mapTheme(_theme->codeBlockBackground), [](const QelMermaidError &) {},
        [this](const QelMermaidError &error) { return _buildErrorContent(error); }, this);
    _diagram->setAlignment(Qt::AlignCenter);
    // The first drawing counts for the throttle too: a change that follows right away waits out
    // the interval.
    _sinceDiagram.start();

    _messageBar = new MessageBar(this);
    _messageTimer.setSingleShot(true);
    connect(&_messageTimer, &QTimer::timeout, _messageBar, &QWidget::hide);
    _diagramTimer.setSingleShot(true);
    connect(&_diagramTimer, &QTimer::timeout, this, &MermaidBlockWidget::_applyDiagram);

    // Comes after all children are made, since it styles the source and the diagram and then lays
    // out the buttons and the message bar.
    _take(context);
    _source->showText(_code);
    _updateButtons();
}

MermaidBlockWidget::~MermaidBlockWidget() = default;

const QelMermaidTheme &MermaidBlockWidget::mapTheme(const QColor &background)
{
    // Equivalent to a luminance of at most about 0.337, the square root of 0.15 less 0.05. Black
    // gives 0.0025 and the dark theme, white 1.1025 and the light one.
    const double l = relativeLuminance(background);
    return (l + 0.05) * (l + 0.05) <= 0.15 ? QelMermaidTheme::dark() : QelMermaidTheme::light();
}

std::optional<double> MermaidBlockWidget::exportRatio(QSizeF logical)
{
    // Written as negated comparisons so that a NaN side is refused as well.
    if (!(logical.width() > 0) || !(logical.height() > 0))
        return std::nullopt;
    double ratio = kExportRatio;
    ratio = std::min(ratio, kExportMaxSide / logical.width());
    ratio = std::min(ratio, kExportMaxSide / logical.height());
    // The ratio scales both sides, so the pixel count grows with its square; hence the root.
    ratio = std::min(ratio, std::sqrt(double(kExportMaxPixels) / (logical.width() * logical.height())));
    // Below 1 the image would be coarser than the diagram's logical size. A diagram twice as wide
    // as kExportMaxSide comes to 0.5 at most and gets no ratio.
    if (ratio < 1.0)
        return std::nullopt;
    return ratio;
}

bool MermaidBlockWidget::updateBlock(const MdBlockPtr &block, const MarkdownBlockContext &context)
{
    // Refusing happens before anything is touched, so after false the block still shows its old
    // content.
    if (block->kind() != MdNodeKind::codeBlock || block->as<MdCodeBlock>().language() != QStringLiteral("mermaid"))
        return false;
    _take(context);
    _setCode(block->as<MdCodeBlock>().code().toString());
    return true;
}

void MermaidBlockWidget::_take(const MarkdownBlockContext &context)
{
    // Pointers, not copies: the context's theme and config must outlive their use here, until the
    // next _take() replaces them.
    _theme = &context.theme;
    _config = &context.config;
    _codeStyle = context.defaultStyle.merge(_theme->codeBlockStyle);
    const QFont font = markdownCodeFont(_codeStyle);
    _chipFont = font;
    _chipFont.setPixelSize(12);
    _chipFont.setWeight(QFont::Medium);
    _textColor = _codeStyle.color.value_or(QColor(Qt::black));
    _source->setCodeStyle(font, _textColor, _codeStyle.height, _theme->codeBlockPadding);
    _diagram->setTheme(mapTheme(_theme->codeBlockBackground));
    for (QScrollBar *bar : _diagram->findChildren<QScrollBar *>())
        styleBlockScrollBar(bar, _textColor);
    if (_errorContent)
        _errorContent->restyle(*_theme, _codeStyle);
    updateGeometry();
    _layoutChildren();
    update();
}

void MermaidBlockWidget::_setCode(const QString &code)
{
    if (code == _code)
        return;
    _code = code;
    _source->showText(_code);
    if (_errorContent)
        _errorContent->setSource(_code);
    _scheduleDiagram();
    updateGeometry();
}

void MermaidBlockWidget::_scheduleDiagram()
{
    // The text has returned to what is already drawn, so a waiting redraw is dropped.
    if (_diagram->source() == _code) {
        _diagramTimer.stop();
        return;
    }
    const qint64 since = _sinceDiagram.elapsed();
    // A change a third of the interval after the last redraw waits the remaining two thirds.
    // Changes during that wait leave the running timer alone, so steady streaming cannot postpone
    // the redraw, and the timer draws whatever _code holds when it fires.
    if (since >= kRedrawIntervalMs)
        _applyDiagram();
    else if (!_diagramTimer.isActive())
        _diagramTimer.start(int(kRedrawIntervalMs - since));
}

void MermaidBlockWidget::_applyDiagram()
{
    if (_diagram->source() == _code)
        return;
    _sinceDiagram.start();
    ++_diagramUpdates;
    _diagram->setSource(_code);
    // The new diagram may differ in height, so the parent has to ask again.
    updateGeometry();
    _layoutChildren();
}

QWidget *MermaidBlockWidget::_buildErrorContent(const QelMermaidError &error)
{
    // Made without a parent and handed over through the return value; the block keeps a pointer to
    // pass on later styles and source.
    auto *content = new MermaidErrorContent(error.type, *_theme, _codeStyle, _code, nullptr, error.reason);
    _errorContent = content;
    return content;
}

QWidget *MermaidBlockWidget::_canvas() const
{
    if (!_diagram->repaintBoundary())
        return nullptr;
    for (QWidget *child : _diagram->findChildren<QWidget *>()) {
        // Matched by its meta-object class name, so no type is needed here. If the view's class
        // were renamed, this would return null and the export would quietly do nothing.
        if (child->inherits("DiagramCanvas"))
            return child;
    }
    return nullptr;
}

void MermaidBlockWidget::_updateButtons()
{
    if (!_showSource) {
        _first->setLook(MermaidToolbarButton::Icon::code, QStringLiteral("源码"));
        _second->setLook(MermaidToolbarButton::Icon::picture, QStringLiteral("导出图片"));
    } else if (_copied) {
        _first->setLook(MermaidToolbarButton::Icon::check, QStringLiteral("已复制"), kGreen);
        _second->setLook(MermaidToolbarButton::Icon::barChart, QStringLiteral("渲染图"));
    } else {
        _first->setLook(MermaidToolbarButton::Icon::copy, QStringLiteral("复制"));
        _second->setLook(MermaidToolbarButton::Icon::barChart, QStringLiteral("渲染图"));
    }
    // Labels differ in width, so the buttons have to move.
    _layoutChildren();
}

void MermaidBlockWidget::_toggleView()
{
    _showSource = !_showSource;
    // Coming back to the source shows the plain copy button, even within the two seconds of the
    // mark.
    _copied = false;
    _diagram->setVisible(!_showSource);
    _source->setVisible(_showSource);
    _updateButtons();
    updateGeometry();
    _layoutChildren();
    update();
}

void MermaidBlockWidget::_copySource()
{
    QApplication::clipboard()->setText(_code);
    _copied = true;
    _updateButtons();
    // Every copy starts its own timer; the first to expire clears the mark. The timers die with
    // the block.
    QTimer::singleShot(kCopiedMs, this, [this] {
        // Copies at 0 and 1500 ms lose the mark at 2000 ms; the timer due at 3500 ms then finds
        // nothing to clear.
        if (!_copied)
            return;
        _copied = false;
        _updateButtons();
    });
}

void MermaidBlockWidget::_exportImage()
{
    QWidget *canvas = _canvas();
    if (!canvas)
        return; // the error content shows: nothing to export
    try {
        const QSizeF logical = canvas->size();
        const std::optional<double> ratio = exportRatio(logical);
        // exportRatio() gives no ratio for an empty canvas as well as for a huge one. Leaving here
        // keeps the "too large" message for the latter.
        if (logical.isEmpty())
            return;
        QImage image;
        if (ratio) {
            // The small subtraction absorbs floating-point noise: 330.0000000001 gives 330 pixels,
            // not 331. The minimum keeps the rounding up within the side limit.
            const QSize pixels(std::min(kExportMaxSide, int(std::ceil(logical.width() * *ratio - 1e-6))),
                               std::min(kExportMaxSide, int(std::ceil(logical.height() * *ratio - 1e-6))));
            image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        }
        // Null when no ratio was allowed and also when the image could not be allocated.
        if (image.isNull()) {
            _showMessage(QStringLiteral("导出失败: 图片过大"));
            return;
        }
        // DrawChildren alone leaves out the widget's own background, so the card's colour is laid
        // down first.
        image.fill(_theme->codeBlockBackground);
        // Lets the painter work in logical coordinates while the image holds device pixels. The
        // inner scope ends the painter before the image is changed and saved.
        image.setDevicePixelRatio(*ratio);
        {
            QPainter painter(&image);
            canvas->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
        }
        image.setDevicePixelRatio(1);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "PNG") || png.isEmpty())
            return;
        if (_config->onMermaidImageSave) {
            // Calls a copy, so the function object survives if the callback leads to the config
            // being replaced; no member is used after it within the try block.
            const auto save = _config->onMermaidImageSave;
            save(png);
        }
    } catch (const std::exception &e) {
        // An exception thrown by the save callback ends up here too.
        _showMessage(QStringLiteral("导出失败: ") + QString::fromUtf8(e.what()));
    }
}

void MermaidBlockWidget::_showMessage(const QString &text)
{
    // The order counts: setText() restores the natural size, and _layoutChildren() places the bar
    // only once it is visible. Starting the timer again gives a later message its full time.
    static_cast<MessageBar *>(_messageBar)->setText(text);
    _messageBar->show();
    _messageBar->raise();
    _layoutChildren();
    _messageTimer.start(kMessageMs);
}

QString MermaidBlockWidget::message() const
{
    return _messageBar->isVisible() ? static_cast<MessageBar *>(_messageBar)->text() : QString();
}

int MermaidBlockWidget::_border() const
{
    // Without a border colour there is no border, whatever the width; a width of 0.5 takes a whole
    // pixel.
    return _theme->codeBlockBorderColor ? int(std::ceil(_theme->codeBlockBorderWidth)) : 0;
}

int MermaidBlockWidget::_toolbarHeight() const
{
    const double chip = 4 + QFontMetricsF(_chipFont).height() + 4;
    // A chip font height of 15 makes a chip of 23; with a button of 22 the toolbar is 6 + 23 + 6 +
    // 1 = 36. _layoutChildren() leaves the final 1 out when it centres the buttons.
    return int(std::ceil(6 + std::max<double>(chip, _first->sizeHint().height()) + 6 + 1));
}

int MermaidBlockWidget::heightForWidth(int width) const
{
    const int border = _border();
    const int inner = std::max(0, width - 2 * border);
    const int content = _showSource ? _source->contentHeight(inner) : _diagram->heightForWidth(inner);
    // Must mirror the content rectangle in _layoutChildren(): with a border of 1, a toolbar of 36
    // and content of 200 the block is 238 high.
    return 2 * border + _toolbarHeight() + content;
}

QSize MermaidBlockWidget::sizeHint() const { return {200, heightForWidth(width() > 0 ? width() : 200)}; }

void MermaidBlockWidget::resizeEvent(QResizeEvent *) { _layoutChildren(); }

void MermaidBlockWidget::_layoutChildren()
{
    const int border = _border();
    const int inner = std::max(0, width() - 2 * border);
    const int toolbar = _toolbarHeight();
    const QSize second = _second->sizeHint();
    const QSize first = _first->sizeHint();
    // The buttons are placed from the right. In a block 400 wide with a border of 1 this is 387; a
    // second button of 60 starts at 327, a first of 50 at 273.
    const int right = border + inner - 12;
    const int y = border + (toolbar - 1 - first.height()) / 2;
    _second->setGeometry(right - second.width(), y, second.width(), second.height());
    _first->setGeometry(right - second.width() - 4 - first.width(), y, first.width(), first.height());
    const QRect content(border, border + toolbar, inner, std::max(0, height() - 2 * border - toolbar));
    // Both views get the same rectangle, the hidden one too, so switching shows it in place.
    _diagram->setGeometry(content);
    _source->setGeometry(content);
    if (_messageBar->isVisible()) {
        // Keeps at least 8 pixels free on either side; paintEvent() of the bar elides what no
        // longer fits.
        const int w = std::min(_messageBar->width(), std::max(0, width() - 16));
        _messageBar->setGeometry((width() - w) / 2, std::max(0, height() - _messageBar->height() - 8), w,
                                 _messageBar->height());
    }
}

void MermaidBlockWidget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The header's text must end before the first button, so this relies on the buttons having
    // been placed.
    const double room = _first->geometry().left() - 12 - 16 - 8;
    paintCodeCard(p, rect(), *_theme, _toolbarHeight(), QStringLiteral("mermaid"), _chipFont, _textColor, room);
}
