#pragma once

#include <QPointer>
#include <QWidget>

// A ring in the theme's primary colour around the control that has the keyboard focus, drawn
// in that control's parent so it sits around it, not over its content. It follows the control
// as it moves, and hides with it. A control may ask for its own corner radius with the
// property "focusRingRadius"; by default the ring rounds like a pill up to 24 px.
class FocusRing : public QWidget {
    Q_OBJECT
public:
    explicit FocusRing(QWidget *parent = nullptr);

    // Rings `target`; none hides the ring.
    void follow(QWidget *target);
    // The widget the ring goes round when `focus` has the keyboard: the one it names in its
    // property "focusRingTarget" (a field inside a framed box rings the box), else itself.
    static QWidget *targetFor(QWidget *focus);
    QWidget *target() const { return _target; }

    static constexpr int kGap = 3;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void _place();

    QPointer<QWidget> _target;
};
