/*
 * Shows a text along the bottom edge of a page and hides itself when its clock animation finishes.
 * showMessage sets the text, places the bar and restarts the clock; showOn finds a bar by climbing
 * from some widget. An event filter on the page keeps the bar at the edge while the page resizes.
 */
#include "controls/message_bar.h"

#include "theme/app_theme.h"
#include "controls/view_style.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVariantAnimation>

namespace {

constexpr int kPadH = 16;
constexpr int kPadV = 14;

} // namespace

MessageBar::MessageBar(QWidget *page) : QWidget(page), _label(new QLabel(this)), _time(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("messageBar"));
    _label->setObjectName(QStringLiteral("messageText"));
    _label->setTextFormat(Qt::PlainText);
    _label->setWordWrap(true);
    _label->setFont(AppTheme::font(14));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(kPadH, kPadV, kPadH, kPadV);
    row->addWidget(_label);
    // An animation that moves nothing, not a pause: Qt times pauses running alone with a timer
    // of its own, past the animation clock.
    _time->setStartValue(0.0);
    _time->setEndValue(1.0);
    connect(_time, &QAbstractAnimation::finished, this, &QWidget::hide);
    connect(&AppTheme::instance(), &AppTheme::changed, this, [this] {
        _restyle();
        update();
    });
    page->installEventFilter(this);
    _restyle();
    hide();
}

void MessageBar::showMessage(const QString &text, int durationMs)
{
    _label->setText(text);
    // Stopping early does not emit finished, so the bar is not hidden, and start() then counts
    // from zero.
    _time->stop();
    _time->setDuration(durationMs);
    // Has to follow setText, since the height depends on how the new text wraps.
    _place();
    QWidget::show();
    raise();
    _time->start();
}

// The label keeps its last text after hiding, so visibility decides.
QString MessageBar::message() const { return isVisible() ? _label->text() : QString(); }

void MessageBar::showOn(QWidget *context, const QString &text, int durationMs)
{
    // Only direct children count, so a bar that belongs to a page nested deeper is not taken.
    for (QWidget *w = context; w; w = w->parentWidget())
        if (auto *bar = w->findChild<MessageBar *>(QString(), Qt::FindDirectChildrenOnly)) {
            bar->showMessage(text, durationMs);
            return;
        }
}

bool MessageBar::eventFilter(QObject *watched, QEvent *event)
{
    // A hidden bar can skip this, as showMessage places it before showing.
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible())
        _place();
    return QWidget::eventFilter(watched, event);
}

void MessageBar::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), AppTheme::instance().colors().inverseSurface);
}

void MessageBar::_place()
{
    const QWidget *page = parentWidget();
    const int h = hasHeightForWidth() ? heightForWidth(page->width()) : sizeHint().height();
    // On a 600 px high page a 48 px bar starts at y = 552.
    setGeometry(0, page->height() - h, page->width(), h);
}

void MessageBar::_restyle()
{
    // A sheet, not the palette: the page's own sheet would otherwise decide the label's colour.
    const QColor ink = AppTheme::instance().colors().inverseOnSurface;
    _label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(viewstyle::css(ink)));
}
