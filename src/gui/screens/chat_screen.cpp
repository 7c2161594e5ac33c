/*
 * Places the chat page's parts by hand: a sidebar, the top bar and the chat panel, with a drawer
 * and its dim layer sliding over them. Resizes and sidebar toggles run _layout, which sets the
 * geometry and then applies the drawer's position again. _drawerOpen says where the drawer is
 * heading, while _drawerT is how far out it stands, moved by the animation or by a swipe. Changes
 * of chat, settings or theme refresh the top bar through _syncTopBar. Both sidebars are one class
 * that calls back into the screen, and Tab follows an order computed afresh from what is visible.
 */
#include "screens/chat_screen.h"

#include "app_providers.h"
#include "controls/page_navigator.h"
#include "screens/mcp_screen.h"
#include "screens/model_screen.h"
#include "screens/skill_screen.h"
#include "theme/app_theme.h"
#include "utils/file_dialogs.h"
#include "controls/app_icon.h"
#include "chat/chat_history_panel.h"
#include "chat/chat_panel.h"
#include "chat/mode_badge.h"
#include "controls/focus_ring.h"
#include "controls/icon_button.h"
#include "controls/plain_tool_tip.h"
#include "management/settings_dialog.h"
#include "controls/sidebar_entry.h"
#include "controls/thin_line.h"
#include "controls/toast.h"
#include "controls/view_style.h"
#include "management/web_search_manager_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolButton>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace {

const ColorScheme &colors() { return AppTheme::instance().colors(); }

constexpr int kEdgeSwipeWidth = 20;
constexpr int kWorkspaceTipDelayMs = 500;

// The sidebar's background: a step apart from the page's.
QColor sidebarColor()
{
    const ColorScheme &c = colors();
    return AppTheme::instance().isDark() ? c.surfaceContainerLow : c.surfaceContainerLowest;
}

// The drawer's sheet: the sidebar on the theme's surface, with a shadow on its right edge.
class DrawerSheet : public QWidget {
public:
    explicit DrawerSheet(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("drawer"));
        // The colour is read while painting, so a theme change needs no more than a repaint.
        connect(&AppTheme::instance(), &AppTheme::changed, this, qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(sidebarColor());
        // Rounded on the side that faces the page, as drawers are.
        QPainterPath path;
        const QRectF r(rect());
        // The shape starts 16 px left of the widget, so its left corners curve outside the clip
        // and the left edge looks straight; just the right corners show as round.
        path.addRoundedRect(r.adjusted(-16, 0, 0, 0), 16, 16);
        p.setClipRect(r);
        p.drawPath(path);
    }
};

// The dim layer under the open drawer; a press on it closes the drawer.
class Scrim : public QWidget {
public:
    std::function<void()> onPress;
    qreal opacity = 0;

    explicit Scrim(QWidget *parent) : QWidget(parent) { setObjectName(QStringLiteral("drawerScrim")); }

protected:
    // opacity runs from 0 to 1 and scales the black's alpha up to 138: half open gives 69.
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), QColor(0, 0, 0, int(138 * opacity))); }
    void mousePressEvent(QMouseEvent *) override
    {
        // The press is not passed to the base class and stays accepted, so it does not go on to
        // the screen below.
        if (onPress)
            onPress();
    }
};

} // namespace

// ------------------------------------------------------------------------------------- sidebar

