#pragma once

#include <QColor>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

class FocusRing;
class OverlayShadowLayer;

// A soft shadow drawn under an overlay entry (none while blur is 0).
struct OverlayShadow {
    qreal radius = 0; // corner radius of the entry's shape
    qreal blur = 0;   // sigma of the blur, pixels
    QPoint offset;    // of the shadow from the entry
    QColor color = QColor(0, 0, 0, 60);
};

// The layer over a window's content that holds the toasts, popup menus, the drawer, dialogs and
// the image preview. Entries stack in insertion order above the window's pages; a press that
// hits no entry goes through to the pages, so views beneath keep their hover and clicks.
//
// A view finds its overlay with Overlay::of(this); the root window installs one at start.
//
// A barrier (OverlayBarrier) makes the entries above it modal for the keyboard too: while one is
// shown, Tab and Shift+Tab cycle through the fields of the entries above the topmost barrier, no
// view beneath takes the focus, and the focus goes back where it was once that barrier goes.
class Overlay : public QWidget {
    Q_OBJECT
public:
    // The overlay over `window`'s whole content, made on the first call.
    static Overlay *install(QWidget *window);
    ~Overlay() override;
    // The nearest overlay above `context` (the one holding it, else its window's), or none.
    static Overlay *of(const QWidget *context);

    // Adds `entry` above the other entries and shows it; the overlay owns it from now on. The
    // entry is placed by its owner (overlay coordinates; rect() is the window's content).
    void insert(QWidget *entry, const OverlayShadow &shadow = {});
    // Hides the entry at once and deletes it later; nothing for an entry of another overlay.
    void remove(QWidget *entry);
    QList<QWidget *> entries() const;

    // The window's content under `rect` (overlay coordinates), the overlay left out: what a
    // frosted panel blurs.
    QImage backdrop(const QRect &rect) const;

signals:
    // The window's content changed its size (every entry placed by the window size re-places).
    void windowResized();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool event(QEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    explicit Overlay(QWidget *window);
    void _updateMask();
    void _raiseLayers();
    // The shown entries above the topmost shown barrier; empty while no barrier is shown.
    QList<QWidget *> _modalScope() const;
    // The widgets of the scope that Tab reaches, in the window's tab order.
    QList<QWidget *> _tabChain(const QList<QWidget *> &scope) const;
    void _onFocusChanged(QWidget *now);
    void _barrierGone(QWidget *barrier);
    // The ring around the focused control of a modal entry (none: no ring).
    void _showRing(QWidget *focus, const QList<QWidget *> &scope);

    QWidget *_window;
    OverlayShadowLayer *_shadows;
    QList<QPointer<QWidget>> _entries;
    // Where the focus was when each barrier came, to go back there when it goes.
    QHash<QWidget *, QPointer<QWidget>> _focusBefore;
    // The last focus inside the modal entries.
    QPointer<QWidget> _modalFocus;
    QMetaObject::Connection _focusWatch;
    QPointer<FocusRing> _ring;
};

// A full-size overlay entry that keeps presses from the views beneath (for dialogs and the image
// preview), filled with `color`. Inserted before the entries it sits under.
class OverlayBarrier : public QWidget {
    Q_OBJECT
public:
    explicit OverlayBarrier(QColor color = Qt::transparent, QWidget *parent = nullptr);

signals:
    void pressed();

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void _follow();

    QColor _color;
    QMetaObject::Connection _resized;
};

// Reports every press on a view outside the given widgets; the press still reaches what it hits.
// Escape reports the same and goes no further (it closes the popup, not the dialog beneath).
// It starts watching once the event being handled when it was made is over, so the press that
// opens a menu does not close it.
class ClickAwayWatcher : public QObject {
    Q_OBJECT
public:
    explicit ClickAwayWatcher(std::function<void()> onPressOutside, QObject *parent = nullptr);
    // Presses on `widget` or its children are inside.
    void addInside(QWidget *widget);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::function<void()> _onPressOutside;
    QList<QPointer<QWidget>> _inside;
};
