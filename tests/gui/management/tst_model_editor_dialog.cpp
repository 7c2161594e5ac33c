/*
 * Drives the model editor form through its child widgets, found by object name, and checks what it
 * shows and what it saves. The usual path is fresh settings, an editor opened on an EditorHost,
 * typing or clicking, then comparing fields, toast and stored models. The helpers formatTokens and
 * isCleartextRemoteUrl are also checked directly by table. A slot ending in _data feeds its rows
 * to the slot of the same name without that ending. Theme and toast belong to the whole process,
 * so init() puts them back before each run, while settings and hosts are made inside the slots.
 */
#include "model_test_util.h"
#include "screenshot.h"
#include "test_main.h"

#include "management/model_editor_dialog.h"
#include "management/management_test_seam_p.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

using namespace modeltest;

namespace {

// Adds the editor and shortcuts for it to the window, page and overlay of OverlayHost. Call open()
// before field(), fill() or clickSave(): they use the editor pointer without a null check, and it
// turns null again once the dialog is destroyed.
struct EditorHost : widgettest::OverlayHost {
    explicit EditorHost(QSize size = QSize(1000, 700)) : OverlayHost(size)
    {
        page->setAutoFillBackground(true);
        AppTheme::instance().applyPalette(page);
        AppTheme::instance().applyPalette(overlay);
    }
    ModelEditorDialog *open(SettingsProvider *settings, std::optional<ModelConfig> model = std::nullopt)
    {
        // The editor is opened from the page but appears under the overlay, where editorOpen()
        // looks for it. Pending events are run before returning, so that a test reads settled
        // geometry and visibility.
        editor = ModelEditorDialog::open(page, settings, std::move(model));
        QCoreApplication::processEvents();
        return editor;
    }
    QLineEdit *field(const char *name) const { return editor->findChild<QLineEdit *>(QLatin1String(name)); }
    // Leaves the API key and context size alone. Typing the model id may refill contextField, so a
    // test that wants its own size, or none, types it after this call.
    void fill(const QString &name, const QString &baseUrl, const QString &modelId) const
    {
        typeInto(field("nameField"), name);
        typeInto(field("baseUrlField"), baseUrl);
        typeInto(field("modelField"), modelId);
    }
    void clickSave() const
    {
        auto *button = editor->findChild<QPushButton *>(QStringLiteral("saveButton"));
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Searches the overlay instead of using the editor pointer, so it still works once the dialog
    // is deleted. A dialog that is hidden but not yet deleted counts as closed.
    bool editorOpen() const
    {
        for (QWidget *w : overlay->findChildren<ModelEditorDialog *>())
            if (w->isVisible())
                return true;
        return false;
    }
    QPointer<ModelEditorDialog> editor;
};

// A context of nullopt stands for a model saved without a size. The false is the enabled flag: new
// models come out enabled, so only a disabled one can show that an edit keeps the flag.
ModelConfig storedModel(std::optional<qint64> context, const QString &modelId = QStringLiteral("gpt-5.2-codex"))
{
    return ModelConfig(QStringLiteral("m1"), QStringLiteral("Codex"), QStringLiteral("https://api.openai.com/v1"),
                       QStringLiteral("sk-1"), modelId, false, ApiProvider::openai, context);
}

} // namespace

class TestModelEditorDialog : public QObject {
    Q_OBJECT
private slots:
    // QtTest runs this before each test function and each data row. A toast left by an earlier run
    // could otherwise be taken for the expected one.
    void init()
    {
        AppTheme::instance().setMode(ThemeMode::light);
        Toast::hide();
    }

