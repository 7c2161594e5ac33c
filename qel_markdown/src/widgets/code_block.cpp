#include "widgets/code_block.h"

#include "widgets/block_scroll_bar.h"
#include "widgets/copy_menu.h"
#include "widgets/markdown_icons.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPaintEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QWheelEvent>

#include <solvane_base/hidden_marks.h>

#include <cmath>

namespace {

// The fence's word as the widget keeps it.
std::optional<QString> languageOf(const MdCodeBlock &code)
{
    const std::optional<QStringView> language = code.language();
    return language ? std::optional<QString>(language->toString()) : std::nullopt;
}

constexpr int kHighlightIntervalMs = 250;
constexpr int kCopiedMs = 2000;
const QColor kGrey = QColor::fromRgba(0xFF757575);
const QColor kGreen = QColor::fromRgba(0xFF4CAF50);
const QColor kDefaultLine = QColor::fromRgba(0xFFE0E0E0);

// Columns from one tab stop to the next.
constexpr int kTabColumns = 4;

// The code as shown: marks that hide or reorder text show as their codes (a reordered line could
// pose as other code); the copy keeps them. Most code holds none and is returned as it is.
QString visibleCode(const QString &code)
{
    for (qsizetype i = 0; i < code.size(); ++i) {
        const char16_t u = code[i].unicode();
        if ((u >= 0x20 && u < 0x7F) || u == u'\n' || u == u'\t' || u == u'\r')
            continue;
        char32_t c = u;
        if (QChar::isHighSurrogate(u) && i + 1 < code.size() && code[i + 1].isLowSurrogate())
            c = QChar::surrogateToUcs4(u, code[i + 1].unicode());
        if (hiddenmarks::isHidden(c))
            return hiddenmarks::shown(code, true);
    }
    return code;
}

// The code without a last line that is empty or one or two backquotes or tildes: while an answer
// streams, that is the closing fence on its way, which would show for a moment and go.
QString withoutFenceTail(const QString &code)
{
    const qsizetype lastLine = code.lastIndexOf(u'\n');
    const QStringView tail = QStringView(code).sliced(lastLine + 1).trimmed();
    if (tail.size() > 2 || (!tail.isEmpty() && tail.count(tail[0]) != tail.size()) ||
        (!tail.isEmpty() && tail[0] != u'`' && tail[0] != u'~'))
        return code;
    // A block of that one line yet: an inner fence or the closing one on its way.
    return lastLine < 0 ? QString() : code.left(lastLine);
}

QFont labelFont()
{
    QFont font = QApplication::font();
    font.setPixelSize(12);
    return font;
}

} // namespace

// Colours per line of the code view; a line keeps its colours only while its text is the one
// they were made for, so a growing block keeps the colours of its finished lines.
class CodeLineFormats : public QSyntaxHighlighter {
public:
    struct Line {
        QString text;
        QList<QTextLayout::FormatRange> ranges;
    };
    using QSyntaxHighlighter::QSyntaxHighlighter;

    // Takes the lines' colours; a line whose colours changed takes them when it is next painted,
    // so a long block's new colours cost the layout of the lines on screen, not of every line.
    void setLines(std::vector<Line> lines)
    {
        std::vector<Line> old = std::exchange(_lines, std::move(lines));
        _pending.resize(_lines.size(), false);
        for (size_t i = 0; i < _lines.size(); ++i) {
            if (i >= old.size() || old[i].text != _lines[i].text || old[i].ranges != _lines[i].ranges)
                _pending[i] = true;
        }
    }

