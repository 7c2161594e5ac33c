/*
 * Chooses and makes the widgets for blocks and the boxes for images, prepares tooltip and link
 * text for display, and draws the plain framed block. current() gives the installed factory or
 * else a shared standard one, whose createBlock goes by the block's kind and language. A framed
 * block copies what it draws with in _take, at construction and on each accepted update, and its
 * height and painting are worked out from these copies.
 */
#include "widgets/markdown_block.h"

#include "widgets/code_block.h"
#include "widgets/image_view.h"
#include "widgets/markdown_text.h"
#include "widgets/mermaid_view.h"
#include "widgets/table_view.h"

#include <solvane_base/hidden_marks.h>

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QUrl>

#include <cmath>

namespace {

// The one slot that current() reads and install() writes. As a local static it is made on first
// use, whatever the start-up order of other statics.
std::shared_ptr<const MarkdownBlockFactory> &installedFactory()
{
    static std::shared_ptr<const MarkdownBlockFactory> factory;
    return factory;
}

// The text a framed stand-in shows of its block.
QString blockText(const MdBlock &block)
{
    if (block.kind() == MdNodeKind::codeBlock)
        return block.as<MdCodeBlock>().code().toString();
    if (block.kind() != MdNodeKind::table)
        return {};
    // A table of two by two cells becomes the line "a | b" above the line "c | d".
    QStringList rows;
    for (const MdTableRow &row : block.as<MdTable>().rows()) {
        QStringList cells;
        for (const MdTableCell &cell : row.cells) {
            QString text;
            for (const MdInlinePtr &node : cell.content) {
                // Only text nodes standing directly in the cell count; text nested in other inline
                // nodes is left out.
                if (node->kind() == MdNodeKind::text)
                    text += node->as<MdText>().text();
            }
            cells << text;
        }
        rows << cells.join(QStringLiteral(" | "));
    }
    return rows.join(u'\n');
}

} // namespace

MarkdownBlockWidget *MarkdownBlockFactory::createBlock(const MdBlockPtr &block, const MarkdownBlockContext &context,
                                                       QWidget *parent) const
{
    if (block->kind() == MdNodeKind::codeBlock) {
        // The comparison is case-sensitive: a language of "Mermaid" goes to CodeBlockWidget.
        if (block->as<MdCodeBlock>().language() == QStringLiteral("mermaid"))
            return new MermaidBlockWidget(block, context, parent);
        return new CodeBlockWidget(block, context, parent);
    }
    if (block->kind() == MdNodeKind::table)
        return new TableWidget(block, context, parent);
    return new MarkdownFramedBlock(block, context, parent);
}

std::unique_ptr<MarkdownInlineBox> MarkdownBlockFactory::createImage(const MdImage &image,
                                                                     const MarkdownInlineContext &context) const
{
    // The box gets the context's address, so the context must outlive any use the box makes of it.
    return std::make_unique<ImageBox>(image.url().toString(), image.alt().toString(), &context);
}

QString markdownPlainToolTip(const QString &text)
{
    constexpr qsizetype kMaxChars = 300;
    // Cut before escaping, so the limit counts characters as written and no escape sequence is
    // split.
    const QString shown = text.size() > kMaxChars ? text.left(kMaxChars) + QStringLiteral("…") : text;
    return QStringLiteral("<p style='white-space:pre-wrap'>") + shown.toHtmlEscaped() + QStringLiteral("</p>");
}

QString markdownLinkTarget(const QString &target)
{
    QString shown = target;
    // A target that fails strict parsing or has no host, such as a relative path, skips the
    // rebuilding.
    const QUrl url(target, QUrl::StrictMode);
    if (url.isValid() && !url.host().isEmpty()) {
        QString host = url.host(QUrl::EncodeUnicode);
        // QUrl gives an IPv6 host without its brackets; they go back on to keep its colons apart
        // from the port's.
        if (host.contains(QLatin1Char(':')))
            host = QLatin1Char('[') + host + QLatin1Char(']');
        // Built from parts so that user name and password stay out. port() is -1 when the target
        // names none, and then no colon is added.
        shown = url.scheme() + QStringLiteral("://") + host +
                (url.port() >= 0 ? QLatin1Char(':') + QString::number(url.port()) : QString()) +
                url.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority);
    }
    return hiddenmarks::shown(shown);
}

const MarkdownBlockFactory &MarkdownBlockFactory::current()
{
    static const MarkdownBlockFactory standard;
    const auto &installed = installedFactory();
    return installed ? *installed : standard;
}

void MarkdownBlockFactory::install(std::shared_ptr<const MarkdownBlockFactory> factory)
{
    // Drops the slot's hold on the former factory, so a reference got earlier from current() is
    // valid afterwards only if someone else still holds that factory.
    installedFactory() = std::move(factory);
}

// ---- the framed stand-in ----

MarkdownFramedBlock::MarkdownFramedBlock(const MdBlockPtr &block, const MarkdownBlockContext &context, QWidget *parent)
    : MarkdownBlockWidget(parent), _kind(block->kind())
{
    _take(block, context);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

bool MarkdownFramedBlock::updateBlock(const MdBlockPtr &block, const MarkdownBlockContext &context)
{
    if (block->kind() != _kind)
        return false;
    _take(block, context);
    // The new text may have another number of lines; update() alone would repaint it at the old
    // height.
    updateGeometry();
    update();
    return true;
}

void MarkdownFramedBlock::_take(const MdBlockPtr &block, const MarkdownBlockContext &context)
{
    const MarkdownTheme &theme = context.theme;
    const MarkdownTextStyle style = context.defaultStyle.merge(theme.codeBlockStyle);
    _text = blockText(*block);
    // Starts afresh, or the family of an earlier theme would stay when the new style names none.
    _font = QFont();
    if (style.fontFamily)
        _font.setFamilies({markdownQtFamily(*style.fontFamily)});
    _font.setPixelSize(std::max(1, qRound(style.fontSize.value_or(14))));
    _color = style.color.value_or(QColor(Qt::black));
    _background = theme.codeBlockBackground;
    _border = theme.codeBlockBorderColor.value_or(QColor::fromRgba(0xFFE0E0E0));
    _radius = theme.codeBlockRadius;
    _padding = theme.codeBlockPadding;
}

int MarkdownFramedBlock::heightForWidth(int) const
{
    // Lines never wrap: a long one is cut at the frame, as the real block scrolls it.
    const QFontMetricsF fm(_font);
    // Empty text still counts as one line. Three lines spaced 17.3 with 12 of padding above and
    // below need 75.9, rounded up to 76.
    const qsizetype lines = _text.count(u'\n') + 1;
    return int(std::ceil(_padding.top + _padding.bottom + double(lines) * fm.lineSpacing()));
}

QSize MarkdownFramedBlock::sizeHint() const { return {200, heightForWidth(200)}; }

void MarkdownFramedBlock::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(_border, 1));
    painter.setBrush(_background);
    // Moved in by half a pixel, the 1-wide outline covers whole pixels and stays inside the
    // widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), _radius, _radius);
    painter.setFont(_font);
    painter.setPen(_color);
    const QRectF inner = QRectF(rect()).adjusted(_padding.left, _padding.top, -_padding.right, -_padding.bottom);
    painter.setClipRect(inner);
    painter.drawText(inner, Qt::AlignLeft | Qt::AlignTop | Qt::TextExpandTabs, _text);
}