ChatSidebar::ChatSidebar(ChatScreen *screen, AppProviders *providers, bool forDrawer, QWidget *parent)
    : QWidget(parent), _screen(screen), _providers(providers), _forDrawer(forDrawer)
{
    setObjectName(forDrawer ? QStringLiteral("drawerSidebar") : QStringLiteral("wideSidebar"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("sidebarHeader"));
    header->setFixedHeight(ChatScreen::kTopBarHeight);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(16, 0, 4, 0);
    row->setSpacing(10);
    auto *badge = new ModeBadge(header);
    _badge = badge;
    row->addWidget(badge);
    _modeLabel = new QLabel(header);
    _modeLabel->setObjectName(QStringLiteral("modeName"));
    _modeLabel->setTextFormat(Qt::PlainText);
    _modeLabel->setFont(viewstyle::font(16, QFont::Bold));
    row->addWidget(_modeLabel);
    row->addStretch();
    auto *headerButton =
        new IconButton(forDrawer ? QStringLiteral("closeDrawerButton") : QStringLiteral("collapseSidebarButton"),
                       AppIcon::material(forDrawer ? QStringLiteral("close") : QStringLiteral("menu")),
                       forDrawer ? QStringLiteral("关闭") : QStringLiteral("收起侧边栏"), header);
    _headerButton = headerButton;
    row->addWidget(headerButton);
    column->addWidget(header);
    column->addWidget(new ThinLine(Qt::Horizontal, this));
    column->addSpacing(8);

    struct EntrySpec {
        const char *icon;
        QString text;
        std::function<void()> action;
    };
    // Three entries open a page over the screen and leave the drawer as it is. The web search
    // entry opens a dialog instead and passes forDrawer, so that the drawer can be closed first.
    const EntrySpec specs[] = {
        {"smart_toy", QStringLiteral("模型管理"), [screen] { screen->openModelScreen(); }},
        {"extension", QStringLiteral("Skills 管理"), [screen] { screen->openSkillsScreen(); }},
        {"hub", QStringLiteral("MCP 服务"), [screen] { screen->openMcpScreen(); }},
        {"travel_explore", QStringLiteral("网络搜索管理"),
         [screen, forDrawer] { screen->openWebSearchManager(forDrawer); }},
    };
    for (const EntrySpec &spec : specs) {
        auto *entry =
            new SidebarEntry(AppIcon::material(QLatin1String(spec.icon), AppIcon::Style::outlined), spec.text, this);
        // The connection holds its own copy of the action, so the local table may go once the
        // constructor returns.
        connect(entry, &QAbstractButton::clicked, this, spec.action);
        _entries.append(entry);
        column->addWidget(entry);
    }
    column->addSpacing(8);
    column->addWidget(new ThinLine(Qt::Horizontal, this));

    // Picking a conversation closes the drawer; the wide sidebar has nothing to close and hands
    // over an empty function.
    std::function<void()> onSelected;
    if (forDrawer)
        onSelected = [screen] { screen->closeDrawer(); };
    _history = new ChatHistoryPanel(providers->chatProvider(), onSelected, this);
    // The stretch gives the history the spare height, which keeps the footer at the bottom.
    column->addWidget(_history, 1);

    column->addWidget(new ThinLine(Qt::Horizontal, this));
    auto *footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("sidebarFooter"));
    auto *footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(8, 4, 8, 4);
    _settingsButton = new IconButton(QStringLiteral("settingsButton"), AppIcon::material(QStringLiteral("settings")),
                                     QStringLiteral("设置"), footer);
    footerRow->addWidget(_settingsButton);
    footerRow->addStretch();
    column->addWidget(footer);

    connect(_settingsButton, &QAbstractButton::clicked, screen, &ChatScreen::openSettings);
    // The wide sidebar's button is connected by ChatScreen's constructor instead, because
    // collapsing changes the screen's own _sidebarVisible.
    if (forDrawer) {
        connect(headerButton, &QAbstractButton::clicked, screen, &ChatScreen::closeDrawer);
    }

    const auto syncMode = [this, badge] {
        ChatProvider *chat = _providers->chatProvider();
        const bool agent = chat->mode() == ConversationMode::agent;
        badge->setAgent(agent);
        _modeLabel->setText(modeName());
    };
    // Run once by hand, as the signal tells of later changes and not of the mode at the start.
    syncMode();
    connect(providers->chatProvider(), &ChatProvider::changed, this, syncMode);
    connect(&AppTheme::instance(), &AppTheme::changed, this, [this] {
        _restyle();
        update();
    });
    _restyle();
}

