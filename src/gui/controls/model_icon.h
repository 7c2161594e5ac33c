#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <optional>

// The brand image of a model family for a model id or a base URL ("assets/chatgpt.svg" and so
// on, by the first matching fragment of the lower-cased text), or none.
std::optional<QString> getModelIconPath(const QString &text);

// True for the single-colour brand images, which are drawn in the theme's on-surface colour.
bool isTintedModelIcon(const QString &assetPath);

// A square view of `size` px with the brand image of `text`, or the robot icon in
// `fallbackColor` (none: the view's text colour) when no brand matches.
QWidget *buildModelIcon(const QString &text, int size, std::optional<QColor> fallbackColor = std::nullopt,
                        QWidget *parent = nullptr);
// The brand image of an already chosen asset path at 16 x 16 (the model menus' entries).
QWidget *buildModelSvgIcon(const QString &assetPath, QWidget *parent = nullptr);

// The view both make; it repaints when the theme changes.
class ModelIcon : public QWidget {
    Q_OBJECT
public:
    ModelIcon(std::optional<QString> assetPath, int size, std::optional<QColor> fallbackColor, QWidget *parent);
    // The brand image shown, or none for the robot.
    std::optional<QString> assetPath() const { return _assetPath; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::optional<QString> _assetPath;
    std::optional<QColor> _fallbackColor;
};
