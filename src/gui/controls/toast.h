#pragma once

#include <QString>

class QWidget;

// One short message at a time, 50 px above the bottom of the window, gone after 2 seconds or
// when tapped. It lives in the overlay, not in the view that showed it.
class Toast {
public:
    // Replaces the toast on screen, if any. Nothing happens when `context` is none or has no
    // overlay above it.
    static void show(QWidget *context, const QString &message);
    // Removes the toast on screen, if any.
    static void hide();
    // The toast on screen (for tests), or none.
    static QWidget *current();

    static constexpr int kDurationMs = 2000;
};
