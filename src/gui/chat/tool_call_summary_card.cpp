/*
 * Draws the expandable card that lists an answer's calls, and holds the rules for when a call is
 * done, how long the calls took and how arguments and results become text. The options are the
 * card's state: a setter stores a new value, then _changed() brings the result box, spinner,
 * layout and picture in line, though setCalls() may repaint just parts. Clicks leave that state
 * alone and go out through onToggle and onSelect. Painting, hit tests and the result box take row
 * positions from rowRect(), which keeps them in step. Subclasses supply the titles, row texts,
 * icons and colours.
 */
#include "chat/tool_call_summary_card.h"

#include "services/tool_service.h"
#include "theme/app_theme.h"
#include "utils/display_text.h"
#include "utils/json_utils.h"
#include "controls/view_style.h"

#include <qel_markdown/markdown_theme.h>

#include <QEvent>
#include <QFontMetrics>
#include <QHash>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Asked for at each use and not stored, so a repaint after a theme change picks up the current
// colours.
const ColorScheme &colors() { return AppTheme::instance().colors(); }
using viewstyle::withAlpha;

const QColor kGreen = QColor::fromRgba(0xFF4CAF50);

// heightForWidth(), rowRect() and paintEvent() share these sizes, so the reported height and the
// drawn rows move together. Three rows without a result box take 44 + 1 + 2 * 6 + 3 * 34 = 159
// pixels, the 1 being the divider.
constexpr int kHeaderHeight = 44;
constexpr int kRowHeight = 34;
constexpr int kRowsPadding = 6;
constexpr int kSidePadding = 12;
constexpr int kResultBoxMaxHeight = 180;
constexpr int kResultBoxGap = 8;
constexpr qreal kRadius = 12;

void paintIcon(QPainter &p, const AppIcon &icon, const QRectF &rect, const QColor &tint)
{
    if (!icon.isNull())
        icon.paint(&p, rect, tint);
}

} // namespace