    // Gives a line about to be painted the colours it waits for.
    void applyPending(const QTextBlock &block)
    {
        const int n = block.blockNumber();
        if (n < 0 || size_t(n) >= _pending.size() || !_pending[size_t(n)])
            return;
        _pending[size_t(n)] = false;
        QList<QTextLayout::FormatRange> formats = _formatsOf(block);
        if (block.layout()->formats() == formats)
            return;
        // As highlightBlock() would set them; the line alone is laid out again, and the view, which
        // paints it now, is not asked to paint it again.
        block.layout()->setFormats(formats);
        const QSignalBlocker quiet(document()->documentLayout());
        document()->markContentsDirty(block.position(), block.length());
    }

protected:
    void highlightBlock(const QString &text) override
    {
        const int n = currentBlock().blockNumber();
        if (n < 0 || size_t(n) >= _lines.size() || _lines[size_t(n)].text != text)
            return;
        _pending[size_t(n)] = false;
        for (const QTextLayout::FormatRange &range : _lines[size_t(n)].ranges)
            setFormat(range.start, range.length, range.format);
    }

private:
    // The colours of a line while its text is the one they were made for.
    QList<QTextLayout::FormatRange> _formatsOf(const QTextBlock &block) const
    {
        const int n = block.blockNumber();
        if (n < 0 || size_t(n) >= _lines.size() || _lines[size_t(n)].text != block.text())
            return {};
        return _lines[size_t(n)].ranges;
    }

    std::vector<Line> _lines;
    std::vector<bool> _pending; // lines whose colours wait for their next paint
};

// Lines of one height: the plain-text layout knows no line height, so each line is moved down by
// the extra room; the view's insets take half of it back, which centres the text on its line. A
// line with a glyph of a taller fallback face (CJK, emoji) keeps the height and the baseline of
// the others, so the view finds the lines of a rectangle without walking the lines above it.
class CodeLineLayout : public QPlainTextDocumentLayout {
public:
    using QPlainTextDocumentLayout::QPlainTextDocumentLayout;

    void setMetrics(const QFontMetricsF &metrics, std::optional<double> height)
    {
        _natural = metrics.lineSpacing();
        _ascent = metrics.ascent();
        _height = height;
    }
    // The extra room above each line's natural height.
    double extra(double natural) const { return _height ? std::max(0.0, *_height - natural) : 0; }
    // Pixels from one line to the next.
    double step() const { return _natural + extra(_natural); }

    QRectF blockBoundingRect(const QTextBlock &block) const override
    {
        const QRectF rect = QPlainTextDocumentLayout::blockBoundingRect(block);
        QTextLayout *layout = block.layout();
        if (!layout || layout->lineCount() == 0)
            return rect;
        const double top = extra(_natural);
        for (int i = 0; i < layout->lineCount(); ++i) {
            QTextLine line = layout->lineAt(i);
            const double y = top + i * step() + std::min(0.0, _ascent - line.ascent());
            if (std::abs(line.y() - y) > 0.01)
                line.setPosition(QPointF(line.x(), y));
        }
        return {rect.x(), rect.y(), rect.width(), step() * layout->lineCount()};
    }

private:
    double _natural = 0;
    double _ascent = 0;
    std::optional<double> _height;
};

CodeTextView::CodeTextView(QWidget *parent) : QPlainTextEdit(parent)
{
    _layout = new CodeLineLayout(document());
    document()->setDocumentLayout(_layout);
    setReadOnly(true);
    setCursorWidth(0);
    setUndoRedoEnabled(false);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setWordWrapMode(QTextOption::NoWrap);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    document()->setDocumentMargin(0);
}

void CodeTextView::setCodeStyle(const QFont &font, const QColor &color, std::optional<double> lineHeight,
                                const MarkdownInsets &padding)
{
    const std::optional<double> height =
        lineHeight ? std::optional<double>(*lineHeight * QFontInfo(font).pixelSize()) : std::nullopt;
    if (font != this->font()) {
        setFont(font);
        setTabStopDistance(kTabColumns * QFontMetricsF(font).horizontalAdvance(u' '));
        _stale = true; // laid out again in the new font
    }
    _layout->setMetrics(QFontMetricsF(font), height);
    QPalette p = palette();
    p.setColor(QPalette::Base, Qt::transparent);
    p.setColor(QPalette::Window, Qt::transparent);
    p.setColor(QPalette::Text, color);
    setPalette(p);
    styleBlockScrollBar(horizontalScrollBar(), color);
    _padding = padding;
    _applyMargins();
}

