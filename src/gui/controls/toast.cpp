/*
 * Shows a message as a widget in the overlay and remembers it in one slot shared by all callers.
 * show() clears the slot, inserts a new view and starts a timer tied to that view; the timer, a
 * tap or the next show() takes it away. Because the slot is a guarded pointer, it turns null by
 * itself when the overlay is destroyed along with its children.
 */
#include "controls/toast.h"

#include "theme/app_theme.h"
#include "controls/overlay.h"
#include "controls/text_bubble.h"
#include "utils/private_files.h"

#include <QMouseEvent>
#include <QPointer>
#include <QTimer>

namespace {

// Both widths include the side padding.
constexpr int kMinWidth = 100;
constexpr int kMaxWidth = 300;
constexpr int kPadH = 16;
constexpr int kPadV = 10;
constexpr int kBottom = 50;

class ToastView : public QWidget {
public:
    ToastView(const QString &message, bool dark, Overlay *overlay) : QWidget(overlay), _message(message), _dark(dark)
    {
        setObjectName(QStringLiteral("toast"));
        setProperty("message", message);
        setAttribute(Qt::WA_NoSystemBackground);
        // The position depends on the overlay's size, so it is worked out again after each resize.
        connect(overlay, &Overlay::windowResized, this, [this] { _place(); });
        _place();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        paintTextBubble(this, 8, _dark ? QColor::fromRgba(0xB3FFFFFF) : QColor::fromRgba(0x8A000000),
                        _dark ? Qt::black : Qt::white, AppTheme::font(14), QMargins(kPadH, kPadV, kPadH, kPadV),
                        _message);
    }

    // Accepting the press keeps it from the widgets around the toast and makes the release arrive
    // here.
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        event->accept();
        // Only a release inside the toast counts as a tap; dragging off it first leaves it up.
        if (rect().contains(event->position().toPoint()))
            Toast::hide();
    }

private:
    void _place()
    {
        const QWidget *overlay = parentWidget();
        const QFontMetrics fm(AppTheme::font(14));
        const int textMax = kMaxWidth - 2 * kPadH;
        // A message that needs more than one line takes the widest box.
        const QRect natural = fm.boundingRect(QRect(0, 0, 100000, 100000), Qt::AlignCenter, _message);
        const QRect text = fm.boundingRect(QRect(0, 0, textMax, 100000), Qt::AlignCenter | Qt::TextWordWrap, _message);
        // The text can be 300 - 32 = 268 px wide. A message of 40 px needs 72 and is raised to
        // 100, one of 200 px gets 232, and one of 280 px is wrapped in the full 300.
        const int w =
            natural.width() > textMax ? kMaxWidth : std::clamp(natural.width() + 2 * kPadH, kMinWidth, kMaxWidth);
        const int h = text.height() + 2 * kPadV;
        setGeometry((overlay->width() - w) / 2, overlay->height() - kBottom - h, w, h);
    }

    QString _message;
    bool _dark;
};

QPointer<QWidget> _slot; // the toast on screen

void _removeEntry(QWidget *entry)
{
    // The overlay takes out its own entries; a view that has no Overlay as parent is deleted
    // directly.
    if (auto *overlay = qobject_cast<Overlay *>(entry->parentWidget()))
        overlay->remove(entry);
    else
        entry->deleteLater();
}

} // namespace

void Toast::show(QWidget *context, const QString &message)
{
    Overlay *overlay = context ? Overlay::of(context) : nullptr;
    if (!overlay)
        return;
    // Comes after the overlay check, so a call that can show nothing leaves the present toast
    // alone.
    hide();
    auto *view = new ToastView(message, AppTheme::instance().isDark(), overlay);
    _slot = view;
    overlay->insert(view, OverlayShadow{8, 6, QPoint(0, 2), QColor(0, 0, 0, 45)});
    QPointer<QWidget> entry = view;
    QTimer::singleShot(kDurationMs, Qt::PreciseTimer, view, [entry] {
        // A toast replaced or tapped away is gone already; a newer one keeps its own time.
        if (!entry)
            return;
        // The slot is cleared only if it still points to this toast, so an old timer cannot make a
        // newer one unreachable.
        if (_slot == entry)
            _slot = nullptr;
        _removeEntry(entry);
    });
}

void Toast::hide()
{
    if (QWidget *entry = _slot) {
        // Emptied before the removal, so current() no longer reports a toast that is on its way
        // out.
        _slot = nullptr;
        _removeEntry(entry);
    }
}

QWidget *Toast::current() { return _slot; }

void Toast::showSaveFailure(QWidget *context, const Future<Unit> &save)
{
    // A save can finish after the view that started it is gone; then its failure is not shown.
    QPointer<QWidget> anchor(context);
    save.then(nullptr, [anchor](std::exception_ptr error) {
        if (anchor)
            show(anchor, saveFailureText(error));
    });
}