QAbstractButton *ChatSidebar::entry(const QString &text) const
{
    // Matches the exact text shown on the entry; an unknown text gives nullptr.
    for (QAbstractButton *e : _entries) {
        if (e->text() == text)
            return e;
    }
    return nullptr;
}

QString ChatSidebar::modeName() const
{
    return _providers->chatProvider()->mode() == ConversationMode::agent ? QStringLiteral("智能体")
                                                                         : QStringLiteral("问答");
}

void ChatSidebar::_restyle()
{
    QPalette pal = _modeLabel->palette();
    pal.setColor(QPalette::WindowText, colors().onSurface);
    _modeLabel->setPalette(pal);
}

void ChatSidebar::paintEvent(QPaintEvent *)
{
    if (_forDrawer)
        return; // the drawer's sheet paints
    QPainter(this).fillRect(rect(), sidebarColor());
}

// ------------------------------------------------------------------------------------- screen

ChatScreen::ChatScreen(AppProviders *providers, QWidget *parent) : QWidget(parent), _providers(providers)
{
    setObjectName(QStringLiteral("chatScreen"));
    setAutoFillBackground(true);
    AppTheme::instance().applyPalette(this);
    setFocusPolicy(Qt::StrongFocus);

    _wideSidebar = new ChatSidebar(this, providers, false, this);
    // _layout hides the sidebar, gives its width to the bar and the panel, and through _syncTopBar
    // shows the menu button that brings the sidebar back.
    connect(_wideSidebar->headerButton(), &QAbstractButton::clicked, this, [this] {
        _sidebarVisible = false;
        _layout();
    });
    _wideDivider = new ThinLine(Qt::Vertical, this);
    _topBar = _buildTopBar();
    _chatPanel = new ChatPanel(providers->chatProvider(), providers->settingsPtr(), providers->webSearchManager(), this);

    // A bare strip at the left edge with no handlers of its own: eventFilter turns the presses and
    // moves on it into a drawer swipe.
    _edge = new QWidget(this);
    _edge->setObjectName(QStringLiteral("drawerEdge"));
    _edge->installEventFilter(this);

    auto *scrim = new Scrim(this);
    scrim->onPress = [this] { closeDrawer(); };
    _scrim = scrim;
    // The drawer's sidebar is built when the drawer first shows: a wide window may never need it.
    _drawer = new DrawerSheet(this);
    // The sheet's layout stretches the sidebar over it once drawerSidebar adds one.
    new QVBoxLayout(_drawer);
    _drawer->layout()->setContentsMargins(0, 0, 0, 0);
    _scrim->hide();
    _drawer->hide();

    _drawerAnimation = new QVariantAnimation(this);
    _drawerAnimation->setDuration(kDrawerMs);
    _drawerAnimation->setEasingCurve(QEasingCurve::OutCubic);
    connect(_drawerAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { _setDrawerProgress(v.toReal()); });

    // The ring of the keyboard's place, as the dialogs show it; a click or any other move of
    // the focus takes it away.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        if (now != _ringed && _ring)
            _ring->follow(nullptr);
    });

    connect(providers->chatProvider(), &ChatProvider::changed, this, &ChatScreen::_syncTopBar);
    // The settings may be null. _syncTopBar and the workspace tip check for that as well and then
    // treat the folder as not set.
    if (providers->settings())
        connect(providers->settings(), &SettingsProvider::changed, this, &ChatScreen::_syncTopBar);
    _syncTopBar();
    _layout();
}

// The ring is made without a parent in focusNextPrevChild, so the screen deletes it here; if Tab
// was not used the pointer is null and the delete does nothing.
ChatScreen::~ChatScreen() { delete _ring.data(); }

