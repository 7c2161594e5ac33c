#pragma once

#include "utils/future.h"

#include <QString>

class QWidget;

// One short message at a time, 50 px above the bottom of the window, gone after 2 seconds or
// when tapped. It lives in the overlay, not in the view that showed it.
class Toast {
public:
    // Replaces the toast on screen, if any. Nothing happens when `context` is none or has no
    // overlay above it.
    static void show(QWidget *context, const QString &message);
    // When `save` fails: what went wrong, in the app's words (a full disk says so).
    static void showSaveFailure(QWidget *context, const Future<Unit> &save);
    // Removes the toast on screen, if any.
    static void hide();
    // The toast on screen (for tests), or none.
    static QWidget *current();

    static constexpr int kDurationMs = 2000;
};
