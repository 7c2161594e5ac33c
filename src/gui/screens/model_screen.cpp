/*
 * Shows the configured models as a grid of cards, or an empty state when there are none, and
 * starts adding, importing and exporting. Settings changes drive the content: _sync matches cards
 * to models by id, hands the list to the grid, picks the page and lays it out. Size changes reach
 * the same _relayout from the page and from the scroll viewport. Import and export run
 * asynchronously and end in a toast. The settings object must not be null, as it is used unchecked
 * from the constructor on.
 */
#include "screens/model_screen.h"

#include "theme/app_theme.h"
#include "controls/app_icon.h"
#include "controls/card_grid.h"
#include "management/model_card.h"
#include "management/model_editor_dialog.h"
#include "controls/screen_title_bar.h"
#include "controls/toast.h"
#include "controls/view_style.h"

#include <QEvent>
#include <QHash>
#include <QHBoxLayout>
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

constexpr int kSideInset = 16;
constexpr int kTopInset = 8;
constexpr int kBottomInset = 100; // the last row scrolls clear of the bottom edge
constexpr int kColumnGap = 10;

// The empty state's 80 x 80 tile with the robot.
class RobotTile : public QWidget {
public:
    // The fixed size is what the drawing coordinates in paintEvent count on.
    explicit RobotTile(QWidget *parent) : QWidget(parent) { setFixedSize(80, 80); }

protected:
    // Reads the colours at each paint, so the tile needs no part in _restyle. The 40 px icon
    // starts at 20, which centres it in 80.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(colors().primary, 0.10));
        p.drawRoundedRect(rect(), 24, 24);
        AppIcon::material(QStringLiteral("smart_toy"), AppIcon::Style::outlined)
            .paint(&p, QRectF(20, 20, 40, 40), colors().primary);
    }
};

} // namespace

// Turns an import result into the toast's text. A message in the result wins over the counts, and
// three zero counts read as cancelled. Otherwise only counts above zero are listed: 3 imported, 1
// skipped and 0 failed give "导入完成: 3 个成功, 1 个跳过".
QString importResultMessage(const ModelImportResult &result)
{
    if (result.message)
        return *result.message;
    if (result.imported == 0 && result.skipped == 0 && result.failed == 0)
        return QStringLiteral("已取消");
    QStringList parts;
    if (result.imported > 0)
        parts << QString::number(result.imported) + QStringLiteral(" 个成功");
    if (result.skipped > 0)
        parts << QString::number(result.skipped) + QStringLiteral(" 个跳过");
    if (result.failed > 0)
        parts << QString::number(result.failed) + QStringLiteral(" 个失败");
    return QStringLiteral("导入完成: ") + parts.join(QStringLiteral(", "));
}

// Picks the column count from the window's width, in whole steps of 433 px. Up to 700 there is one
// column. At 701 the division gives 1, which the clamp lifts to 2; 1299 gives 3, 1732 gives 4, and
// 2165 would give 5 but is held at 4.
int ModelScreen::columnsFor(int windowWidth)
{
    if (windowWidth <= 700)
        return 1;
    return std::clamp(windowWidth / 433, 2, 4);
}

