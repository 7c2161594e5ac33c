// A sheet of every shared piece in both themes, saved in the build folder's screenshots/.
#include "animation_clock.h"
#include "screenshot.h"
#include "test_main.h"

#include "theme/app_theme.h"
#include "chat/context_circular_indicator.h"
#include "controls/context_menu.h"
#include "controls/model_icon.h"
#include "controls/morphing_dots_loading.h"
#include "controls/overlay.h"
#include "controls/toast.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <memory>

namespace {

// Plain text keeps Qt from reading a caption as markup, and a size in pixels keeps the sheet's
// layout independent of the screen's DPI.
QLabel *caption(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(11);
    label->setFont(font);
    return label;
}

// The icon tints are read from the theme while the sheet is being built, so the theme must have
// finished changing before the call. The caller owns the window, and the window owns the rest
// through Qt's parent links.
std::unique_ptr<QWidget> buildSheet()
{
    auto window = std::make_unique<QWidget>();
    window->resize(960, 640);
    // Has to be the window's first direct child, because sheet() finds the page by that place and
    // not by a name.
    auto *page = new QWidget(window.get());
    page->setGeometry(window->rect());
    // A plain child widget does not paint its own background; without this the page's palette
    // colour would not show behind the pieces.
    page->setAutoFillBackground(true);
    AppTheme::instance().applyPalette(page);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(18);

    auto *brands = new QGridLayout;
    const QStringList ids{"gpt-4o",   "claude-sonnet-4", "deepseek-chat", "gemini-2.5-pro",  "grok-4",
                          "glm-4.6",  "MiniMax-M2",      "kimi-k2",       "openrouter/auto", "mistral-large",
                          "qwen-max", "llama-3.1",       "my-local-model"};
    // The last id alone gets an explicit colour, the theme's primary; the others pass nullopt. An
    // id added at the end would take over the tint from "my-local-model".
    for (int i = 0; i < ids.size(); ++i) {
        auto *cell = new QVBoxLayout;
        cell->addWidget(buildModelIcon(ids[i], 22,
                                       i == ids.size() - 1 ? std::optional<QColor>(AppTheme::instance().colors().primary)
                                                           : std::nullopt),
                        0, Qt::AlignHCenter);
        cell->addWidget(caption(ids[i], page), 0, Qt::AlignHCenter);
        brands->addLayout(cell, 0, i);
    }
    // The icons are built without being told a parent. Joining `column`, which is installed on the
    // page, hands them to the page, which then shows and deletes them.
    column->addLayout(brands);

    auto *sizes = new QHBoxLayout;
    // The same three ids at each size, side by side, so that differences in scaling can be seen.
    for (int size : {14, 16, 21, 40}) {
        sizes->addWidget(buildModelIcon(QStringLiteral("gpt-4o"), size));
        sizes->addWidget(buildModelIcon(QStringLiteral("claude"), size));
        sizes->addWidget(buildModelIcon(QStringLiteral("local"), size));
    }
    sizes->addStretch();
    column->addLayout(sizes);

    auto *rings = new QHBoxLayout;
    // Runs from empty to beyond full: 0.5 passes 64000 of 128000, while 1.3 passes more than the
    // limit and shows how the ring draws an overrun.
    for (double ratio : {0.0, 0.005, 0.5, 0.85, 0.95, 1.3}) {
        rings->addWidget(new ContextCircularIndicator(ratio, qint64(ratio * 128000), 128000, page));
        // Only "%1" is a place marker; the percent sign after it stays, so 0.5 reads "50%".
        rings->addWidget(caption(QStringLiteral("%1%").arg(ratio * 100), page));
        rings->addSpacing(12);
    }
    rings->addWidget(new MorphingDotsLoading(5, 4, std::nullopt, 1.2, page));
    rings->addStretch();
    column->addLayout(rings);

    auto *glyphs = new QHBoxLayout;
    // These codes lie in Unicode's private use area, where a code has no standard glyph, so they
    // are drawn through the icon font and not set as label text.
    for (char32_t code : {0xE60E, 0xE679, 0xE61F, 0xE6A4, 0xE614, 0xE602, 0xE6B3, 0xE695, 0xE6A6, 0xE730, 0xEC4C, 0xE7F9,
                          0xE6C0, 0xE692, 0xE6EB, 0xE6C1, 0xE6BF, 0xE606, 0xE673, 0xE69A, 0xE6F0, 0xE6A1, 0xE6DC}) {
        auto *label = new QLabel(page);
        // The colour is baked into the pixmap, so a later theme change would not recolour it; the
        // sheet is built afresh for each theme instead.
        label->setPixmap(AppIcon::iconfont(code).pixmap(20, AppTheme::instance().colors().onSurfaceVariant, 1.0));
        glyphs->addWidget(label);
    }
    glyphs->addStretch();
    column->addLayout(glyphs);
    // Chinese, Latin and emoji share one line, so font fallback and the common baseline can be
    // judged together. The caption's 11 px is raised to 16 below.
    auto *text = caption(QStringLiteral("正文 Body text · 😀🎉 emoji"), page);
    QFont font = text->font();
    font.setPixelSize(16);
    text->setFont(font);
    column->addWidget(text);
    column->addStretch();

    // Installed after the page was made, which keeps the page first among the window's children.
    // The overlay is installed on the window, not the page, so it needs the palette applied
    // separately.
    AppTheme::instance().applyPalette(Overlay::install(window.get()));
    return window;
}

// Covers the kinds of entry side by side: with an action, with a submenu, checked and unchecked,
// separators, and a label long enough to be cut short.
ContextMenuEntries menuEntries()
{
    ContextMenuEntries models;
    for (const QString &id : {QStringLiteral("gpt-4o"), QStringLiteral("claude-sonnet-4"), QStringLiteral("local")}) {
        ContextMenuItem item{.label = id, .checked = id == QStringLiteral("gpt-4o")};
        // The builder runs later, when `path` is gone, so the lambda keeps its own copy. An id
        // without an icon path falls back to the font icon.
        if (const auto path = getModelIconPath(id))
            item.iconWidget = [p = *path] { return buildModelSvgIcon(p); };
        else
            item.icon = AppIcon::material(QStringLiteral("smart_toy"), AppIcon::Style::outlined);
        models.push_back(item);
    }
    // Designated initialisers must follow the order in which the struct declares its members, so
    // new ones cannot go just anywhere.
    return {
        ContextMenuItem{.label = QStringLiteral("编辑"), .icon = AppIcon::iconfont(0xE6B3), .onTap = [] {}},
        ContextMenuItem{.label = QStringLiteral("复制"), .icon = AppIcon::iconfont(0xE6A4), .onTap = [] {}},
        ContextMenuItem{.label = QStringLiteral("切换模型"), .icon = AppIcon::material("swap_horiz"), .submenu = models},
        ContextMenuSeparator{},
        ContextMenuItem{.label = QStringLiteral("问答"), .icon = AppIcon::iconfont(0xE679), .checked = true},
        ContextMenuItem{.label = QStringLiteral("智能体"),
                        .icon = AppIcon::material("auto_awesome", AppIcon::Style::outlined),
                        .checked = false},
        ContextMenuSeparator{},
        ContextMenuItem{.label = QStringLiteral("删除这一条很长很长的会话标题以便看到省略号的效果"),
                        .icon = AppIcon::iconfont(0xE673),
                        .onTap = [] {}},
    };
}

// Matches the "label" property in full. It gives null while the row is absent or hidden, which
// lets sheet() poll until a submenu has opened.
QWidget *findRow(QWidget *root, const QString &label)
{
    for (QWidget *w : root->findChildren<QWidget *>(QStringLiteral("contextMenuItem")))
        if (w->property("label").toString() == label && w->isVisible())
            return w;
    return nullptr;
}

} // namespace

