#include "model_test_util.h"
#include "screenshot.h"
#include "scripted_file_dialogs.h"
#include "test_helpers.h"
#include "test_main.h"

#include "screens/model_screen.h"
#include "utils/file_dialogs.h"
#include "management/model_card.h"
#include "management/model_editor_dialog.h"

#include <QGraphicsOpacityEffect>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QToolButton>

using namespace modeltest;

namespace {

using ScriptedDialogs = testsupport::ScriptedFileDialogs;

// Not an owner: initTestCase() sets it and gives the object itself to FileDialogs, so it is null
// before that.
ScriptedDialogs *dialogs = nullptr;

// The page keeps working with the settings it is given by plain pointer, so tests declare the
// settings before the host and the host is destroyed first.
struct ScreenHost : widgettest::OverlayHost {
    ScreenHost(SettingsProvider *settings, QSize size = QSize(1000, 700)) : OverlayHost(size, new ModelScreen(settings))
    {
        AppTheme::instance().applyPalette(overlay);
        screen = static_cast<ModelScreen *>(page);
        QCoreApplication::processEvents();
    }
    // findChildren() follows the object tree, which says nothing about position, so the visible
    // cards are sorted by row and then by column. Cards at (500, 8), (16, 130) and (16, 8) come
    // back as (16, 8), (500, 8), (16, 130). Tests rely on this when they use an index as a place
    // in the grid.
    QList<ModelCard *> cards() const
    {
        QList<ModelCard *> visible;
        for (ModelCard *card : screen->findChildren<ModelCard *>())
            if (card->isVisible())
                visible.append(card);
        std::sort(visible.begin(), visible.end(),
                  [](ModelCard *a, ModelCard *b) { return a->y() != b->y() ? a->y() < b->y() : a->x() < b->x(); });
        return visible;
    }
    void openMenuAndChoose(ModelCard *card, const QString &label) const
    {
        QTest::mouseClick(card->findChild<QToolButton *>(QStringLiteral("menuButton")), Qt::LeftButton);
        // A failing QVERIFY returns from this helper alone: the test is marked as failed, but the
        // caller runs on.
        QVERIFY(clickMenuItem(overlay, label));
        QCoreApplication::processEvents();
    }
    // Returns null when no confirmation is visible. The tests wait on that to see a dialog close,
    // so one that is hidden but not yet deleted must not count.
    QWidget *confirmDialog() const
    {
        for (QWidget *w : overlay->findChildren<QWidget *>(QStringLiteral("confirmDialog")))
            if (w->isVisible())
                return w;
        return nullptr;
    }
    ModelScreen *screen = nullptr;
};

// Derives the name and key from the id, so "1" becomes "Model 1" with the key "sk-1" and a test
// can tell which model it is looking at.
ModelConfig model(const QString &id, const QString &modelId, bool enabled = true,
                  ApiProvider provider = ApiProvider::proxy, std::optional<qint64> context = std::nullopt)
{
    return ModelConfig(id, QStringLiteral("Model ") + id, QStringLiteral("https://api.example.org/v1"),
                       QStringLiteral("sk-") + id, modelId, enabled, provider, context);
}

std::shared_ptr<SettingsProvider> settingsWith(int count)
{
    auto settings = freshSettings();
    const QStringList ids{"gpt-4o",         "claude-sonnet-4", "deepseek-chat",
                          "gemini-2.5-pro", "grok-4",          "glm-4.6",
                          "kimi-k2",        "qwen-max",        "my-local-model-with-a-very-long-name-that-must-be-cut"};
    // Ids count from 1 while i counts from 0, so the model left disabled by i != 2 has the id "3".
    // Each addition is awaited before the next, which keeps the stored order equal to the id
    // order. The modulo reuses the nine names when more models are asked for.
    for (int i = 0; i < count; ++i)
        testsupport::awaitFuture(settings->addModel(model(QString::number(i + 1), ids[i % ids.size()], i != 2)));
    return settings;
}

} // namespace