namespace callcard {

QFont monospaceFont(qreal px)
{
    // The fonts are registered before the family is asked for, so that its name can resolve to
    // them.
    registerMarkdownFonts();
    QFont f(markdownQtFamily(kMarkdownMonospaceFamily));
    f.setPixelSize(int(px));
    return f;
}

QPlainTextEdit *makeTextBox(QWidget *parent, const QString &objectName)
{
    auto *box = new QPlainTextEdit(parent);
    box->setObjectName(objectName);
    box->setReadOnly(true);
    // Set after setReadOnly(), which picks interaction flags of its own and would replace these.
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Lines wrap at the box's width, as QPlainTextEdit does by default; plainTextBoxHeight()
    // counts on that wrapping.
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box->setFont(monospaceFont(12));
    // A child made after its parent is on screen stays hidden until it is shown explicitly.
    box->show();
    return box;
}

// Estimates the height by dividing each line's pixel width by the usable width, without laying out
// a document. Wrapping at words can need more lines than that; the box then scrolls.
int plainTextBoxHeight(const QString &text, const QFont &font, int width, int maxHeight)
{
    const QFontMetrics fm(font);
    // The floor keeps the divisor below positive even for a width of 20 or less.
    const int available = std::max(40, width - 2 * 10);
    const int chrome = 2 * 8 + 2 + 6; // padding, frame, and the document's own margin
    const int spacing = std::max(1, fm.lineSpacing());
    // With a line spacing of 16 and a maximum of 180 this is (180 - 24) / 16 + 1 = 10 lines, and
    // 10 * 16 + 24 = 184 already passes the maximum, so counting further would not change the
    // result.
    const int maxLines = (maxHeight - chrome) / spacing + 1;
    int lines = 0;
    qsizetype from = 0;
    // The <= makes an empty text count as one line, and a text ending in a newline count the empty
    // line after it: "a\n" gives 2.
    while (from <= text.size() && lines <= maxLines) {
        qsizetype to = text.indexOf(QLatin1Char('\n'), from);
        if (to < 0)
            to = text.size();
        // At most 4000 characters of a line are measured, which bounds the cost of a result
        // written as one huge line.
        const int advance = fm.horizontalAdvance(text.mid(from, std::min<qsizetype>(to - from, 4000)));
        // An empty line has no width but still takes a line. An advance of 900 in 436 usable
        // pixels rounds up to 3.
        lines += std::max(1, int(std::ceil(double(advance) / available)));
        from = to + 1;
    }
    return std::min(maxHeight, lines * spacing + chrome);
}

bool isDone(const ToolCall &call) { return call.result.has_value() && !call.isRunning; }

// An empty list is not done; std::all_of alone would say it is, and a card without calls would get
// the finished title.
bool allDone(const QList<ToolCall> &calls) { return !calls.isEmpty() && std::all_of(calls.begin(), calls.end(), isDone); }

int doneCount(const QList<ToolCall> &calls) { return int(std::count_if(calls.begin(), calls.end(), isDone)); }

// Measures the span on the clock and not the sum of the calls: one from 0 to 3 s and one from 1 to
// 5 s give 5000, not 7000.
std::optional<qint64> totalDurationMs(const QList<ToolCall> &calls)
{
    if (!allDone(calls))
        return std::nullopt;
    QDateTime earliest, latest;
    for (const ToolCall &call : calls) {
        // One call without times makes the whole span unknown, so no partial figure is given.
        if (!call.startedAt || !call.finishedAt)
            return std::nullopt;
        if (!earliest.isValid() || *call.startedAt < earliest)
            earliest = *call.startedAt;
        if (!latest.isValid() || *call.finishedAt > latest)
            latest = *call.finishedAt;
    }
    // allDone() has ruled out an empty list, so the loop has set both times.
    return earliest.msecsTo(latest);
}

QString formatDuration(qint64 ms)
{
    if (ms < 1000)
        return QString::number(ms) + QStringLiteral("ms");
    // One decimal and no minutes: 1000 becomes "1.0s" and 90000 becomes "90.0s".
    return QString::number(double(ms) / 1000.0, 'f', 1) + QStringLiteral("s");
}

QString cutForDisplay(const QString &text)
{
    // The limit of 204800 counts UTF-16 units, as QString::size() does, and not bytes. The note
    // comes on top of it.
    if (text.size() <= kMaxShownChars)
        return text;
    return text.left(kMaxShownChars) +
           QStringLiteral("\n\n…（内容过长，仅显示前 %1 个字符，共 %2 个字符）").arg(kMaxShownChars).arg(text.size());
}

QString prettyResult(const std::optional<QString> &result)
{
    if (!result)
        return {};
    // A result too long to show is cut as it is: indenting it first would only make it longer.
    if (result->size() > kMaxShownChars)
        return cutForDisplay(*result);
    const std::optional<Json> parsed = json::tryParse(result->toUtf8());
    if (!parsed)
        return *result;
    // Indenting can push a result that was under the limit over it, so the length is checked
    // again.
    return cutForDisplay(json::toPretty(*parsed));
}

QString argument(const ToolCall &call, const char *key)
{
    if (!call.arguments.is_object())
        return {};
    const auto it = call.arguments.find(key);
    if (it == call.arguments.end())
        return {};
    if (it->is_string())
        return json::text(it->get<std::string>());
    return json::toCompact(*it);
}

} // namespace callcard

// --- CallSummaryCard ---------------------------------------------------------------------------

