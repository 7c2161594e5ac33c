#include "await_future.h"
#include "test_main.h"

#include "controllers/settings_provider.h"
#include "platform/platform_layers.h"
#include "theme/app_theme.h"
#include "utils/title_bar.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>

using testsupport::awaitFuture;

class TestAppTheme : public QObject {
    Q_OBJECT
private slots:
    void init();
    void generatedSchemesMatchTheGenerator();
    void schemesHaveTheirSeedsAndBackgrounds();
    void switchingAnimatesOver200ms();
    void switchDuringASwitchStartsFromWhatIsShown();
    void systemModeFollowsAnInjectedPlatform();
    void systemModeFollowsThePlatformPalette();
    void followsTheSettings();
    void paletteCarriesTheRoles();
};

void TestAppTheme::init()
{
    TitleBar::setPlatformBrightnessSource({});
    AppTheme::instance().setMode(ThemeMode::light);
    QTRY_VERIFY(!AppTheme::instance().isAnimating());
}

void TestAppTheme::generatedSchemesMatchTheGenerator()
{
    QProcess node;
    node.setWorkingDirectory(QStringLiteral(SOLVANE_SOURCE_DIR));
    node.start(QStringLiteral("node"), {QStringLiteral("scripts/generate_color_schemes.mjs")});
    QVERIFY2(node.waitForFinished(60000), "node did not finish");
    QVERIFY2(node.exitStatus() == QProcess::NormalExit && node.exitCode() == 0, node.readAllStandardError().constData());
    const QByteArray generated = node.readAllStandardOutput();
    QFile committed(QStringLiteral(SOLVANE_SOURCE_DIR "/src/gui/theme/color_schemes_generated.cpp"));
    QVERIFY(committed.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(generated), QString::fromUtf8(committed.readAll()));

    // The table's rows name the roles in the struct's order.
    QStringList roles;
#define SOLVANE_ROLE_NAME(name) roles << QStringLiteral(#name);
    SOLVANE_COLOR_ROLES(SOLVANE_ROLE_NAME)
#undef SOLVANE_ROLE_NAME
    QStringList rows;
    static const QRegularExpression row(QStringLiteral(R"(0x[0-9A-F]{8}, // (\w+))"));
    for (auto it = row.globalMatch(QString::fromUtf8(generated)); it.hasNext();)
        rows << it.next().captured(1);
    QCOMPARE(rows, roles + roles);
}

void TestAppTheme::schemesHaveTheirSeedsAndBackgrounds()
{
    const ColorScheme &light = ColorScheme::light();
    const ColorScheme &dark = ColorScheme::dark();
    QVERIFY(light.surface.lightness() > 200);
    QVERIFY(dark.surface.lightness() < 60);
    QVERIFY(light.onSurface.lightness() < 60);
    QVERIFY(dark.onSurface.lightness() > 200);
    QCOMPARE(AppTheme::pageBackgroundFor(Brightness::light), QColor(0xFFF4F4F9));
    QCOMPARE(AppTheme::pageBackgroundFor(Brightness::dark), QColor(0xFF0F1117));
}

void TestAppTheme::switchingAnimatesOver200ms()
{
    AppTheme &theme = AppTheme::instance();
    QSignalSpy changed(&theme, &AppTheme::changed);
    QList<bool> animating;
    const auto watch = connect(&theme, &AppTheme::changed, [&] { animating << theme.isAnimating(); });
    QElapsedTimer clock;
    clock.start();
    theme.setMode(ThemeMode::dark);
    QCOMPARE(theme.brightness(), Brightness::dark);
    QVERIFY(theme.isAnimating());
    QTest::qWait(90);
    // Half-way: neither theme yet.
    const QColor mid = theme.pageBackground();
    QVERIFY(mid != AppTheme::pageBackgroundFor(Brightness::light));
    QVERIFY(mid != AppTheme::pageBackgroundFor(Brightness::dark));
    QVERIFY(mid.lightness() < QColor(0xFFF4F4F9).lightness() && mid.lightness() > QColor(0xFF0F1117).lightness());
    QTRY_VERIFY(!theme.isAnimating());
    QVERIFY(clock.elapsed() >= AppTheme::kAnimationMs);
    QVERIFY(theme.colors() == ColorScheme::dark());
    QCOMPARE(theme.pageBackground(), QColor(0xFF0F1117));
    QVERIFY(changed.count() >= 3); // the switch and the frames
    // The last notice comes once the change has settled.
    disconnect(watch);
    QVERIFY(!animating.last());
    // Asking for the theme already shown changes nothing.
    changed.clear();
    theme.setMode(ThemeMode::dark);
    QVERIFY(!theme.isAnimating());
    QCOMPARE(changed.count(), 0);
}

