#include "theme/app_theme.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGlyphRun>
#include <QHash>
#include <QRawFont>
#include <QTextLayout>
#include <QVariantAnimation>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <mutex>

AppTheme &AppTheme::instance()
{
    static AppTheme *theme = new AppTheme; // lives as long as the process; views read it to the end
    return *theme;
}

AppTheme::AppTheme()
    : _colors(ColorScheme::light()), _pageBackground(pageBackgroundFor(Brightness::light)),
      _animation(new QVariantAnimation(this))
{
    _animation->setStartValue(0.0);
    _animation->setEndValue(1.0);
    _animation->setDuration(kAnimationMs);
    connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) { _step(v.toReal()); });
    // The last frame comes while the animation still runs: views that restyle only once a change
    // has settled hear of it here.
    connect(_animation, &QVariantAnimation::finished, this, &AppTheme::changed);
    _brightnessListener = TitleBar::addPlatformBrightnessListener([this] {
        if (_mode == ThemeMode::system)
            _retarget();
    });
}

AppTheme::~AppTheme() { TitleBar::removePlatformBrightnessListener(_brightnessListener); }

namespace {

// Font lookups shared by the UI thread and the start's worker.
std::mutex _lookingUp;

// The face a name such as "Sans Serif" stands for, looked up once per name.
QString _faceNamed(const QFont &font, const QString &family)
{
    static QHash<QString, QString> known;
    const std::lock_guard<std::mutex> hold(_lookingUp);
    const auto it = known.constFind(family);
    if (it != known.constEnd())
        return *it;
    QFont first = font;
    first.setFamilies({family});
    const QString face = QFontInfo(first).family();
    known.insert(family, face);
    return face;
}

QFont::Weight _drawnWeight(const QString &family, QFont::Weight weight)
{
    // Qt draws a weight from semi-bold up with a bold face, or emboldens one: those stay asked.
    if (weight >= QFont::DemiBold)
        return weight;
    static QHash<QString, QList<int>> known;
    QList<int> weights;
    {
        const std::lock_guard<std::mutex> hold(_lookingUp);
        auto it = known.find(family);
        if (it == known.end()) {
            QList<int> found;
            for (const QString &style : QFontDatabase::styles(family)) {
                if (!QFontDatabase::italic(family, style))
                    found.append(QFontDatabase::weight(family, style));
            }
            it = known.insert(family, found);
        }
        weights = *it;
    }
    if (weights.isEmpty() || weights.contains(int(weight)))
        return weight;
    const auto distance = [weight](int w) { return std::abs(w - int(weight)); };
    const int nearest =
        *std::min_element(weights.cbegin(), weights.cend(), [&](int a, int b) { return distance(a) < distance(b); });
    // Between two equally near weights Qt's choice is not ours to guess: the weight stays asked.
    const bool tie = std::any_of(weights.cbegin(), weights.cend(),
                                 [&](int w) { return w != nearest && distance(w) == distance(nearest); });
    return !tie && nearest < QFont::DemiBold ? QFont::Weight(nearest) : weight;
}

} // namespace

QFont AppTheme::font(qreal pixelSize, QFont::Weight weight)
{
    QFont font = withColorEmoji(QApplication::font());
    font.setPixelSize(int(std::lround(pixelSize)));
    font.setWeight(_drawnWeight(font.families().value(0), weight));
    return font;
}

QFont AppTheme::withColorEmoji(QFont font)
{
    QStringList families = font.families();
    if (families.isEmpty())
        families.append(font.family());
    if (families.contains(kColorEmojiFamily))
        return font;
    // In a list Qt takes the first family it knows by name, and an alias such as "Sans Serif"
    // resolves only alone: the face it stands for goes first.
    families.first() = _faceNamed(font, families.first());
    const QString text = emojiFreeTextFace(families.first());
    if (text.isEmpty()) {
        families.append(kColorEmojiFamily);
    } else {
        // The old face stays after the colour one for the signs only it has.
        families.prepend(kColorEmojiFamily);
        families.prepend(text);
    }
    font.setFamilies(families);
    return font;
}

