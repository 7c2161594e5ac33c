/*
 * Shows a text bubble near a widget while the pointer is over it. Each PlainToolTip filters the
 * events of its target: Enter builds a new bubble, Leave starts a short timer that removes it, and
 * a press or the target hiding removes it at once. A shared list holds the tooltips with a bubble,
 * so hideAll() can clear them together. A separate helper prepares plain text for the standard
 * tooltip.
 */
#include "controls/plain_tool_tip.h"

#include "theme/app_theme.h"
#include "controls/text_bubble.h"

#include <QEvent>
#include <QList>
#include <QWidget>

namespace {

constexpr int kVerticalOffset = 24; // from the widget's centre
constexpr int kPadH = 8;
constexpr int kPadV = 4;

// Size and colours are fixed when it is made; a changed text or theme shows in the next bubble.
class ToolTipBubble : public QWidget {
public:
    ToolTipBubble(const QString &text, QWidget *parent)
        : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus), _text(text)
    {
        setObjectName(QStringLiteral("plainToolTip"));
        setProperty("text", text);
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        const QFontMetrics fm(AppTheme::font(12));
        const QRect r = fm.boundingRect(QRect(0, 0, 400, 1000), Qt::TextWordWrap, text);
        // Text 14 high gives 14 + 8 = 22, raised to 24; two lines of 14 give 36.
        setFixedSize(r.width() + 2 * kPadH, std::max(24, r.height() + 2 * kPadV));
        _background = AppTheme::instance().colors().inverseSurface;
        _foreground = AppTheme::instance().colors().inverseOnSurface;
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        paintTextBubble(this, 4, _background, _foreground, AppTheme::font(12), QMargins(kPadH, kPadV, kPadH, kPadV),
                        _text);
    }

private:
    QString _text;
    QColor _background;
    QColor _foreground;
};

// The tooltips with a bubble on screen.
QList<QPointer<PlainToolTip>> &_showing()
{
    static QList<QPointer<PlainToolTip>> tips;
    return tips;
}

} // namespace

PlainToolTip::PlainToolTip(QWidget *target, std::function<QString()> text)
    : QObject(target), _target(target), _text(std::move(text))
{
    _hideTimer.setSingleShot(true);
    _hideTimer.setInterval(100);
    connect(&_hideTimer, &QTimer::timeout, this, &PlainToolTip::hideNow);
    target->installEventFilter(this);
    target->setAttribute(Qt::WA_Hover);
}

PlainToolTip *PlainToolTip::attach(QWidget *target, std::function<QString()> text)
{
    return new PlainToolTip(target, std::move(text));
}

QWidget *PlainToolTip::bubble() const { return _bubble; }

void PlainToolTip::showNow()
{
    _hideTimer.stop();
    hideNow();
    // Asked at each showing, so the text may change between them; an empty one shows no bubble.
    const QString text = _text ? _text() : QString();
    if (text.isEmpty())
        return;
    auto *bubble = new ToolTipBubble(text, _target);
    const QRect target(_target->mapToGlobal(QPoint(0, 0)), _target->size());
    const QWidget *window = _target->window();
    const QRect bounds(window->mapToGlobal(QPoint(0, 0)), window->size());
    const QPoint centre = target.center();
    // With the centre at 300 and a bubble 24 high, y is 252. If the window starts at 260, the
    // bubble goes below, to 324.
    int y = centre.y() - kVerticalOffset - bubble->height();
    if (y < bounds.top())
        y = centre.y() + kVerticalOffset; // no room above
    int x = centre.x() - bubble->width() / 2;
    // right() is the last pixel inside, hence the + 1: in a window from 0 to 799, a bubble 100
    // wide starts at 700 at most. One wider than the window keeps to its left edge.
    x = std::max(bounds.left(), std::min(x, bounds.right() + 1 - bubble->width()));
    bubble->move(x, y);
    bubble->show();
    _bubble = bubble;
    // Drops tooltips that were deleted while their bubble was showing.
    _showing().removeAll(nullptr);
    _showing().append(this);
}

void PlainToolTip::hideNow()
{
    _hideTimer.stop();
    _showing().removeAll(this);
    if (_bubble) {
        _bubble->hide();
        _bubble->deleteLater();
        _bubble = nullptr;
    }
}

void PlainToolTip::hideAll()
{
    // The list is taken out first, because hideNow() removes entries from it and would disturb the
    // loop.
    const auto tips = std::exchange(_showing(), {});
    for (const QPointer<PlainToolTip> &tip : tips)
        if (tip)
            tip->hideNow();
}

bool PlainToolTip::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _target) {
        switch (event->type()) {
        case QEvent::Enter:
            showNow();
            break;
        case QEvent::Leave:
            _hideTimer.start();
            break;
        case QEvent::MouseButtonPress:
        case QEvent::Hide:
            hideNow();
            break;
        case QEvent::ToolTip:
            return true; // this tooltip stands in for the standard one
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

QString plainToolTipText(const QString &text)
{
    // Rich text with every character escaped: the standard tooltip guesses the format, and a
    // plain text that merely looks like markup would otherwise be rendered. No text, no tooltip
    // (the wrapping alone would show an empty box).
    if (text.isEmpty())
        return QString();
    // The pre-wrap style keeps line breaks and repeated spaces, which rich text would otherwise
    // collapse.
    return QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}
