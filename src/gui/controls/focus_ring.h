#pragma once

#include <QPointer>
#include <QWidget>

// A ring in the theme's primary colour around the control that has the keyboard focus, drawn
// in an ancestor so it sits around it, not over its content: the nearest one with room for the
// whole ring, short of a scroll area's viewport (what is scrolled away stays clipped) and of a
// window or overlay entry. It follows the control and the ancestors between as they move, and
// hides with it. A control may ask for its own corner radius with the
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
    void _unwatch();
    // Where the ring goes for the current target.
    QWidget *_hostFor(QWidget *target) const;

    QPointer<QWidget> _target;
    // The target and its ancestors below the ring's parent, whose moves move the ring.
    QList<QPointer<QWidget>> _watched;
};
