/*
 * Drives the AppTheme singleton through its light, dark and system modes and checks the colours,
 * the widget palette and the fonts it hands out. Because the theme and the title bar's brightness
 * source outlive a single test, each test starts from the light, settled state that init()
 * restores. Animation tests advance a manual clock and watch the changed signal, so they can look
 * at frames between the two themes. Other tests compare the colour tables with their generator's
 * output, measure contrast ratios, and compare rendered text pixel by pixel.
 */
#include "animation_clock.h"
#include "await_future.h"
#include "test_main.h"

#include "controllers/settings_provider.h"
#include "platform/platform_layers.h"
#include "theme/app_theme.h"
#include "utils/title_bar.h"

#include <QFile>
#include <QFontDatabase>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>

#include <cmath>
#include <tuple>

using testsupport::awaitFuture;

// Qt Test runs the private slots in declaration order. Two kinds are special: init() runs before
// every test and every data row, and a slot ending in _data supplies the rows for the test of the
// same name.
class TestAppTheme : public QObject {
    Q_OBJECT
private slots:
    void init();
    void generatedSchemesMatchTheGenerator();
    void textIsReadableInBothSchemes_data();
    void textIsReadableInBothSchemes();
    void switchingAnimatesFromThemeToTheme();
    void switchDuringASwitchStartsFromWhatIsShown();
    void systemModeFollowsAnInjectedPlatform();
    void systemModeFollowsThePlatformPalette();
    void followsTheSettings();
    void paletteFollowsEveryStepAndStaysReadable();
    void aWeightTheFaceLacksDrawsAsAsked_data();
    void aWeightTheFaceLacksDrawsAsAsked();
};

namespace {

// The contrast ratio of two colours as the accessibility guidelines define it (1 to 21).
double contrast(const QColor &a, const QColor &b)
{
    // Relative luminance: each channel is first turned from its gamma-encoded value into linear
    // light, then weighted by how bright the eye sees it. A channel of 0.5 becomes ((0.5 + 0.055)
    // / 1.055)^2.4, about 0.214, so a mid grey is much darker than half.
    const auto luminance = [](const QColor &c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter. Black and
    // white give 1.05 / 0.05 = 21, and two equal colours give 1. The 0.5 grey on white gives 1.05
    // / 0.264, about 3.98, which would fail kReadable.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Normal text needs 4.5:1.
constexpr double kReadable = 4.5;

} // namespace

// The source is cleared first, so a lambda left by an earlier test is no longer held when the mode
// changes. If that test ended in dark, setMode() starts an animation, and the wait lets it run out
// so that it cannot leak frames into the next test.
void TestAppTheme::init()
{
    TitleBar::setPlatformBrightnessSource({});
    AppTheme::instance().setMode(ThemeMode::light);
    QTRY_VERIFY(!AppTheme::instance().isAnimating());
}

void TestAppTheme::generatedSchemesMatchTheGenerator()
{
    QProcess node;
    // The script path is relative, so it resolves only from the source directory. Node has to be
    // on the path of the machine running the test.
    node.setWorkingDirectory(QStringLiteral(SOLVANE_SOURCE_DIR));
    node.start(QStringLiteral("node"), {QStringLiteral("scripts/generate_color_schemes.mjs")});
    // Also false when the process could not be started, so a missing node ends here and not in the
    // comparison below.
    QVERIFY2(node.waitForFinished(60000), "node did not finish");
    QVERIFY2(node.exitStatus() == QProcess::NormalExit && node.exitCode() == 0, node.readAllStandardError().constData());
    const QByteArray generated = node.readAllStandardOutput();
    QFile committed(QStringLiteral(SOLVANE_SOURCE_DIR "/src/gui/theme/color_schemes_generated.cpp"));
    QVERIFY(committed.open(QIODevice::ReadOnly));
    // The file is opened without text translation, so line endings count too: the committed file
    // must be exactly what the script prints.
    QCOMPARE(QString::fromUtf8(generated), QString::fromUtf8(committed.readAll()));

    // The table's rows name the roles in the struct's order.
    QStringList roles;
#define SOLVANE_ROLE_NAME(name) roles << QStringLiteral(#name);
    SOLVANE_COLOR_ROLES(SOLVANE_ROLE_NAME)
#undef SOLVANE_ROLE_NAME
    QStringList rows;
    // Matches a table row with eight upper-case hex digits and the role name in a trailing
    // comment. A change in the generator's row format, such as lower-case digits, would leave rows
    // short and fail the comparison.
    static const QRegularExpression row(QStringLiteral(R"(0x[0-9A-F]{8}, // (\w+))"));
    for (auto it = row.globalMatch(QString::fromUtf8(generated)); it.hasNext();)
        rows << it.next().captured(1);
    // The names must appear twice, once for each scheme, both times in the order of
    // SOLVANE_COLOR_ROLES. A swapped pair of rows would otherwise compile and give two roles each
    // other's colour.
    QCOMPARE(rows, roles + roles);
}

void TestAppTheme::textIsReadableInBothSchemes_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

void TestAppTheme::textIsReadableInBothSchemes()
{
    QFETCH(bool, dark);
    const Brightness brightness = dark ? Brightness::dark : Brightness::light;
    const ColorScheme &c = AppTheme::schemeFor(brightness);
    const QColor page = AppTheme::pageBackgroundFor(brightness);
    const QList<std::tuple<const char *, QColor, QColor>> pairs{
        {"text on the page", c.onSurface, page},
        {"text on a surface", c.onSurface, c.surface},
        {"text on the highest container", c.onSurface, c.surfaceContainerHighest},
        {"secondary text on a surface", c.onSurfaceVariant, c.surface},
        {"secondary text on the page", c.onSurfaceVariant, page},
        {"text on primary", c.onPrimary, c.primary},
        {"text on the primary container", c.onPrimaryContainer, c.primaryContainer},
        {"text on error", c.onError, c.error},
        {"text on the error container", c.onErrorContainer, c.errorContainer},
        {"tooltip text", c.inverseOnSurface, c.inverseSurface},
    };
    for (const auto &[what, text, background] : pairs)
        QVERIFY2(contrast(text, background) >= kReadable,
                 qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(what)).arg(contrast(text, background))));
    // The page is light in the light theme and dark in the dark one, like the surfaces on it.
    QCOMPARE(page.lightness() > 127, !dark);
    // QColor::lightness() runs from 0 to 255, so 127 splits the range in the middle.
    QCOMPARE(c.surface.lightness() > 127, !dark);
    QVERIFY(ColorScheme::light() != ColorScheme::dark());
}