void TestAppTheme::switchDuringASwitchStartsFromWhatIsShown()
{
    AppTheme &theme = AppTheme::instance();
    theme.setMode(ThemeMode::dark);
    QTest::qWait(100);
    const QColor shown = theme.pageBackground();
    theme.setMode(ThemeMode::light);
    // No jump back to the dark end first.
    QTest::qWait(10);
    QVERIFY(theme.pageBackground().lightness() >= shown.lightness());
    QTRY_VERIFY(!theme.isAnimating());
    QVERIFY(theme.colors() == ColorScheme::light());
}

void TestAppTheme::systemModeFollowsAnInjectedPlatform()
{
    AppTheme &theme = AppTheme::instance();
    Brightness platform = Brightness::dark;
    TitleBar::setPlatformBrightnessSource([&platform] { return platform; });
    theme.setMode(ThemeMode::system);
    QCOMPARE(theme.brightness(), Brightness::dark);
    platform = Brightness::light;
    TitleBar::notifyPlatformBrightnessChanged();
    QCOMPARE(theme.brightness(), Brightness::light);
    // A fixed mode does not follow.
    theme.setMode(ThemeMode::dark);
    platform = Brightness::light;
    TitleBar::notifyPlatformBrightnessChanged();
    QCOMPARE(theme.brightness(), Brightness::dark);
    TitleBar::setPlatformBrightnessSource({});
}

void TestAppTheme::systemModeFollowsThePlatformPalette()
{
    // The real platform layer: a palette change of the application is what Qt 6.4 reports.
    installPlatformLayers();
    const QPalette original = QGuiApplication::palette();
    AppTheme &theme = AppTheme::instance();
    QPalette light = original;
    light.setColor(QPalette::Window, QColor(0xEE, 0xEE, 0xEE));
    QApplication::setPalette(light);
    theme.setMode(ThemeMode::system);
    QCOMPARE(theme.brightness(), Brightness::light);
    QPalette dark = original;
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    QApplication::setPalette(dark);
    QTRY_COMPARE(theme.brightness(), Brightness::dark);
    QCOMPARE(TitleBar::platformBrightness(), Brightness::dark);
    QApplication::setPalette(light);
    QTRY_COMPARE(theme.brightness(), Brightness::light);
    QApplication::setPalette(original);
    TitleBar::setPlatformBrightnessSource({});
}

void TestAppTheme::followsTheSettings()
{
    const auto settings = awaitFuture(SettingsProvider::create());
    AppTheme &theme = AppTheme::instance();
    theme.follow(settings.get());
    QCOMPARE(theme.mode(), ThemeMode::light);
    awaitFuture(settings->setThemeMode(ThemeMode::dark));
    QCOMPARE(theme.mode(), ThemeMode::dark);
    QCOMPARE(theme.brightness(), Brightness::dark);
    QCOMPARE(TitleBar::requestedBrightness(), Brightness::dark);
    awaitFuture(settings->setThemeMode(ThemeMode::light));
    QCOMPARE(theme.brightness(), Brightness::light);
}

void TestAppTheme::paletteCarriesTheRoles()
{
    AppTheme &theme = AppTheme::instance();
    QWidget widget;
    theme.applyPalette(&widget);
    QCOMPARE(widget.palette().color(QPalette::Window), QColor(0xFFF4F4F9));
    QCOMPARE(widget.palette().color(QPalette::WindowText), ColorScheme::light().onSurface);
    theme.setMode(ThemeMode::dark);
    QTRY_VERIFY(!theme.isAnimating());
    QCOMPARE(widget.palette().color(QPalette::Window), QColor(0xFF0F1117));
    QCOMPARE(widget.palette().color(QPalette::Highlight), ColorScheme::dark().primary);
}

SOLVANE_TEST_MAIN(TestAppTheme)
#include "tst_app_theme.moc"