ModelScreen::ModelScreen(SettingsProvider *settings, QWidget *parent) : QWidget(parent), _settings(settings)
{
    setObjectName(QStringLiteral("modelScreen"));
    setAutoFillBackground(true);
    AppTheme::instance().applyPalette(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(
        new ScreenTitleBar(QStringLiteral("模型管理"), 20,
                           {ScreenTitleAction{QStringLiteral("addButton"), AppIcon::material(QStringLiteral("add")), 24,
                                              QStringLiteral("添加模型"), [this] { showModelEditor(); }},
                            ScreenTitleAction{QStringLiteral("importButton"), AppIcon::iconfont(0xE6BF), 20,
                                              QStringLiteral("导入模型配置"), [this] { importModels(); }},
                            ScreenTitleAction{QStringLiteral("exportButton"), AppIcon::iconfont(0xE606), 20,
                                              QStringLiteral("导出模型配置"), [this] { exportModels(); }}},
                           this));

    _body = new QStackedWidget(this);
    _empty = _buildEmptyState();
    _body->addWidget(_empty);
    _scroll = new QScrollArea(_body);
    _scroll->setObjectName(QStringLiteral("modelScroll"));
    _scroll->setFrameShape(QFrame::NoFrame);
    // The grid isn't stretched to the viewport; its layout is set through _relayout, which passes
    // the width in.
    _scroll->setWidgetResizable(false);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The cards in rows of the window's column count, each cell four times as wide as high; rows
    // touch (each card keeps its own bottom margin) and the last one scrolls clear of the edge.
    _grid = new CardGrid(CardGrid::Shape{.columnGap = kColumnGap,
                                         .rowGap = 0,
                                         .aspect = 4,
                                         .insets = QMargins(kSideInset, kTopInset, kSideInset, kBottomInset)},
                         _scroll);
    _grid->setObjectName(QStringLiteral("modelGrid"));
    _scroll->setWidget(_grid);
    // Installed only once _scroll and _grid exist, since the filter reads the first and _relayout
    // needs both.
    _scroll->viewport()->installEventFilter(this);
    _body->addWidget(_scroll);
    column->addWidget(_body, 1);
    // A strip of 30 px under the scroll area that the cards don't scroll into, on top of the inset
    // inside the grid.
    column->addSpacing(30);

    _restyle();
    // Changes that arrive during a theme animation are skipped, so the sheet isn't parsed again
    // for each step.
    connect(&AppTheme::instance(), &AppTheme::changed, this, [this] {
        if (!AppTheme::instance().isAnimating())
            _restyle();
    });
    connect(_settings, &SettingsProvider::changed, this, [this] { _sync(); });
    // Fills the page for the first time; the connection above covers later changes only.
    _sync();
}

// Builds the page shown while there are no models. The label and button names tie it to the sheet
// in _restyle, which also finds the add button by name to set its icon.
QWidget *ModelScreen::_buildEmptyState()
{
    auto *empty = new QWidget;
    empty->setObjectName(QStringLiteral("emptyState"));
    auto *column = new QVBoxLayout(empty);
    column->setSpacing(0);
    column->addStretch();
    column->addWidget(new RobotTile(empty), 0, Qt::AlignHCenter);
    column->addSpacing(20);
    auto *title = new QLabel(QStringLiteral("尚未配置模型"), empty);
    title->setObjectName(QStringLiteral("emptyTitle"));
    QFont font = AppTheme::font(16);
    font.setWeight(QFont::Bold);
    title->setFont(font);
    column->addWidget(title, 0, Qt::AlignHCenter);
    column->addSpacing(8);
    auto *text = new QLabel(QStringLiteral("添加一个模型以开始使用"), empty);
    text->setObjectName(QStringLiteral("emptyText"));
    text->setFont(AppTheme::font(14));
    column->addWidget(text, 0, Qt::AlignHCenter);
    column->addSpacing(24);
    auto *add = new QPushButton(QStringLiteral("添加模型"), empty);
    add->setObjectName(QStringLiteral("emptyAddButton"));
    QFont buttonFont = AppTheme::font(14);
    buttonFont.setWeight(QFont::DemiBold);
    add->setFont(buttonFont);
    add->setIconSize(QSize(18, 18));
    add->setCursor(Qt::PointingHandCursor);
    connect(add, &QPushButton::clicked, this, [this] { showModelEditor(); });
    column->addWidget(add, 0, Qt::AlignHCenter);
    column->addStretch();
    return empty;
}

void ModelScreen::_restyle()
{
    const ColorScheme &c = colors();
    // The QToolButton rules carry no object name, so they reach every tool button below this page,
    // where the other rules pick single widgets. The arguments go to %1 to %5 by number.
    setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 20px; background: transparent; }"
                                 "QToolButton:hover { background: %1; }"
                                 "QLabel#emptyTitle { color: %2; }"
                                 "QLabel#emptyText { color: %3; }"
                                 "QPushButton#emptyAddButton { background: %4; color: %5; border: none;"
                                 " border-radius: 20px; padding: 10px 24px 10px 18px; }"
                                 "QScrollArea#modelScroll, QWidget#modelGrid { background: transparent; }")
                      .arg(viewstyle::css(withAlpha(c.onSurface, 0.08)), viewstyle::css(c.onSurface),
                           viewstyle::css(c.outline), viewstyle::css(c.primary), viewstyle::css(c.onPrimary)) +
                  viewstyle::scrollBarSheet(c));
    // With the viewport unfilled and the grid transparent, the page's own palette background shows
    // behind the cards.
    _scroll->viewport()->setAutoFillBackground(false);
    if (auto *add = findChild<QPushButton *>(QStringLiteral("emptyAddButton")))
        add->setIcon(AppIcon::material(QStringLiteral("add")).toIcon(c.onPrimary, 18));
}

