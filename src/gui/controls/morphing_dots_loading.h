#pragma once

#include <QColor>
#include <QWidget>

#include <optional>

class QVariantAnimation;

// Three dots that swell and brighten one after the other, under an answer that is streaming in.
// The 1400 ms cycle runs only while the dots are shown.
class MorphingDotsLoading : public QWidget {
    Q_OBJECT
public:
    explicit MorphingDotsLoading(qreal dotSize = 5, qreal spacing = 4, std::optional<QColor> color = std::nullopt,
                                 qreal maxScale = 1.2, QWidget *parent = nullptr);

    struct DotLook {
        qreal opacity;
        qreal scale;
    };
    // How dot i (0, 1, 2) looks at the cycle's value v (0 <= v < 1).
    static DotLook dotAt(qreal v, int i, qreal maxScale);

    QSize sizeHint() const override { return QSize(26, 6); }
    bool isRunning() const;

    static constexpr int kCycleMs = 1400;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    qreal _dotSize;
    qreal _spacing;
    QColor _color;
    qreal _maxScale;
    QVariantAnimation *_controller;
};