QWidget *ChatScreen::_buildTopBar()
{
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("topBar"));
    auto *column = new QVBoxLayout(bar);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *rowHost = new QWidget(bar);
    // One pixel less than the bar, which leaves room for the line under the row.
    rowHost->setFixedHeight(kTopBarHeight - 1);
    auto *row = new QHBoxLayout(rowHost);
    row->setContentsMargins(4, 0, 8, 0);
    row->setSpacing(0);

    auto *sidebarButton =
        new IconButton(QStringLiteral("sidebarButton"), AppIcon::material(QStringLiteral("menu")), QString(), rowHost);
    _sidebarButton = sidebarButton;
    connect(sidebarButton, &QAbstractButton::clicked, this, [this] {
        if (isWide()) {
            _sidebarVisible = true;
            _layout();
        } else {
            openDrawer();
        }
    });
    row->addWidget(sidebarButton);
    // An empty spacer that holds the place of the gap. _syncTopBar finds it as item 1 of the row
    // and widens it, so nothing may be inserted before it without changing that index.
    row->addSpacing(0);

    _workspaceLabel = new QLabel(rowHost);
    _workspaceLabel->setObjectName(QStringLiteral("workspaceLabel"));
    _workspaceLabel->setTextFormat(Qt::PlainText);
    _workspaceLabel->setAlignment(Qt::AlignCenter);
    _workspaceLabel->setFont(viewstyle::font(14, QFont::Medium));
    _workspaceLabel->setMinimumWidth(0);
    // Ignored makes the row disregard the text's width. A long folder name then cannot widen the
    // bar, and setting the shortened text does not change the width it was shortened to.
    _workspaceLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto *tip = PlainToolTip::attach(_workspaceLabel, [this] {
        const QString path = _providers->settings() ? _providers->settings()->workspacePath() : QString();
        return path.isEmpty() ? QStringLiteral("未设置工作目录") : QDir::toNativeSeparators(path);
    });
    // Shown after a rest of half a second, not at once.
    _workspaceLabel->removeEventFilter(tip);
    auto *tipTimer = new QTimer(_workspaceLabel);
    tipTimer->setSingleShot(true);
    tipTimer->setInterval(kWorkspaceTipDelayMs);
    connect(tipTimer, &QTimer::timeout, tip, &PlainToolTip::showNow);
    _workspaceLabel->setAttribute(Qt::WA_Hover);
    // The timer and the tip are kept as properties of the label, from which eventFilter and
    // _animateDrawer fetch them.
    _workspaceLabel->setProperty("tipTimer", QVariant::fromValue<QObject *>(tipTimer));
    _workspaceLabel->setProperty("tipObject", QVariant::fromValue<QObject *>(tip));
    // With the tip's own filter removed, this screen's filter decides when the tip comes and goes.
    _workspaceLabel->installEventFilter(this);
    row->addWidget(_workspaceLabel, 1);

    auto *folderButton = new IconButton(QStringLiteral("folderButton"),
                                        AppIcon::material(QStringLiteral("folder_open"), AppIcon::Style::outlined),
                                        QStringLiteral("选择工作目录"), rowHost);
    _folderButton = folderButton;
    connect(folderButton, &QAbstractButton::clicked, this, &ChatScreen::chooseWorkspace);
    row->addWidget(folderButton);

    auto *newChat = new IconButton(QStringLiteral("newChatButton"),
                                   AppIcon::material(QStringLiteral("edit_note"), AppIcon::Style::outlined),
                                   QStringLiteral("新建会话"), rowHost);
    _newChatButton = newChat;
    connect(newChat, &QAbstractButton::clicked, this,
            [this] { Toast::showSaveFailure(this, _providers->chatProvider()->newChat()); });
    row->addWidget(newChat);

    column->addWidget(rowHost);
    column->addWidget(new ThinLine(Qt::Horizontal, bar));
    connect(&AppTheme::instance(), &AppTheme::changed, this, &ChatScreen::_syncTopBar);
    return bar;
}