void CodeTextView::_applyMargins()
{
    const double half = _layout->extra(QFontMetricsF(font()).lineSpacing()) / 2;
    setViewportMargins(QMargins(qRound(_padding.left), qRound(_padding.top - half), qRound(_padding.right),
                                qRound(_padding.bottom + half)));
    viewport()->update();
}

void CodeTextView::showText(const QString &text)
{
    if (text == _shown && !_stale)
        return;
    const QFontMetricsF fm(font());
    const double tab = tabStopDistance();
    const auto widest = [&fm, tab](QStringView lines) {
        double width = 0;
        for (QStringView line : lines.tokenize(u'\n')) {
            // A tab moves on to the next tab stop.
            double x = 0;
            for (QStringView piece : line.tokenize(u'\t')) {
                if (piece.data() != line.data())
                    x = tab > 0 ? (std::floor(x / tab + 1e-9) + 1) * tab : x;
                x += fm.horizontalAdvance(piece.toString());
            }
            width = std::max(width, x);
        }
        return width;
    };
    if (!_stale && !_shown.isEmpty() && text.startsWith(_shown)) {
        const qsizetype lastLine = _shown.lastIndexOf(u'\n') + 1;
        QTextCursor cursor(document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(text.mid(_shown.size()));
        _naturalWidth = std::max(_naturalWidth, widest(QStringView(text).mid(lastLine)));
    } else {
        setPlainText(text);
        _naturalWidth = widest(text);
    }
    _shown = text;
    _stale = false;
}

double CodeTextView::lineStep() const { return _layout->step(); }

void CodeTextView::paintEvent(QPaintEvent *event)
{
    // QPlainTextEdit's own paint walks every line above the rectangle, and lays out each it has
    // not laid out yet; the lines are of one height, so the rectangle's lines are found at once.
    QPainter painter(viewport());
    const QRect rect = event->rect();
    painter.setClipRect(rect);
    const QPointF offset = contentOffset();
    const double step = lineStep();
    if (step <= 0)
        return;
    const int first = std::max(0, int(std::floor((rect.top() - offset.y()) / step)));
    const QAbstractTextDocumentLayout::PaintContext context = getPaintContext();
    painter.setPen(context.palette.text().color());
    QPointF at(offset.x(), offset.y() + first * step);
    for (QTextBlock block = document()->findBlockByNumber(first); block.isValid() && at.y() <= rect.bottom();
         block = block.next()) {
        if (_onPaintLine)
            _onPaintLine(block);
        const QRectF box = blockBoundingRect(block); // lays the line out when it is not
        QList<QTextLayout::FormatRange> selections;
        const int start = block.position();
        const int length = block.length();
        for (const QAbstractTextDocumentLayout::Selection &selection : context.selections) {
            const int from = selection.cursor.selectionStart() - start;
            const int to = selection.cursor.selectionEnd() - start;
            if (from < length && to > 0 && to > from)
                selections.append({from, to - from, selection.format});
        }
        block.layout()->draw(&painter, at, selections, rect);
        at.ry() += box.height();
    }
}

int CodeTextView::contentHeight(int width) const
{
    const qsizetype lines = _shown.count(u'\n') + 1;
    double height = _padding.top + _padding.bottom + double(lines) * lineStep() + 1;
    if (_naturalWidth > width - _padding.left - _padding.right)
        height += horizontalScrollBar()->sizeHint().height();
    return int(std::ceil(height));
}

void CodeTextView::contextMenuEvent(QContextMenuEvent *event)
{
    // Qt's own menu would speak English and offer editing.
    showCopyMenu(
        this, event->globalPos(), textCursor().hasSelection(), [this] { copy(); }, [this] { selectAll(); });
    event->accept();
}

void CodeTextView::wheelEvent(QWheelEvent *event)
{
    const QPoint delta = event->angleDelta();
    if (std::abs(delta.y()) > std::abs(delta.x()) && !(event->modifiers() & Qt::ShiftModifier)) {
        event->ignore();
        return;
    }
    QPlainTextEdit::wheelEvent(event);
}

// ---- copy button ----

CodeCopyButton::CodeCopyButton(QWidget *parent) : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    connect(this, &QAbstractButton::clicked, this, &CodeCopyButton::_copy);
}

