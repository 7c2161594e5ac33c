#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>

class QWidget;

// A tooltip whose text always shows as written (never as rich text), placed above its widget
// when the window has room there, else below; shown while the pointer rests on the widget.
class PlainToolTip : public QObject {
    Q_OBJECT
public:
    // Gives `target` a tooltip; `text` is read each time it shows. Owned by the target.
    static PlainToolTip *attach(QWidget *target, std::function<QString()> text);

    // The tooltip on screen, or none (for tests).
    QWidget *bubble() const;
    void showNow();
    void hideNow();
    // Hides every tooltip on screen: a sheet that slides over their widgets sends no Leave.
    static void hideAll();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    PlainToolTip(QWidget *target, std::function<QString()> text);

    QWidget *_target;
    std::function<QString()> _text;
    QPointer<QWidget> _bubble;
    QTimer _hideTimer;
};

// A text for QWidget::setToolTip that shows exactly as written.
QString plainToolTipText(const QString &text);