// Brings the bar in line with the layout, mode, folder and theme. It may be called at any time and
// repeatedly, but it reads the label's present width, so it has to run again whenever that width
// changes.
void ChatScreen::_syncTopBar()
{
    const bool wide = isWide();
    const bool agent = _providers->chatProvider()->mode() == ConversationMode::agent;
    auto *sidebarButton = static_cast<IconButton *>(_sidebarButton);
    // Hidden just while the wide sidebar is on show, which has its own button; a narrow window
    // keeps it for the drawer.
    sidebarButton->setVisible(!wide || !_sidebarVisible);
    sidebarButton->setTip(wide ? QStringLiteral("显示侧边栏") : QStringLiteral("打开侧边栏"));
    // In the wide layout the label keeps 40 px from what stands left of it.
    auto *row = static_cast<QHBoxLayout *>(_workspaceLabel->parentWidget()->layout());
    if (QLayoutItem *gap = row->itemAt(1); gap && gap->spacerItem()) {
        gap->spacerItem()->changeSize(wide ? 40 : 0, 0, QSizePolicy::Fixed, QSizePolicy::Minimum);
        // changeSize does not tell the layout, so without this the old gap could stay until
        // something else caused a new layout.
        row->invalidate();
    }
    _folderButton->setVisible(agent);
    QString text;
    if (agent) {
        const QString path = _providers->settings() ? _providers->settings()->workspacePath() : QString();
        // cleanPath drops a trailing slash, which would make fileName empty: "/home/work/" gives
        // "work". A root such as "/" has no name even so, and the path itself is shown.
        const QString name = path.isEmpty() ? QString() : QFileInfo(QDir::cleanPath(path)).fileName();
        text = path.isEmpty() ? QStringLiteral("     ") : (name.isEmpty() ? path : name);
    }
    // Keeps the whole name, since the label's own text may be cut short.
    _workspaceLabel->setProperty("fullText", text);
    const QFontMetrics fm(_workspaceLabel->font());
    _workspaceLabel->setText(fm.elidedText(text, Qt::ElideRight, std::max(0, _workspaceLabel->width())));
    QPalette pal = _workspaceLabel->palette();
    pal.setColor(QPalette::WindowText, colors().onSurface);
    _workspaceLabel->setPalette(pal);
}

void ChatScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _layout();
}

// Sets the geometry from the window's size, isWide and _sidebarVisible, so a change of
// _sidebarVisible takes effect once this is called. The drawer's own place is left to
// _setDrawerProgress.
void ChatScreen::_layout()
{
    const bool wide = isWide();
    // Acts on the step from narrow to wide, not on each resize of a wide window.
    if (wide && !_wasWide) {
        // After this frame, as the drawer may be in the middle of its own event.
        QPointer<ChatScreen> self(this);
        QTimer::singleShot(0, this, [self] {
            if (self && self->_drawerOpen)
                self->closeDrawer();
        });
    }
    _wasWide = wide;

    const bool sidebar = wide && _sidebarVisible;
    _wideSidebar->setVisible(sidebar);
    _wideDivider->setVisible(sidebar);
    // Stays 0 without the sidebar, so the bar and the panel span the full width; otherwise they
    // start one pixel past kSidebarWidth, right of the divider.
    int left = 0;
    if (sidebar) {
        _wideSidebar->setGeometry(0, 0, kSidebarWidth, height());
        _wideDivider->setGeometry(kSidebarWidth, 0, 1, height());
        left = kSidebarWidth + 1;
    }
    _topBar->setGeometry(left, 0, width() - left, kTopBarHeight);
    _chatPanel->setGeometry(left, kTopBarHeight, width() - left, height() - kTopBarHeight);
    _edge->setVisible(!wide && !_drawerOpen);
    _edge->setGeometry(0, kTopBarHeight, kEdgeSwipeWidth, height() - kTopBarHeight);
    // The strip has to lie above the chat panel to get the presses. While it shows, the panel's
    // leftmost 20 px therefore serve the swipe and not the panel.
    _edge->raise();
    _syncTopBar();
    // Comes after the strip is raised: while the drawer is out, this lifts the scrim and the sheet
    // above it again and fits them to the new size.
    _setDrawerProgress(_drawerT);
    if (QLayout *l = _topBar->layout())
        l->activate();
    // The first call settled the button and the gap, which decide how much room the label has. The
    // layout was then run at once instead of later, and this call shortens the name to the
    // resulting width.
    _syncTopBar();
}