QSize CodeCopyButton::sizeHint() const
{
    const QFontMetricsF fm(labelFont());
    const double label =
        std::max(fm.horizontalAdvance(QStringLiteral("复制")), fm.horizontalAdvance(QStringLiteral("已复制")));
    return {int(std::ceil(4 + 14 + 4 + label + 4)), int(std::ceil(4 + std::max(14.0, fm.height()) + 4))};
}

void CodeCopyButton::_copy()
{
    QApplication::clipboard()->setText(_text);
    _copied = true;
    update();
    const quint64 tap = ++_taps;
    // The timer dies with the button: a reset after the button has gone changes nothing.
    QTimer::singleShot(kCopiedMs, this, [this, tap] {
        if (tap != _taps)
            return;
        _copied = false;
        update();
    });
}

void CodeCopyButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    mdicons::buttonShade(p, *this);
    const QColor color = _copied ? kGreen : kGrey;
    const QRectF icon(4, (height() - 14) / 2.0, 14, 14);
    if (_copied)
        mdicons::check(p, icon, color);
    else
        mdicons::copy(p, icon, color);
    p.setFont(labelFont());
    p.setPen(color);
    p.drawText(QRectF(4 + 14 + 4, 0, width() - 22, height()), Qt::AlignLeft | Qt::AlignVCenter,
               _copied ? QStringLiteral("已复制") : QStringLiteral("复制"));
}

// ---- fold bar ----

CodeFoldBar::CodeFoldBar(QWidget *parent) : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

void CodeFoldBar::setState(bool expanded, int hiddenLines, QColor line)
{
    _expanded = expanded;
    _hidden = hiddenLines;
    _line = line;
    update();
}

QString CodeFoldBar::label() const
{
    return _expanded ? QStringLiteral("收起代码") : QStringLiteral("展开代码 (还有 %1 行)").arg(_hidden);
}

QSize CodeFoldBar::sizeHint() const
{
    const QFontMetricsF fm(labelFont());
    return {int(std::ceil(16 + 4 + fm.horizontalAdvance(label()))),
            int(std::ceil(1 + 8 + std::max(16.0, fm.height()) + 8))};
}

void CodeFoldBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (underMouse() || (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)))
        p.fillRect(rect(), QColor(0, 0, 0, 0x0A));
    p.fillRect(QRectF(0, 0, width(), 1), _line);
    const QFont font = labelFont();
    const QFontMetricsF fm(font);
    const QString text = label();
    const double rowWidth = 16 + 4 + fm.horizontalAdvance(text);
    const double x = (width() - rowWidth) / 2;
    const double middle = 1 + (height() - 1) / 2.0;
    mdicons::chevron(p, QRectF(x, middle - 8, 16, 16), _expanded, kGrey);
    p.setFont(font);
    p.setPen(kGrey);
    p.drawText(QRectF(x + 20, 1, rowWidth, height() - 1), Qt::AlignLeft | Qt::AlignVCenter, text);
}

// ---- the block ----

