#pragma once

#include <QWidget>

class QLabel;
class QVariantAnimation;

// A page's message bar: one short text across the bottom of the page, over its content, gone
// after its time. A new message replaces the one shown and its time. The time runs on the
// animation clock, so it stops with it.
class MessageBar : public QWidget {
    Q_OBJECT
public:
    // Lives on `page` and follows its size.
    explicit MessageBar(QWidget *page);

    void showMessage(const QString &text, int durationMs);
    // The text on screen, or an empty one.
    QString message() const;

    // Shows `text` in the bar of the nearest page above `context` (or `context` itself) that
    // has one; nothing happens where none has.
    static void showOn(QWidget *context, const QString &text, int durationMs);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void _place();
    void _restyle();

    QLabel *_label;
    QVariantAnimation *_time;
};