// Makes one picture per theme with the sheet, the menu with its submenu open, and a toast all in
// the same shot.
class TestUiSheet : public QObject {
    Q_OBJECT
private slots:
    void sheet_data();
    void sheet();
};

void TestUiSheet::sheet_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("light") << int(ThemeMode::light);
    QTest::newRow("dark") << int(ThemeMode::dark);
}

void TestUiSheet::sheet()
{
    QFETCH(int, mode);
    AppTheme::instance().setMode(ThemeMode(mode));
    // buildSheet would otherwise pick up colours from halfway through the theme change.
    QTRY_VERIFY(!AppTheme::instance().isAnimating());
    auto window = buildSheet();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // An empty name matches any child, so this takes the first direct one: the page.
    QWidget *page = window->findChild<QWidget *>(QString(), Qt::FindDirectChildrenOnly);

    showContextMenu(page, menuEntries(), window->mapToGlobal(QPoint(420, 230)));
    QWidget *more = findRow(window.get(), QStringLiteral("切换模型"));
    QVERIFY(more);
    // Resting on the row opens its submenu. "claude-sonnet-4" is a row there and nowhere in the
    // outer menu, so finding it proves the submenu is up.
    QTest::mouseMove(more, more->rect().center());
    QTRY_VERIFY(findRow(window.get(), QStringLiteral("claude-sonnet-4")));
    QWidget *claude = findRow(window.get(), QStringLiteral("claude-sonnet-4"));
    {
        // The row's hover tint in full, whatever the machine's load.
        testsupport::ManualAnimationClock clock;
        QTest::mouseMove(claude, claude->rect().center());
        // Moves the hover animation on by 150 ms by hand. The clock's scope ends here, before the
        // toast is shown.
        clock.step(150);
    }
    Toast::show(page, QStringLiteral("已复制到剪贴板"));
    const QString name =
        mode == int(ThemeMode::dark) ? QStringLiteral("ui_sheet_dark") : QStringLiteral("ui_sheet_light");
    // Reading the file back shows that it was written and can be decoded; the picture itself is
    // compared with nothing.
    QVERIFY(!QImage(testsupport::saveScreenshot(window.get(), name)).isNull());
    Toast::hide();
    AppTheme::instance().setMode(ThemeMode::light);
}

SOLVANE_TEST_MAIN(TestUiSheet)
#include "tst_ui_sheet.moc"
