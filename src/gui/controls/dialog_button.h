#pragma once

#include "controls/app_icon.h"

#include <QAbstractButton>
#include <QColor>
#include <QMargins>

#include <functional>

class QVariantAnimation;

// The buttons of the dialogs, painted in the theme's colours: a text button, a filled button and
// an outlined one, with a hover tint. The text is drawn as plain text; `busy` replaces it with a
// small spinning circle.
class DialogButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Kind { text, filled, outlined };

    DialogButton(Kind kind, const QString &text, QWidget *parent = nullptr);

    // The text's size in pixels and its colour (read at every paint; none: the kind's own).
    void setTextSize(qreal px);
    void setTextColor(std::function<QColor()> color) { _textColor = std::move(color), update(); }
    void setBold(bool bold);
    void setPadding(QMargins padding);
    void setRadius(qreal radius) { _radius = radius, update(); }
    // An icon of `size` px before the text, in the text's colour.
    void setLeadingIcon(AppIcon icon, int size = 18);
    // Busy: the spinner of `spinnerSize` px in place of the text, in a box `busyWidth` wide.
    void setBusy(bool busy, int spinnerSize = 12, int busyWidth = 52);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    friend class DialogButtonTestSeam;

    QFont _font() const;

    Kind _kind;
    qreal _textSize = 13;
    bool _bold = false;
    QMargins _padding;
    qreal _radius = 18;
    std::function<QColor()> _textColor;
    bool _hovered = false;
    AppIcon _leading;
    int _leadingSize = 0;
    bool _busy = false;
    int _spinnerSize = 12;
    int _busyWidth = 52;
    QVariantAnimation *_spin;
};
