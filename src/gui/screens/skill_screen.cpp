/*
 * Builds the skills page and keeps its grid of cards in step with the skill provider. The
 * provider's change signal leads to _sync, which picks one of three stacked pages (loading, empty,
 * grid) and reuses the cards of skills that are still listed; _relayout then derives the grid's
 * width and column count from the scroll area. User actions go the other way: a card's switch, its
 * menu or the header buttons call the provider, and the outcome comes back as a toast. Dialogs and
 * provider work finish later, so their callbacks hold a QPointer to the page and test it before
 * use.
 */
#include "screens/skill_screen.h"

#include "utils/display_text.h"

#include "controllers/skill_provider.h"
#include "controls/page_navigator.h"
#include "theme/app_theme.h"
#include "utils/file_dialogs.h"
#include "controls/app_icon.h"
#include "controls/card_grid.h"
#include "controls/context_menu.h"
#include "controls/plain_tool_tip.h"
#include "management/skill_card.h"
#include "management/skill_dialogs.h"
#include "controls/toast.h"
#include "controls/view_style.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const ColorScheme &colors() { return AppTheme::instance().colors(); }

constexpr int kGap = 10;
constexpr qreal kCellAspect = 2.2;
// Width kept free at the right of the cards, so the bar can appear during a scroll without
// covering them or changing the column count.
constexpr int kScrollBarRoom = 12;
// Room inside the grid around the cards, so that their shadows are not cut at its edges.
constexpr int kShadowRoom = 6;

} // namespace

// Tests run from the widest down, so the first match wins: 1099 gives 2 columns and 1100 gives 3.
// The argument is the width _relayout computes, not the page's width.
int SkillScreen::columnsFor(int bodyWidth)
{
    if (bodyWidth >= 1400)
        return 4;
    if (bodyWidth >= 1100)
        return 3;
    if (bodyWidth >= 650)
        return 2;
    return 1;
}

// The order matters: _restyle looks up the header's buttons by name and touches _scroll, and _sync
// switches between the stacked pages, so both run after these widgets exist.
SkillScreen::SkillScreen(SkillProvider *skills, QWidget *parent) : QWidget(parent), _skills(skills)
{
    setObjectName(QStringLiteral("skillScreen"));
    // A plain QWidget does not paint its palette's window colour unless asked to; applyPalette
    // then keeps that colour following the theme.
    setAutoFillBackground(true);
    AppTheme::instance().applyPalette(this);
    auto *column = new QVBoxLayout(this);
    // The left margin gives up the 6 px that the grid's inset and the header's row add back, so
    // cards and back button both start at 14 + 6 = 20 px.
    column->setContentsMargins(20 - kShadowRoom, 10, 10, 20);
    column->setSpacing(0);
    auto *header = _buildHeader();
    column->addWidget(header);
    // 4 px here plus the grid's 6 px top inset leave 10 px between the header and the first row of
    // cards.
    column->addSpacing(10 - kShadowRoom);

    _body = new QStackedWidget(this);
    _loading = new QWidget(_body);
    _loading->setObjectName(QStringLiteral("loadingState"));
    auto *loadingColumn = new QVBoxLayout(_loading);
    loadingColumn->addWidget(makeBusyIndicator(36, _loading), 0, Qt::AlignCenter);
    _body->addWidget(_loading);

    _empty = new QLabel(QStringLiteral("暂无技能"), _body);
    _empty->setObjectName(QStringLiteral("emptyState"));
    _empty->setTextFormat(Qt::PlainText);
    _empty->setAlignment(Qt::AlignCenter);
    _empty->setFont(AppTheme::font(14));
    _body->addWidget(_empty);

    _scroll = new QScrollArea(_body);
    _scroll->setObjectName(QStringLiteral("skillScroll"));
    _scroll->setFrameShape(QFrame::NoFrame);
    // The grid's width comes from _relayout; a resizable scroll area would stretch the grid to its
    // viewport and override it.
    _scroll->setWidgetResizable(false);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll bar shows only while the grid scrolls (the wheel scrolls it hidden too).
    _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Starting a running timer restarts it, so the bar goes one second after the last movement,
    // not one second after the first.
    auto *hideBar = new QTimer(this);
    hideBar->setSingleShot(true);
    hideBar->setInterval(1000);
    connect(hideBar, &QTimer::timeout, this, [this] { _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff); });
    connect(_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this, hideBar] {
        _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        hideBar->start();
    });
    // The cards span the body less the scroll bar's room; the grid reaches a little further on
    // both sides for the shadows it paints beneath them.
    _grid =
        new CardGrid(CardGrid::Shape{.columnGap = kGap,
                                     .rowGap = kGap,
                                     .aspect = kCellAspect,
                                     .insets = QMargins(kShadowRoom, kShadowRoom, kScrollBarRoom - 8, kShadowRoom + 8)},
                     _scroll);
    _grid->setObjectName(QStringLiteral("skillGrid"));
    // The grid paints the shadows because a card cannot paint outside its own rectangle. The cast
    // holds because _sync puts nothing but SkillCards into this grid.
    _grid->setUnderlay(
        [](QPainter &p, QWidget *card) {
            const auto *skillCard = static_cast<SkillCard *>(card);
            paintSkillCardShadow(&p, card->geometry(), skillCard->hoverProgress(), skillCard->opacity());
        },
        30);
    _scroll->setWidget(_grid);
    _scroll->installEventFilter(this);
    _body->addWidget(_scroll);
    column->addWidget(_body, 1);

    _restyle();
    // A theme change emits once per animation frame. Rebuilding the style sheet and icons waits
    // for the emission that comes when the animation has ended; the palette follows the frames in
    // between.
    connect(&AppTheme::instance(), &AppTheme::changed, this, [this] {
        if (!AppTheme::instance().isAnimating())
            _restyle();
    });
    if (_skills)
        connect(_skills, &SkillProvider::changed, this, &SkillScreen::_sync);
    _sync();
    // Load once after the first frame, unless the provider has the list already.
    QTimer::singleShot(0, this, [this] {
        // Tested when the timer fires, not in the constructor, because the provider may have
        // loaded or been destroyed in the meantime.
        if (_skills && !_skills->isLoaded())
            _skills->loadSkills();
    });
}