QFont markdownCodeFont(const MarkdownTextStyle &style)
{
    registerMarkdownFonts(); // the family must be known before the font is matched
    QFont font;
    // Emoji in comments and strings come from the colour face.
    font.setFamilies(markdownFamiliesWithEmoji(style.fontFamily.value_or(QString())));
    font.setPixelSize(std::max(1, qRound(style.fontSize.value_or(14))));
    if (style.fontWeight)
        font.setWeight(QFont::Weight(*style.fontWeight));
    font.setStyleHint(QFont::Monospace);
    return font;
}

CodeBlockWidget::CodeBlockWidget(const MdBlockPtr &block, const MarkdownBlockContext &context, QWidget *parent)
    : MarkdownBlockWidget(parent), _theme(&context.theme), _config(&context.config)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    _expanded = context.initiallyExpanded.value_or(false);

    _view = new CodeTextView(this);
    _formats = new CodeLineFormats(_view->document());
    _view->setOnPaintLine([this](const QTextBlock &line) { _formats->applyPending(line); });

    _copy = new CodeCopyButton(this);
    _fold = new CodeFoldBar(this);
    connect(_fold, &QAbstractButton::clicked, this, &CodeBlockWidget::_toggle);

    _highlightTimer.setSingleShot(true);
    connect(&_highlightTimer, &QTimer::timeout, this, &CodeBlockWidget::_requestHighlight);
    connect(&CodeHighlighter::instance(), &CodeHighlighter::highlighted, this,
            [this](const QString &language, const QString &code) {
                // A result for an earlier, shorter text of a growing block colours the lines it
                // covers: waiting for one of the latest text would show none while it streams.
                const QString &shown = _view->shownText();
                if (_language != language || code.size() <= _highlightedFor.size() || !shown.startsWith(code))
                    return;
                if (auto result = CodeHighlighter::instance().cached(language, code))
                    _applyHighlight(code, *result);
            });

    _take(context);
    const auto &code = block->as<MdCodeBlock>();
    _setCode(code.code().toString(), languageOf(code));
}

CodeBlockWidget::~CodeBlockWidget() = default;

bool CodeBlockWidget::updateBlock(const MdBlockPtr &block, const MarkdownBlockContext &context)
{
    if (block->kind() != MdNodeKind::codeBlock)
        return false;
    const auto &code = block->as<MdCodeBlock>();
    if (code.language() == QStringLiteral("mermaid"))
        return false;
    const bool wasDark = _dark;
    _take(context);
    if (wasDark != _dark)
        _highlightedFor.clear();
    _setCode(code.code().toString(), languageOf(code));
    return true;
}

void CodeBlockWidget::_take(const MarkdownBlockContext &context)
{
    _theme = &context.theme;
    _config = &context.config;
    _onToggle = context.onToggle;
    const MarkdownTextStyle style = context.defaultStyle.merge(_theme->codeBlockStyle);
    const QFont font = markdownCodeFont(style);
    _chipFont = font;
    _chipFont.setPixelSize(12);
    _chipFont.setWeight(QFont::Medium);
    _textColor = style.color.value_or(QColor(Qt::black));
    _dark = usesDarkPalette(_theme->codeBlockBackground);
    _font = font;
    _view->setCodeStyle(font, _textColor, style.height, _theme->codeBlockPadding);
    update();
}

void CodeBlockWidget::_setCode(const QString &code, const std::optional<QString> &language)
{
    if (language != _language) {
        _language = language;
        _highlightedFor.clear();
        _runs.clear();
    }
    _code = code;
    _lineCount = _code.count(u'\n') + 1;
    _copy->setText(_code);
    _showText();
}

bool CodeBlockWidget::isFoldable() const { return _config->enableCodeFolding && _lineCount > _config->codeFoldLineLimit; }

QString CodeBlockWidget::shownText() const
{
    if (!isFoldable() || _expanded)
        return _code;
    const int limit = std::max(0, _config->codeFoldLineLimit);
    qsizetype end = -1;
    for (int i = 0; i < limit; ++i) {
        end = _code.indexOf(u'\n', end + 1);
        if (end < 0)
            return _code;
    }
    return limit == 0 ? QString() : _code.left(end);
}

