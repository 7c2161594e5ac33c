/*
 * Keeps the window's maximized flag current by filtering the window's own events; the listener is
 * a named child of the window, so it can be found again and goes when the window does.
 */
#include "platform/window_state_listener.h"

#include <QEvent>
#include <QWidget>

WindowStateListener::WindowStateListener(QWidget *window)
    : QObject(window), _window(window), _maximized(window->isMaximized())
{
    setObjectName(QStringLiteral("windowStateListener"));
    window->installEventFilter(this);
}

WindowStateListener *WindowStateListener::of(const QWidget *window)
{
    // Looks at direct children alone, so a listener deeper in the widget tree is not mistaken for
    // this window's.
    return window ? window->findChild<WindowStateListener *>(QStringLiteral("windowStateListener"),
                                                             Qt::FindDirectChildrenOnly)
                  : nullptr;
}

bool WindowStateListener::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _window && event->type() == QEvent::WindowStateChange)
        _maximized = _window->isMaximized();
    // The base filter returns false, so the window still gets the event.
    return QObject::eventFilter(watched, event);
}

WindowStateListener *installWindowStateListener(QWidget *window)
{
    if (!window)
        return nullptr;
    if (WindowStateListener *existing = WindowStateListener::of(window))
        return existing;
    return new WindowStateListener(window);
}
