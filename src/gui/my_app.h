#pragma once

#include "controls/page_navigator.h"
#include "utils/future.h"

#include <QMainWindow>
#include <QPointer>

class AppProviders;
class ChatScreen;
class QStackedWidget;

// The root view: the one main window with the application's navigator, whose home page is
// the chat screen, and the overlay over its content (Overlay::of finds it from any view). It
// owns the shared state objects and follows the settings' theme mode.
class MyApp : public QMainWindow, public PageNavigator {
    Q_OBJECT
public:
    // Takes ownership of `providers`.
    explicit MyApp(AppProviders *providers, QWidget *parent = nullptr);
    ~MyApp() override;

    AppProviders *providers() const { return _providers; }
    ChatScreen *chatScreen() const { return _home; }

    // The navigator's page stack: the home page first, full pages pushed over it, each change
    // played with the scale page transition.
    QStackedWidget *navigator() const { return _navigator; }
    void pushPage(QWidget *page) override;
    void popPage() override;
    QWidget *navigatorWidget() override { return this; }

    // Size, minimum, background and title; centred on the display under the pointer.
    void applyWindowOptions();

    // The longest a close waits for the conversations to be written.
    static constexpr int kCloseWaitMs = 2000;
    // True once the close has written what it could (or given up waiting).
    bool isClosingDone() const { return _closeDone; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void _finishClose();

    AppProviders *_providers;
    QStackedWidget *_navigator;
    ChatScreen *_home = nullptr;
    bool _closing = false;
    bool _closeDone = false;
    // Counts the closes begun, so the wait of one that failed never ends a later one.
    int _closeAttempt = 0;
    // A close could not save and the user was told: the next close that cannot save still ends.
    bool _closeUnsaved = false;
};

// The program's start, as main makes it: the toolkit's translations, then one instance per data
// folder (its lock, taken before any key is read or made and held for the life of the process),
// then the settings key, asked on a worker while the fonts are set up, and once it has come
// startApplication. False when another instance holds the folder or the folder cannot be locked
// (a message box has said so): main then returns 1. A key that cannot be had, or a user who
// chooses to quit at the keyring question, ends the event loop with exit code 1.
bool launchApplication();

// Start-up: loads the settings, the web search configuration and the MCP server list, then
// builds the root view and, once the event loop runs, shows and focuses the window; after its
// first frame the MCP servers connect in the background. The update manager schedules its
// check. A failing load shows a message box with the error (its closing quits with exit code 1)
// and gives none.
Future<MyApp *> startApplication();
