/*
 * Runs a modal card as two overlay entries, a barrier and the dialog above it. A press on the
 * barrier, Escape and the shared close button all end in close(), the first two after asking a
 * callback. open() takes effect once and only with an overlay, and close() is final: a closed
 * dialog does not open again. Size settings are stored and applied by _place(), which runs again
 * when the window or the content changes size.
 */
#include "controls/overlay_dialog.h"

#include "theme/app_theme.h"
#include "controls/app_icon.h"
#include "controls/overlay.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

OverlayDialog::OverlayDialog(QWidget *context) : QWidget(nullptr), _overlay(Overlay::of(context))
{
    setObjectName(QStringLiteral("overlayDialog"));
    // It takes the focus when it opens and on a click, for its keys; Tab goes to its controls only.
    setFocusPolicy(Qt::ClickFocus);
    // The corners outside the rounded card stay unpainted, so the barrier shows through them.
    setAttribute(Qt::WA_NoSystemBackground);
    AppTheme::instance().applyPalette(this);
    connect(&AppTheme::instance(), &AppTheme::changed, this, qOverload<>(&QWidget::update));
    hide();
}

// The barrier is an entry of its own, not a child of the card: a dialog deleted without close()
// would leave it covering the window.
OverlayDialog::~OverlayDialog()
{
    if (_barrier && _overlay)
        _overlay->remove(_barrier);
}

void OverlayDialog::open()
{
    if (_open || _closed || !_overlay)
        return;
    _open = true;
    _barrier = new OverlayBarrier(QColor(0, 0, 0, 0x8A));
    connect(_barrier, &OverlayBarrier::pressed, this, &OverlayDialog::_tryDismiss);
    // The barrier goes in first, so the card stacks above it and counts as modal. Its insertion
    // also records the focused widget, so it must come before setFocus() below.
    _overlay->insert(_barrier);
    _overlay->insert(this, OverlayShadow{qreal(_radius), 12, QPoint(0, 4), QColor(0, 0, 0, 50)});
    connect(_overlay, &Overlay::windowResized, this, &OverlayDialog::_place);
    _place();
    setFocus(Qt::OtherFocusReason);
}

void OverlayDialog::close()
{
    if (_closed)
        return;
    // Set before anything else, so a second close() from a slot does nothing.
    _closed = true;
    const bool wasOpen = _open;
    _open = false;
    if (_overlay) {
        // Removing the barrier gives the focus back to the widget that had it before open(), if
        // that one can still take it.
        if (_barrier)
            _overlay->remove(_barrier);
        if (wasOpen)
            _overlay->remove(this);
    }
    // A dialog that was never opened is no overlay entry, so it schedules its own deletion.
    if (!wasOpen)
        deleteLater();
    // Deletion is only scheduled by now, so the dialog is still valid in the slots.
    emit closed();
}

void OverlayDialog::setCardWidth(int width)
{
    _width = width;
    // Zero means that the layout gives the height.
    _height = 0;
    _place();
}

void OverlayDialog::setCardSize(QSize size, QMargins fromEdges)
{
    _width = size.width();
    _height = size.height();
    _fromEdges = fromEdges;
    _place();
}

void OverlayDialog::_place()
{
    if (!_overlay)
        return;
    const QRect room = _overlay->rect().marginsRemoved(_fromEdges);
    // At width 420, an overlay 800 wide with margins of 40 leaves 720, so the card keeps 420; one
    // 360 wide leaves 280, and the card shrinks to that. Margins wider than the overlay give 0,
    // not a negative size.
    const int w = std::max(0, std::min(_width, room.width()));
    int h = _height;
    // Asked for the width already limited, so wrapped text in a narrow window gets its extra
    // lines.
    if (h <= 0 && layout())
        h = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(w) : layout()->totalSizeHint().height();
    h = std::max(0, std::min(h, room.height()));
    QRect card(0, 0, w, h);
    card.moveCenter(_overlay->rect().center());
    setGeometry(card);
}

bool OverlayDialog::event(QEvent *event)
{
    // Content that changes its size (a message shown, a view switched) re-centres the card.
    if (event->type() == QEvent::LayoutRequest && _height <= 0) {
        const bool handled = QWidget::event(event);
        _place();
        return handled;
    }
    return QWidget::event(event);
}

void OverlayDialog::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), _radius, _radius);
    p.fillPath(path, AppTheme::instance().colors().surfaceContainerHigh);
}

void OverlayDialog::keyPressEvent(QKeyEvent *event)
{
    const auto escape = [this] {
        // The Escape rule replaces the general one rather than adding to it: if it refuses, Escape
        // does nothing even where a press outside would close. With neither set, Escape closes.
        const std::function<bool()> &may = _canEscape ? _canEscape : _canDismiss;
        if (!may || may())
            close();
    };
    if (!handleDialogKey(this, event, _mainButton, escape))
        QWidget::keyPressEvent(event);
}

bool handleDialogKey(QWidget *dialog, QKeyEvent *event, QAbstractButton *mainButton, const std::function<void()> &cancel)
{
    if (event->key() == Qt::Key_Escape && cancel) {
        // Taken even when refused, so it reaches no view beneath.
        event->accept();
        cancel();
        return true;
    }
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter)
        return false;
    QWidget *focus = QApplication::focusWidget();
    auto *button = qobject_cast<QAbstractButton *>(focus);
    // A focused text field, or a button outside the dialog, falls back to the main button.
    if (!button || !dialog->isAncestorOf(button))
        button = mainButton;
    if (!button || !button->isVisible() || !button->isEnabled())
        return false;
    event->accept();
    button->click();
    return true;
}

void OverlayDialog::_tryDismiss()
{
    if (!_canDismiss || _canDismiss())
        close();
}

QWidget *OverlayDialog::divider()
{
    auto *line = new QWidget;
    // Made without a parent; the layout it is added to takes it over.
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    auto paint = [line] {
        QPalette pal = line->palette();
        pal.setColor(QPalette::Window, AppTheme::instance().colors().outlineVariant);
        line->setPalette(pal);
    };
    connect(&AppTheme::instance(), &AppTheme::changed, line, paint);
    paint();
    return line;
}

QAbstractButton *OverlayDialog::makeCloseButton(int iconSize)
{
    auto *button = new QToolButton;
    button->setObjectName(QStringLiteral("close"));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setIconSize(QSize(iconSize, iconSize));
    // The icon is drawn in a fixed colour, so each theme change needs a new one.
    auto tint = [button, iconSize] {
        button->setIcon(
            AppIcon::material(QStringLiteral("close")).toIcon(AppTheme::instance().colors().onSurfaceVariant, iconSize));
    };
    connect(&AppTheme::instance(), &AppTheme::changed, button, tint);
    tint();
    // Goes straight to close() and asks neither callback, so it works even while Escape is
    // refused.
    connect(button, &QToolButton::clicked, this, &OverlayDialog::close);
    return button;
}
