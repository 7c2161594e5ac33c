#pragma once

#include <QColor>
#include <QWidget>

class PlainToolTip;

// The 16 px ring that shows how much of the model's context window the conversation uses, with
// the numbers in its tooltip.
class ContextCircularIndicator : public QWidget {
    Q_OBJECT
public:
    // `ratio`: the used share (1.0 = full; may exceed 1).
    explicit ContextCircularIndicator(double ratio = 0, qint64 usedTokens = 0, qint64 maxTokens = 0,
                                      QWidget *parent = nullptr);

    void setUsage(double ratio, qint64 usedTokens, qint64 maxTokens);
    double ratio() const { return _ratio; }

    // "上下文已使用 13% (16.6K / 128K)".
    static QString toolTipText(double ratio, qint64 usedTokens, qint64 maxTokens);
    // 999, 1K, 12.3K, 1000.0K, 1.5M.
    static QString formatTokens(qint64 n);
    // The arc's colour for a ratio (outline, primary, orange, red).
    static QColor arcColor(double ratio);

    QSize sizeHint() const override { return QSize(16, 16); }
    PlainToolTip *toolTip() const { return _toolTip; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double _ratio;
    qint64 _usedTokens;
    qint64 _maxTokens;
    PlainToolTip *_toolTip;
};
