/*
 * Shows the MCP servers as a column of cards, or an empty state when there are none, with add and
 * JSON import offered in the title bar and in the empty state. The constructor builds both pages
 * of a stack once, styles them and fills the list. From then on data flows one way: a change in
 * McpService runs _rebuild, which matches cards to servers by name and picks the page to show. The
 * add and import handlers leave the cards alone. A null service is allowed and gives the empty
 * state.
 */
#include "screens/mcp_screen.h"

#include "mcp/mcp_service.h"
#include "theme/app_theme.h"
#include "controls/app_icon.h"
#include "controls/message_bar.h"
#include "management/mcp_import_dialog.h"
#include "management/mcp_server_card.h"
#include "management/mcp_server_dialog.h"
#include "controls/screen_title_bar.h"
#include "controls/view_style.h"

#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

const ColorScheme &colors() { return AppTheme::instance().colors(); }
using viewstyle::withAlpha;

} // namespace

McpScreen::McpScreen(McpService *service, QWidget *parent) : QWidget(parent), _service(service)
{
    setObjectName(QStringLiteral("mcpScreen"));
    AppTheme::instance().applyPalette(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(
        new ScreenTitleBar(QStringLiteral("MCP 服务器"), 18,
                           {ScreenTitleAction{QStringLiteral("addButton"), AppIcon::material(QStringLiteral("add")), 22,
                                              QStringLiteral("添加服务器"), [this] { showAddDialog(); }},
                            ScreenTitleAction{QStringLiteral("importButton"), AppIcon::iconfont(0xE69A), 22,
                                              QStringLiteral("粘贴 JSON 导入"), [this] { showImportJsonDialog(); }}},
                           this));
    auto *rule = new QWidget(this);
    rule->setObjectName(QStringLiteral("titleRule"));
    rule->setFixedHeight(1);
    // Lets the titleRule background set in _restyle paint on this bare widget, which is the 1 px
    // line under the title bar.
    rule->setAttribute(Qt::WA_StyledBackground);
    column->addWidget(rule);

    _body = new QStackedWidget(this);
    _empty = _buildEmptyState();
    _body->addWidget(_empty);
    _scroll = new QScrollArea(_body);
    _scroll->setObjectName(QStringLiteral("serverScroll"));
    _scroll->setFrameShape(QFrame::NoFrame);
    // The holder takes the viewport's width, so the stretches below centre the list again after
    // each resize.
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *holder = new QWidget;
    holder->setObjectName(QStringLiteral("serverHolder"));
    auto *centre = new QHBoxLayout(holder);
    centre->setContentsMargins(24, 20, 24, 20);
    centre->setSpacing(0);
    _list = new QWidget(holder);
    _list->setObjectName(QStringLiteral("serverList"));
    _list->setMaximumWidth(kMaxListWidth);
    _column = new QVBoxLayout(_list);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);
    // Stays the last item: _rebuild inserts cards in front of it, and it pushes a short list to
    // the top.
    _column->addStretch(1);
    // At most 680 px wide, centred: the stretches take what the list may not.
    centre->addStretch(1);
    // With 1000 px between the margins the list stops at 680 and the stretches share the other
    // 320, 160 each side. With 400 px the 1000 to 1 ratio leaves the list all but about a pixel.
    centre->addWidget(_list, 1000);
    centre->addStretch(1);
    _scroll->setWidget(holder);
    _body->addWidget(_scroll);
    column->addWidget(_body, 1);
    // Copy and import results show here, at the page's foot.
    new MessageBar(this);

    // Comes after both pages are built, because it uses _scroll and looks up the empty state's
    // children.
    _restyle();
    // During a theme animation the page only repaints with the colours of the moment. The costlier
    // sheet and icons wait for a change that arrives when no animation is running.
    connect(&AppTheme::instance(), &AppTheme::changed, this, [this] {
        update();
        if (!AppTheme::instance().isAnimating())
            _restyle();
    });
    if (_service)
        connect(_service, &McpService::changed, this, [this] { _rebuild(); });
    // The signal reports later changes only, so the servers already there are loaded here.
    _rebuild();
}

// Builds the page once. The object names matter: _restyle finds the icon and both buttons by them,
// and the sheet selects the labels and buttons the same way. Renaming one here alone would leave
// it without its colours or icon.
QWidget *McpScreen::_buildEmptyState()
{
    auto *empty = new QWidget;
    empty->setObjectName(QStringLiteral("emptyState"));
    auto *column = new QVBoxLayout(empty);
    column->setSpacing(0);
    column->addStretch();
    auto *icon = new QLabel(empty);
    icon->setObjectName(QStringLiteral("emptyIcon"));
    icon->setFixedSize(64, 64);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addSpacing(16);
    auto *title = new QLabel(QStringLiteral("暂无 MCP 服务器"), empty);
    title->setObjectName(QStringLiteral("emptyTitle"));
    title->setFont(viewstyle::font(16, QFont::DemiBold));
    column->addWidget(title, 0, Qt::AlignHCenter);
    column->addSpacing(8);
    auto *hint = new QLabel(QStringLiteral("添加 MCP 服务器以扩展 Agent 工具能力"), empty);
    hint->setObjectName(QStringLiteral("emptyHint"));
    hint->setFont(AppTheme::font(13));
    column->addWidget(hint, 0, Qt::AlignHCenter);
    column->addSpacing(24);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch();
    auto *add = new QPushButton(QStringLiteral("添加服务器"), empty);
    add->setObjectName(QStringLiteral("emptyAddButton"));
    auto *import = new QPushButton(QStringLiteral("粘贴 JSON 导入"), empty);
    import->setObjectName(QStringLiteral("emptyImportButton"));
    for (QPushButton *b : {add, import}) {
        b->setFont(viewstyle::font(14, QFont::Medium));
        b->setIconSize(QSize(18, 18));
        b->setCursor(Qt::PointingHandCursor);
        buttons->addWidget(b);
    }
    buttons->addStretch();
    connect(add, &QPushButton::clicked, this, [this] { showAddDialog(); });
    connect(import, &QPushButton::clicked, this, [this] { showImportJsonDialog(); });
    column->addLayout(buttons);
    column->addStretch();
    return empty;
}