// Runs on any settings change, so it must be cheap and harmless when no model changed: each card
// then just gets its model again. With cards 1, 2 and models 2, 3, card 2 is reused, 3 is created,
// and 1 is missing from the list given to the grid.
void ModelScreen::_sync()
{
    // Every settings change notifies (a theme switch too): a model that stays keeps its card,
    // updated in place; only added models get new cards.
    const QList<ModelConfig> models = _settings->models();
    QHash<QString, ModelCard *> existing;
    // The casts rely on the grid holding nothing but ModelCard widgets, which is what setCards is
    // given below.
    for (QWidget *card : _grid->cards())
        existing.insert(static_cast<ModelCard *>(card)->model().id(), static_cast<ModelCard *>(card));
    QList<QWidget *> cards;
    for (const ModelConfig &model : models) {
        // Gives null for a model without a card, and otherwise removes the card from the hash so
        // that it can't be handed out twice.
        ModelCard *card = existing.take(model.id());
        if (card)
            card->setModel(model);
        else
            card = new ModelCard(_settings, model, _grid);
        cards.append(card);
    }
    _grid->setCards(cards);
    _body->setCurrentWidget(models.isEmpty() ? _empty : static_cast<QWidget *>(_scroll));
    // Needed even when the page keeps its size, because the number of cards may have changed.
    _relayout();
}

// Uses two different widths: the cells share the viewport's, while the column count follows the
// whole window's. A 1300 px window gives 3 columns even if the page fills only part of it.
void ModelScreen::_relayout() { _grid->relayout(_scroll->viewport()->width(), columnsFor(window()->width())); }

void ModelScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _relayout();
}

int ModelScreen::columns() const { return _grid->columns(); }

// Catches viewport resizes that leave the page's size alone, as when the vertical scroll bar
// appears and takes some width. The event is passed on, not consumed, so the viewport still
// handles it.
bool ModelScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _scroll->viewport() && event->type() == QEvent::Resize)
        _relayout();
    return QWidget::eventFilter(watched, event);
}

// Opens the editor on the given model, or with none when an add button calls it.
void ModelScreen::showModelEditor(std::optional<ModelConfig> model)
{
    ModelEditorDialog::open(this, _settings, std::move(model));
}

void ModelScreen::importModels()
{
    // The import may finish after this page is gone, so the callback holds a guarded pointer and
    // shows nothing if it has become null. The cards aren't touched here; they follow the
    // settings' change signal through _sync.
    QPointer<ModelScreen> self(this);
    _settings->importModels().then([self](const ModelImportResult &result) {
        if (self)
            Toast::show(self, importResultMessage(result));
    });
}

void ModelScreen::exportModels()
{
    QPointer<ModelScreen> self(this);
    // The result is a single flag, so a failed export and a cancelled one can't be told apart and
    // share one text. The page is guarded as in importModels.
    _settings->exportModels().then([self](bool written) {
        if (self)
            Toast::show(self, written ? QStringLiteral("导出成功") : QStringLiteral("导出失败或已取消"));
    });
}
