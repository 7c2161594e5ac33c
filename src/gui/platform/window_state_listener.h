#pragma once

#include <QObject>

class QWidget;

// The window manager's maximize and unmaximize notices for the main window. Windows draws its
// own title bar from them; Linux and macOS keep the window manager's normal title bar, so here
// the state is only kept for whoever asks.
class WindowStateListener : public QObject {
    Q_OBJECT
public:
    explicit WindowStateListener(QWidget *window);

    bool isMaximized() const { return _maximized; }
    // The listener of `window`, or none.
    static WindowStateListener *of(const QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *_window;
    bool _maximized;
};

// Gives the main window its listener (once).
WindowStateListener *installWindowStateListener(QWidget *window);