CallSummaryCard::CallSummaryCard(CallCardOptions options, QWidget *parent)
    : QWidget(parent), _options(std::move(options)), _spin(new QVariantAnimation(this))
{
    // Without tracking, move events arrive only while a button is held, and the hand cursor would
    // not follow the pointer.
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    // Fixed keeps a layout from stretching the card, and the height-for-width flag makes the
    // layout ask heightForWidth().
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    _spin->setStartValue(0.0);
    _spin->setEndValue(360.0);
    _spin->setDuration(900);
    // Runs until _syncSpinner() stops it; a round of 900 ms is one full turn, and each step
    // repaints the card.
    _spin->setLoopCount(-1);
    connect(_spin, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    connect(&AppTheme::instance(), &AppTheme::changed, this, [this] {
        // A null _resultShown makes _syncResultBox() set the style sheet again although text and
        // row are the same.
        _resultShown.clear(); // restyle the box
        _syncResultBox();
        update();
    });
}

namespace {

// Whether a row is drawn the same for both states of its call.
bool sameRow(const ToolCall &a, const ToolCall &b)
{
    // The result's text is left out: a row does not draw it, and setCalls() compares rows only
    // while no result box is open. Start and finish times affect the header alone, which
    // setCalls() repaints anyway.
    return a.name == b.name && a.result.has_value() == b.result.has_value() && a.isRunning == b.isRunning &&
           a.isSuccess == b.isSuccess && a.arguments == b.arguments;
}

} // namespace

void CallSummaryCard::setCalls(const QList<ToolCall> &calls)
{
    const QList<ToolCall> old = std::exchange(_options.calls, calls);
    // Added or removed rows change the card's height, and an open box may need another text or
    // have to close, so both cases take the full update. Past this point the lists have equal
    // lengths, which old.at(i) below relies on.
    if (old.size() != calls.size() || _resultRow >= 0) {
        _changed();
        return;
    }
    // The same rows at the same places: repaint the header and the rows that look different (a
    // call finishing in a long list touches one row).
    QRegion dirty(headerRect());
    if (_options.isExpanded)
        for (int i = 0; i < calls.size(); ++i)
            if (!sameRow(old.at(i), calls.at(i)))
                dirty += rowRect(i);
    // A call may have just started or ended, which can change whether something spins.
    _syncSpinner();
    update(dirty);
}

void CallSummaryCard::setExpanded(bool expanded)
{
    if (_options.isExpanded == expanded)
        return;
    _options.isExpanded = expanded;
    _changed();
}

// The index is stored even if that row cannot open; _syncResultBox() decides whether a box
// appears.
void CallSummaryCard::setSelectedIndex(std::optional<int> index)
{
    if (_options.selectedIndex == index)
        return;
    _options.selectedIndex = index;
    _changed();
}

void CallSummaryCard::setStreaming(bool streaming)
{
    if (_options.isStreaming == streaming)
        return;
    _options.isStreaming = streaming;
    _changed();
}

// The result box comes first because heightForWidth() reads _resultRow and _resultShown, which
// _syncResultBox() sets. updateGeometry() then makes the layout ask for the new height.
void CallSummaryCard::_changed()
{
    _syncResultBox();
    _syncSpinner();
    updateGeometry();
    update();
}

// With two of three calls done, _title() gets (2, 3, false) while the answer streams and (-1, 3,
// false) afterwards.
QString CallSummaryCard::_baseTitle() const
{
    const bool done = callcard::allDone(_options.calls);
    const int total = int(_options.calls.size());
    // An answer that ended with calls left open says so instead of claiming to be at work.
    if (!done && !_options.isStreaming)
        return _title(-1, total, false);
    return _title(callcard::doneCount(_options.calls), total, done);
}

// Joins into one string what paintEvent() draws in two fonts.
QString CallSummaryCard::titleText() const
{
    QString title = _baseTitle();
    if (const auto ms = callcard::totalDurationMs(_options.calls))
        title += QStringLiteral(" · ") + callcard::formatDuration(*ms);
    return title;
}

bool CallSummaryCard::showsHeaderSpinner() const { return !callcard::allDone(_options.calls) && _options.isStreaming; }

// The row must be a valid index. Running is tested first, so a call that still runs is marked so
// even when a result is already there.
CallSummaryCard::Mark CallSummaryCard::markFor(int row) const
{
    const ToolCall &call = _options.calls.at(row);
    if (call.isRunning)
        return Mark::running;
    if (call.result)
        return call.isSuccess ? Mark::success : Mark::failure;
    // Not started yet while the answer streams; never going to finish once it has ended.
    return _options.isStreaming ? Mark::success : Mark::unfinished;
}

// Accepts numbers out of range, such as -1 from _rowAt() or a selected index past the end of a
// shorter list, and answers false for them.
bool CallSummaryCard::canOpen(int row) const
{
    if (row < 0 || row >= _options.calls.size())
        return false;
    const ToolCall &call = _options.calls.at(row);
    return call.result.has_value() && !call.isSuccess;
}

bool CallSummaryCard::_anySpinner() const
{
    if (showsHeaderSpinner())
        return true;
    // A collapsed card draws no rows, so a running row has no spinner to turn.
    if (!_options.isExpanded)
        return false;
    return std::any_of(_options.calls.begin(), _options.calls.end(), [](const ToolCall &c) { return c.isRunning; });
}

void CallSummaryCard::_syncSpinner()
{
    // A hidden card does not animate. showEvent() and hideEvent() come back here, since visibility
    // can change without a change of the options.
    const bool run = isVisible() && _anySpinner();
    if (run && _spin->state() != QAbstractAnimation::Running)
        _spin->start();
    else if (!run && _spin->state() == QAbstractAnimation::Running)
        _spin->stop();
}

QRect CallSummaryCard::headerRect() const { return QRect(0, 0, width(), kHeaderHeight); }

QRect CallSummaryCard::rowRect(int row) const
{
    if (!_options.isExpanded || row < 0 || row >= _options.calls.size())
        return {};
    // Row 0 starts at 44 + 1 + 6 = 51 and row 2 at 51 + 2 * 34 = 119.
    int y = kHeaderHeight + 1 + kRowsPadding + row * kRowHeight;
    // Rows below the open one make room for the box: with a box 100 high under row 0, row 2 moves
    // from 119 to 227. The box's actual height is used, so it must be set before these positions
    // are read.
    if (_resultBox && _resultRow >= 0 && row > _resultRow)
        y += _resultBox->height() + kResultBoxGap;
    return QRect(0, y, width(), kRowHeight);
}

// Takes the card's width, not the box's: 480 leaves 456. The font must match the one makeTextBox()
// sets, or the measured lines would not fit the shown ones.
int CallSummaryCard::_resultBoxHeight(int width) const
{
    if (_resultRow < 0)
        return 0;
    return callcard::plainTextBoxHeight(_resultShown, callcard::monospaceFont(12), width - 2 * kSidePadding,
                                        kResultBoxMaxHeight);
}

// The layout may ask about a width it is only trying out, so the box text is measured for that
// width instead of reading the box's current height.
int CallSummaryCard::heightForWidth(int width) const
{
    int h = kHeaderHeight;
    if (_options.isExpanded && !_options.calls.isEmpty()) {
        h += 1 + 2 * kRowsPadding + int(_options.calls.size()) * kRowHeight;
        if (_resultRow >= 0)
            h += _resultBoxHeight(width) + kResultBoxGap;
    }
    return h;
}

QSize CallSummaryCard::sizeHint() const
{
    const int w = width() > 0 ? width() : 480;
    return {w, heightForWidth(w)};
}

QSize CallSummaryCard::minimumSizeHint() const { return {120, kHeaderHeight}; }

void CallSummaryCard::_syncResultBox()
{
    // The box needs an expanded card, a selection and a row that can open; if one of them is
    // missing it is closed.
    const int row = (_options.isExpanded && _options.selectedIndex && canOpen(*_options.selectedIndex))
                        ? *_options.selectedIndex
                        : -1;
    if (row < 0) {
        if (_resultBox) {
            // Deletion waits for the event loop, so hide() takes the box off the screen at once,
            // and the null pointer makes the next opening build a new one.
            _resultBox->deleteLater();
            _resultBox->hide();
            _resultBox = nullptr;
        }
        _resultRow = -1;
        _resultShown.clear();
        return;
    }
    // A result holds what files, pages and servers wrote: marks that hide or reorder text show.
    const QString text = displayText(callcard::prettyResult(_options.calls.at(row).result), true);
    if (!_resultBox) {
        _resultBox = callcard::makeTextBox(this, QStringLiteral("resultBox"));
        _resultShown.clear();
    }
    // Null means that the style is still to be applied, after a new box or a theme change.
    if (_resultShown.isNull() || text != _resultBox->toPlainText() || row != _resultRow) {
        const ColorScheme &c = colors();
        _resultBox->setStyleSheet(
            QStringLiteral("QPlainTextEdit { background: transparent; color: %1; border: 1px solid %2;"
                           " border-radius: 8px; padding: 4px 6px; }")
                .arg(viewstyle::css(c.error), viewstyle::css(withAlpha(c.error, 0.6))) +
            viewstyle::scrollBarSheet(c));
        // Setting an equal text again would drop the reader's selection and scroll position.
        if (text != _resultBox->toPlainText())
            _resultBox->setPlainText(text);
        // A null text is stored as a non-null string, since null is reserved for a style that is
        // due.
        _resultShown = text.isNull() ? QStringLiteral("") : text;
    }
    // Set before the geometry, because _resultBoxHeight() returns 0 while _resultRow is negative.
    _resultRow = row;
    const QRect r = rowRect(row);
    // bottom() is the last pixel inside the row, 51 + 34 - 1 = 84 for row 0, so + 1 puts the box
    // right below it.
    _resultBox->setGeometry(kSidePadding, r.bottom() + 1, std::max(40, width() - 2 * kSidePadding),
                            _resultBoxHeight(width()));
}

int CallSummaryCard::_rowAt(QPoint pos) const
{
    if (!_options.isExpanded)
        return -1;
    // Asks rowRect() instead of dividing by the row height, because an open box shifts the rows
    // below it. The paddings and the space of the box give -1.
    for (int i = 0; i < _options.calls.size(); ++i)
        if (rowRect(i).contains(pos))
            return i;
    return -1;
}

void CallSummaryCard::mouseMoveEvent(QMouseEvent *event)
{
    const bool hand = headerRect().contains(event->position().toPoint()) || canOpen(_rowAt(event->position().toPoint()));
    setCursor(hand ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QWidget::mouseMoveEvent(event);
}

void CallSummaryCard::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    const QPoint pos = event->position().toPoint();
    if (headerRect().contains(pos)) {
        // The card does not expand itself here; that takes a call to setExpanded().
        if (_options.onToggle)
            _options.onToggle();
        return;
    }
    const int row = _rowAt(pos);
    // A click on the open row passes no index, which asks to close it; a click on row 2 while row
    // 0 is open passes 2.
    if (canOpen(row) && _options.onSelect)
        _options.onSelect(_options.selectedIndex == row ? std::nullopt : std::optional<int>(row));
}

void CallSummaryCard::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A new width wraps the text differently, so the box needs a new width and height.
    _syncResultBox();
}

