#pragma once

#include "controllers/settings_provider.h"
#include "theme/color_scheme.h"
#include "utils/title_bar.h"

#include <QFont>
#include <QObject>
#include <QPalette>

class QVariantAnimation;
class QWidget;

// The one palette object every view reads: the colours of the theme on screen, its brightness
// and the page background. A change of theme animates the colours over 200 ms; views repaint on
// changed(), which fires on every step (at most once a frame) and on every switch.
class AppTheme : public QObject {
    Q_OBJECT
public:
    static AppTheme &instance();

    // The colours to paint with now: between the two themes while a change animates.
    const ColorScheme &colors() const { return _colors; }
    QColor pageBackground() const { return _pageBackground; }
    // The brightness of the theme being shown (the new one as soon as a change starts).
    Brightness brightness() const { return _brightness; }
    bool isDark() const { return _brightness == Brightness::dark; }
    ThemeMode mode() const { return _mode; }
    // True while a change animates.
    bool isAnimating() const;

    // Light, dark, or the platform's brightness (followed as it changes).
    void setMode(ThemeMode mode);
    // Takes the settings' theme mode now and whenever they notify.
    void follow(SettingsProvider *settings);

    // The standard widgets' palette made from colors(): Window is the page background.
    QPalette palette() const;
    // Keeps the widget's palette equal to palette() for as long as the widget lives.
    void applyPalette(QWidget *widget);

    // The application's font at a size in logical pixels (the size the views' text styles name)
    // and a weight. A weight below semi-bold that the text face lacks is drawn with the face's
    // nearest one, so the font asks for that one: the same glyphs, and one font engine fewer to
    // set up (a font match and a shaping set-up each).
    static QFont font(qreal pixelSize, QFont::Weight weight = QFont::Normal);
    // The font with the colour emoji face after its text faces: Qt takes the first face that has
    // a glyph, and without it emoji come in outline from the first text face that has them.
    // A first face with emoji of its own (DejaVu Sans) is preceded by the face Qt draws Han
    // text with when that one has none, so Chinese text looks as before and emoji come in colour.
    static QFont withColorEmoji(QFont font);
    // The face put before `face` for that reason, or an empty text when there is none. Both may
    // be called on a worker thread.
    static QString emojiFreeTextFace(const QString &face);
    static inline const QString kColorEmojiFamily = QStringLiteral("Noto Color Emoji");

    static const ColorScheme &schemeFor(Brightness brightness);
    static QColor pageBackgroundFor(Brightness brightness);
    static constexpr int kAnimationMs = 200;

signals:
    void changed();

private:
    AppTheme();
    ~AppTheme() override;
    void _retarget();
    void _step(qreal t);

    ThemeMode _mode = ThemeMode::light;
    Brightness _brightness = Brightness::light;
    ColorScheme _colors;
    QColor _pageBackground;
    ColorScheme _fromColors;
    QColor _fromBackground;
    QVariantAnimation *_animation;
    int _brightnessListener = 0;
    QMetaObject::Connection _settingsConnection;
};