void ChatScreen::openDrawer()
{
    // The flag is the goal, not the position: a second call during the slide does nothing, while a
    // call during closing turns the drawer round from where it stands.
    if (_drawerOpen)
        return;
    _drawerOpen = true;
    _edge->hide();
    _animateDrawer(true);
}

void ChatScreen::closeDrawer()
{
    if (!_drawerOpen)
        return;
    _drawerOpen = false;
    // The strip is back before the slide ends, but the scrim still lies above it and takes the
    // presses until it is hidden.
    _edge->setVisible(!isWide());
    _animateDrawer(false);
}

void ChatScreen::_animateDrawer(bool open)
{
    _drawerAnimation->stop();
    // Starts from the present position, so a drawer half way out, by a swipe or a reversed slide,
    // does not jump.
    _drawerAnimation->setStartValue(_drawerT);
    _drawerAnimation->setEndValue(open ? 1.0 : 0.0);
    // The time shrinks with the distance left: opening from 0.25 takes three quarters of
    // kDrawerMs. The added 1 keeps the duration above zero when the drawer is already there.
    _drawerAnimation->setDuration(int(kDrawerMs * std::abs((open ? 1.0 : 0.0) - _drawerT)) + 1);
    _drawerAnimation->start();
    if (open) {
        // The sheet covers the widgets under the pointer without a Leave: no tip of theirs may
        // stay, nor come later from a rest that began before.
        PlainToolTip::hideAll();
        if (auto *timer = qobject_cast<QTimer *>(_workspaceLabel->property("tipTimer").value<QObject *>()))
            timer->stop();
        // With the focus on the screen itself, Escape reaches keyPressEvent, and the next Tab goes
        // to the drawer's first stop.
        setFocus();
    }
}

// The one place that moves the drawer, used by the animation, the swipe and _layout. t runs from 0
// (hidden) to 1 (fully out); _drawerOpen is left to the callers.
void ChatScreen::_setDrawerProgress(qreal t)
{
    _drawerT = t;
    const bool shown = t > 0.0;
    auto *scrim = static_cast<Scrim *>(_scrim);
    scrim->opacity = t;
    scrim->setGeometry(rect());
    // Hidden at 0, or the invisible layer would go on catching clicks meant for the page.
    scrim->setVisible(shown);
    const int w = std::min(kDrawerWidth, width());
    // Called for its effect: the first time it builds the sidebar, before the sheet is shown, so
    // that both appear together.
    if (shown)
        drawerSidebar();
    // Slides the sheet in from beyond the left edge: were w 300, t = 0.25 would put it at x =
    // -225, with 75 px in view.
    _drawer->setGeometry(int(std::round(-w + w * t)), 0, w, height());
    _drawer->setVisible(shown);
    if (shown) {
        scrim->raise();
        _drawer->raise();
    }
    // opacity is a plain field, so a change of it does not repaint by itself.
    scrim->update();
}