void CallSummaryCard::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    _syncSpinner();
}

void CallSummaryCard::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    _syncSpinner();
}

void CallSummaryCard::_paintSpinner(QPainter &p, const QRectF &rect, const QColor &color) const
{
    // Keeps the pen and brush set here from carrying over into what paintEvent() draws next.
    p.save();
    QPen pen(color, 2);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const qreal angle = _spin->currentValue().toReal();
    // Qt counts arc angles counter-clockwise in sixteenths of a degree: the minus makes the arc
    // turn clockwise, and 270 * 16 spans three quarters of the circle. The inset is half the 2
    // pixel pen, so the stroke stays inside the rectangle.
    p.drawArc(rect.adjusted(1, 1, -1, -1), int(-angle * 16), 270 * 16);
    p.restore();
}

void CallSummaryCard::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme &c = colors();
    // Half a pixel inwards centres the 1 pixel pen on pixels, so the border is sharp and not cut
    // at the widget's edge.
    const QRectF outer = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(_border(), 1));
    p.setBrush(_background());
    p.drawRoundedRect(outer, kRadius, kRadius);

    // Header.
    const int mid = kHeaderHeight / 2;
    _paintHeaderIcon(p, QRectF(kSidePadding, mid - 12, 24, 24));
    // The header fills from the right and the title gets the rest. At a width of 480, right goes
    // from 468 to 440 after the chevron and to 418 after a spinner, which leaves 418 - 46 = 372
    // pixels.
    int right = width() - kSidePadding;
    const AppIcon chevron =
        AppIcon::material(_options.isExpanded ? QStringLiteral("expand_less") : QStringLiteral("expand_more"));
    paintIcon(p, chevron, QRectF(right - 20, mid - 10, 20, 20), c.onSurfaceVariant);
    right -= 20 + 8;
    const bool done = callcard::allDone(_options.calls);
    if (showsHeaderSpinner()) {
        _paintSpinner(p, QRectF(right - 14, mid - 7, 14, 14), _accent());
        right -= 14 + 8;
    } else if (done && _checkWhenFinished()) {
        paintIcon(p, AppIcon::material(QStringLiteral("check_circle")), QRectF(right - 16, mid - 8, 16, 16), kGreen);
        right -= 16 + 8;
    }
    const int titleLeft = kSidePadding + 24 + 10;
    const QString title = _baseTitle();
    QFont titleFont = viewstyle::font(13, QFont::DemiBold);
    const QFontMetrics tfm(titleFont);
    p.setFont(titleFont);
    p.setPen(_titleColor());
    const int titleSpace = std::max(0, right - titleLeft);
    const QString shownTitle = tfm.elidedText(title, Qt::ElideRight, titleSpace);
    p.drawText(QRect(titleLeft, 0, titleSpace, kHeaderHeight), Qt::AlignVCenter | Qt::AlignLeft, shownTitle);
    if (const auto ms = callcard::totalDurationMs(_options.calls)) {
        // The duration follows the title as drawn, elided or not, and gets the space that is left.
        const int x = titleLeft + tfm.horizontalAdvance(shownTitle);
        QFont small = viewstyle::font(12);
        p.setFont(small);
        p.setPen(c.onSurfaceVariant);
        p.drawText(QRect(x, 0, std::max(0, right - x), kHeaderHeight), Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetrics(small).elidedText(QStringLiteral(" · ") + callcard::formatDuration(*ms), Qt::ElideRight,
                                                  std::max(0, right - x)));
    }

    if (!_options.isExpanded || _options.calls.isEmpty())
        return;
    p.setPen(QPen(_divider(), 1));
    // Lies in the one pixel that rowRect() adds between the header and the rows.
    p.drawLine(QPointF(1, kHeaderHeight + 0.5), QPointF(width() - 1, kHeaderHeight + 0.5));

    const QFont labelFont = viewstyle::font(13, QFont::Medium);
    const QFont summaryFont = callcard::monospaceFont(12);
    const QFontMetrics lfm(labelFont), sfm(summaryFont);
    for (int i = 0; i < _options.calls.size(); ++i) {
        const ToolCall &call = _options.calls.at(i);
        const QRect r = rowRect(i);
        // This is the bounding box of the dirty region: when setCalls() marks the header and row
        // 5, the rows between them pass this test too.
        if (!event->rect().intersects(r))
            continue;
        const int cy = r.center().y();
        int x = kSidePadding;
        paintIcon(p, _rowIcon(call), QRectF(x, cy - 8, 16, 16), _rowIconColor());
        x += 16 + 8;
        // Filled from the right like the header: in a failed row 480 wide, rx goes from 467 to 445
        // after the chevron, 429 after the mark and 421 after the gap.
        int rx = r.right() - kSidePadding;
        if (canOpen(i)) {
            const bool open = _options.selectedIndex == i;
            paintIcon(p, AppIcon::material(open ? QStringLiteral("expand_less") : QStringLiteral("expand_more")),
                      QRectF(rx - 18, cy - 9, 18, 18), c.onSurfaceVariant);
            rx -= 18 + 4;
        }
        switch (markFor(i)) {
        case Mark::running:
            _paintSpinner(p, QRectF(rx - 14, cy - 7, 14, 14), _accent());
            rx -= 14;
            break;
        case Mark::success:
            paintIcon(p, AppIcon::material(QStringLiteral("check_circle")), QRectF(rx - 16, cy - 8, 16, 16), kGreen);
            rx -= 16;
            break;
        case Mark::failure:
            paintIcon(p, AppIcon::material(QStringLiteral("error")), QRectF(rx - 16, cy - 8, 16, 16), c.error);
            rx -= 16;
            break;
        case Mark::unfinished: {
            const QFont f = viewstyle::font(11);
            const QString text = QStringLiteral("未完成");
            // Leaves 6 pixels on each side of the text.
            const int w = QFontMetrics(f).horizontalAdvance(text) + 12;
            const QRectF pill(rx - w, cy - 9, w, 18);
            p.setPen(QPen(c.outline, 1));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(pill.adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
            p.setFont(f);
            p.setPen(c.outline);
            p.drawText(pill, Qt::AlignCenter, text);
            rx -= w;
            break;
        }
        }
        rx -= 8;
        // The name and the argument come from the model or a server: shown with their marks visible.
        const QString label = displayText(_rowLabel(call));
        p.setFont(labelFont);
        p.setPen(_rowLabelColor());
        const QString shownLabel = lfm.elidedText(label, Qt::ElideRight, std::max(0, rx - x));
        p.drawText(QRect(x, r.top(), std::max(0, rx - x), r.height()), Qt::AlignVCenter | Qt::AlignLeft, shownLabel);
        x += lfm.horizontalAdvance(shownLabel) + 8;
        const QString summary = _rowSummary(call);
        // The label takes its space first; when it fills the row, no summary is drawn.
        if (!summary.isEmpty() && rx > x) {
            // Only the first line: a summary is one line however the argument was written.
            QString line = summary.left(2000);
            // Newlines become spaces, so "a\nb" is drawn as "a b". The cut to 2000 characters
            // above keeps this cheap when an argument holds a whole file.
            line.replace(QLatin1Char('\n'), QLatin1Char(' '));
            line = displayText(line);
            p.setFont(summaryFont);
            p.setPen(c.onSurfaceVariant);
            p.drawText(QRect(x, r.top(), rx - x, r.height()), Qt::AlignVCenter | Qt::AlignLeft,
                       sfm.elidedText(line, Qt::ElideRight, rx - x));
        }
    }
}