void CodeBlockWidget::_showText()
{
    // The first lines of a folded block end with no fence on its way.
    const QString text = shownText();
    const QString shown = visibleCode(text.size() < _code.size() ? text : withoutFenceTail(text));
    if (!shown.startsWith(_highlightedFor))
        _highlightedFor.clear();
    _view->showText(shown);
    const bool foldable = isFoldable();
    _fold->setVisible(foldable);
    _fold->setState(_expanded, int(_lineCount - _config->codeFoldLineLimit),
                    _theme->codeBlockBorderColor.value_or(kDefaultLine));
    if (_language && _highlightedFor != _view->shownText())
        _scheduleHighlight();
    updateGeometry();
    _layoutChildren();
    update();
}

void CodeBlockWidget::_toggle()
{
    _expanded = !_expanded;
    _showText();
    if (_onToggle)
        _onToggle(_expanded);
}

void CodeBlockWidget::_scheduleHighlight()
{
    if (auto result = CodeHighlighter::instance().cached(*_language, _view->shownText())) {
        _highlightTimer.stop();
        _applyHighlight(_view->shownText(), *result);
        return;
    }
    if (!_sinceRequest.isValid() || _sinceRequest.elapsed() >= kHighlightIntervalMs) {
        _requestHighlight();
    } else if (!_highlightTimer.isActive()) {
        _highlightTimer.start(int(kHighlightIntervalMs - _sinceRequest.elapsed()));
    }
}

void CodeBlockWidget::_requestHighlight()
{
    if (!_language || _highlightedFor == _view->shownText())
        return;
    _sinceRequest.start();
    _job = CodeHighlighter::instance().request(*_language, _view->shownText());
}

void CodeBlockWidget::_applyHighlight(const QString &shown, const HighlightResult &result)
{
    _highlightedFor = shown;
    _runs = result ? highlightRuns(*result, _dark) : std::vector<HighlightRun>{};
    // Split the runs at line ends into per-line format ranges.
    std::vector<CodeLineFormats::Line> lines;
    for (const QString &line : shown.split(u'\n'))
        lines.push_back({line, {}});
    size_t index = 0;
    qsizetype start = 0; // of lines[index]
    for (const HighlightRun &run : _runs) {
        if (!run.color)
            continue;
        auto known = _colourFormats.find(run.color->rgba());
        if (known == _colourFormats.end()) {
            QTextCharFormat made;
            made.setForeground(*run.color);
            known = _colourFormats.insert(run.color->rgba(), made);
        }
        const QTextCharFormat &format = *known;
        qsizetype s = run.start;
        const qsizetype e = s + run.length;
        while (s < e) {
            while (index < lines.size() && s > start + lines[index].text.size()) {
                start += lines[index].text.size() + 1;
                ++index;
            }
            if (index >= lines.size())
                break;
            const qsizetype lineEnd = start + lines[index].text.size();
            const qsizetype segEnd = std::min(e, lineEnd);
            if (segEnd > s)
                lines[index].ranges.append({int(s - start), int(segEnd - s), format});
            s = lineEnd + 1; // past the line feed
        }
    }
    _formats->setLines(std::move(lines));
    update();
}

QColor CodeBlockWidget::colorAt(int position) const
{
    if (_highlightedFor == _view->shownText()) {
        for (const HighlightRun &run : _runs) {
            if (position >= run.start && position < run.start + run.length)
                return run.color.value_or(_textColor);
        }
    }
    return _textColor;
}

int CodeBlockWidget::_toolbarHeight() const
{
    const double chip = _language ? 4 + QFontMetricsF(_chipFont).height() + 4 : 0;
    return int(std::ceil(6 + std::max<double>(chip, _copy->sizeHint().height()) + 6 + 1));
}