// Buttons get an object name here and their icon in _restyle, which finds them by that name.
QWidget *SkillScreen::_buildHeader()
{
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("header"));
    bar->setFixedHeight(40);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(kShadowRoom, 0, 0, 0);
    row->setSpacing(0);
    const auto iconButton = [bar](const QString &name, const QString &tip) {
        auto *button = new QToolButton(bar);
        button->setObjectName(name);
        button->setFixedSize(40, 40);
        button->setIconSize(QSize(22, 22));
        button->setCursor(Qt::PointingHandCursor);
        button->setProperty("tip", tip);
        PlainToolTip::attach(button, [tip] { return tip; });
        return button;
    };
    auto *back = iconButton(QStringLiteral("backButton"), QStringLiteral("返回"));
    connect(back, &QToolButton::clicked, this, [] {
        if (PageNavigator *app = navigatorKey())
            app->popPage();
    });
    row->addWidget(back);
    row->addSpacing(26);
    auto *title = new QLabel(QStringLiteral("Skills 管理"), bar);
    title->setObjectName(QStringLiteral("screenTitle"));
    title->setFont(viewstyle::font(18, QFont::Bold));
    title->setAlignment(Qt::AlignCenter);
    row->addWidget(title, 1);
    auto *import = iconButton(QStringLiteral("importButton"), QStringLiteral("导入技能"));
    connect(import, &QToolButton::clicked, this, [this, import] { showImportMenu(menuAnchor(import)); });
    row->addWidget(import);
    auto *refreshButton = iconButton(QStringLiteral("refreshButton"), QStringLiteral("刷新"));
    connect(refreshButton, &QToolButton::clicked, this, &SkillScreen::refresh);
    row->addWidget(refreshButton);
    row->addSpacing(10);
    return bar;
}

void SkillScreen::_restyle()
{
    const ColorScheme &c = colors();
    // The radius of 20 px is half the 40 px button, which makes the hover background a circle. The
    // scroll bar's sheet is appended after arg(), so its text is not searched for placeholders.
    setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 20px; background: transparent; }"
                                 "QToolButton:hover { background: %1; }"
                                 "QLabel#screenTitle { color: %2; }"
                                 "QLabel#emptyState { color: %3; }"
                                 "QScrollArea#skillScroll, QWidget#skillGrid { background: transparent; }")
                      .arg(viewstyle::css(viewstyle::withAlpha(c.onSurface, 0.08)), viewstyle::css(c.onSurface),
                           viewstyle::css(c.onSurfaceVariant)) +
                  viewstyle::scrollBarSheet(c));
    _scroll->viewport()->setAutoFillBackground(false);
    // Icons are drawn in a fixed colour, so they are made anew for the current scheme. A name that
    // matches no button is skipped silently.
    const auto setIcon = [this, &c](const char *name, const AppIcon &icon) {
        if (auto *button = findChild<QToolButton *>(QLatin1String(name)))
            button->setIcon(icon.toIcon(c.onSurface, 22));
    };
    setIcon("backButton", AppIcon::material(QStringLiteral("arrow_back")));
    setIcon("importButton", AppIcon::material(QStringLiteral("add")));
    setIcon("refreshButton", AppIcon::material(QStringLiteral("refresh")));
}