void TestAppTheme::switchingAnimatesFromThemeToTheme()
{
    AppTheme &theme = AppTheme::instance();
    testsupport::ManualAnimationClock clock;
    const QColor lightPage = AppTheme::pageBackgroundFor(Brightness::light);
    const QColor darkPage = AppTheme::pageBackgroundFor(Brightness::dark);
    QList<bool> animating;
    QList<QColor> pages;
    // Records the state as a listener sees it at the moment of each notice, which the checks after
    // the switch cannot recover.
    const auto watch = connect(&theme, &AppTheme::changed, [&] {
        animating << theme.isAnimating();
        pages << theme.pageBackground();
    });
    // Also on a failed check: the lambda holds this function's locals.
    const auto unwatch = qScopeGuard([&] { disconnect(watch); });
    theme.setMode(ThemeMode::dark);
    // The new brightness at once, the colours from where they were.
    QCOMPARE(theme.brightness(), Brightness::dark);
    QVERIFY(theme.isAnimating());
    QCOMPARE(theme.pageBackground(), lightPage);
    // The switch itself has to announce exactly one change, synchronously and before the clock
    // moves.
    QCOMPARE(animating.size(), 1);

    // Half-way: neither theme yet, and darker with every frame.
    clock.step(AppTheme::kAnimationMs / 2);
    QVERIFY(theme.isAnimating());
    const QColor mid = theme.pageBackground();
    QVERIFY(mid.lightness() < lightPage.lightness() && mid.lightness() > darkPage.lightness());
    QVERIFY(!(theme.colors() == ColorScheme::light()) && !(theme.colors() == ColorScheme::dark()));
    // The three steps are a half, a quarter and a quarter, which add up to the whole only if
    // kAnimationMs divides by four. With 200 they are 100 + 50 + 50; with 202 they would be 101 +
    // 50 + 50 and stop 1 ms short.
    clock.step(AppTheme::kAnimationMs / 4);
    QVERIFY(theme.pageBackground().lightness() < mid.lightness());
    QVERIFY(theme.isAnimating());

    clock.step(AppTheme::kAnimationMs / 4);
    QVERIFY(!theme.isAnimating());
    QVERIFY(theme.colors() == ColorScheme::dark());
    QCOMPARE(theme.pageBackground(), darkPage);
    // Disconnected here so that the recorded lists are final. The guard's second disconnect then
    // finds nothing to do.
    disconnect(watch);
    // The switch, the frames, and a last notice once the change has settled.
    QVERIFY(animating.size() >= 4);
    QVERIFY(!animating.last());
    // Equal neighbours are allowed, since two notices can carry the same colour, but a page that
    // gets lighter on the way to dark is a flicker.
    for (qsizetype i = 1; i < pages.size(); ++i)
        QVERIFY(pages[i].lightness() <= pages[i - 1].lightness());

    // Asking for the theme already shown changes nothing.
    QSignalSpy changed(&theme, &AppTheme::changed);
    theme.setMode(ThemeMode::dark);
    QVERIFY(!theme.isAnimating());
    QCOMPARE(changed.count(), 0);
}

