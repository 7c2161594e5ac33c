#pragma once

#include "models/model_config.h"

#include <QAbstractButton>
#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>

class QGraphicsOpacityEffect;
class QToolButton;
class SettingsProvider;

// The on/off switch of a card, drawn at 0.7 of the standard switch in a 44 x 28 box.
class ModelSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit ModelSwitch(QWidget *parent = nullptr);
    QSize sizeHint() const override { return minimumSize(); }
    // The standard 52 x 32 switch is drawn at this scale (0.7 unless set).
    void setScale(qreal scale);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal _scale = 0.7;
};

// A modal question with "取消" and a red confirming button, over the window of `context`.
// `onConfirm` runs once the dialog is gone.
QWidget *showConfirmDialog(QWidget *context, const QString &title, const QString &text, const QString &confirmLabel,
                           std::function<void()> onConfirm);

// One model of the model screen: brand tile, name and model id, the enabled switch and the menu
// (edit, duplicate, delete). Dimmed while the model is disabled.
class ModelCard : public QWidget {
    Q_OBJECT
public:
    ModelCard(SettingsProvider *settings, ModelConfig model, QWidget *parent = nullptr);

    const ModelConfig &model() const { return _model; }
    // Shows another state of the model (or another model) in place.
    void setModel(const ModelConfig &model);
    // "edit", "duplicate" or "delete".
    void handleAction(const QString &action);
    void showCardContextMenu();

    static constexpr int kBottomMargin = 10;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void _restyle();
    void _setBrand();
    QRect _box() const;

    SettingsProvider *_settings;
    ModelConfig _model;
    QWidget *_tile;
    QWidget *_brand = nullptr;
    // The colour the brand icon was made with (its fallback robot follows the theme).
    QColor _brandColor;
    ModelSwitch *_switch;
    QToolButton *_menuButton;
    QGraphicsOpacityEffect *_opacity;
};
