#pragma once

#include <QPointer>
#include <QWidget>

class AppProviders;
class ChatHistoryPanel;
class ChatSidebar;
class FocusRing;
class QAbstractButton;
class QLabel;
class QVariantAnimation;

// The home screen: the sidebar (mode, the management entries, the history, settings), the top
// bar and the chat panel. Wider than 800 px the sidebar stands at the left (it can be hidden);
// narrower it is a drawer opened from the top bar or by a swipe from the left edge.
class ChatScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWideAbove = 800;
    static constexpr int kSidebarWidth = 280;
    static constexpr int kDrawerWidth = 304;
    static constexpr int kTopBarHeight = 48;
    static constexpr int kDrawerMs = 250;

    explicit ChatScreen(AppProviders *providers, QWidget *parent = nullptr);
    ~ChatScreen() override;

    bool isWide() const { return width() > kWideAbove; }
    bool isDrawerOpen() const { return _drawerOpen; }
    void openDrawer();
    void closeDrawer();

    // The sidebar's actions (the entries and buttons run these).
    void openModelScreen();
    void openSkillsScreen();
    void openMcpScreen();
    // From the drawer: the drawer closes first and the dialog opens after the next frame.
    void openWebSearchManager(bool fromDrawer);
    void openSettings();
    void chooseWorkspace();

    QWidget *chatPanel() const { return _chatPanel; }
    ChatSidebar *wideSidebar() const { return _wideSidebar; }
    // Built on first use: the drawer builds it when it first shows.
    ChatSidebar *drawerSidebar();
    QWidget *topBar() const { return _topBar; }
    QWidget *drawer() const { return _drawer; }
    // What Tab goes through, in reading order: the visible controls of the sidebar, the top bar
    // and the chat panel (of the drawer alone while it is open).
    QList<QWidget *> tabStops() const;

protected:
    bool focusNextPrevChild(bool next) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QWidget *_buildTopBar();
    void _layout();
    void _syncTopBar();
    void _setDrawerProgress(qreal t);
    void _animateDrawer(bool open);

    AppProviders *_providers;
    bool _sidebarVisible = true;
    bool _wasWide = false;
    bool _drawerOpen = false;
    qreal _drawerT = 0;

    ChatSidebar *_wideSidebar = nullptr;
    QWidget *_wideDivider = nullptr;
    QWidget *_topBar = nullptr;
    QWidget *_chatPanel = nullptr;
    QWidget *_scrim = nullptr;
    QWidget *_drawer = nullptr;
    ChatSidebar *_drawerSidebar = nullptr;
    QWidget *_edge = nullptr;
    QAbstractButton *_sidebarButton = nullptr;
    QLabel *_workspaceLabel = nullptr;
    QAbstractButton *_folderButton = nullptr;
    QAbstractButton *_newChatButton = nullptr;
    QVariantAnimation *_drawerAnimation = nullptr;
    QPoint _swipeStart;
    bool _swiping = false;
    QPointer<FocusRing> _ring; // lives in the ringed control's parent
    QPointer<QWidget> _ringed; // the control Tab moved to
};

// The sidebar column, built once for the wide layout and once for the drawer.
class ChatSidebar : public QWidget {
    Q_OBJECT
public:
    ChatSidebar(ChatScreen *screen, AppProviders *providers, bool forDrawer, QWidget *parent = nullptr);

    ChatHistoryPanel *history() const { return _history; }
    // The entry with this text ("模型管理", ...), or none.
    QAbstractButton *entry(const QString &text) const;
    QAbstractButton *headerButton() const { return _headerButton; }
    QAbstractButton *settingsButton() const { return _settingsButton; }
    QString modeName() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void _restyle();

    ChatScreen *_screen;
    AppProviders *_providers;
    bool _forDrawer;
    ChatHistoryPanel *_history = nullptr;
    QAbstractButton *_headerButton = nullptr;
    QAbstractButton *_settingsButton = nullptr;
    QWidget *_badge = nullptr;
    QLabel *_modeLabel = nullptr;
    QList<QAbstractButton *> _entries;
};
