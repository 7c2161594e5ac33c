/*
 * Drives the skill management screen through a real SkillProvider, with real skill folders and
 * archives on disk. A test writes its skills first, then creates a provider and a ScreenHost,
 * waits for the load, and clicks through cards, menus and dialogs. It checks the outcome in the
 * widgets, the toast text and the files. The tests share the scripted file dialogs, the personal
 * and workspace skill folders, the saved switches, the theme and the toast, so init() puts these
 * back before each run.
 */
#include "model_test_util.h"
#include "screenshot.h"
#include "scripted_file_dialogs.h"
#include "test_main.h"
#include "zip_builder.h"

#include "controllers/skill_provider.h"
#include "screens/skill_screen.h"
#include "services/workspace_paths.h"
#include "management/model_card.h"
#include "management/skill_card.h"
#include "management/skill_dialogs.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>

using namespace modeltest;
using testsupport::writeSkill;
using testsupport::ZipEntry;

namespace {

// Not an owner: FileDialogs holds the object once initTestCase() has handed it over. Tests set
// `answer` to the path the next file dialog returns, or reset it to play a cancelled dialog, and
// read `calls` and `extensions` afterwards.
testsupport::ScriptedFileDialogs *dialogs = nullptr;

// Builds the path only and creates nothing, so a test that needs the bare folder makes it with
// mkpath first.
QString personal() { return testsupport::homeDir() + QStringLiteral("/.solvane/skills"); }

// An overlay host whose page is a SkillScreen, with the lookups and click sequences the tests
// share. The screen works on the caller's provider through a pointer, so the provider is declared
// before the host and destroyed after it.
struct ScreenHost : widgettest::OverlayHost {
    // The screen in a window `bodyWidth` + 30 px wide (the page's side insets).
    explicit ScreenHost(SkillProvider *skills, int bodyWidth = 1000, int height = 700)
        : OverlayHost(QSize(bodyWidth + 30, height), new SkillScreen(skills))
    {
        AppTheme::instance().applyPalette(overlay);
        // `page` is the SkillScreen made in the initializer list, so the unchecked cast names its
        // real type.
        screen = static_cast<SkillScreen *>(page);
    }
    // True for any state but "loading", so "empty" passes as well as "grid", and false after 5
    // seconds. Tests that call for a refresh wait on the provider or on the number of cards
    // instead, as the screen may already have left "loading" before the new data is in.
    bool waitLoaded() const
    {
        return QTest::qWaitFor([&] { return screen->state() != QStringLiteral("loading"); }, 5000);
    }
    // Compares the raw name from the skill's data, not the text drawn on the card, so a name with
    // hidden marks is found by its real characters. Returns null while there is no such card;
    // after a reload that may replace a card, look it up again.
    SkillCard *card(const QString &name) const
    {
        for (SkillCard *c : screen->cards())
            if (c->skill().name == name)
                return c;
        return nullptr;
    }
    // The button belongs to the card, but the menu entry is looked up in the overlay. A failed
    // QVERIFY here leaves only this helper and the test runs on, so what the menu should open
    // still needs its own check.
    void chooseFromMenu(SkillCard *card, const QString &label) const
    {
        QTest::mouseClick(card->findChild<QToolButton *>(QStringLiteral("menuButton")), Qt::LeftButton);
        QVERIFY(clickMenuItem(overlay, label));
    }
    // Picks by visibility as well as by name, so a closed dialog that is still a child of the
    // overlay is passed over. Returns null when none is showing.
    template <class T> T *dialog(const QString &name) const
    {
        for (T *w : overlay->findChildren<T *>(name))
            if (w->isVisible())
                return w;
        return nullptr;
    }
    // Collects the text of each label in the dialog in child order, which lets a test compare the
    // whole wording at once. Zero-width spaces (U+200B) are taken out so that plain expected
    // strings match; text() returns a copy, so the labels themselves don't change.
    QStringList dialogLines(QWidget *dialog) const
    {
        QStringList lines;
        for (QLabel *label : dialog->findChildren<QLabel *>())
            lines << label->text().remove(QChar(0x200B));
        return lines;
    }
    // Stops at the options dialog. The file dialog comes only after the options are confirmed, so
    // a caller can still change scope and strategy here.
    void startImport(const QString &entry) const
    {
        QTest::mouseClick(screen->findChild<QToolButton *>(QStringLiteral("importButton")), Qt::LeftButton);
        QVERIFY(clickMenuItem(overlay, entry));
    }
    // Starts an import and confirms the options as offered.
    void importWithDefaults(const QString &entry) const
    {
        startImport(entry);
        // There is no wait before this lookup: the options dialog must be up by the time
        // startImport() returns, or a null pointer is used. `dialogs->answer` must be set before
        // this click, since confirming leads to the file dialog.
        QTest::mouseClick(dialog<SkillImportOptionsDialog>(QStringLiteral("importOptionsDialog"))->confirmButton(),
                          Qt::LeftButton);
    }
    SkillScreen *screen = nullptr;
};

// Menu entries are found by these labels, so they have to change together with the screen's
// wording.
const QString kFromFile = QStringLiteral("从文件导入（.zip / .skill）");
const QString kFromFolder = QStringLiteral("从文件夹导入（单个 Skill 文件夹）");

// Polls for the exact text for up to 5 seconds. A toast left from an earlier step with the same
// text would pass at once, which is why tests with several steps call Toast::hide() in between.
bool waitToast(const QString &text)
{
    return QTest::qWaitFor([&] { return toastText() == text; }, 5000);
}

} // namespace

