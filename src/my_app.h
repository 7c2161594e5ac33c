#pragma once

#include <QMainWindow>

class QStackedWidget;

// The root view: the one main window with the application's navigator, whose home page is
// the chat screen, and the overlay over its content (Overlay::of finds it from any view).
class MyApp : public QMainWindow {
    Q_OBJECT
public:
    explicit MyApp(QWidget *parent = nullptr);

    // The navigator's page stack: the home page first, full pages pushed over it.
    QStackedWidget *navigator() const { return _navigator; }
    void pushPage(QWidget *page);
    void popPage();

    // Size, minimum, background and title; centred on the display under the pointer.
    void applyWindowOptions();

private:
    QStackedWidget *_navigator;
};

// The one navigator of the process, set while the root view exists.
MyApp *navigatorKey();
