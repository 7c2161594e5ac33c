/*
 * Maps a model id or base URL to a bundled brand image and paints it in a fixed square.
 * getModelIconPath gives a path or none, ModelIcon stores that answer, and paintEvent chooses
 * between the robot, a tinted image and an untinted one. Colours from the theme or palette are
 * looked up at paint time, so a repaint is enough after a theme change.
 */
#include "controls/model_icon.h"

#include "theme/app_theme.h"
#include "controls/app_icon.h"

#include <QPainter>

#include <utility>

namespace {

// Tried in order; the first fragment found anywhere in the lower-cased text wins.
constexpr std::pair<const char *, const char *> kRules[] = {
    {"openai", "assets/chatgpt.svg"},
    {"gpt", "assets/chatgpt.svg"},
    {"anthropic", "assets/claude.svg"},
    {"claude", "assets/claude.svg"},
    {"deepseek", "assets/deepseek.svg"},
    {"google", "assets/gemini.svg"},
    {"gemini", "assets/gemini.svg"},
    {"grok", "assets/grok.svg"},
    {".x.ai", "assets/grok.svg"}, // the Grok vendor's API host, api.x.ai
    {"glm", "assets/glm.svg"},
    {"zhipu", "assets/glm.svg"},
    {"bigmodel", "assets/glm.svg"},
    {"minimax", "assets/minimax.svg"},
    {"kimi", "assets/kimi.svg"},
    {"moonshot", "assets/kimi.svg"},
    {"openrouter", "assets/openrouter.svg"},
    {"mistral", "assets/mistral.svg"},
    {"qwen", "assets/qwen.svg"},
    {"dashscope", "assets/qwen.svg"},
    {"aliyun", "assets/qwen.svg"},
    {"meta", "assets/meta.svg"},
    {"llama", "assets/meta.svg"},
};

// Paths must be spelled exactly as in kRules, because whole strings are compared; an image not
// listed here is drawn without a tint.
constexpr const char *kTinted[] = {"assets/chatgpt.svg", "assets/grok.svg", "assets/glm.svg", "assets/kimi.svg",
                                   "assets/openrouter.svg"};

} // namespace

std::optional<QString> getModelIconPath(const QString &text)
{
    // Only the text is lower-cased, so a fragment with a capital letter in kRules could not match.
    const QString lower = text.toLower();
    // The order of the rules settles texts with several matches: "openrouter/gpt-4" gives the
    // chatgpt image, since "gpt" comes before "openrouter".
    for (const auto &[fragment, asset] : kRules)
        if (lower.contains(QLatin1String(fragment)))
            return QString::fromLatin1(asset);
    return std::nullopt;
}

bool isTintedModelIcon(const QString &assetPath)
{
    for (const char *tinted : kTinted)
        if (assetPath == QLatin1String(tinted))
            return true;
    return false;
}

ModelIcon::ModelIcon(std::optional<QString> assetPath, int size, std::optional<QColor> fallbackColor, QWidget *parent)
    : QWidget(parent), _assetPath(std::move(assetPath)), _fallbackColor(fallbackColor)
{
    setObjectName(QStringLiteral("modelIcon"));
    setFixedSize(size, size);
    // Clicks pass through to the widget underneath, such as a menu entry holding the icon.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&AppTheme::instance(), &AppTheme::changed, this, qOverload<>(&QWidget::update));
}

void ModelIcon::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QRectF box(rect());
    if (!_assetPath) {
        AppIcon::material(QStringLiteral("smart_toy"), AppIcon::Style::outlined)
            .paint(&p, box, _fallbackColor.value_or(palette().color(QPalette::WindowText)));
        return;
    }
    const std::optional<QColor> tint =
        isTintedModelIcon(*_assetPath) ? std::optional<QColor>(AppTheme::instance().colors().onSurface) : std::nullopt;
    // The prefix makes it a Qt resource path: "assets/claude.svg" is loaded from
    // ":/assets/claude.svg".
    AppIcon::fromResource(QStringLiteral(":/") + *_assetPath).paint(&p, box, tint);
}

QWidget *buildModelIcon(const QString &text, int size, std::optional<QColor> fallbackColor, QWidget *parent)
{
    return new ModelIcon(getModelIconPath(text), size, fallbackColor, parent);
}

QWidget *buildModelSvgIcon(const QString &assetPath, QWidget *parent)
{
    // Skips the fragment lookup, and needs no fallback colour because a path is set.
    return new ModelIcon(assetPath, 16, std::nullopt, parent);
}
