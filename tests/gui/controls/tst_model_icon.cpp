/*
 * Checks how a text, either a model name or an API address, is turned into a brand image and how
 * the resulting icon paints. A table of texts drives the lookup test, which compares the path
 * function with the widget built from the same text. The other tests render icons and count
 * pixels, because a valid path or a non-null icon does not show that something is drawn. The tint
 * test switches the mode of the shared theme instance and must leave it on light.
 */
#include "test_main.h"
#include "widget_test_util.h"

#include "theme/app_theme.h"
#include "controls/app_icon.h"
#include "controls/model_icon.h"

#include <memory>

class TestModelIcon : public QObject {
    Q_OBJECT
private slots:
    void rules_data();
    void rules();
    void everyBrandImageLoads();
    void tintedImagesTakeTheOnSurfaceColour();
    void robotFallback();
    void iconfontStandIns_data();
    void iconfontStandIns();
};

void TestModelIcon::rules_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("asset"); // empty: none

    // Model names and service addresses go through the same lookup, so a brand can have rows of
    // both kinds with one expected asset.
    QTest::newRow("gpt model") << "gpt-4o"
                               << "assets/chatgpt.svg";
    QTest::newRow("openai url") << "https://api.openai.com/v1"
                                << "assets/chatgpt.svg";
    QTest::newRow("claude through openrouter") << "anthropic/claude-3.5"
                                               << "assets/claude.svg";
    QTest::newRow("openrouter url") << "https://openrouter.ai/api/v1"
                                    << "assets/openrouter.svg";
    QTest::newRow("case ignored") << "Qwen2.5-72B"
                                  << "assets/qwen.svg";
    QTest::newRow("local model") << "my-local-model"
                                 << "";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("claude id") << "claude-sonnet-4"
                               << "assets/claude.svg";
    QTest::newRow("anthropic url") << "https://api.anthropic.com"
                                   << "assets/claude.svg";
    QTest::newRow("deepseek") << "deepseek-chat"
                              << "assets/deepseek.svg";
    QTest::newRow("google url") << "https://generativelanguage.googleapis.com"
                                << "assets/gemini.svg";
    QTest::newRow("gemini") << "gemini-2.5-pro"
                            << "assets/gemini.svg";
    QTest::newRow("grok") << "grok-4"
                          << "assets/grok.svg";
    QTest::newRow("grok vendor url") << "https://api.x.ai/v1"
                                     << "assets/grok.svg";
    QTest::newRow("glm") << "GLM-4.6"
                         << "assets/glm.svg";
    QTest::newRow("zhipu") << "zhipu-large"
                           << "assets/glm.svg";
    QTest::newRow("bigmodel url") << "https://open.bigmodel.cn/api/paas/v4"
                                  << "assets/glm.svg";
    QTest::newRow("minimax") << "MiniMax-M2"
                             << "assets/minimax.svg";
    QTest::newRow("kimi") << "kimi-k2"
                          << "assets/kimi.svg";
    QTest::newRow("moonshot url") << "https://api.moonshot.cn/v1"
                                  << "assets/kimi.svg";
    QTest::newRow("mistral") << "mistral-large"
                             << "assets/mistral.svg";
    QTest::newRow("dashscope url") << "https://dashscope.aliyuncs.com/compatible-mode/v1"
                                   << "assets/qwen.svg";
    QTest::newRow("aliyun") << "aliyun-model"
                            << "assets/qwen.svg";
    QTest::newRow("meta") << "meta-llama-3"
                          << "assets/meta.svg";
    QTest::newRow("llama") << "llama3.1:8b"
                           << "assets/meta.svg";
    // Order decides: rule 2 before 4, 7 before 16, 10 before 21.
    QTest::newRow("gpt before claude") << "claude-gpt-mix"
                                       << "assets/chatgpt.svg";
    // Both brand names occur in this text. The openrouter address further up gets the openrouter
    // image, so gemini has to be tried before it.
    QTest::newRow("gemini through openrouter") << "openrouter/google/gemini"
                                               << "assets/gemini.svg";
    QTest::newRow("glm before llama") << "glm-llama"
                                      << "assets/glm.svg";
    // The address api.x.ai has a dot before "x.ai" and finds grok. Here a slash stands in that
    // place, so the text must match nothing.
    QTest::newRow("x.ai needs its dot") << "http://x.ai.local"
                                        << "";
}

void TestModelIcon::rules()
{
    QFETCH(QString, text);
    QFETCH(QString, asset);
    const auto path = getModelIconPath(text);
    // A lookup without a match is folded into an empty string, which equals the "" in the table
    // because Qt treats null and empty strings as equal.
    QCOMPARE(path.value_or(QString()), asset);
    // No parent is passed, so the test owns the widget and has to delete it.
    std::unique_ptr<QWidget> view(buildModelIcon(text, 22));
    QCOMPARE(view->size(), QSize(22, 22));
    // The cast is unchecked, so buildModelIcon must return a ModelIcon for unmatched texts as
    // well. Here the optionals themselves are compared, which tells "no path" from an empty path.
    QCOMPARE(static_cast<ModelIcon *>(view.get())->assetPath(), path);
}

void TestModelIcon::everyBrandImageLoads()
{
    // These twelve names are written out by hand, as is the list in the tint test, so a new brand
    // has to be added in both places.
    const QStringList assets{"chatgpt", "claude", "deepseek",   "gemini",  "grok", "glm",
                             "minimax", "kimi",   "openrouter", "mistral", "qwen", "meta"};
    for (const QString &name : assets) {
        const QString path = QStringLiteral("assets/%1.svg").arg(name);
        // The ":/" prefix makes Qt read the path from the compiled-in resources, so an image left
        // out of them shows up here. No colour is passed.
        const QImage image = AppIcon::fromResource(":/" + path).pixmap(32, std::nullopt).toImage();
        QVERIFY2(!image.isNull(), qPrintable(path));
        // Each comparison adds 0 or 1, counting pixels that are more than half opaque. On a 32 by
        // 32 image the limit of 40 is about 4 % of the 1024 pixels, low enough for thin line
        // drawings.
        int opaque = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                opaque += image.pixelColor(x, y).alpha() > 128;
        QVERIFY2(opaque > 40, qPrintable(path)); // a drawing, not an empty page
    }
}