QString AppTheme::emojiFreeTextFace(const QString &face)
{
    static QHash<QString, QString> known; // one lookup per face: fonts are asked for often
    // The start looks the faces up on a worker: a second caller waits for that lookup.
    const std::lock_guard<std::mutex> hold(_lookingUp);
    const auto it = known.constFind(face);
    if (it != known.constEnd())
        return *it;
    constexpr char32_t kSmile = 0x1F60A;
    QFont font;
    font.setFamilies({face});
    QString text;
    if (QRawFont::fromFont(font).supportsCharacter(kSmile)) {
        QTextLayout layout(QStringLiteral("中文"), font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        const QList<QGlyphRun> runs = layout.glyphRuns();
        if (!runs.isEmpty()) {
            const QRawFont han = runs.first().rawFont();
            if (han.familyName() != face && !han.supportsCharacter(kSmile) && han.supportsCharacter(u'a'))
                text = han.familyName();
        }
    }
    known.insert(face, text);
    return text;
}

const ColorScheme &AppTheme::schemeFor(Brightness brightness)
{
    return brightness == Brightness::dark ? ColorScheme::dark() : ColorScheme::light();
}

QColor AppTheme::pageBackgroundFor(Brightness brightness)
{
    return brightness == Brightness::dark ? QColor(0xFF0F1117) : QColor(0xFFF4F4F9);
}

bool AppTheme::isAnimating() const { return _animation->state() == QAbstractAnimation::Running; }

void AppTheme::setMode(ThemeMode mode)
{
    _mode = mode;
    _retarget();
}

void AppTheme::follow(SettingsProvider *settings)
{
    disconnect(_settingsConnection);
    setMode(settings->themeMode());
    _settingsConnection =
        connect(settings, &SettingsProvider::changed, this, [this, settings] { setMode(settings->themeMode()); });
}

void AppTheme::_retarget()
{
    const Brightness target = _mode == ThemeMode::system ? TitleBar::platformBrightness()
                              : _mode == ThemeMode::dark ? Brightness::dark
                                                         : Brightness::light;
    if (target == _brightness)
        return;
    _brightness = target;
    // From what is on screen now, so a change during a change does not jump.
    _fromColors = _colors;
    _fromBackground = _pageBackground;
    _animation->stop();
    _animation->start();
    emit changed();
}

void AppTheme::_step(qreal t)
{
    _colors = ColorScheme::lerp(_fromColors, schemeFor(_brightness), t);
    _pageBackground = lerpColor(_fromBackground, pageBackgroundFor(_brightness), t);
    emit changed();
}

QPalette AppTheme::palette() const
{
    const ColorScheme &c = _colors;
    QPalette p;
    const auto set = [&p](QPalette::ColorRole role, const QColor &color, const QColor &disabled) {
        p.setColor(QPalette::Active, role, color);
        p.setColor(QPalette::Inactive, role, color);
        p.setColor(QPalette::Disabled, role, disabled);
    };
    QColor faded = c.onSurface;
    faded.setAlphaF(0.38);
    set(QPalette::Window, _pageBackground, _pageBackground);
    set(QPalette::WindowText, c.onSurface, faded);
    set(QPalette::Base, c.surfaceContainerLowest, c.surfaceContainerLowest);
    set(QPalette::AlternateBase, c.surfaceContainerLow, c.surfaceContainerLow);
    set(QPalette::Text, c.onSurface, faded);
    set(QPalette::PlaceholderText, c.onSurfaceVariant, faded);
    set(QPalette::Button, c.surfaceContainerHigh, c.surfaceContainer);
    set(QPalette::ButtonText, c.onSurface, faded);
    set(QPalette::BrightText, c.onError, c.onError);
    set(QPalette::Highlight, c.primary, c.outlineVariant);
    set(QPalette::HighlightedText, c.onPrimary, c.onSurface);
    set(QPalette::Link, c.primary, faded);
    set(QPalette::LinkVisited, c.tertiary, faded);
    set(QPalette::ToolTipBase, c.inverseSurface, c.inverseSurface);
    set(QPalette::ToolTipText, c.inverseOnSurface, c.inverseOnSurface);
    set(QPalette::Light, c.surfaceBright, c.surfaceBright);
    set(QPalette::Midlight, c.surfaceContainerHighest, c.surfaceContainerHighest);
    set(QPalette::Mid, c.outlineVariant, c.outlineVariant);
    set(QPalette::Dark, c.outline, c.outline);
    set(QPalette::Shadow, c.shadow, c.shadow);
    return p;
}

void AppTheme::applyPalette(QWidget *widget)
{
    widget->setPalette(palette());
    connect(this, &AppTheme::changed, widget, [this, widget] { widget->setPalette(palette()); });
}