    void formatTokens_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("label");
        // Sizes are divided by 1000 or 1000000, not 1024, and rounded to one decimal with a
        // trailing .0 dropped: 131072 gives 131.072, so 131.1k, and 1048576 gives 1.048576, so 1M.
        QTest::newRow("128000") << "128000"
                                << "128k Tokens";
        QTest::newRow("131072") << "131072"
                                << "131.1k Tokens";
        QTest::newRow("65536") << "65536"
                               << "65.5k Tokens";
        // The unit is chosen before rounding: 999999 is below a million, so it stays in thousands,
        // and 999.999 rounds to 1000k instead of 1M.
        QTest::newRow("999999") << "999999"
                                << "1000k Tokens";
        QTest::newRow("1048576") << "1048576"
                                 << "1M Tokens";
        QTest::newRow("2000000") << "2000000"
                                 << "2M Tokens";
        QTest::newRow("1500000") << "1500000"
                                 << "1.5M Tokens";
        QTest::newRow("500") << "500"
                             << "500 Tokens";
        QTest::newRow("spaces") << " 4096 "
                                << "4.1k Tokens";
        // From here on the label is empty: zero, no text, stray letters and a number too large for
        // 64 bits all count as no size.
        QTest::newRow("0") << "0"
                           << "";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("not a number") << "12ab"
                                      << "";
        QTest::newRow("too long") << "99999999999999999999999"
                                  << "";
    }
    void formatTokens()
    {
        QFETCH(QString, text);
        QFETCH(QString, label);
        // The leading :: is needed, as this slot has the same name and would hide the free
        // function.
        QCOMPARE(::formatTokens(text), label);
    }