// --- ToolCallSummaryCard -----------------------------------------------------------------------

ToolCallSummaryCard::ToolCallSummaryCard(CallCardOptions options, QWidget *parent)
    : CallSummaryCard(std::move(options), parent)
{
    setObjectName(QStringLiteral("toolCallCard"));
    // Brings the card in line with the options it was made with, which the base constructor only
    // stores.
    _changed();
}

namespace {

// How the cards show the core's built-in tools; every name ToolService::builtInToolNames() gives
// has its row here.
struct BuiltinToolLook {
    // Points to a string literal, which lives as long as the program, so the table needs no copy.
    const char16_t *label;
    char32_t icon;
};

const QHash<QString, BuiltinToolLook> &builtinTools()
{
    // Built at the first call and then kept. The lookups compare iterators from separate calls,
    // which works because each call returns this same table.
    static const QHash<QString, BuiltinToolLook> table{
        {toolname::readFile, {u"读取文件", 0xE7F9}},    {toolname::writeFile, {u"写入文件", 0xE602}},
        {toolname::editFile, {u"编辑文件", 0xE6B3}},    {toolname::createFile, {u"创建文件", 0xE695}},
        {toolname::deleteFile, {u"删除文件", 0xE6A6}},  {toolname::listDirectory, {u"列出目录", 0xE730}},
        {toolname::searchFiles, {u"搜索文件", 0xEC4C}}, {toolname::createDirectory, {u"创建目录", 0xE6C0}},
        {toolname::getFileInfo, {u"文件信息", 0xE692}}, {toolname::runCommand, {u"执行命令", 0xE6EB}},
        {toolname::webSearch, {u"网络搜索", 0xE61F}},   {toolname::grepSearch, {u"内容搜索", 0xEC4C}},
    };
    return table;
}

} // namespace

