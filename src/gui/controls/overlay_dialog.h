#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>

class Overlay;
class QKeyEvent;
class OverlayBarrier;

// The keys of a modal dialog: Escape runs `cancel` when given; Return and Enter press the
// dialog's focused button, else `mainButton` while it is shown and enabled. True when used.
bool handleDialogKey(QWidget *dialog, QKeyEvent *event, QAbstractButton *mainButton, const std::function<void()> &cancel);

// A modal dialog in the window's overlay: a dimming barrier that keeps presses from the views
// beneath and a rounded card centred over it. A press on the barrier and the Escape key (the
// back action) close it while canDismiss() says so; Escape may have its own rule, for a form
// whose typed text a stray Escape must not throw away. Return and Enter press the focused
// button, else the main button. Its content is laid out in the card's layout by the subclass.
class OverlayDialog : public QWidget {
    Q_OBJECT
public:
    // Made in the overlay above `context`; without one the dialog stays hidden and closed.
    explicit OverlayDialog(QWidget *context);
    ~OverlayDialog() override;

    // Shows barrier and card (once).
    void open();
    // Removes both from the overlay (deleted later); emits closed() once.
    void close();
    bool isOpen() const { return _open; }

    // Whether a press outside and the back action may close the dialog now (default: yes).
    void setDismissible(std::function<bool()> canDismiss) { _canDismiss = std::move(canDismiss); }
    // Whether Escape may close the dialog now (default: as a press outside).
    void setEscapable(std::function<bool()> canEscape) { _canEscape = std::move(canEscape); }
    // The button Return and Enter press when no button has the focus.
    void setMainButton(QAbstractButton *button) { _mainButton = button; }
    // The card's size: a fixed width (height from the layout), or a fixed size; in both cases kept
    // the given distance from the window's edges.
    void setCardWidth(int width);
    void setCardSize(QSize size, QMargins fromEdges);
    void setCornerRadius(int radius) { _radius = radius; }

    // Pieces the dialogs share: a 1 px divider in the theme's outline-variant colour, and a
    // close button (icon of `iconSize` px) that closes this dialog.
    static QWidget *divider();
    QAbstractButton *makeCloseButton(int iconSize);

signals:
    void closed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool event(QEvent *event) override;

    void _place();

private:
    void _tryDismiss();

    QPointer<Overlay> _overlay;
    QPointer<OverlayBarrier> _barrier;
    std::function<bool()> _canDismiss;
    std::function<bool()> _canEscape;
    QPointer<QAbstractButton> _mainButton;
    int _width = 420;
    int _height = 0;
    QMargins _fromEdges;
    int _radius = 16;
    bool _open = false;
    bool _closed = false;
};
