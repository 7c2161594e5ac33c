#include <qel_markdown/latex_view.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

QFont fontFor(const MarkdownTextStyle &style, bool italic)
{
    registerMarkdownFonts();
    QFont font;
    // An unset or empty family leaves QFont's default, the application font.
    if (style.fontFamily && !style.fontFamily->isEmpty())
        font.setFamilies({markdownQtFamily(*style.fontFamily)});
    // QFont takes only pixel sizes above zero, so 0.3, which rounds to 0, becomes 1.
    font.setPixelSize(qMax(1, qRound(style.fontSize.value_or(14))));
    font.setWeight(QFont::Weight(style.fontWeight.value_or(400)));
    font.setItalic(italic);
    return font;
}

QColor colorOf(const MarkdownTextStyle &style) { return style.color.value_or(QColor(Qt::black)); }

// Gives #AARRGGBB, which Qt style sheets read, so translucency survives: black at alpha 128
// becomes #80000000.
QString colorCss(const QColor &color) { return color.name(QColor::HexArgb); }

// Scrolls its formula sideways when it is wider than the space, growing by the scroll bar's height then.
class HorizontalScroller : public QScrollArea {
public:
    explicit HorizontalScroller(QWidget *content, Qt::Alignment alignment)
    {
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The content keeps the size it came with, so it has to be sized before it is handed in.
        setWidgetResizable(false);
        setAlignment(alignment);
        setBackgroundRole(QPalette::NoRole);
        setAutoFillBackground(false);
        viewport()->setAutoFillBackground(false);
        setWidget(content);
        // setWidget turns on the content's background filling, so this has to come after it.
        content->setAutoFillBackground(false);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        _fitHeight();
    }

    QSize sizeHint() const override { return {widget()->width(), _height()}; }
    // A minimum width of 0 lets a layout make the scroller narrower than its formula.
    QSize minimumSizeHint() const override { return {0, _height()}; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QScrollArea::resizeEvent(event);
        _fitHeight();
    }

private:
    // Depends on the width alone, so changing the height cannot change the answer. A formula of
    // 500 by 40 in a width of 300 needs 40 plus the bar, say 15, so 55; in a width of 600 it needs
    // 40.
    int _height() const
    {
        const bool scrolls = widget()->width() > width();
        return widget()->height() + (scrolls ? horizontalScrollBar()->sizeHint().height() : 0);
    }
    void _fitHeight()
    {
        // Setting the height brings another resizeEvent; this check ends the round once the height
        // fits.
        if (height() != _height())
            setFixedHeight(_height());
    }
};

} // namespace

LatexWidget::LatexWidget(QString formula, bool isBlock, MarkdownTheme theme, QWidget *parent)
    : QWidget(parent), formula(std::move(formula)), isBlock(isBlock), theme(std::move(theme))
{
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(_buildFormula());
    setSizePolicy(isBlock ? QSizePolicy::Expanding : QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QWidget *LatexWidget::_buildFormula()
{
    MathTextStyle base = theme.textStyle.toMathStyle();
    // Blocks use 18 whatever the theme's text size; inline formulas keep the theme's.
    if (isBlock)
        base.fontSize = 18;
    base.compact = !isBlock;
    _formula = new MathFormulaWidget(
        formula, base, [this](const QString &) { return isBlock ? _buildPlaceholder() : _buildInlinePlaceholder(); });
    // The error view goes back without a scroller or a fixed size, so it can follow the width it
    // is offered.
    if (_formula->errorView())
        return _formula;
    _formula->setFixedSize(_formula->naturalSize());
    if (!isBlock)
        return new HorizontalScroller(_formula, Qt::AlignLeft | Qt::AlignVCenter);
    auto *block = new QWidget;
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(0, 16, 0, 16);
    column->addWidget(new HorizontalScroller(_formula, Qt::AlignCenter));
    return block;
}

QWidget *LatexWidget::_buildInlinePlaceholder() const
{
    auto *label = new QLabel(formula);
    // Otherwise QLabel guesses the format and could read a formula with tag-like parts as rich
    // text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(fontFor(theme.inlineCodeStyle, true));
    label->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 4px; padding: 2px 4px; }")
                             .arg(colorCss(theme.inlineCodeBackground), colorCss(colorOf(theme.inlineCodeStyle))));
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return label;
}

QWidget *LatexWidget::_buildPlaceholder() const
{
    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("latexPlaceholder"));
    const QColor border = theme.codeBlockBorderColor.value_or(QColor(0xFFE0E0E0));
    // The rule names the card because a QLabel is a QFrame too: a plain QFrame rule would also
    // draw a border around the labels inside.
    card->setStyleSheet(
        QStringLiteral("QFrame#latexPlaceholder { background: %1; border: 1px solid %2; border-radius: 8px; }")
            .arg(colorCss(theme.codeBlockBackground), colorCss(border)));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(0);

    const QString grey = QStringLiteral("color: #757575; background: transparent;");
    auto *title = new QHBoxLayout;
    title->setSpacing(4);
    // This stretch and the one after the caption share the spare width, which centres the title.
    title->addStretch();
    auto *icon = new QLabel(QStringLiteral("\u0192"));
    QFont iconFont;
    iconFont.setPixelSize(16);
    iconFont.setItalic(true);
    icon->setFont(iconFont);
    icon->setStyleSheet(grey);
    auto *caption = new QLabel(QStringLiteral("LaTeX 公式"));
    QFont captionFont;
    captionFont.setPixelSize(12);
    caption->setFont(captionFont);
    caption->setStyleSheet(grey);
    title->addWidget(icon);
    title->addWidget(caption);
    title->addStretch();
    column->addLayout(title);
    column->addSpacing(8);

    auto *source = new QLabel(formula);
    source->setObjectName(QStringLiteral("latexSource"));
    source->setTextFormat(Qt::PlainText);
    source->setFont(fontFor(theme.codeBlockStyle, true));
    source->setAlignment(Qt::AlignCenter);
    source->setWordWrap(true);
    // Selectable text brings the platform's copy menu with it.
    source->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    source->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;").arg(colorCss(colorOf(theme.codeBlockStyle))));
    column->addWidget(source);
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return card;
}