// Rebuilds the card list in the provider's order. With cards for A and B and a new list of B, C,
// the card of B moves to the front, C gets a new one and A's is left out of the list given to the
// grid.
void SkillScreen::_sync()
{
    // A provider that is null or destroyed shows as loading too; the empty page is kept for a list
    // that did load and has no skills.
    if (!_skills || !_skills->isLoaded()) {
        _body->setCurrentWidget(_loading);
        return;
    }
    const QList<SkillMeta> skills = _skills->skills();
    if (skills.isEmpty()) {
        _grid->setCards({});
        _body->setCurrentWidget(_empty);
        return;
    }
    // A skill that stays keeps its card (and its hover); only its switch follows.
    QList<SkillCard *> existing;
    for (QWidget *card : _grid->cards())
        existing.append(static_cast<SkillCard *>(card));
    QList<QWidget *> cards;
    for (const SkillMeta &skill : skills) {
        // A card that has been taken leaves a null in its slot, so two equal entries in the list
        // cannot both claim the same widget.
        const auto same = std::find_if(existing.begin(), existing.end(),
                                       [&](SkillCard *card) { return card && card->skill() == skill; });
        if (same != existing.end()) {
            (*same)->setSkillEnabled(_skills->isEnabled(skill.name));
            cards.append(*same);
            *same = nullptr;
            continue;
        }
        auto *card = new SkillCard(skill, _skills->isEnabled(skill.name), _grid);
        // The callbacks outlive this loop and the local list, so they capture copies of the name
        // and the skill.
        const QString name = skill.name;
        card->onToggle = [this, name] {
            if (!_skills)
                return;
            try {
                _skills->toggleSkill(name);
            } catch (const std::exception &) {
                // The switch may already show the new position; syncing again sets it back to what
                // the provider holds.
                _toast(QStringLiteral("切换失败：") + userErrorText(std::current_exception()));
                _sync();
            }
        };
        card->onMenu = [this, skill](QWidget *button) { showSkillContextMenu(skill, menuAnchor(button, -4)); };
        // The shadow depends on the card's hover progress and opacity but belongs to the grid's
        // painting, so the grid must repaint beneath the card.
        connect(card, &SkillCard::frameChanged, _grid, [this, card] { _grid->updateUnder(card); });
        cards.append(card);
    }
    _grid->setCards(cards);
    _body->setCurrentWidget(_scroll);
    _relayout();
}

void SkillScreen::_relayout()
{
    // Uses the scroll area's full width, not the viewport's, so the bar coming and going does not
    // reflow the cards. A page 1130 px wide has a scroll area of 1130 - 14 - 10 = 1106 and a body
    // of 1100, hence 3 columns; the grid becomes 6 + 1088 + 4 = 1098 px wide, with 1088 left
    // between its side insets.
    const int bodyWidth = _scroll->width() - kShadowRoom;
    _grid->relayout(kShadowRoom + std::max(0, bodyWidth - kScrollBarRoom) + kScrollBarRoom - 8, columnsFor(bodyWidth));
}

int SkillScreen::columns() const { return _grid->columns(); }

// isHidden() reads the card's own flag, so cards still count while the page or the grid is off
// screen, where isVisible() would be false.
QList<SkillCard *> SkillScreen::cards() const
{
    QList<SkillCard *> shown;
    for (QWidget *card : _grid->cards())
        if (!card->isHidden())
            shown.append(static_cast<SkillCard *>(card));
    return shown;
}

QString SkillScreen::state() const
{
    if (_body->currentWidget() == _loading)
        return QStringLiteral("loading");
    return _body->currentWidget() == _empty ? QStringLiteral("empty") : QStringLiteral("grid");
}

void SkillScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _relayout();
}