// Each private slot is one test, and a slot ending in _data supplies the rows for the test of the
// same name. Qt Test calls init() and cleanup() around each row, not just around each test
// function.
class TestSkillScreen : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // The folder has to exist before TMPDIR names it, because temporary files are then created
        // inside it. `_workspace` was built together with the test object, before this change, so
        // it isn't affected.
        QDir().mkpath(testsupport::homeDir() + QStringLiteral("/tmp"));
        qputenv("TMPDIR", (testsupport::homeDir() + QStringLiteral("/tmp")).toUtf8());
        auto owned = std::make_unique<testsupport::ScriptedFileDialogs>();
        // The raw pointer is taken before the move, as `owned` is empty afterwards.
        dialogs = owned.get();
        FileDialogs::setInstance(std::move(owned));
        QVERIFY(_workspace.isValid());
    }
    // Clears what the previous test or data row left behind. The toast must be gone too, because
    // some tests check that no toast appeared by comparing its text with an empty string.
    void init()
    {
        AppTheme::instance().setMode(ThemeMode::light);
        Toast::hide();
        dialogs->reset();
        QDir(testsupport::homeDir() + QStringLiteral("/.solvane")).removeRecursively();
        QDir(_workspace.path() + QStringLiteral("/.solvane")).removeRecursively();
        // The saved switches live outside the skill folders and would outlast them. If "pdf"
        // stayed enabled from one test, the next one that expects a new skill to start switched
        // off would fail.
        QFile::remove(AppDirectories::getAppSupportDirectory() + QStringLiteral("/skills_config.json"));
        // The personal folder is made anew for each test, as if for a new user.
        WorkspacePaths::pinRoot(WorkspacePaths::personalSkillsDir());
    }
    // Objects waiting for deferred deletion are destroyed here, so none of them reaches into the
    // next test.
    void cleanup() { testsupport::flushDeferredDeletes(); }

    void loadsOnceWhenOpenedAndOnEveryRefresh()
    {
        writeSkill(personal() + QStringLiteral("/pdf"), QStringLiteral("pdf"), QStringLiteral("PDF files"));
        SkillProvider skills;
        // Connected before the first screen exists, so the count covers every load: 1 after the
        // first opening, still 1 after the second, 2 after the refresh.
        QSignalSpy changed(&skills, &SkillProvider::changed);
        {
            // Until the first frame is out nothing is loaded.
            SkillScreen screen(&skills);
            screen.resize(800, 600);
            screen.show();
            // Checked straight after show() without running the event loop, which is what makes
            // the "loading" state observable.
            QCOMPARE(screen.state(), QStringLiteral("loading"));
            QVERIFY(screen.findChild<QWidget *>(QStringLiteral("progressIndicator"))->isVisible());
            QVERIFY(QTest::qWaitFor([&] { return screen.state() == QStringLiteral("grid"); }, 5000));
            QCOMPARE(changed.count(), 1);
        }
        // Loaded already: opening again does not reload; refresh always does.
        ScreenHost host(&skills);
        QCOMPARE(host.screen->state(), QStringLiteral("grid"));
        // That something does not happen can't be waited for, so the event loop gets 30 ms in
        // which a second load would make itself known.
        QTest::qWait(30);
        QCOMPARE(changed.count(), 1);
        // Written after the second screen has opened, so only the refresh can bring the number of
        // cards to 2.
        writeSkill(personal() + QStringLiteral("/csv"), QStringLiteral("csv"), QStringLiteral("CSV files"));
        QTest::mouseClick(host.screen->findChild<QToolButton *>(QStringLiteral("refreshButton")), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return host.screen->cards().size() == 2; }, 5000));
        QCOMPARE(changed.count(), 2);
        QCOMPARE(host.screen->findChild<QToolButton *>(QStringLiteral("refreshButton"))->property("tip").toString(),
                 QStringLiteral("刷新"));
        QCOMPARE(host.screen->findChild<QToolButton *>(QStringLiteral("importButton"))->property("tip").toString(),
                 QStringLiteral("导入技能"));
    }

    void emptyList()
    {
        SkillProvider skills;
        ScreenHost host(&skills);
        // init() has removed both skill folders, so this load finds nothing and must end in
        // "empty" rather than stay in "loading".
        QVERIFY(host.waitLoaded());
        QCOMPARE(host.screen->state(), QStringLiteral("empty"));
        auto *empty = host.screen->findChild<QLabel *>(QStringLiteral("emptyState"));
        QVERIFY(empty->isVisible());
        QCOMPARE(empty->text(), QStringLiteral("暂无技能"));
        QCOMPARE(host.screen->findChild<QLabel *>(QStringLiteral("screenTitle"))->text(), QStringLiteral("Skills 管理"));
    }

    void columnsFollowTheBodyWidth_data()
    {
        QTest::addColumn<int>("bodyWidth");
        QTest::addColumn<int>("columns");
        // Each pair of widths sits on the two sides of a threshold: 649 gives one column and 650
        // two, 1099 still two and 1100 three, 1399 still three and 1400 four.
        for (auto [w, c] : {std::pair{649, 1}, {650, 2}, {1099, 2}, {1100, 3}, {1399, 3}, {1400, 4}})
            QTest::addRow("%d", w) << w << c;
    }
    void columnsFollowTheBodyWidth()
    {
        QFETCH(int, bodyWidth);
        QFETCH(int, columns);
        // The bare calculation is checked before the laid-out screen, so a failure tells a wrong
        // threshold from a wrong body width.
        QCOMPARE(SkillScreen::columnsFor(bodyWidth), columns);
        // Five skills fill more than one row even at four columns, so the row distance at the end
        // is checked for every width.
        for (int i = 0; i < 5; ++i)
            writeSkill(personal() + QStringLiteral("/s%1").arg(i), QStringLiteral("s%1").arg(i), QStringLiteral("d"));
        SkillProvider skills;
        ScreenHost host(&skills, bodyWidth);
        QVERIFY(host.waitLoaded());
        QCOMPARE(host.screen->columns(), columns);
        const QList<SkillCard *> cards = host.screen->cards();
        QCOMPARE(cards.size(), 5);
        const QRect first = cards[0]->geometry();
        // Width should be 2.2 times height; the 3 px leave room for rounding to whole pixels.
        QVERIFY2(std::abs(first.width() - 2.2 * first.height()) < 3, qPrintable(QString::number(first.width())));
        // The cards begin 20 px from the page's left edge and leave 12 px at the body's right.
        QCOMPARE(cards[0]->mapTo(host.screen, QPoint(0, 0)).x(), 20);
        if (columns > 1) {
            // QRect::right() is x + width - 1, hence the extra 1. A card at x 6 that is 300 wide
            // has right() 305, so a neighbour at 316 gives 316 - 305 - 1 = 10.
            QCOMPARE(cards[1]->x() - first.right() - 1, 10);
            // The last card of the first row should end at 20 + bodyWidth - 12, for example at
            // 1108 for a body of 1100. Sharing the width out in whole pixels can lose up to one
            // per column, so the tolerance is the number of columns.
            const int right = cards[columns - 1]->mapTo(host.screen, QPoint(cards[columns - 1]->width(), 0)).x();
            QVERIFY(std::abs(right - (20 + bodyWidth - 12)) <= columns);
        }
        // bottom() is the last pixel row inside the card, so the next row of cards starts 1 + 10
        // px further down.
        if (cards.size() > columns)
            QCOMPARE(cards[columns]->y(), first.bottom() + 1 + 10);
    }

    void scrollBarShowsOnlyWhileScrolling()
    {
        for (int i = 0; i < 8; ++i)
            writeSkill(personal() + QStringLiteral("/s%1").arg(i), QStringLiteral("s%1").arg(i), QStringLiteral("d"));
        SkillProvider skills;
        // At 600 px there is one column. A card about 588 px wide is about 267 px high, so eight
        // of them overflow a 500 px window and there is something to scroll.
        ScreenHost host(&skills, 600, 500);
        QVERIFY(host.waitLoaded());
        auto *scroll = host.screen->findChild<QScrollArea *>(QStringLiteral("skillScroll"));
        QVERIFY(!scroll->verticalScrollBar()->isVisible());
        // An angle delta of 120 is one notch of a usual wheel, so -240 is two notches downwards.
        // The event goes straight to the viewport and is handled before sendEvent() returns, so
        // the new value can be read at once, while the bar's appearance is waited for.
        QWheelEvent wheel(QPointF(100, 100), scroll->viewport()->mapToGlobal(QPointF(100, 100)), QPoint(),
                          QPoint(0, -240), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(scroll->viewport(), &wheel);
        QVERIFY(scroll->verticalScrollBar()->value() > 0);
        QVERIFY(QTest::qWaitFor([&] { return scroll->verticalScrollBar()->isVisible(); }, 1000));
        QCOMPARE(host.screen->columns(), 1);
        // No further input follows, so the bar has to hide by itself.
        QVERIFY(QTest::qWaitFor([&] { return !scroll->verticalScrollBar()->isVisible(); }, 3000));
    }

    // The switch belongs to the provider: the card shows its answer, in place.
    void switchingDimsAndRestores()
    {
        writeSkill(personal() + QStringLiteral("/pdf"), QStringLiteral("pdf"), QStringLiteral("PDF files"));
        SkillProvider skills;
        // Loading before the host is built lets the screen open on its grid, so the card can be
        // looked up without waitLoaded().
        skills.loadSkills();
        QVERIFY(QTest::qWaitFor([&] { return skills.isLoaded(); }, 5000));
        ScreenHost host(&skills); // a skill copied in by hand is new: it starts off
        SkillCard *card = host.card(QStringLiteral("pdf"));
        QVERIFY(card);
        auto *toggle = card->findChild<ModelSwitch *>();
        QVERIFY(!toggle->isChecked());
        QCOMPARE(card->opacity(), 0.55);
        // Both are checked: the value the card reports and the one in the graphics effect that
        // does the drawing.
        QCOMPARE(static_cast<QGraphicsOpacityEffect *>(card->graphicsEffect())->opacity(), 0.55);
        QTest::mouseClick(toggle, Qt::LeftButton);
        QVERIFY(skills.isEnabled(QStringLiteral("pdf")));
        // A comparison of pointers: the switch must update the card and not rebuild it, or
        // `toggle` would dangle in the clicks that follow.
        QCOMPARE(host.card(QStringLiteral("pdf")), card); // the same card, hover and all
        QVERIFY(toggle->isChecked());
        QCOMPARE(static_cast<QGraphicsOpacityEffect *>(card->graphicsEffect())->opacity(), 1.0);
        QTest::mouseClick(toggle, Qt::LeftButton);
        QVERIFY(!skills.isEnabled(QStringLiteral("pdf")));
        QCOMPARE(skills.disabledSkills(), QStringList{QStringLiteral("pdf")});

        // A switch that cannot be written says so.
        const QString config = AppDirectories::getAppSupportDirectory() + QStringLiteral("/skills_config.json");
        QFile::remove(config);
        // A folder now stands where the settings file should be, so the file can't be written. The
        // child inside keeps the folder from being removed as an empty one.
        QDir().mkpath(config + QStringLiteral("/blocker"));
        QTest::mouseClick(toggle, Qt::LeftButton);
        QVERIFY(toastText().startsWith(QStringLiteral("切换失败：")));
        // Compared with the provider's answer and not with a fixed value: whatever state the
        // provider holds after the failed write, the switch must show the same.
        QCOMPARE(toggle->isChecked(), skills.isEnabled(QStringLiteral("pdf")));
        // init() clears this path with QFile::remove(), which doesn't delete folders, so the
        // blocker would break the saved switches of later tests.
        QDir(config).removeRecursively();
    }

    // A skill's name from a cloned repository cannot pose as another: its marks show as codes.
    void namesShowTheirHiddenMarks()
    {
        // U+202E turns the direction of the text after it, and U+200B takes no width. The folder
        // name stays plain; only the manual carries the marks.
        const QString name = QStringLiteral("pdf\u202Eexe.txt\u200B");
        writeSkill(personal() + QStringLiteral("/spoof"), name, QStringLiteral("reads\u2066 files"));
        SkillProvider skills;
        ScreenHost host(&skills);
        QVERIFY(host.waitLoaded());
        SkillCard *card = host.card(name);
        QVERIFY(card);
        // Each mark appears as its UTF-8 bytes in percent codes: U+202E is E2 80 AE and U+200B is
        // E2 80 8B. The visible characters stay as they are.
        QCOMPARE(card->property("shownName").toString(), QStringLiteral("pdf%E2%80%AEexe.txt%E2%80%8B"));
        testsupport::saveScreenshot(card, QStringLiteral("skill_card_name_with_marks"));
    }

    // The toast after an import names the folder the archive's manual chose, marks shown as codes.
    void importToastShowsTheHiddenMarksOfTheName()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("spoof.skill"));
        testsupport::writeZip(file,
                              {{QStringLiteral("SKILL.md"), "---\nname: \"pdf\\u202Efdp.exe\"\ndescription: x\n---\n"}});
        SkillProvider skills;
        ScreenHost host(&skills);
        QVERIFY(host.waitLoaded());
        dialogs->answer = file;
        host.importWithDefaults(kFromFile);
        QVERIFY2(waitToast(QStringLiteral("已安装：pdf%E2%80%AEfdp.exe（默认已关闭，可在列表中开启）")),
                 qPrintable(toastText()));
    }

    // A reload keeps the card of every skill that is still there; a new skill gets a card in
    // its place in the order.
    void reloadKeepsTheCardsThatStay()
    {
        // The names leave room in the alphabet on both sides, so the skill added later is not
        // simply the next one after the existing cards.
        writeSkill(personal() + QStringLiteral("/b-docx"), QStringLiteral("b-docx"), QStringLiteral("Word files"));
        writeSkill(personal() + QStringLiteral("/d-pptx"), QStringLiteral("d-pptx"), QStringLiteral("Slides"));
        SkillProvider skills;
        ScreenHost host(&skills);
        QVERIFY(host.waitLoaded());
        const QList<SkillCard *> before = host.screen->cards();
        QCOMPARE(before.size(), 2);
        SkillCard *docx = host.card(QStringLiteral("b-docx"));
        SkillCard *pptx = host.card(QStringLiteral("d-pptx"));
        host.screen->refresh();
        QVERIFY(QTest::qWaitFor([&] { return skills.isLoaded(); }, 5000));
        // Lets queued updates of the screen run, so the comparison sees the cards after the
        // reload.
        QCoreApplication::processEvents();
        // The lists hold pointers, so equality means the same widgets in the same order, not just
        // the same names.
        QCOMPARE(host.screen->cards(), before);

        writeSkill(personal() + QStringLiteral("/a-csv"), QStringLiteral("a-csv"), QStringLiteral("Tables"));
        host.screen->refresh();
        QVERIFY(QTest::qWaitFor([&] { return host.screen->cards().size() == 3; }, 5000));
        QCOMPARE(host.card(QStringLiteral("b-docx")), docx);
        QCOMPARE(host.card(QStringLiteral("d-pptx")), pptx);
        // Laid out in the provider's order, whichever cards are new.
        for (int i = 0; i < host.screen->cards().size(); ++i)
            QCOMPARE(host.screen->cards()[i]->skill().name, skills.skills()[i].name);
        // (6, 6) is the grid's first slot in the coordinates of the cards' parent. The first card
        // must have been moved there even if another card held the slot before the reload.
        QCOMPARE(host.screen->cards()[0]->pos(), QPoint(6, 6));
    }

    void hoverLiftsTheFrame()
    {
        writeSkill(personal() + QStringLiteral("/pdf"), QStringLiteral("pdf"), QStringLiteral("PDF files"));
        SkillProvider skills;
        ScreenHost host(&skills);
        QVERIFY(host.waitLoaded());
        SkillCard *card = host.card(QStringLiteral("pdf"));
        // Enter and leave events are sent by hand, so the test doesn't depend on where the real
        // pointer is. The hovered flag must flip at once, while the progress runs to exactly 1.0
        // and back to 0.0 over time.
        QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), card->mapToGlobal(QPointF(10, 10)));
        QCoreApplication::sendEvent(card, &enter);
        QVERIFY(card->isHovered());
        QVERIFY(QTest::qWaitFor([&] { return card->hoverProgress() == 1.0; }, 5000));
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(card, &leave);
        QVERIFY(!card->isHovered());
        QVERIFY(QTest::qWaitFor([&] { return card->hoverProgress() == 0.0; }, 5000));
    }

    // Covers both sources and the ways to answer: the cancel button, Escape and a press outside
    // must leave the skill alone, and only the confirm button deletes it.
    void deleteAsksWithSourceAndPath_data()
    {
        QTest::addColumn<bool>("project");
        QTest::addColumn<QString>("answer"); // "取消", "escape", "barrier" or "删除"
        QTest::newRow("project, cancel") << true << "取消";
        QTest::newRow("personal, escape") << false << "escape";
        QTest::newRow("personal, press outside") << false << "barrier";
        QTest::newRow("project, delete") << true << "删除";
        QTest::newRow("personal, delete") << false << "删除";
    }
    void deleteAsksWithSourceAndPath()
    {
        QFETCH(bool, project);
        QFETCH(QString, answer);
        const QString folder =
            (project ? _workspace.path() + QStringLiteral("/.solvane/skills") : personal()) + QStringLiteral("/pdf");
        writeSkill(folder, QStringLiteral("pdf"), QStringLiteral("PDF files"));
        SkillProvider skills;
        // The workspace is set for the personal rows as well, so a personal skill must be labelled
        // as such even while a project is open.
        skills.updateWorkspacePath(_workspace.path());
        ScreenHost host(&skills);
        QVERIFY(host.waitLoaded());
        host.chooseFromMenu(host.card(QStringLiteral("pdf")), QStringLiteral("删除"));
        auto *dialog = host.dialog<SkillAlertDialog>(QStringLiteral("deleteSkillDialog"));
        QVERIFY(dialog);
        // One comparison fixes the wording, the order and the absence of further lines. The link
        // notice that a linked skill adds must not show up here.
        QCOMPARE(host.dialogLines(dialog),
                 QStringList({QStringLiteral("删除 Skill"), QStringLiteral("确定删除「pdf」技能吗？"),
                              QStringLiteral("来源：") + (project ? QStringLiteral("项目") : QStringLiteral("全局")),
                              QStringLiteral("路径：") + folder}));
        QCOMPARE(dialog->cancelButton()->text(), QStringLiteral("取消"));
        // Escape goes to the dialog, the outside press to the barrier at a point near its corner,
        // away from the dialog. The last branch serves both buttons.
        if (answer == QStringLiteral("escape"))
            QTest::keyClick(dialog, Qt::Key_Escape);
        else if (answer == QStringLiteral("barrier"))
            QTest::mouseClick(host.overlay->findChild<OverlayBarrier *>(), Qt::LeftButton, {}, QPoint(5, 5));
        else
            QTest::mouseClick(answer == QStringLiteral("删除") ? dialog->confirmButton() : dialog->cancelButton(),
                              Qt::LeftButton);
        // After a refusal the loop runs 50 ms, so a deletion started by mistake would have time to
        // show in the files, the cards or the toast.
        if (answer != QStringLiteral("删除")) {
            QTest::qWait(50);
            QVERIFY(QFileInfo::exists(folder + QStringLiteral("/SKILL.md")));
            QCOMPARE(host.screen->cards().size(), 1);
            QCOMPARE(toastText(), QString());
            return;
        }
        QVERIFY(waitToast(QStringLiteral("已删除：pdf")));
        QVERIFY(!QFileInfo::exists(folder));
        QVERIFY(QTest::qWaitFor([&] { return host.screen->state() == QStringLiteral("empty"); }, 5000));
    }

    // The switch is the name's: deleting the project skill leaves the personal one as it was.
    void deletingAProjectSkillKeepsThePersonalSwitch()
    {
        // Both folders hold a skill of the same name. The card must stand for the project's copy,
        // and the personal one comes to light only after that copy is deleted.
        writeSkill(personal() + QStringLiteral("/pdf"), QStringLiteral("pdf"), QStringLiteral("mine"));
        writeSkill(_workspace.path() + QStringLiteral("/.solvane/skills/pdf"), QStringLiteral("pdf"),
                   QStringLiteral("team"));
        SkillProvider skills;
        skills.updateWorkspacePath(_workspace.path());
        ScreenHost host(&skills);
        QVERIFY(host.waitLoaded());
        QCOMPARE(host.card(QStringLiteral("pdf"))->skill().level, SkillLevel::project);
        QVERIFY(!skills.isEnabled(QStringLiteral("pdf"))); // new: it starts off
        // Switching on moves the name away from its starting state. Without this step a delete
        // that wiped the saved switch would go unnoticed, since a forgotten skill would also be
        // off.
        QTest::mouseClick(host.card(QStringLiteral("pdf"))->findChild<ModelSwitch *>(), Qt::LeftButton);
        QVERIFY(skills.isEnabled(QStringLiteral("pdf")));
        host.chooseFromMenu(host.card(QStringLiteral("pdf")), QStringLiteral("删除"));
        QTest::mouseClick(host.dialog<SkillAlertDialog>(QStringLiteral("deleteSkillDialog"))->confirmButton(),
                          Qt::LeftButton);
        QVERIFY(waitToast(QStringLiteral("已删除：pdf")));
        QVERIFY(QTest::qWaitFor(
            [&] {
                // The lookup may give null while the list reloads, so the pointer is tested first.
                // The change of level is the sign that the card now shows the personal copy.
                SkillCard *card = host.card(QStringLiteral("pdf"));
                return card && card->skill().level == SkillLevel::personal;
            },
            5000));
        QVERIFY(skills.isEnabled(QStringLiteral("pdf")));
        QVERIFY(host.card(QStringLiteral("pdf"))->findChild<ModelSwitch *>()->isChecked());
        QCOMPARE(host.card(QStringLiteral("pdf"))->opacity(), 1.0);
    }

    // A linked skill: the dialog says only the link goes, and the folder it leads to stays.
    void deletingALinkedSkillRemovesTheLinkOnly()
    {
        QTemporaryDir elsewhere;
        const QString target = elsewhere.filePath(QStringLiteral("shared-pdf"));
        writeSkill(target, QStringLiteral("pdf"), QStringLiteral("shared"));
        // QFile::link() doesn't create missing parent folders.
        QDir().mkpath(personal());
        QVERIFY(QFile::link(target, personal() + QStringLiteral("/pdf")));
        SkillProvider skills;
        ScreenHost host(&skills);
        QVERIFY(host.waitLoaded());
        host.chooseFromMenu(host.card(QStringLiteral("pdf")), QStringLiteral("删除"));
        auto *dialog = host.dialog<SkillAlertDialog>(QStringLiteral("deleteSkillDialog"));
        const QStringList lines = host.dialogLines(dialog);
        // The four lines of the plain delete dialog plus the notice about the link, which comes
        // last at index 4 and ends with the target's path.
        QCOMPARE(lines.size(), 5);
        QCOMPARE(lines[4], QStringLiteral("这是一个链接，只删除链接本身，不会删除它指向的文件夹：") + target);
        QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
        QVERIFY(waitToast(QStringLiteral("已删除：pdf")));
        // exists() follows links and is also false for a link whose target is gone, so the link
        // itself is asked about separately.
        QVERIFY(!QFileInfo(personal() + QStringLiteral("/pdf")).isSymLink());
        QVERIFY(!QFileInfo::exists(personal() + QStringLiteral("/pdf")));
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/SKILL.md")));
    }

    void failedDeleteIsToasted()
    {
        SkillProvider skills;
        ScreenHost host(&skills);
        QVERIFY(host.waitLoaded());
        // This skill's path is the home folder itself, which lies outside the skill folders. No
        // card could offer it, so confirmDeleteSkill() is called directly, and the refusal has to
        // come after the user confirms.
        const SkillMeta outside{QStringLiteral("x"), QString(), testsupport::homeDir(), SkillLevel::personal};
        host.screen->confirmDeleteSkill(outside);
        QTest::mouseClick(host.dialog<SkillAlertDialog>(QStringLiteral("deleteSkillDialog"))->confirmButton(),
                          Qt::LeftButton);
        QVERIFY(waitToast(QStringLiteral("删除失败：不是技能文件夹中的 Skill：") + testsupport::homeDir()));
        QVERIFY(QFileInfo::exists(testsupport::homeDir()));
    }

    void optionsDialogOffersTheProjectOnlyWithAWorkspace()
    {
        // Both rounds run inside one test, so init() doesn't run between them and `calls` must
        // still be 0 after the second.
        for (const bool withWorkspace : {false, true}) {
            SkillProvider skills;
            if (withWorkspace)
                skills.updateWorkspacePath(_workspace.path());
            ScreenHost host(&skills);
            QVERIFY(host.waitLoaded());
            host.startImport(kFromFile);
            auto *dialog = host.dialog<SkillImportOptionsDialog>(QStringLiteral("importOptionsDialog"));
            QVERIFY(dialog);
            // A checked radio gets " *" added, so one comparison covers which scopes are offered,
            // their order and which one is preselected. The global scope is preselected with or
            // without a workspace.
            QStringList radios;
            for (SkillRadio *radio : dialog->findChildren<SkillRadio *>())
                radios << radio->text() + (radio->isChecked() ? QStringLiteral(" *") : QString());
            QCOMPARE(radios, withWorkspace ? QStringList({QStringLiteral("全局（推荐） *"),
                                                          QStringLiteral("项目（仅当前 workspace）")})
                                           : QStringList({QStringLiteral("全局（推荐） *")}));
            QCOMPARE(dialog->findChild<SkillStrategyField *>()->text(), QStringLiteral("取消"));
            QCOMPARE(dialog->confirmButton()->text(), QStringLiteral("继续"));
            // Cancelling the options opens no file dialog.
            QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
            QTest::qWait(30);
            QCOMPARE(dialogs->calls, 0);
        }
    }

    void strategyMenuListsTheThreeChoices()
    {
        SkillProvider skills;
        ScreenHost host(&skills);
        // No waitLoaded() before this: the import menu has to work while the skills are still
        // loading.
        host.startImport(kFromFolder);
        auto *field = host.dialog<SkillImportOptionsDialog>(QStringLiteral("importOptionsDialog"))
                          ->findChild<SkillStrategyField *>();
        QTest::mouseClick(field, Qt::LeftButton);
        // The strategy field sits in the dialog, but its menu entries are looked up in the
        // overlay. All three labels must be there before one is chosen, as the click closes the
        // menu.
        for (const QString &label : {QStringLiteral("取消"), QStringLiteral("覆盖安装"), QStringLiteral("自动重命名")})
            QVERIFY2(QTest::qWaitFor([&] { return menuItem(host.overlay, label) != nullptr; }, 2000), qPrintable(label));
        QVERIFY(clickMenuItem(host.overlay, QStringLiteral("覆盖安装")));
        QCOMPARE(field->strategy(), SkillConflictStrategy::overwrite);
        QCOMPARE(field->text(), QStringLiteral("覆盖安装"));
    }

    // Real archives through the real provider: installs, conflicts, and the archives it refuses.
    void archiveImports()
    {
        QTemporaryDir dir;
        const QString good = dir.filePath(QStringLiteral("pdf.skill"));
        // The archive holds an explicit folder entry, the manual and a script one level deeper, so
        // the install must keep the inner structure and not just copy the manual.
        testsupport::writeZip(good, {{QStringLiteral("pdf/"), {}, ZipEntry::Folder},
                                     {QStringLiteral("pdf/SKILL.md"), "---\nname: pdf\ndescription: PDF files\n---\n"},
                                     {QStringLiteral("pdf/scripts/run.py"), "print(1)\n"}});
        SkillProvider skills;
        ScreenHost host(&skills);
        QVERIFY(host.waitLoaded());
        // Runs one import from the menu to the confirm button. An empty strategy leaves the
        // dialog's preselected choice alone. A QVERIFY that fails in here ends only the lambda, so
        // the toast check after each call is what ends the test.
        const auto importWith = [&](const QString &file, const QString &strategy) {
            dialogs->answer = file;
            host.startImport(kFromFile);
            auto *dialog = host.dialog<SkillImportOptionsDialog>(QStringLiteral("importOptionsDialog"));
            QVERIFY(dialog);
            if (!strategy.isEmpty()) {
                QTest::mouseClick(dialog->findChild<SkillStrategyField *>(), Qt::LeftButton);
                QVERIFY(clickMenuItem(host.overlay, strategy));
            }
            QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
        };

        importWith(good, QString());
        QVERIFY(waitToast(QStringLiteral("已安装：pdf（默认已关闭，可在列表中开启）")));
        QCOMPARE(dialogs->extensions, QStringList({QStringLiteral("zip"), QStringLiteral("skill")}));
        // The toast and the reloaded list need not arrive together, so the card is waited for
        // separately.
        QVERIFY(QTest::qWaitFor([&] { return host.card(QStringLiteral("pdf")) != nullptr; }, 5000));
        QVERIFY(!host.card(QStringLiteral("pdf"))->findChild<ModelSwitch *>()->isChecked());
        QVERIFY(QFileInfo::exists(personal() + QStringLiteral("/pdf/scripts/run.py")));

        // Switched on, then the same archive again with the default "取消".
        QTest::mouseClick(host.card(QStringLiteral("pdf"))->findChild<ModelSwitch *>(), Qt::LeftButton);
        // Taken after the first install: the cancelled import has to leave this tree exactly as it
        // is, with no half-copied folder.
        const QStringList before = testsupport::treeSnapshot(personal());
        Toast::hide();
        importWith(good, QString());
        QVERIFY(waitToast(QStringLiteral("已取消导入：已有同名 Skill “pdf”")));
        QCOMPARE(testsupport::treeSnapshot(personal()), before);
        QVERIFY(skills.isEnabled(QStringLiteral("pdf")));

        // Overwrite keeps the switch; rename is a new skill and starts switched off.
        Toast::hide();
        // The skill was switched on above, so an overwrite that treated it as new would turn it
        // off.
        importWith(good, QStringLiteral("覆盖安装"));
        QVERIFY(waitToast(QStringLiteral("已更新：pdf（已保留原开关状态）")));
        QVERIFY(skills.isEnabled(QStringLiteral("pdf")));
        Toast::hide();
        importWith(good, QStringLiteral("自动重命名"));
        QVERIFY(waitToast(QStringLiteral("已安装：pdf (2)（默认已关闭，可在列表中开启）")));
        QVERIFY(QFileInfo::exists(personal() + QStringLiteral("/pdf (2)/SKILL.md")));
        // The renamed copy is a skill of its own, switched off; the original keeps its switch.
        QVERIFY(skills.isEnabled(QStringLiteral("pdf")));
        // The copy is known to the provider under its new name, the same as its folder. Were it
        // still registered as "pdf", the two would share one switch.
        QVERIFY(!skills.isEnabled(QStringLiteral("pdf (2)")));
        QVERIFY(QTest::qWaitFor([&] { return host.card(QStringLiteral("pdf (2)")) != nullptr; }, 5000));
        QVERIFY(!host.card(QStringLiteral("pdf (2)"))->findChild<ModelSwitch *>()->isChecked());
        QVERIFY(host.card(QStringLiteral("pdf"))->findChild<ModelSwitch *>()->isChecked());
    }

    void refusedArchivesAreToasted_data()
    {
        QTest::addColumn<QByteArray>("raw"); // the file's bytes, or "" to write `entries` as a ZIP
        QTest::addColumn<QList<ZipEntry>>("entries");
        QTest::addColumn<QString>("toast");
        // Only this row supplies raw bytes: the extension is accepted, but the content is no ZIP.
        QTest::newRow(".skill that is no archive") << QByteArray("name: pdf\n") << QList<ZipEntry>{}
                                                   << QStringLiteral("导入失败：不支持的文件格式或文件已损坏。");
        QTest::newRow("no manual") << QByteArray() << QList<ZipEntry>{{QStringLiteral("notes/readme.txt"), "hi"}}
                                   << QStringLiteral("导入失败：压缩包解压后未找到包含 SKILL.md 的 Skill 目录。");
        // A manual without a readable name doesn't count as a skill, so the expected toast is the
        // same as for an archive without any manual.
        QTest::newRow("manual without a name")
            << QByteArray() << QList<ZipEntry>{{QStringLiteral("SKILL.md"), "# only a heading\n"}}
            << QStringLiteral("导入失败：压缩包解压后未找到包含 SKILL.md 的 Skill 目录。");
        QTest::newRow("two skills") << QByteArray()
                                    << QList<ZipEntry>{{QStringLiteral("a/SKILL.md"), "name: a\ndescription: x\n"},
                                                       {QStringLiteral("b/SKILL.md"), "name: b\ndescription: y\n"}}
                                    << QStringLiteral(
                                           "导入失败：压缩包中检测到多个 Skill 目录，请确保仅包含一个 Skill。");
        // From "s" the two ".." steps lead to "../x.txt", one level above the folder the archive
        // is unpacked into. The manual beside it has a name, so the path alone has to cause the
        // refusal.
        QTest::newRow("path out of the folder")
            << QByteArray()
            << QList<ZipEntry>{{QStringLiteral("s/SKILL.md"), "name: s\n"}, {QStringLiteral("s/../../x.txt"), "x"}}
            << QStringLiteral("压缩包包含非法路径");
    }
    void refusedArchivesAreToasted()
    {
        QFETCH(QByteArray, raw);
        QFETCH(QList<ZipEntry>, entries);
        QFETCH(QString, toast);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("bad.skill"));
        // Rows with entries leave `raw` empty, and that is what selects the ZIP writer.
        if (raw.isEmpty()) {
            testsupport::writeZip(file, entries);
        } else {
            // The file is flushed and closed when `f` leaves this block, before the import reads
            // it.
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(raw);
        }
        SkillProvider skills;
        ScreenHost host(&skills);
        QVERIFY(host.waitLoaded());
        dialogs->answer = file;
        host.importWithDefaults(kFromFile);
        QVERIFY2(waitToast(toast), qPrintable(toastText()));
        QCOMPARE(host.screen->state(), QStringLiteral("empty"));
        // The personal folder may exist or not; what counts is that a refused archive leaves
        // nothing in it.
        QVERIFY(!QFileInfo::exists(personal()) || QDir(personal()).isEmpty());
    }

    void folderImportIntoTheProject()
    {
        QTemporaryDir src;
        writeSkill(src.filePath(QStringLiteral("csv")), QStringLiteral("csv"), QStringLiteral("CSV files"));
        // "plain" exists but has no SKILL.md, so the first import must fail on its content and not
        // on a missing path.
        QDir().mkpath(src.filePath(QStringLiteral("plain")));
        SkillProvider skills;
        skills.updateWorkspacePath(_workspace.path());
        ScreenHost host(&skills);
        QVERIFY(host.waitLoaded());

        dialogs->answer = src.filePath(QStringLiteral("plain"));
        host.startImport(kFromFolder);
        QTest::mouseClick(host.dialog<SkillImportOptionsDialog>(QStringLiteral("importOptionsDialog"))->confirmButton(),
                          Qt::LeftButton);
        QVERIFY(waitToast(
            QStringLiteral("导入失败：所选文件夹不是标准 Skill 目录（未能从 SKILL.md 解析出 name/description）。")));

        // A cancelled folder dialog ends the import silently.
        Toast::hide();
        dialogs->answer.reset();
        host.startImport(kFromFolder);
        QTest::mouseClick(host.dialog<SkillImportOptionsDialog>(QStringLiteral("importOptionsDialog"))->confirmButton(),
                          Qt::LeftButton);
        QTest::qWait(50);
        // The failed import and the cancelled one make two calls. This shows that the second file
        // dialog did open and that the silence came from its cancellation.
        QCOMPARE(dialogs->calls, 2);
        QCOMPARE(toastText(), QString());

        dialogs->answer = src.filePath(QStringLiteral("csv"));
        host.startImport(kFromFolder);
        auto *dialog = host.dialog<SkillImportOptionsDialog>(QStringLiteral("importOptionsDialog"));
        // This radio is there only because a workspace was set above. The chosen scope is read
        // back before confirming, so a wrong install place can be told from a click that missed.
        QTest::mouseClick(dialog->findChild<SkillRadio *>(QStringLiteral("scopeProject")), Qt::LeftButton);
        QCOMPARE(dialog->options().scope, SkillInstallScope::project);
        QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
        QVERIFY(waitToast(QStringLiteral("已安装：csv（默认已关闭，可在列表中开启）")));
        QVERIFY(QFileInfo::exists(_workspace.path() + QStringLiteral("/.solvane/skills/csv/SKILL.md")));
        QVERIFY(QTest::qWaitFor([&] { return host.card(QStringLiteral("csv")) != nullptr; }, 5000));
        QCOMPARE(host.card(QStringLiteral("csv"))->skill().level, SkillLevel::project);
    }

    void screenshots()
    {
        // Matched with `names` by index, so both lists must keep the same length and order. The
        // entries cover a short text, Chinese text, one long enough to be cut and an empty one.
        const QStringList descriptions{
            QStringLiteral("Read, fill and merge PDF files; extract their text and tables."),
            QStringLiteral("处理 Excel 与 CSV 表格：读取、清洗、透视和生成图表。"),
            QStringLiteral("A very long description that goes on and on to show how the card cuts it after six lines "
                           "with an ellipsis at the end, so that the grid keeps every card the same height whatever "
                           "the skill says about itself, even when it says a great deal more than it should, and "
                           "then some more words to be sure it is long enough to be cut."),
            QStringLiteral("Slides"),
            QString(),
            QStringLiteral("Writes release notes from the git history."),
            QStringLiteral("Draws diagrams."),
        };
        const QStringList names{QStringLiteral("pdf"),
                                QStringLiteral("xlsx"),
                                QStringLiteral("a-skill-with-a-remarkably-long-name-that-is-cut"),
                                QStringLiteral("pptx"),
                                QStringLiteral("no-description"),
                                QStringLiteral("release-notes"),
                                QStringLiteral("diagrams")};
        for (int i = 0; i < names.size(); ++i)
            writeSkill(personal() + QLatin1Char('/') + names[i], names[i], descriptions[i]);
        for (const bool dark : {false, true}) {
            AppTheme::instance().setMode(dark ? ThemeMode::dark : ThemeMode::light);
            // Colours change gradually after a switch of mode, and a picture taken too early would
            // show a mix of both themes.
            QTRY_VERIFY(!AppTheme::instance().isAnimating());
            const QString suffix = dark ? QStringLiteral("_dark") : QStringLiteral("_light");
            {
                // Grabbed before the event loop turns: the load has not started yet.
                SkillProvider skills;
                // Declared after the provider, so the window and its child screen are destroyed
                // first. A plain window is used here because the picture must be taken before any
                // events are processed.
                QWidget window;
                window.resize(930, 500);
                auto *screen = new SkillScreen(&skills, &window);
                screen->setGeometry(window.rect());
                window.show();
                QCOMPARE(screen->state(), QStringLiteral("loading"));
                testsupport::saveScreenshot(&window, QStringLiteral("skill_screen_loading") + suffix);
            }
            {
                QTemporaryDir emptyHome;
                SkillProvider skills;
                const QByteArray home = qgetenv("HOME");
                // The load starts only once the screen is up, so HOME has to point at the empty
                // folder until waitLoaded() returns. It is then put back for the pictures with
                // skills.
                qputenv("HOME", emptyHome.path().toUtf8());
                ScreenHost host(&skills, 900, 500);
                QVERIFY(host.waitLoaded());
                qputenv("HOME", home);
                testsupport::saveScreenshot(host.window.get(), QStringLiteral("skill_screen_empty") + suffix);
            }
            SkillProvider skills;
            skills.loadSkills();
            QVERIFY(QTest::qWaitFor([&] { return skills.isLoaded(); }, 5000));
            // toggleSkill() flips the state, so it is called only when the skill is on. The card
            // is then off in both theme rounds, whatever was saved.
            if (skills.isEnabled(QStringLiteral("xlsx")))
                skills.toggleSkill(QStringLiteral("xlsx"));
            // By the thresholds checked above, these widths give four, two and one columns. The
            // three hosts share one loaded provider, so each opens on its grid.
            for (const int width : {1400, 1000, 600}) {
                ScreenHost host(&skills, width, 640);
                QCoreApplication::processEvents();
                SkillCard *hovered = host.card(QStringLiteral("pdf"));
                QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), hovered->mapToGlobal(QPointF(5, 5)));
                QCoreApplication::sendEvent(hovered, &enter);
                // Waits for the whole hover animation plus 50 ms, so the picture shows the lifted
                // frame in its final state.
                QTest::qWait(SkillCard::kHoverMs + 50);
                testsupport::saveScreenshot(host.window.get(), QStringLiteral("skill_screen_%1").arg(width) + suffix);
                if (width == 1000) {
                    // With a workspace set, the options dialog in the picture also offers the
                    // project scope. The dialogs are taken at this one width only.
                    skills.updateWorkspacePath(_workspace.path());
                    QVERIFY(host.waitLoaded());
                    host.startImport(kFromFile);
                    QVERIFY(host.dialog<SkillImportOptionsDialog>(QStringLiteral("importOptionsDialog")));
                    QTest::qWait(50);
                    testsupport::saveScreenshot(host.window.get(), QStringLiteral("skill_import_options") + suffix);
                    // Each dialog is closed before the next step, so the delete dialog is not
                    // drawn on top of the import options.
                    QTest::keyClick(host.dialog<SkillImportOptionsDialog>(QStringLiteral("importOptionsDialog")),
                                    Qt::Key_Escape);
                    host.chooseFromMenu(host.card(QStringLiteral("pdf")), QStringLiteral("删除"));
                    QTest::qWait(50);
                    testsupport::saveScreenshot(host.window.get(), QStringLiteral("skill_delete_dialog") + suffix);
                    QTest::keyClick(host.dialog<SkillAlertDialog>(QStringLiteral("deleteSkillDialog")), Qt::Key_Escape);
                    // Cleared again so that the narrow picture and its provider go on without a
                    // project.
                    skills.updateWorkspacePath(QString());
                }
            }
        }
        AppTheme::instance().setMode(ThemeMode::light);
    }

private:
    // One folder serves as the project for the whole run; init() empties only its ".solvane" part,
    // and the folder is deleted together with the test object.
    QTemporaryDir _workspace;
};

// The class with Q_OBJECT is declared in a .cpp, so its generated meta-object code has to be
// included below, after the class is complete.
SOLVANE_TEST_MAIN(TestSkillScreen)
#include "tst_skill_screen.moc"