void TestAppTheme::switchDuringASwitchStartsFromWhatIsShown()
{
    AppTheme &theme = AppTheme::instance();
    testsupport::ManualAnimationClock clock;
    theme.setMode(ThemeMode::dark);
    clock.step(AppTheme::kAnimationMs / 2);
    const QColor shown = theme.pageBackground();
    // Makes sure the first switch is still under way; otherwise the check after the second switch
    // would not show a start from a mixed colour.
    QVERIFY(shown != AppTheme::pageBackgroundFor(Brightness::dark));
    theme.setMode(ThemeMode::light);
    // No jump to either end: on from what is shown, back towards light.
    QCOMPARE(theme.pageBackground(), shown);
    clock.step(10);
    QVERIFY(theme.pageBackground().lightness() > shown.lightness());
    QVERIFY(theme.pageBackground().lightness() < AppTheme::pageBackgroundFor(Brightness::light).lightness());
    // A full animation from there.
    clock.step(AppTheme::kAnimationMs - 10);
    // 10 ms and kAnimationMs - 10 make one full duration counted from the second switch, not the
    // remainder of the first.
    QVERIFY(!theme.isAnimating());
    QVERIFY(theme.colors() == ColorScheme::light());
}

void TestAppTheme::systemModeFollowsAnInjectedPlatform()
{
    AppTheme &theme = AppTheme::instance();
    Brightness platform = Brightness::dark;
    // The lambda reads the local variable by reference, so the source has to be removed before
    // this function's frame is gone.
    TitleBar::setPlatformBrightnessSource([&platform] { return platform; });
    theme.setMode(ThemeMode::system);
    QCOMPARE(theme.brightness(), Brightness::dark);
    platform = Brightness::light;
    // Assigning the variable tells nobody; the notification is what makes the theme look at the
    // source again.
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
    // Set before system mode is chosen, so the first result does not depend on the palette of the
    // desktop running the test.
    QApplication::setPalette(light);
    theme.setMode(ThemeMode::system);
    QCOMPARE(theme.brightness(), Brightness::light);
    QPalette dark = original;
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    QApplication::setPalette(dark);
    // The palette change may reach the theme through the event loop, so this polls instead of
    // comparing once.
    QTRY_COMPARE(theme.brightness(), Brightness::dark);
    QCOMPARE(TitleBar::platformBrightness(), Brightness::dark);
    QApplication::setPalette(light);
    QTRY_COMPARE(theme.brightness(), Brightness::light);
    // The palette belongs to the whole application and would otherwise colour the tests that
    // follow.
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
    // The window's title bar has to be asked for the same brightness as the theme's own colours.
    QCOMPARE(TitleBar::requestedBrightness(), Brightness::dark);
    awaitFuture(settings->setThemeMode(ThemeMode::light));
    QCOMPARE(theme.brightness(), Brightness::light);
}