void TestModelIcon::tintedImagesTakeTheOnSurfaceColour()
{
    // Five of the twelve images are expected to be tinted. The loop runs over all twelve, so it
    // also checks that the other seven report false.
    const QStringList tinted{"assets/chatgpt.svg", "assets/grok.svg", "assets/glm.svg", "assets/kimi.svg",
                             "assets/openrouter.svg"};
    for (const char *asset : {"assets/chatgpt.svg", "assets/claude.svg", "assets/deepseek.svg", "assets/gemini.svg",
                              "assets/grok.svg", "assets/glm.svg", "assets/minimax.svg", "assets/kimi.svg",
                              "assets/openrouter.svg", "assets/mistral.svg", "assets/qwen.svg", "assets/meta.svg"})
        QCOMPARE(isTintedModelIcon(asset), tinted.contains(asset));

    for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        AppTheme::instance().setMode(mode);
        // A mode change is animated. The colour is read and the icon built after the animation has
        // ended, so that both belong to the same, final scheme.
        QTRY_VERIFY(!AppTheme::instance().isAnimating());
        const QColor onSurface = AppTheme::instance().colors().onSurface;
        // A new icon is built for each mode, so this covers the colour taken at painting, not the
        // recolouring of an icon already on screen. Without a size argument the icon is 16 by 16.
        std::unique_ptr<QWidget> icon(buildModelSvgIcon(QStringLiteral("assets/chatgpt.svg")));
        QCOMPARE(icon->size(), QSize(16, 16));
        const QImage image = widgettest::paintOnly(icon.get());
        int inked = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Pixels with weak coverage along the edges are skipped, since rounding at low
                // alpha can shift their colour away from the tint.
                if (c.alpha() > 160) {
                    QVERIFY(widgettest::nearColor(c, onSurface, 8));
                    ++inked;
                }
            }
        // An icon that painted nothing would pass the loop without a single comparison, so a
        // minimum of inked pixels is required.
        QVERIFY(inked > 10);
    }
    // The theme instance outlives this slot, so the mode is put back for the tests that follow.
    AppTheme::instance().setMode(ThemeMode::light);
}

void TestModelIcon::robotFallback()
{
    // No rule matches this text, so the icon has no asset path and draws the robot in the colour
    // passed as the third argument.
    std::unique_ptr<QWidget> icon(buildModelIcon(QStringLiteral("my-local-model"), 40, QColor(Qt::red)));
    QCOMPARE(static_cast<ModelIcon *>(icon.get())->assetPath(), std::nullopt);
    const QImage image = widgettest::paintOnly(icon.get());
    int red = 0;
    // The comparison is exact and includes alpha, so blended edge pixels do not count. Of the 1600
    // pixels in a 40 by 40 image, more than 50 must be pure red.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            red += image.pixelColor(x, y) == QColor(Qt::red);
    QVERIFY(red > 50);
    // Without a fallback colour the robot takes the surrounding text colour.
    QWidget parent;
    // Child widgets inherit the palette of their parent, so the blue set here reaches the icon
    // although the icon is never given a colour itself.
    QPalette pal = parent.palette();
    pal.setColor(QPalette::WindowText, Qt::blue);
    parent.setPalette(pal);
    // The parent owns this icon and deletes it when the slot ends. Holding it in a unique_ptr,
    // like the icon above, would risk deleting it twice.
    QWidget *plain = buildModelIcon(QStringLiteral("my-local-model"), 40, std::nullopt, &parent);
    const QImage img = widgettest::paintOnly(plain);
    int blue = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            blue += img.pixelColor(x, y) == QColor(Qt::blue);
    QVERIFY(blue > 50);
}

void TestModelIcon::iconfontStandIns_data()
{
    QTest::addColumn<uint>("codePoint");
    for (uint code : {0xE60E, 0xE679, 0xE61F, 0xE6A4, 0xE614, 0xE602, 0xE6B3, 0xE695, 0xE6A6, 0xE730, 0xEC4C, 0xE7F9,
                      0xE6C0, 0xE692, 0xE6EB, 0xE6C1, 0xE6BF, 0xE606, 0xE673, 0xE69A, 0xE6F0, 0xE6A1, 0xE6DC})
        QTest::addRow("%X", code) << code;
}

void TestModelIcon::iconfontStandIns()
{
    QFETCH(uint, codePoint);
    // The table stores the code as uint, the type its column was declared with, so it is converted
    // to char32_t for the call.
    const AppIcon icon = AppIcon::iconfont(char32_t(codePoint));
    QVERIFY(!icon.isNull());
    // The resource it names draws.
    const QImage drawn = icon.pixmap(24, QColor(Qt::black)).toImage();
    // One pixel with any alpha is enough here, and both loops stop as soon as it is found. This is
    // a looser test than the pixel count for the brand images.
    bool ink = false;
    for (int y = 0; y < drawn.height() && !ink; ++y)
        for (int x = 0; x < drawn.width() && !ink; ++x)
            ink = qAlpha(drawn.pixel(x, y)) > 0;
    QVERIFY(ink);
    QVERIFY(AppIcon::iconfont(0x41).isNull());
}

SOLVANE_TEST_MAIN(TestModelIcon)
#include "tst_model_icon.moc"
