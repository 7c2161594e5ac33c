#pragma once

#include <QPixmap>
#include <QPointer>
#include <QWidget>

class QVariantAnimation;

// The page change of the navigator: the page coming in grows from 90 % to full size while it
// fades in; the page it covers grows to 101 % and dims to 90 % opacity. Going back plays the
// same in reverse. Drawn from pictures of both pages over the navigator for the length of the
// change; presses go through to the real pages beneath.
class ScalePageTransition : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDurationMs = 300;

    // Plays the change over `host` from the picture `below` (the covered page) and `above` (the
    // page on top); forward = a push, else a pop. Deletes itself at the end.
    static ScalePageTransition *play(QWidget *host, const QPixmap &below, const QPixmap &above, bool forward,
                                     QColor background);

    // The four values at animation value t (0 to 1) of the page on top and the page covered.
    struct Frame {
        qreal belowOpacity;
        qreal belowScale;
        qreal aboveOpacity;
        qreal aboveScale;
    };
    static Frame frameAt(qreal t);

    qreal progress() const { return _t; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ScalePageTransition(QWidget *host, const QPixmap &below, const QPixmap &above, QColor background);

    QPixmap _below;
    QPixmap _above;
    QColor _background;
    qreal _t = 0;
    QVariantAnimation *_animation;
};