    void cleartextWarning_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("warn");
        QTest::newRow("https") << "https://api.openai.com/v1" << false;
        QTest::newRow("http remote") << "http://10.0.0.5:8000/v1" << true;
        QTest::newRow("http name") << "HTTP://models.example.org/v1" << true;
        QTest::newRow("localhost") << "http://localhost:11434/v1" << false;
        QTest::newRow("127.0.0.1") << "http://127.0.0.1:8080/v1" << false;
        QTest::newRow("127.x") << "http://127.1.2.3/v1" << false;
        QTest::newRow("::1") << "http://[::1]:8080/v1" << false;
        // Names below localhost are looked up in DNS, which may answer with any host.
        QTest::newRow("below localhost") << "http://models.localhost:8080/v1" << true;
        QTest::newRow("no scheme") << "api.example.org/v1" << false;
    }
    void cleartextWarning()
    {
        QFETCH(QString, url);
        QFETCH(bool, warn);
        // The function and the label in the form are held to the same expected value, so the two
        // cannot drift apart.
        QCOMPARE(isCleartextRemoteUrl(url), warn);
        auto settings = freshSettings();
        EditorHost host;
        host.open(settings.get());
        typeInto(host.field("baseUrlField"), url);
        QCOMPARE(host.editor->findChild<QLabel *>(QStringLiteral("urlWarning"))->isVisible(), warn);
    }

    // Opening: a stored size shows as stored; none is guessed from the model id; a new model
    // starts empty, with the preset button.
    void openingFillsTheForm()
    {
        auto settings = freshSettings();
        {
            EditorHost host;
            host.open(settings.get(), storedModel(std::nullopt));
            QCOMPARE(host.field("contextField")->text(), QStringLiteral("400000"));
            QCOMPARE(host.editor->contextLabel(), QStringLiteral("400k Tokens"));
            // With no stored size the form shows 400000 for this model id, yet contextTokensSet
            // stays false: the number is a suggestion, not a choice. The stored 65536 in the next
            // case makes it true.
            QVERIFY(!ManagementTestSeam::contextTokensSet(*host.editor));
            QCOMPARE(host.editor->provider(), ApiProvider::openai);
            QVERIFY(!host.editor->findChild<QWidget *>(QStringLiteral("presetButton")));
            QCOMPARE(host.editor->findChild<QPushButton *>(QStringLiteral("saveButton"))->text(),
                     QStringLiteral("保存更改"));
            QCOMPARE(host.field("apiKeyField")->echoMode(), QLineEdit::Password);
        }
        {
            EditorHost host;
            host.open(settings.get(), storedModel(65536));
            QCOMPARE(host.field("contextField")->text(), QStringLiteral("65536"));
            QCOMPARE(host.editor->contextLabel(), QStringLiteral("65.5k Tokens"));
            QVERIFY(ManagementTestSeam::contextTokensSet(*host.editor));
        }
        {
            EditorHost host;
            host.open(settings.get());
            QCOMPARE(host.field("contextField")->text(), QString());
            QCOMPARE(host.editor->contextLabel(), QString());
            QVERIFY(host.editor->findChild<QWidget *>(QStringLiteral("presetButton"))->isVisible());
            QCOMPARE(host.editor->findChild<QPushButton *>(QStringLiteral("saveButton"))->text(),
                     QStringLiteral("添加模型"));
        }
    }

    // Typing a model id refills a guessed size; once the user typed a size, the id leaves it alone.
    void modelIdRefillsTheGuessedSize()
    {
        auto settings = freshSettings();
        EditorHost host;
        host.open(settings.get());
        QLineEdit *model = host.field("modelField");
        QLineEdit *context = host.field("contextField");
        typeInto(model, QStringLiteral("gpt-5.2-codex"));
        QCOMPARE(context->text(), QStringLiteral("400000"));
        QVERIFY(!ManagementTestSeam::contextTokensSet(*host.editor));
        typeInto(model, QString());
        QCOMPARE(context->text(), QStringLiteral("400000")); // an empty id never touches it
        typeInto(model, QStringLiteral("grok-4"));
        QCOMPARE(context->text(), QStringLiteral("2000000"));
        QCOMPARE(host.editor->contextLabel(), QStringLiteral("2M Tokens"));

        // Dropping the letter leaves 32000, and this entry sets contextTokensSet. The id that gave
        // 400000 above is then typed again, so an unwanted refill would show as a changed number.
        typeInto(context, QStringLiteral("32a000")); // the letter is refused
        QCOMPARE(context->text(), QStringLiteral("32000"));
        QVERIFY(ManagementTestSeam::contextTokensSet(*host.editor));
        QCOMPARE(host.editor->contextLabel(), QStringLiteral("32k Tokens"));
        typeInto(model, QStringLiteral("gpt-5.2-codex"));
        QCOMPARE(context->text(), QStringLiteral("32000"));

        // A model stored with its size keeps it whatever the id becomes.
        EditorHost second;
        // A stored size counts as set from the start: 8192 survives an id that gave 2000000 in the
        // first editor.
        second.open(settings.get(), storedModel(8192));
        typeInto(second.field("modelField"), QStringLiteral("grok-4"));
        QCOMPARE(second.field("contextField")->text(), QStringLiteral("8192"));
    }

    void presetFillsNameUrlModelAndProtocol()
    {
        auto settings = freshSettings();
        EditorHost host;
        host.open(settings.get());
        // Typed before a preset is picked, so that the check below can tell a kept key from a
        // cleared one.
        typeInto(host.field("apiKeyField"), QStringLiteral("sk-keep"));
        auto *button = host.editor->findChild<QToolButton *>(QStringLiteral("presetButton"));
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(clickMenuItem(host.overlay, QStringLiteral("OpenRouter")));
        QCOMPARE(host.field("nameField")->text(), QStringLiteral("OpenRouter"));
        QCOMPARE(host.field("modelField")->text(), QStringLiteral("openai/gpt-4o"));
        QVERIFY(host.field("baseUrlField")->text().endsWith(QLatin1String("/api/v1")));
        QCOMPARE(host.editor->provider(), ApiProvider::proxy);
        QCOMPARE(host.field("apiKeyField")->text(), QStringLiteral("sk-keep"));
        QCOMPARE(host.field("contextField")->text(), QStringLiteral("128000")); // the id change refilled it

        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(clickMenuItem(host.overlay, QStringLiteral("Claude")));
        QCOMPARE(host.editor->provider(), ApiProvider::anthropic);
        QTest::mouseClick(button, Qt::LeftButton);
        // The local preset uses plain http, but localhost is not remote for isCleartextRemoteUrl,
        // so the warning must stay hidden.
        QVERIFY(clickMenuItem(host.overlay, QStringLiteral("本地模型")));
        QVERIFY(host.field("baseUrlField")->text().startsWith(QLatin1String("http://localhost:")));
        QVERIFY(!host.editor->findChild<QLabel *>(QStringLiteral("urlWarning"))->isVisible());
    }

    // Tiles choose the protocol and change the URL hint, never the URL.
    void protocolTiles()
    {
        auto settings = freshSettings();
        EditorHost host;
        host.open(settings.get());
        QLineEdit *url = host.field("baseUrlField");
        typeInto(url, QStringLiteral("https://my.proxy/v1"));
        QWidget *gemini = nullptr;
        // The tiles share one object name, so the provider property tells them apart. Without a
        // match gemini stays null, and the check after the loop ends the test before the pointer
        // is used.
        for (QWidget *tile : host.editor->findChildren<QWidget *>(QStringLiteral("providerOption")))
            if (tile->property("provider").toString() == QLatin1String("gemini"))
                gemini = tile;
        QVERIFY(gemini);
        QCOMPARE(gemini->property("description").toString(), QStringLiteral("Google Gemini API"));
        QTest::mouseClick(gemini, Qt::LeftButton, {}, gemini->rect().center());
        QCOMPARE(host.editor->provider(), ApiProvider::gemini);
        QVERIFY(gemini->property("selected").toBool());
        // The URL hint is the placeholder, which a filled field does not display, so it is read
        // directly.
        QVERIFY(url->placeholderText().endsWith(QLatin1String("/v1beta")));
        QCOMPARE(url->text(), QStringLiteral("https://my.proxy/v1"));
    }

    void apiKeyEyeToggle()
    {
        auto settings = freshSettings();
        EditorHost host;
        host.open(settings.get());
        QLineEdit *key = host.field("apiKeyField");
        // The toggle is an action owned by the line edit and is triggered without the mouse. The
        // second trigger must hide the key again.
        QAction *eye = key->findChild<QAction *>(QStringLiteral("apiKeyToggle"));
        QVERIFY(eye);
        eye->trigger();
        QCOMPARE(key->echoMode(), QLineEdit::Normal);
        eye->trigger();
        QCOMPARE(key->echoMode(), QLineEdit::Password);
    }

    // Missing fields toast and keep the form; a good form is stored and the editor closes.
    void saveChecksAndStores_data()
    {
        QTest::addColumn<QString>("context");
        QTest::addColumn<std::optional<qint64>>("stored");
        // A size under 1024 is stored as none and does not block the save: 1023 gives an empty
        // optional, 1024 is kept.
        QTest::newRow("size") << "200000" << std::optional<qint64>(200000);
        QTest::newRow("empty") << "" << std::optional<qint64>();
        QTest::newRow("zero") << "0" << std::optional<qint64>();
        QTest::newRow("too small") << "1023" << std::optional<qint64>();
        QTest::newRow("smallest") << "1024" << std::optional<qint64>(1024);
    }
    void saveChecksAndStores()
    {
        QFETCH(QString, context);
        QFETCH(std::optional<qint64>, stored);
        auto settings = freshSettings();
        EditorHost host;
        host.open(settings.get());
        // A name made of blanks counts as missing. The URL and model id are good, so the name
        // alone causes the toast.
        host.fill(QStringLiteral("   "), QStringLiteral("https://api.deepseek.com/v1"), QStringLiteral("deepseek-chat"));
        host.clickSave();
        QCOMPARE(toastText(), QStringLiteral("请填写名称、API 地址和模型 ID"));
        QVERIFY(host.editorOpen());
        QVERIFY(settings->models().isEmpty());
        QCOMPARE(host.field("modelField")->text(), QStringLiteral("deepseek-chat"));

        // Blanks around the name are cut before storing. The size is typed last, because the model
        // id from fill() may have put a guess there, which the empty row must clear.
        typeInto(host.field("nameField"), QStringLiteral("  深度求索 "));
        typeInto(host.field("contextField"), context);
        host.clickSave(); // the API key may stay empty
        QVERIFY(QTest::qWaitFor([&] { return !host.editorOpen(); }, 2000));
        const QList<ModelConfig> models = storedModels();
        QCOMPARE(models.size(), 1);
        QCOMPARE(models[0].name(), QStringLiteral("深度求索"));
        QCOMPARE(models[0].baseUrl(), QStringLiteral("https://api.deepseek.com/v1"));
        QCOMPARE(models[0].apiKey(), QString());
        QCOMPARE(models[0].model(), QStringLiteral("deepseek-chat"));
        // No tile was clicked, so this is the protocol a new model starts with.
        QCOMPARE(models[0].provider(), ApiProvider::proxy);
        QVERIFY(models[0].enabled());
        QCOMPARE(models[0].maxContextTokens(), stored);
        QVERIFY(!models[0].id().isEmpty());
    }

    void editKeepsIdAndEnabledFlag()
    {
        auto settings = freshSettings();
        // The add must be finished before the editor opens, since first() needs a list that is not
        // empty.
        testsupport::awaitFuture(settings->addModel(storedModel(std::nullopt)));
        EditorHost host;
        host.open(settings.get(), settings->models().first());
        typeInto(host.field("nameField"), QStringLiteral("Codex 2"));
        typeInto(host.field("apiKeyField"), QStringLiteral(" sk-new "));
        host.clickSave();
        QVERIFY(QTest::qWaitFor([&] { return !host.editorOpen(); }, 2000));
        const QList<ModelConfig> models = storedModels();
        QCOMPARE(models.size(), 1);
        QCOMPARE(models[0].id(), QStringLiteral("m1"));
        QCOMPARE(models[0].name(), QStringLiteral("Codex 2"));
        QCOMPARE(models[0].apiKey(), QStringLiteral("sk-new"));
        QVERIFY(!models[0].enabled());
        // The model went in without a size and nobody typed one. In the empty row of
        // saveChecksAndStores the field was cleared instead, and there none is stored.
        QCOMPARE(models[0].maxContextTokens(), std::optional<qint64>(400000)); // the guess shown is what is saved
    }

    void closeButtonSavesNothing()
    {
        auto settings = freshSettings();
        EditorHost host;
        host.open(settings.get());
        typeInto(host.field("nameField"), QStringLiteral("x"));
        QTest::mouseClick(host.editor->findChild<QToolButton *>(QStringLiteral("closeButton")), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return !host.editorOpen(); }, 2000));
        QVERIFY(storedModels().isEmpty());
        // The barrier may be deleted or just hidden; both are accepted. The emptiness test comes
        // first, so isVisible() is not called on null.
        QVERIFY(host.overlay->findChildren<QWidget *>(QStringLiteral("overlayBarrier")).isEmpty() ||
                !host.overlay->findChild<QWidget *>(QStringLiteral("overlayBarrier"))->isVisible());
    }

    // A save that fails toasts and keeps the form; the retry stores the model once.
    void failedSaveToastsAndRetries()
    {
        auto settings = freshSettings();
        EditorHost host;
        host.open(settings.get());
        host.fill(QStringLiteral("A"), QStringLiteral("https://a/v1"), QStringLiteral("gpt-4o"));
        // Broken only after the form is filled, so the save is the one step that fails. Just the
        // start of the toast is compared, as the text after it is not fixed here.
        breakModelSaves();
        host.clickSave();
        QVERIFY(toastText().startsWith(QStringLiteral("保存失败: ")));
        QVERIFY(host.editorOpen());
        repairModelSaves();
        host.clickSave();
        QVERIFY(QTest::qWaitFor([&] { return !host.editorOpen(); }, 2000));
        // The stored list and the list held by the settings must both have one entry. A model left
        // behind by the failed try would make it 2.
        QCOMPARE(storedModels().size(), 1);
        QCOMPARE(settings->models().size(), 1);
    }

    // 600 px and more: a dialog; narrower: a bottom sheet. Either stays inside the window and
    // scrolls what does not fit.
    void dialogOrSheet_data()
    {
        QTest::addColumn<QSize>("window");
        QTest::addColumn<bool>("dialog");
        QTest::addColumn<bool>("sideBySide");
        // 599 and 600 pin the edge between sheet and dialog. Name and model id share a row at 1000
        // but not at 600, so being a dialog does not imply two columns. The largest window tests
        // the cap of 760 by 860.
        QTest::newRow("480x600") << QSize(480, 600) << false << false;
        QTest::newRow("599x700") << QSize(599, 700) << false << false;
        QTest::newRow("600x600") << QSize(600, 600) << true << false;
        QTest::newRow("1000x700") << QSize(1000, 700) << true << true;
        QTest::newRow("1600x1000") << QSize(1600, 1000) << true << true;
    }
    void dialogOrSheet()
    {
        QFETCH(QSize, window);
        QFETCH(bool, dialog);
        QFETCH(bool, sideBySide);
        auto settings = freshSettings();
        EditorHost host(window);
        host.open(settings.get());
        QCOMPARE(host.editor->isDialog(), dialog);
        const QRect g = host.editor->geometry();
        QVERIFY2(host.overlay->rect().contains(g),
                 qPrintable(QStringLiteral("%1,%2 %3x%4").arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height())));
        QVERIFY(g.width() <= 760 && g.height() <= 860);
        if (!dialog)
            QCOMPARE(g.bottom(), host.overlay->rect().bottom());
        const QLineEdit *name = host.field("nameField");
        const QLineEdit *model = host.field("modelField");
        // Both positions are mapped to editor coordinates, since a widget's own position is
        // relative to its parent. An equal y means one shared row.
        QCOMPARE(name->mapTo(host.editor, QPoint()).y() == model->mapTo(host.editor, QPoint()).y(), sideBySide);
        auto *scroll = host.editor->findChild<QScrollArea *>(QStringLiteral("editorScroll"));
        QVERIFY(scroll->widget()->width() <= scroll->viewport()->width());
        // The save button is reachable: by scrolling when the window is short.
        auto *save = host.editor->findChild<QPushButton *>(QStringLiteral("saveButton"));
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        // Events are run so that the content has moved before the button is mapped. It must then
        // lie wholly inside the viewport, not just touch it.
        QCoreApplication::processEvents();
        const QRect saveInViewport(save->mapTo(scroll->viewport(), QPoint()), save->size());
        QVERIFY(scroll->viewport()->rect().contains(saveInViewport));
    }

    void screenshots()
    {
        auto settings = freshSettings();
        for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
            AppTheme::instance().setMode(mode);
            // A mode change is animated, and a picture taken too early would catch colours between
            // the two themes.
            QTRY_VERIFY(!AppTheme::instance().isAnimating());
            const QString suffix = mode == ThemeMode::dark ? QStringLiteral("dark") : QStringLiteral("light");
            {
                EditorHost host(QSize(1000, 760));
                host.open(settings.get());
                typeInto(host.field("baseUrlField"), QStringLiteral("http://192.168.1.20:8000/v1"));
                typeInto(host.field("modelField"), QStringLiteral("claude-sonnet-4"));
                host.field("nameField")->clearFocus();
                testsupport::saveScreenshot(host.window.get(), QStringLiteral("model_editor_dialog_") + suffix);
            }
            {
                EditorHost host(QSize(480, 600));
                host.open(settings.get(), storedModel(std::nullopt));
                testsupport::saveScreenshot(host.window.get(), QStringLiteral("model_editor_sheet_") + suffix);
                // The first sheet picture shows the top of the form, this one the end of its
                // scroll range.
                auto *bar = host.editor->findChild<QScrollArea *>(QStringLiteral("editorScroll"))->verticalScrollBar();
                bar->setValue(bar->maximum());
                testsupport::saveScreenshot(host.window.get(), QStringLiteral("model_editor_sheet_end_") + suffix);
            }
            {
                // 600 is the narrowest width that still gives a dialog.
                EditorHost host(QSize(600, 600));
                host.open(settings.get(), storedModel(std::nullopt));
                testsupport::saveScreenshot(host.window.get(), QStringLiteral("model_editor_dialog_600_") + suffix);
            }
        }
        AppTheme::instance().setMode(ThemeMode::light);
    }
};

// The Q_OBJECT class is declared in a .cpp, so its moc output must be included after it, or the
// meta-object code is missing at link time.
SOLVANE_TEST_MAIN(TestModelEditorDialog)
#include "tst_model_editor_dialog.moc"