// The scroll area can change size without the page doing so, for example when the stack first
// switches to it, so its own resize events lead to a new layout as well.
bool SkillScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _scroll && event->type() == QEvent::Resize)
        _relayout();
    return QWidget::eventFilter(watched, event);
}

// A 40 by 40 button at global (100, 50) gives (132, 90); with a dy of -4, as the cards use, it
// gives (132, 86).
QPoint SkillScreen::menuAnchor(const QWidget *view, int dy)
{
    return view->mapToGlobal(QPoint(view->width() - 8, view->height() + dy));
}

void SkillScreen::refresh()
{
    if (_skills)
        _skills->loadSkills();
}

void SkillScreen::_toast(const QString &text) { Toast::show(this, text); }

void SkillScreen::showSkillContextMenu(const SkillMeta &skill, QPoint globalPosition)
{
    QPointer<SkillScreen> self(this);
    showContextMenu(this,
                    {ContextMenuItem{.label = QStringLiteral("删除"),
                                     .icon = AppIcon::iconfont(0xE673),
                                     .onTap =
                                         [self, skill] {
                                             if (self)
                                                 self->confirmDeleteSkill(skill);
                                         }}},
                    globalPosition);
}

void SkillScreen::confirmDeleteSkill(const SkillMeta &skill)
{
    QPointer<SkillScreen> self(this);
    askDeleteSkill(this, skill).then([self, skill](bool yes) {
        // Both the page and the provider may have gone while the question was open. The card is
        // not removed here: it goes when the provider's change signal reaches _sync.
        if (!yes || !self || !self->_skills)
            return;
        self->_skills->deleteSkill(skill).then(
            [self, skill](const Unit &) {
                if (self)
                    self->_toast(QStringLiteral("已删除：") + displayText(skill.name));
            },
            [self](std::exception_ptr error) {
                if (self)
                    self->_toast(QStringLiteral("删除失败：") + userErrorText(error));
            });
    });
}

void SkillScreen::showImportMenu(QPoint globalPosition)
{
    QPointer<SkillScreen> self(this);
    showContextMenu(this,
                    {ContextMenuItem{.label = QStringLiteral("从文件导入（.zip / .skill）"),
                                     .icon = AppIcon::iconfont(0xE6BF),
                                     .onTap =
                                         [self] {
                                             if (self)
                                                 self->importZip();
                                         }},
                     ContextMenuItem{.label = QStringLiteral("从文件夹导入（单个 Skill 文件夹）"),
                                     .icon = AppIcon::material(QStringLiteral("folder_open")),
                                     .onTap =
                                         [self] {
                                             if (self)
                                                 self->importFolder();
                                         }}},
                    globalPosition);
}

void SkillScreen::importZip() { _import(true); }

void SkillScreen::importFolder() { _import(false); }

// Runs in three steps, each started by the one before: ask for the options, pick a path, import.
// Dismissing either dialog ends the chain without a toast.
void SkillScreen::_import(bool fromArchive)
{
    if (!_skills)
        return;
    QPointer<SkillScreen> self(this);
    askInstallOptions(this, _skills->workspacePath())
        .then([self, fromArchive](const std::optional<SkillInstallOptions> &options) {
            if (!options || !self)
                return;
            const Future<std::optional<QString>> picked =
                fromArchive ? FileDialogs::instance().openFile(QStringLiteral("选择 Skill 压缩包"),
                                                               {QStringLiteral("zip"), QStringLiteral("skill")})
                            : FileDialogs::instance().chooseFolder(QStringLiteral("选择 Skill 文件夹"));
            // The options are captured by value, since the reference passed to the outer callback
            // need not last until a path is picked.
            picked.then([self, fromArchive, options](const std::optional<QString> &path) {
                if (!path || path->isEmpty() || !self || !self->_skills)
                    return;
                // The two calls order their arguments differently: the archive import takes scope
                // then path, the folder import path then scope.
                const Future<QString> imported =
                    fromArchive ? self->_skills->importSkillFromZip(options->strategy, options->scope, *path)
                                : self->_skills->importSkillFromFolder(options->strategy, *path, options->scope);
                // Both texts may name the folder an archive's manual chose.
                imported.then(
                    [self](const QString &message) {
                        if (self)
                            self->_toast(displayText(message));
                    },
                    [self](std::exception_ptr error) {
                        if (self)
                            self->_toast(displayText(userErrorText(error)));
                    });
            });
        });
}