void TestAppTheme::paletteFollowsEveryStepAndStaysReadable()
{
    AppTheme &theme = AppTheme::instance();
    testsupport::ManualAnimationClock clock;
    QWidget widget;
    theme.applyPalette(&widget);
    int mismatches = 0;
    int notices = 0;
    // Mismatches are counted because a QVERIFY in here would only return from the lambda and not
    // from the test. Slots run in connection order, so applyPalette() is called before this
    // connection to let the widget be updated first.
    const auto watch = connect(&theme, &AppTheme::changed, [&] {
        ++notices;
        const QPalette p = widget.palette();
        if (p.color(QPalette::Window) != theme.pageBackground() ||
            p.color(QPalette::WindowText) != theme.colors().onSurface ||
            p.color(QPalette::Highlight) != theme.colors().primary)
            ++mismatches;
    });
    // Also on a failed check: the lambda holds this function's locals.
    const auto unwatch = qScopeGuard([&] { disconnect(watch); });
    // The parameter is only a label for the warning and hides the outer theme. The colours come
    // from the widget's palette, so this measures what a widget would really draw with.
    const auto readable = [&widget](const char *theme) {
        const QPalette p = widget.palette();
        const QList<std::tuple<const char *, QPalette::ColorRole, QPalette::ColorRole>> pairs{
            {"window text", QPalette::WindowText, QPalette::Window},
            {"text", QPalette::Text, QPalette::Base},
            {"placeholder", QPalette::PlaceholderText, QPalette::Base},
            {"button text", QPalette::ButtonText, QPalette::Button},
            {"selected text", QPalette::HighlightedText, QPalette::Highlight},
            {"tooltip", QPalette::ToolTipText, QPalette::ToolTipBase},
            {"link", QPalette::Link, QPalette::Base},
        };
        for (const auto &[what, text, background] : pairs) {
            const double ratio = contrast(p.color(text), p.color(background));
            if (ratio < kReadable) {
                qWarning("%s, %s: %.2f", theme, what, ratio);
                return false;
            }
        }
        return true;
    };
    QVERIFY(readable("light"));
    theme.setMode(ThemeMode::dark);
    // Rounds up to whole steps of 20 ms, so the total is never less than the duration: 250 would
    // take 13 steps, 260 ms.
    for (int ms = 0; ms < AppTheme::kAnimationMs; ms += 20)
        clock.step(20);
    QVERIFY(!theme.isAnimating());
    QVERIFY(readable("dark"));
    disconnect(watch);
    // Without enough notices, zero mismatches would prove nothing.
    QVERIFY(notices >= 5);
    QCOMPARE(mismatches, 0);
    QCOMPARE(widget.palette().color(QPalette::Window), AppTheme::pageBackgroundFor(Brightness::dark));
}

SOLVANE_TEST_MAIN(TestAppTheme)
namespace {

// Renders a fixed line on a fixed canvas, so two fonts can be compared by their pixels. Latin,
// Chinese and an emoji are mixed because one face rarely covers them all, which brings the
// fallback fonts into the comparison.
QImage drawn(const QFont &font)
{
    QImage image(360, 40, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QRect(4, 0, 352, 40), Qt::AlignVCenter, QStringLiteral("Skills 管理 · 未选择模型 Ask 😊"));
    return image;
}

} // namespace

void TestAppTheme::aWeightTheFaceLacksDrawsAsAsked_data()
{
    QTest::addColumn<int>("pixelSize");
    QTest::addColumn<int>("weight");
    // Two sizes times five weights give ten rows, named like "12 px, weight 500".
    for (const int px : {12, 16})
        for (const QFont::Weight w : {QFont::Light, QFont::Normal, QFont::Medium, QFont::DemiBold, QFont::Bold})
            QTest::addRow("%d px, weight %d", px, int(w)) << px << int(w);
}

// The theme's font asks for the weight the face really draws, so that weights which look alike
// share one font engine: what is drawn must be what the weight asked for gives.
void TestAppTheme::aWeightTheFaceLacksDrawsAsAsked()
{
    QFETCH(int, pixelSize);
    QFETCH(int, weight);
    // The reference font is built by hand with the same emoji handling and keeps the requested
    // weight as it is, so any difference in the pixels comes from what AppTheme::font() chose.
    QFont asked = AppTheme::withColorEmoji(QApplication::font());
    asked.setPixelSize(pixelSize);
    asked.setWeight(QFont::Weight(weight));
    const QFont themed = AppTheme::font(pixelSize, QFont::Weight(weight));
    QCOMPARE(drawn(themed), drawn(asked));

    const QString face = themed.families().value(0);
    bool hasWeight = false;
    // Only upright styles with exactly the requested weight count; an italic of that weight does
    // not help upright text.
    for (const QString &style : QFontDatabase::styles(face))
        hasWeight |= !QFontDatabase::italic(face, style) && QFontDatabase::weight(face, style) == weight;
    // Checked for Medium alone: a face with 400 and 700 but no 500 must yield the same font for
    // Medium as for Normal. If the font database lists no styles for the face, nothing can be said
    // about its weights and the check is skipped.
    if (!hasWeight && weight == QFont::Medium && !QFontDatabase::styles(face).isEmpty())
        QCOMPARE(themed, AppTheme::font(pixelSize, QFont::Normal)); // one engine for both
}

#include "tst_app_theme.moc"