// Builds the sheet and the tinted icons from the current colour scheme, replacing those of the
// last run.
void McpScreen::_restyle()
{
    const ColorScheme &c = colors();
    // The arguments fill the markers by number, not by where they stand in the text: %1, the
    // import button's hover tint, appears near the end. %5, the primary colour, is used twice, as
    // the add button's fill and the import button's text.
    setStyleSheet(QStringLiteral("QLabel#emptyTitle { color: %2; }"
                                 "QLabel#emptyHint { color: %3; }"
                                 "QWidget#titleRule { background: %4; }"
                                 "QPushButton#emptyAddButton { background: %5; color: %6; border: none;"
                                 " border-radius: 20px; padding: 10px 22px 10px 16px; }"
                                 "QPushButton#emptyAddButton:hover { background: %7; }"
                                 "QPushButton#emptyImportButton { background: transparent; color: %5;"
                                 " border: 1px solid %8; border-radius: 20px; padding: 9px 21px 9px 15px; }"
                                 "QPushButton#emptyImportButton:hover { background: %1; }"
                                 "QScrollArea#serverScroll, QWidget#serverHolder, QWidget#serverList"
                                 " { background: transparent; }")
                      .arg(viewstyle::css(withAlpha(c.onSurface, 0.08)), viewstyle::css(c.onSurface),
                           viewstyle::css(c.onSurfaceVariant), viewstyle::css(withAlpha(c.outlineVariant, 0.6)),
                           viewstyle::css(c.primary), viewstyle::css(c.onPrimary),
                           viewstyle::css(withAlpha(c.primary, 0.88)), viewstyle::css(c.outline)) +
                  viewstyle::scrollBarSheet(c));
    // Leaves the viewport unfilled so that the background drawn in paintEvent shows behind the
    // cards.
    _scroll->viewport()->setAutoFillBackground(false);
    // These images carry their colour in their pixels, which a style sheet can't change, so they
    // are made again here.
    if (auto *icon = findChild<QLabel *>(QStringLiteral("emptyIcon")))
        icon->setPixmap(AppIcon::iconfont(0xE6F0).pixmap(64, withAlpha(c.onSurfaceVariant, 0.45), devicePixelRatioF()));
    if (auto *add = findChild<QPushButton *>(QStringLiteral("emptyAddButton")))
        add->setIcon(AppIcon::material(QStringLiteral("add")).toIcon(c.onPrimary, 18));
    if (auto *import = findChild<QPushButton *>(QStringLiteral("emptyImportButton")))
        import->setIcon(AppIcon::iconfont(0xE6BF).toIcon(c.primary, 18));
}

void McpScreen::paintEvent(QPaintEvent *)
{
    // Painted, not filled from the palette: the style sheets set after a theme change would
    // otherwise keep the palette of the theme before.
    QPainter(this).fillRect(rect(), AppTheme::instance().pageBackground());
}

// Brings the cards in line with the service's list. For example, with cards A, B and servers C, A:
// A is updated and kept, C gets a new card, B is dropped, and the column ends as C, A.
void McpScreen::_rebuild()
{
    const QList<McpServerStateView> servers = _service ? _service->servers() : QList<McpServerStateView>{};
    // A card stays with its server's name (keeping its fold state); the rest come and go.
    QHash<QString, McpServerCard *> byName;
    for (McpServerCard *card : std::as_const(_cards))
        byName.insert(card->name(), card);
    QList<McpServerCard *> cards;
    for (const McpServerStateView &state : servers) {
        // Taking the card out of the hash claims it, so what is left after the loop are the cards
        // whose server is gone.
        McpServerCard *card = byName.take(state->config.name);
        if (card)
            card->setState(state);
        else
            card = new McpServerCard(_service, state, _list);
        cards.append(card);
    }
    for (McpServerCard *gone : std::as_const(byName)) {
        // It may be running its own menu action right now.
        gone->hide();
        // Deletion waits for the event loop, so a handler still running in the card can return
        // first. Hiding it takes it out of view and out of the layout's spacing at once.
        gone->deleteLater();
    }
    // All kept cards leave the layout before any goes back, so index i below is the final position
    // even when the order changed. For a new card, not yet in the layout, this does nothing.
    for (McpServerCard *card : std::as_const(cards))
        _column->removeWidget(card);
    for (int i = 0; i < cards.size(); ++i) {
        _column->insertWidget(i, cards.at(i));
        cards.at(i)->show();
    }
    _cards = cards;
    _body->setCurrentWidget(servers.isEmpty() ? _empty : static_cast<QWidget *>(_scroll));
}

void McpScreen::showAddDialog()
{
    // The names in use when the dialog opens; servers added or removed while it is open don't
    // alter this list.
    QStringList names;
    if (_service)
        for (const auto &s : _service->servers())
            names << s->config.name;
    // The dialog may call back after the service has been destroyed. The guarded pointer is null
    // by then, and the callback answers with a future that is already resolved instead of using a
    // dead object.
    QPointer<McpService> service(_service);
    McpServerDialog::open(this, std::nullopt, names, [service](const McpServerConfig &config) {
        return service ? service->addServer(config) : Future<Unit>::resolved(Unit{});
    });
}

void McpScreen::showImportJsonDialog() { McpImportDialog::open(this, _service); }
