/*
 * Builds the main window around a stack of pages, starting with an empty home page, and publishes
 * it through a file-level pointer that is cleared when the window is destroyed. The constructor
 * fills the stack, installs the overlay, then sets size and position. Pushed pages go to the end
 * of the stack; popping takes from that end and leaves the home page.
 */
#include "my_app.h"

#include "theme/app_theme.h"
#include "widgets/overlay.h"

#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QStackedWidget>

namespace {
MyApp *_navigatorKey = nullptr;
}

MyApp *navigatorKey() { return _navigatorKey; }

MyApp::MyApp(QWidget *parent) : QMainWindow(parent), _navigator(new QStackedWidget(this))
{
    _navigatorKey = this;
    connect(this, &QObject::destroyed, [] { _navigatorKey = nullptr; });
    // Home page; the chat screen takes this place.
    auto *home = new QWidget(_navigator);
    home->setObjectName(QStringLiteral("homePage"));
    home->setAutoFillBackground(true); // the theme's page background
    _navigator->addWidget(home);
    setCentralWidget(_navigator);
    // The pages and the overlay take the theme's palette; the window keeps its own white.
    AppTheme::instance().applyPalette(_navigator);
    AppTheme::instance().applyPalette(Overlay::install(this));
    applyWindowOptions();
}

void MyApp::pushPage(QWidget *page)
{
    _navigator->addWidget(page);
    _navigator->setCurrentWidget(page);
}

void MyApp::popPage()
{
    if (_navigator->count() <= 1)
        return;
    QWidget *top = _navigator->widget(_navigator->count() - 1);
    _navigator->removeWidget(top);
    // removeWidget only takes the page out of the stack. Deletion waits for the event loop, so a
    // page can pop itself from its own handler.
    top->deleteLater();
}

void MyApp::applyWindowOptions()
{
    setWindowTitle(QStringLiteral("Solvane"));
    setMinimumSize(480, 600);
    resize(1000, 700);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    // No screen is found when the pointer lies outside them all.
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        QRect frame(QPoint(0, 0), size());
        // On a 1920x1040 area at the origin, a 1000x700 window lands at (460, 170).
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}