class TestModelScreen : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        auto owned = std::make_unique<ScriptedDialogs>();
        // The plain pointer is taken before the move, since owned is empty afterwards.
        dialogs = owned.get();
        FileDialogs::setInstance(std::move(owned));
    }
    void init()
    {
        AppTheme::instance().setMode(ThemeMode::light);
        Toast::hide();
        // With no answer set, the scripted dialog behaves as if the user cancelled, so a path left
        // by one test cannot reach the next.
        dialogs->answer.reset();
        dialogs->hold = false;
    }

    void columnsForWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("columns");
        // The widths sit on both sides of each step: 700 and 701, 1298 and 1299, 1731 and 1732.
        // Moving a limit by a single pixel makes a row fail.
        for (auto [w, c] : {std::pair{480, 1},
                            {700, 1},
                            {701, 2},
                            {1000, 2},
                            {1298, 2},
                            {1299, 3},
                            {1600, 3},
                            {1731, 3},
                            {1732, 4},
                            {2000, 4}})
            QTest::addRow("%d", w) << w << c;
    }
    void columnsForWidth()
    {
        QFETCH(int, width);
        QFETCH(int, columns);
        QCOMPARE(ModelScreen::columnsFor(width), columns);
    }

    // The grid at real window widths: the column count, 4:1 cells, the insets and gaps.
    void gridLayout_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("columns");
        QTest::newRow("480") << 480 << 1;
        QTest::newRow("700") << 700 << 1;
        QTest::newRow("1000") << 1000 << 2;
        QTest::newRow("1600") << 1600 << 3;
    }
    void gridLayout()
    {
        QFETCH(int, width);
        QFETCH(int, columns);
        // Nine cards fill more than one row at every width tested, which the check on
        // cards[columns] below needs.
        auto settings = settingsWith(9);
        ScreenHost host(settings.get(), QSize(width, 700));
        QCOMPARE(host.screen->columns(), columns);
        const QList<ModelCard *> cards = host.cards();
        QCOMPARE(cards.size(), 9);
        // Cards of one column share their x, so the number of different values is the number of
        // columns really laid out, whatever columns() reports.
        QSet<int> xs;
        for (ModelCard *card : cards)
            xs.insert(card->x());
        QCOMPARE(xs.size(), columns);
        const QRect first = cards[0]->geometry();
        QCOMPARE(first.topLeft(), QPoint(16, 8));
        // The height is a whole number, and losing a fraction of a pixel there counts four times
        // here. A width of 479 with a height of 119 gives a difference of 3, which is still
        // accepted.
        QVERIFY(std::abs(first.width() - 4 * first.height()) < 4);
        if (columns > 1)
            QCOMPARE(cards[1]->x() - first.right() - 1, 10);
        QCOMPARE(cards[columns]->y(), first.bottom() + 1); // rows touch; each card keeps its own margin
        QVERIFY(cards[0]->model().name() == QStringLiteral("Model 1"));
    }

    // Follows a first use: the empty page is shown, its button opens the editor for a new model,
    // and saving replaces the empty state with a card.
    void emptyStateOpensTheEditor()
    {
        auto settings = freshSettings();
        ScreenHost host(settings.get());
        QWidget *empty = host.screen->findChild<QWidget *>(QStringLiteral("emptyState"));
        QVERIFY(empty->isVisible());
        QCOMPARE(host.screen->findChild<QLabel *>(QStringLiteral("emptyTitle"))->text(), QStringLiteral("尚未配置模型"));
        QTest::mouseClick(host.screen->findChild<QPushButton *>(QStringLiteral("emptyAddButton")), Qt::LeftButton);
        auto *editor = host.overlay->findChild<ModelEditorDialog *>();
        QVERIFY(editor && editor->isVisible());
        QVERIFY(editor->isDialog());
        QVERIFY(!editor->isEditing());

        // Adding through the editor shows the card at once.
        editor->applyPreset(modelPresets().first());
        editor->save();
        // The card appears when the settings report the change, which may come after save()
        // returns, so it is waited for.
        QVERIFY(QTest::qWaitFor([&] { return host.cards().size() == 1; }, 2000));
        QVERIFY(!empty->isVisible());
        QCOMPARE(storedModels().size(), 1);
    }

    // The layout changes between 599 and 600 pixels. Each width gets a host in its own scope, so
    // the first one and its open editor are gone before the second is built. The second goes
    // through the card's menu, which also covers editing an existing model.
    void editorIsASheetOnNarrowWindows()
    {
        auto settings = settingsWith(1);
        {
            ScreenHost host(settings.get(), QSize(599, 700));
            QTest::mouseClick(host.screen->findChild<QToolButton *>(QStringLiteral("addButton")), Qt::LeftButton);
            QVERIFY(!host.overlay->findChild<ModelEditorDialog *>()->isDialog());
        }
        {
            ScreenHost host(settings.get(), QSize(600, 700));
            host.openMenuAndChoose(host.cards().first(), QStringLiteral("编辑"));
            auto *editor = host.overlay->findChild<ModelEditorDialog *>();
            QVERIFY(editor->isDialog());
            QVERIFY(editor->isEditing());
        }
    }

    void switchTogglesAndDims()
    {
        auto settings = settingsWith(2);
        ScreenHost host(settings.get());
        ModelCard *card = host.cards().first();
        QTest::mouseClick(card->findChild<ModelSwitch *>(), Qt::LeftButton);
        // The cards are fetched again inside the wait, so the check holds for whatever card is in
        // first place by then.
        QVERIFY(QTest::qWaitFor([&] { return !host.cards().first()->model().enabled(); }, 2000));
        QVERIFY(!storedModels().first().enabled());
        QVERIFY(storedModels()[1].enabled());
        auto *effect = qobject_cast<QGraphicsOpacityEffect *>(host.cards().first()->graphicsEffect());
        QVERIFY(effect);
        // A disabled model's card is drawn at half opacity.
        QCOMPARE(effect->opacity(), 0.5);
        QTest::mouseClick(host.cards().first()->findChild<ModelSwitch *>(), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return storedModels().first().enabled(); }, 2000));
    }

    // Every settings change notifies the page, a theme switch too: the cards of models that stay
    // are the same widgets, showing the new state.
    void cardsUpdateInPlace()
    {
        auto settings = settingsWith(3);
        ScreenHost host(settings.get(), QSize(1000, 700));
        const QList<ModelCard *> before = host.cards();
        QCOMPARE(before.size(), 3);

        // before[1] shows the model with the id "2", as cards are in stored order while ids start
        // at 1.
        testsupport::awaitFuture(settings->updateModel(QStringLiteral("2"), before[1]->model().copyWith(false)));
        // Compares widget pointers, so a card rebuilt with the same content would fail. Rebuilding
        // would lose what the widget itself holds, such as the focus.
        QCOMPARE(host.cards(), before);
        QVERIFY(!before[1]->model().enabled());
        QVERIFY(!before[1]->findChild<ModelSwitch *>()->isChecked());
        QCOMPARE(qobject_cast<QGraphicsOpacityEffect *>(before[1]->graphicsEffect())->opacity(), 0.5);

        testsupport::awaitFuture(settings->setThemeMode(ThemeMode::dark));
        QCOMPARE(host.cards(), before);
        testsupport::awaitFuture(settings->setThemeMode(ThemeMode::light));

        // Edited to another model: the same card, with the new name and brand.
        testsupport::awaitFuture(
            settings->updateModel(QStringLiteral("3"), ModelConfig(QStringLiteral("3"), QStringLiteral("Renamed"),
                                                                   QStringLiteral("https://x/v1"), QString(),
                                                                   QStringLiteral("claude-sonnet-4"))));
        QCOMPARE(host.cards(), before);
        QCOMPARE(before[2]->model().name(), QStringLiteral("Renamed"));
        QCOMPARE(before[2]->model().model(), QStringLiteral("claude-sonnet-4"));

        // Added and deleted: the others stay where the order puts them.
        testsupport::awaitFuture(settings->addModel(model(QStringLiteral("4"), QStringLiteral("gpt-4o"))));
        QCOMPARE(host.cards().size(), 4);
        // The new card goes to the end, so the first three must be the old widgets in their old
        // places.
        QCOMPARE(host.cards().mid(0, 3), before);
        testsupport::awaitFuture(settings->deleteModel(QStringLiteral("1")));
        const QList<ModelCard *> after = host.cards();
        QCOMPARE(after.size(), 3);
        QCOMPARE(after[0], before[1]);
        QCOMPARE(after[1], before[2]);
        // With the first model gone, the second card has to move into the top left cell and not
        // leave a hole there.
        QCOMPARE(after[0]->geometry().topLeft(), QPoint(16, 8));
        testsupport::saveScreenshot(host.window.get(), QStringLiteral("model_screen_in_place"));
    }

    void duplicateAppendsACopy()
    {
        auto settings = freshSettings();
        // Disabled, another provider and a context size: three values that differ from the
        // defaults of model(). A copy that dropped one of them would fall back to a default and be
        // noticed below.
        testsupport::awaitFuture(settings->addModel(model("a", "claude-3", false, ApiProvider::anthropic, 200000)));
        testsupport::awaitFuture(settings->addModel(model("b", "gpt-4o")));
        ScreenHost host(settings.get());
        host.openMenuAndChoose(host.cards().first(), QStringLiteral("复制"));
        QVERIFY(QTest::qWaitFor([&] { return host.cards().size() == 3; }, 2000));
        QList<ModelConfig> stored = storedModels();
        QCOMPARE(stored.size(), 3);
        const ModelConfig &copy = stored[2];
        QCOMPARE(copy.name(), QStringLiteral("Model a (副本)"));
        QVERIFY(copy.id() != QStringLiteral("a"));
        QVERIFY(!copy.enabled());
        QCOMPARE(copy.provider(), ApiProvider::anthropic);
        QCOMPARE(copy.maxContextTokens(), std::optional<qint64>(200000));
        QCOMPARE(copy.apiKey(), QStringLiteral("sk-a"));
        QCOMPARE(copy.model(), QStringLiteral("claude-3"));

        // Copying the copy adds the suffix once more and does not recognise the one already there.
        host.openMenuAndChoose(host.cards()[2], QStringLiteral("复制"));
        QVERIFY(QTest::qWaitFor([&] { return storedModels().size() == 4; }, 2000));
        QCOMPARE(storedModels()[3].name(), QStringLiteral("Model a (副本) (副本)"));
    }

    void deleteAsksFirst()
    {
        auto settings = settingsWith(3);
        // Makes the model that is about to be deleted the active one for asking, so the end of the
        // test can see which model takes its place.
        testsupport::awaitFuture(settings->setAskModel(QStringLiteral("1")));
        ScreenHost host(settings.get());
        host.openMenuAndChoose(host.cards().first(), QStringLiteral("删除"));
        QWidget *dialog = host.confirmDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("title"))->text(), QStringLiteral("删除模型"));
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("text"))->text(), QStringLiteral("确定删除「Model 1」吗？"));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("cancelButton")), Qt::LeftButton);
        // Cancelling has to leave the store alone, and this is checked after the dialog has gone,
        // when a deletion would have been started.
        QVERIFY(QTest::qWaitFor([&] { return !host.confirmDialog(); }, 2000));
        QCOMPARE(storedModels().size(), 3);

        host.openMenuAndChoose(host.cards().first(), QStringLiteral("删除"));
        dialog = host.confirmDialog();
        QCOMPARE(dialog->findChild<QPushButton *>(QStringLiteral("confirmButton"))->text(), QStringLiteral("删除"));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("confirmButton")), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return host.cards().size() == 2 && !host.confirmDialog(); }, 2000));
        // Read through a newly created provider, so the result comes from what was stored and not
        // from the memory of the first one. The next model, "2", has become the active one.
        const auto reread = testsupport::awaitFuture(SettingsProvider::create());
        QCOMPARE(reread->models().size(), 2);
        QCOMPARE(reread->activeAskModelId(), QStringLiteral("2"));
    }

    void exportThenImport()
    {
        auto settings = settingsWith(3);
        ScreenHost host(settings.get());
        const QString file = testsupport::homeDir() + QStringLiteral("/export.json");
        dialogs->answer = file;
        QTest::mouseClick(host.screen->findChild<QToolButton *>(QStringLiteral("exportButton")), Qt::LeftButton);
        QCOMPARE(toastText(), QStringLiteral("导出成功"));
        QVERIFY(dialogs->title.contains(QStringLiteral("API Key")));
        // The file contains API keys, so its mode has to keep other users out.
        QCOMPARE(testsupport::modeBits(file), testsupport::kOwnerFile);

        // All three exist already.
        dialogs->answer = file;
        QTest::mouseClick(host.screen->findChild<QToolButton *>(QStringLiteral("importButton")), Qt::LeftButton);
        QCOMPARE(toastText(), QStringLiteral("导入完成: 3 个跳过"));
        QCOMPARE(storedModels().size(), 3);

        // One new entry and one that is no model.
        QJsonDocument doc = QJsonDocument::fromJson(testsupport::readFile(file));
        QJsonObject root = doc.object();
        QJsonArray models = root.value(QStringLiteral("models")).toArray();
        // An exported entry with just its api_key changed is enough to count as new, while the
        // untouched entries above were skipped. The plain string beside it is no object and is
        // counted as failed without stopping the import.
        QJsonObject fresh = models.at(0).toObject();
        fresh[QStringLiteral("api_key")] = QStringLiteral("sk-other");
        QJsonArray mixed{fresh, QJsonValue(QStringLiteral("not a model"))};
        root[QStringLiteral("models")] = mixed;
        const QString mixedFile = testsupport::homeDir() + QStringLiteral("/mixed.json");
        testsupport::writeFile(mixedFile, QJsonDocument(root).toJson());
        dialogs->answer = mixedFile;
        host.screen->importModels();
        QCOMPARE(toastText(), QStringLiteral("导入完成: 1 个成功, 1 个失败"));
        QCOMPARE(storedModels().size(), 4);
        QVERIFY(QTest::qWaitFor([&] { return host.cards().size() == 4; }, 2000));

        // No answer stands for a cancelled dialog. Import and export report that with different
        // texts, as export uses one message for failure and cancelling.
        dialogs->answer.reset();
        host.screen->importModels();
        QCOMPARE(toastText(), QStringLiteral("已取消"));
        host.screen->exportModels();
        QCOMPARE(toastText(), QStringLiteral("导出失败或已取消"));

        const QString emptyFile = testsupport::homeDir() + QStringLiteral("/empty.json");
        testsupport::writeFile(emptyFile, R"({"version": 1, "models": []})");
        dialogs->answer = emptyFile;
        host.screen->importModels();
        QCOMPARE(toastText(), QStringLiteral("配置文件中没有模型数据"));
    }

    void exportOfAnEmptyListToasts()
    {
        auto settings = freshSettings();
        ScreenHost host(settings.get());
        // A usable path is set on purpose: if a file were written despite the empty list, it would
        // be found at this path.
        dialogs->answer = testsupport::homeDir() + QStringLiteral("/never.json");
        host.screen->exportModels();
        QCOMPARE(toastText(), QStringLiteral("导出失败或已取消"));
        QVERIFY(!QFile::exists(*dialogs->answer));
    }

    // The import is left waiting for its file dialog while the page is deleted, and the answer
    // arrives afterwards. What runs on that answer must not use the deleted page or show a toast.
    void closedPageShowsNoToast()
    {
        auto settings = settingsWith(1);
        ScreenHost host(settings.get());
        dialogs->hold = true;
        host.screen->importModels();
        delete host.screen;
        dialogs->held.resolve(std::nullopt);
        QCoreApplication::processEvents();
        QVERIFY(!Toast::current());
    }

    void importResultMessages_data()
    {
        QTest::addColumn<int>("added");
        QTest::addColumn<int>("skipped");
        QTest::addColumn<int>("failed");
        QTest::addColumn<QString>("text");
        // With all three counts at zero the message is the one for a cancelled import; otherwise
        // each count of zero is left out of the text.
        QTest::newRow("cancelled") << 0 << 0 << 0 << "已取消";
        QTest::newRow("all") << 2 << 1 << 3 << "导入完成: 2 个成功, 1 个跳过, 3 个失败";
        QTest::newRow("skipped") << 0 << 3 << 0 << "导入完成: 3 个跳过";
        QTest::newRow("failed") << 0 << 0 << 1 << "导入完成: 1 个失败";
    }
    void importResultMessages()
    {
        QFETCH(int, added);
        QFETCH(int, skipped);
        QFETCH(int, failed);
        QFETCH(QString, text);
        QCOMPARE(importResultMessage(ModelImportResult{added, skipped, failed, std::nullopt}), text);
    }

    // Saves pictures and compares nothing. Each theme gives six: the empty page and the single
    // card at width 1000, nine cards at three widths, and the delete confirmation.
    void screenshots()
    {
        for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
            AppTheme::instance().setMode(mode);
            // Waits for the theme change to end, or the picture could show colours between the two
            // themes.
            QTRY_VERIFY(!AppTheme::instance().isAnimating());
            const QString suffix = mode == ThemeMode::dark ? QStringLiteral("_dark") : QStringLiteral("_light");
            for (int count : {0, 1, 9}) {
                auto settings = settingsWith(count);
                for (int width : {480, 1000, 1600}) {
                    if (count != 9 && width != 1000)
                        continue;
                    ScreenHost host(settings.get(), QSize(width, 700));
                    testsupport::saveScreenshot(host.window.get(),
                                                QStringLiteral("model_screen_%1_%2").arg(count).arg(width) + suffix);
                    if (count == 1) {
                        // The confirmation is opened for its picture and not answered, so the
                        // model stays in the settings.
                        host.openMenuAndChoose(host.cards().first(), QStringLiteral("删除"));
                        testsupport::saveScreenshot(host.window.get(), QStringLiteral("model_screen_delete") + suffix);
                    }
                }
            }
        }
        AppTheme::instance().setMode(ThemeMode::light);
    }
};

// As the class is declared in a .cpp file, its moc code is included below, after the declaration.
SOLVANE_TEST_MAIN(TestModelScreen)
#include "tst_model_screen.moc"