// A name outside the table is made readable: "query_db" becomes "Query Db".
QString ToolCallSummaryCard::labelFor(const QString &toolName)
{
    const auto it = builtinTools().constFind(toolName);
    if (it != builtinTools().constEnd())
        return QString::fromUtf16(it->label);
    QString spaced = toolName;
    spaced.replace(QLatin1Char('_'), QLatin1Char(' '));
    QStringList pieces = spaced.split(QLatin1Char(' '));
    // Two underscores in a row give an empty piece, which has no first character to change. It is
    // kept, so both spaces stay in the label.
    for (QString &piece : pieces)
        if (!piece.isEmpty())
            piece[0] = piece[0].toUpper();
    return pieces.join(QLatin1Char(' '));
}

char32_t ToolCallSummaryCard::iconFor(const QString &toolName)
{
    const auto it = builtinTools().constFind(toolName);
    // Tools outside the table share one icon.
    return it != builtinTools().constEnd() ? it->icon : char32_t(0xE6C1);
}

QString ToolCallSummaryCard::summaryFor(const ToolCall &call)
{
    // Without a subject argument the summary is empty, and paintEvent() draws the label alone.
    const std::optional<QString> subject = ToolService::subjectArgument(call.name);
    if (!subject)
        return {};
    // The temporary byte array lives until the end of this statement, so the key stays valid
    // during the call.
    const QString value = callcard::argument(call, subject->toUtf8().constData());
    // The command "make" with the working directory "src" gives "[src] make".
    if (call.name == toolname::runCommand && call.arguments.is_object() && call.arguments.contains("working_directory"))
        return QStringLiteral("[") + callcard::argument(call, "working_directory") + QStringLiteral("] ") + value;
    return value;
}