bool ChatScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _workspaceLabel) {
        auto *timer = qobject_cast<QTimer *>(_workspaceLabel->property("tipTimer").value<QObject *>());
        auto *tip = qobject_cast<PlainToolTip *>(_workspaceLabel->property("tipObject").value<QObject *>());
        // The label's events are only watched: false is returned below, so the label still
        // receives them.
        switch (event->type()) {
        case QEvent::Enter:
            if (timer)
                timer->start();
            break;
        case QEvent::Leave:
        case QEvent::MouseButtonPress:
        case QEvent::Hide:
            if (timer)
                timer->stop();
            if (tip)
                tip->hideNow();
            break;
        // A new width needs the folder name shortened afresh.
        case QEvent::Resize:
            _syncTopBar();
            break;
        default:
            break;
        }
        return false;
    }
    if (watched == _edge) {
        // A swipe from the left edge opens the drawer (narrow layout only; the edge is hidden otherwise).
        if (event->type() == QEvent::MouseButtonPress) {
            _swipeStart = static_cast<QMouseEvent *>(event)->globalPosition().toPoint();
            _swiping = true;
            return true;
        }
        // Qt keeps sending the moves to the widget that took the press, so the swipe goes on after
        // the pointer has left the narrow strip.
        if (event->type() == QEvent::MouseMove && _swiping) {
            const int dx = static_cast<QMouseEvent *>(event)->globalPosition().toPoint().x() - _swipeStart.x();
            _drawerAnimation->stop();
            // The drag's length over kDrawerWidth, so half that width gives 0.5 and a drag to the
            // left stays at 0. Without the cast to qreal the integer division would give 0 until
            // the full width.
            _setDrawerProgress(std::clamp(qreal(dx) / kDrawerWidth, 0.0, 1.0));
            return true;
        }
        if (event->type() == QEvent::MouseButtonRelease && _swiping) {
            _swiping = false;
            // Half way decides: 0.6 slides on to open, 0.4 slides back. A plain click has not
            // moved the drawer and leaves it closed.
            if (_drawerT >= 0.5) {
                _drawerOpen = true;
                _edge->hide();
                _animateDrawer(true);
            } else {
                _animateDrawer(false);
            }
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

ChatSidebar *ChatScreen::drawerSidebar()
{
    if (!_drawerSidebar) {
        _drawerSidebar = new ChatSidebar(this, _providers, true, _drawer);
        _drawer->layout()->addWidget(_drawerSidebar);
    }
    return _drawerSidebar;
}

QList<QWidget *> ChatScreen::tabStops() const
{
    // The open drawer covers the rest of the screen: Tab stays in it.
    QList<QWidget *> regions;
    if (_drawerOpen)
        regions = {_drawer};
    else
        regions = {_wideSidebar, _topBar, _chatPanel};
    // The stops are gathered and sorted region by region, so the sidebar's come before the top
    // bar's and those before the chat panel's, whatever their heights on the screen.
    QList<QWidget *> stops;
    for (QWidget *region : std::as_const(regions)) {
        if (!region->isVisible())
            continue;
        struct Stop {
            QWidget *widget;
            QRect box;
            int row = 0;
        };
        QList<Stop> found;
        // The focus chain is a ring through the whole window, so the walk ends when it comes back
        // to the window.
        for (QWidget *w = window()->nextInFocusChain(); w && w != window(); w = w->nextInFocusChain()) {
            // Passes over what Tab could not usefully land on: hidden or disabled widgets, those
            // scrolled or clipped out of sight, and those that hand their focus to a proxy.
            if (!region->isAncestorOf(w) || (w->focusPolicy() & Qt::TabFocus) != Qt::TabFocus || w->focusProxy() ||
                !w->isVisible() || !w->isEnabled() || w->visibleRegion().isEmpty())
                continue;
            // Boxes are taken in the screen's coordinates, so that widgets with different parents
            // can be compared.
            found.append({w, QRect(w->mapTo(this, QPoint(0, 0)), w->size())});
        }
        // Reading order: rows from the top (a row holds what starts above the middle of the
        // tallest one so far), each from the left.
        std::stable_sort(found.begin(), found.end(),
                         [](const Stop &a, const Stop &b) { return a.box.top() < b.box.top(); });
        int row = -1;
        int rowBottom = std::numeric_limits<int>::min();
        for (Stop &stop : found) {
            // A new row starts when a stop's centre lies below the lowest bottom of the row so
            // far. With boxes 40 high, tops at 0 and 10 share row 0 (centre 29, bottom 39), which
            // then reaches to 49; a top at 40 has its centre at 59 and starts row 1.
            if (stop.box.center().y() > rowBottom) {
                ++row;
                rowBottom = stop.box.bottom();
            } else {
                rowBottom = std::max(rowBottom, stop.box.bottom());
            }
            stop.row = row;
        }
        std::stable_sort(found.begin(), found.end(), [](const Stop &a, const Stop &b) {
            return a.row != b.row ? a.row < b.row : a.box.left() < b.box.left();
        });
        for (const Stop &stop : std::as_const(found))
            stops.append(stop.widget);
    }
    return stops;
}

// QWidget passes Tab up from the focused child to its parents, so this decides the order for the
// whole screen. With no stop to go to, the usual handling takes over.
bool ChatScreen::focusNextPrevChild(bool next)
{
    const QList<QWidget *> stops = tabStops();
    if (stops.isEmpty())
        return QWidget::focusNextPrevChild(next);
    // A field that hands its focus on counts as the widget it stands for.
    QWidget *now = QApplication::focusWidget();
    qsizetype at = -1;
    // Climbs from the focused widget to the nearest ancestor that is a stop; reaching the screen
    // itself leaves at as -1.
    for (QWidget *w = now; w && at < 0 && w != this; w = w->parentWidget())
        at = stops.indexOf(w);
    const qsizetype n = stops.size();
    // Wraps at both ends. With 5 stops, Tab from 4 gives 0 and Backtab from 0 gives (0 + 4) % 5 =
    // 4; adding n - 1 instead of taking 1 away avoids a negative remainder. From no stop, Tab
    // takes the first and Backtab the last.
    const qsizetype to = at < 0 ? (next ? 0 : n - 1) : (at + (next ? 1 : n - 1)) % n;
    QWidget *target = stops[to];
    target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    // Set after the focus has moved: the focusChanged handler still compares with the old stop and
    // takes the ring away, and follow then puts it on the new one.
    _ringed = target;
    if (!_ring)
        _ring = new FocusRing;
    _ring->follow(FocusRing::targetFor(target));
    return true;
}

void ChatScreen::keyPressEvent(QKeyEvent *event)
{
    // With the drawer closed, Escape goes on to the base class like other keys.
    if (event->key() == Qt::Key_Escape && _drawerOpen) {
        closeDrawer();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ChatScreen::openModelScreen()
{
    // The page is created inside the check, so without a navigator none is left behind without an
    // owner.
    if (PageNavigator *app = navigatorKey())
        app->pushPage(new ModelScreen(_providers->settings()));
}

void ChatScreen::openSkillsScreen()
{
    if (PageNavigator *app = navigatorKey())
        app->pushPage(new SkillScreen(_providers->skillProvider()));
}

void ChatScreen::openMcpScreen()
{
    if (PageNavigator *app = navigatorKey())
        app->pushPage(new McpScreen(_providers->mcpService()));
}

void ChatScreen::openWebSearchManager(bool fromDrawer)
{
    WebSearchManager *manager = _providers->webSearchManager();
    const auto open = [manager](QWidget *screen) { showWebSearchManagerDialog(screen, manager); };
    // The wide sidebar covers nothing, so the dialog can open at once.
    if (!fromDrawer) {
        open(this);
        return;
    }
    closeDrawer();
    QPointer<ChatScreen> self(this);
    // After the next frame, and only while the screen is still shown.
    QTimer::singleShot(16, this, [self, open] {
        if (self && self->isVisible())
            open(self);
    });
}

void ChatScreen::openSettings() { showSettingsDialog(this, _providers->settings()); }

void ChatScreen::chooseWorkspace()
{
    // The picker is answered later, and the screen may be gone by then; the guarded pointer turns
    // null in that case.
    QPointer<ChatScreen> self(this);
    FileDialogs::instance().chooseFolder(QStringLiteral("选择工作目录")).then([self](const std::optional<QString> &path) {
        if (!self || !path || path->isEmpty())
            return;
        SettingsProvider *settings = self->_providers->settings();
        // Choosing the present folder again changes nothing, and in particular starts no new chat.
        if (!settings || *path == settings->workspacePath())
            return;
        ChatProvider *chat = self->_providers->chatProvider();
        // The new chat first: the folder change stamps the current conversation, which must
        // be the new one, not the one that was worked on in the old folder.
        if (!chat->messages().isEmpty())
            Toast::showSaveFailure(self, chat->newChat());
        Toast::showSaveFailure(self, settings->setWorkspacePath(*path));
    });
}