int CodeBlockWidget::heightForWidth(int width) const
{
    const double border = _theme->codeBlockBorderColor ? _theme->codeBlockBorderWidth : 0;
    int height = int(std::ceil(2 * border)) + _toolbarHeight() + _view->contentHeight(width - int(std::ceil(2 * border)));
    if (isFoldable())
        height += _fold->sizeHint().height();
    return height;
}

QSize CodeBlockWidget::sizeHint() const { return {200, heightForWidth(width() > 0 ? width() : 200)}; }

void CodeBlockWidget::resizeEvent(QResizeEvent *) { _layoutChildren(); }

void CodeBlockWidget::_layoutChildren()
{
    const int border = _theme->codeBlockBorderColor ? int(std::ceil(_theme->codeBlockBorderWidth)) : 0;
    const int inner = std::max(0, width() - 2 * border);
    const int toolbar = _toolbarHeight();
    const QSize copy = _copy->sizeHint();
    _copy->setGeometry(border + inner - 12 - copy.width(), border + (toolbar - 1 - copy.height()) / 2, copy.width(),
                       copy.height());
    const int fold = isFoldable() ? _fold->sizeHint().height() : 0;
    // The code takes what the card has room for, so the fold bar always stays inside it.
    const int code = std::max(0, height() - 2 * border - toolbar - fold);
    _view->setGeometry(border, border + toolbar, inner, code);
    _view->verticalScrollBar()->setValue(0);
    if (isFoldable())
        _fold->setGeometry(border, border + toolbar + code, inner, fold);
}

void paintCodeCard(QPainter &p, const QRect &rect, const MarkdownTheme &theme, int toolbarHeight, const QString &chip,
                   const QFont &chipFont, const QColor &chipColor, double chipRoom)
{
    p.setRenderHint(QPainter::Antialiasing);
    const double radius = theme.codeBlockRadius;
    const QRectF box = QRectF(rect);
    QPainterPath card;
    if (theme.codeBlockBorderColor) {
        const double w = theme.codeBlockBorderWidth;
        card.addRoundedRect(box.adjusted(w / 2, w / 2, -w / 2, -w / 2), radius, radius);
        p.fillPath(card, theme.codeBlockBackground);
        p.setPen(QPen(*theme.codeBlockBorderColor, w));
        p.drawPath(card);
    } else {
        card.addRoundedRect(box, radius, radius);
        p.fillPath(card, theme.codeBlockBackground);
    }
    const int border = theme.codeBlockBorderColor ? int(std::ceil(theme.codeBlockBorderWidth)) : 0;
    p.fillRect(QRectF(rect.left() + border, rect.top() + border + toolbarHeight - 1, rect.width() - 2 * border, 1),
               theme.codeBlockBorderColor.value_or(kDefaultLine));
    if (chip.isEmpty())
        return;
    const QFontMetricsF fm(chipFont);
    const QString text = fm.elidedText(chip, Qt::ElideRight, std::max(0.0, chipRoom));
    const QRectF chipRect(rect.left() + border + 12, rect.top() + border + (toolbarHeight - 1 - (fm.height() + 8)) / 2.0,
                          fm.horizontalAdvance(text) + 16, fm.height() + 8);
    QPainterPath chipPath;
    chipPath.addRoundedRect(chipRect, 4, 4);
    p.fillPath(chipPath, QColor::fromRgba(0x1F000000));
    p.setFont(chipFont);
    p.setPen(chipColor);
    p.drawText(chipRect.adjusted(8, 4, -8, -4), Qt::AlignLeft | Qt::AlignVCenter, text);
}

void CodeBlockWidget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const int border = _theme->codeBlockBorderColor ? int(std::ceil(_theme->codeBlockBorderWidth)) : 0;
    const double room = width() - 2 * border - 24 - _copy->sizeHint().width() - 8 - 16;
    paintCodeCard(p, rect(), *_theme, _toolbarHeight(), hiddenmarks::shown(_language.value_or(QString())), _chipFont,
                  _textColor, room);
}