QString ToolCallSummaryCard::_title(int done, int total, bool allDone) const
{
    // done is just a marker here, so the calls are counted again: two of three done gives (2/3).
    if (done < 0)
        return QStringLiteral("执行未完成 (%1/%2)").arg(callcard::doneCount(options().calls)).arg(total);
    if (allDone)
        return QStringLiteral("已执行 %1 步操作").arg(total);
    return QStringLiteral("正在执行… (%1/%2)").arg(done).arg(total);
}

void ToolCallSummaryCard::_paintHeaderIcon(QPainter &p, const QRectF &rect) const
{
    const ColorScheme &c = colors();
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(c.primary, 0.12));
    p.drawRoundedRect(rect, 6, 6);
    // The 24 pixel tile leaves 24 - 2 * 5 = 14 pixels for the icon.
    AppIcon::iconfont(0xE614).paint(&p, rect.adjusted(5, 5, -5, -5), c.primary);
}

QColor ToolCallSummaryCard::_accent() const { return colors().primary; }
QColor ToolCallSummaryCard::_titleColor() const { return colors().onSurface; }
QColor ToolCallSummaryCard::_rowLabelColor() const { return colors().onSurface; }
QColor ToolCallSummaryCard::_rowIconColor() const { return colors().onSurfaceVariant; }
QColor ToolCallSummaryCard::_background() const { return withAlpha(colors().surfaceContainerHighest, 0.4); }
QColor ToolCallSummaryCard::_border() const { return colors().outlineVariant; }
QColor ToolCallSummaryCard::_divider() const { return colors().outlineVariant; }
