#pragma once

#include <qel_math_formula/math_formula_layout.h>
#include <qel_math_formula/math_style.h>

#include <QWidget>

#include <functional>

// The formula renderer's one view: parses `latex`, typesets it 1.21 times the size of `textStyle`, and
// shows `errorBuilder`'s view in its place when the source does not parse. One widget per formula.
class MathFormulaWidget : public QWidget {
    Q_OBJECT
public:
    using ErrorBuilder = std::function<QWidget *(const QString &errorText)>;

    MathFormulaWidget(QString latex, MathTextStyle textStyle, ErrorBuilder errorBuilder, QWidget *parent = nullptr);

    const QString latex;
    const MathTextStyle textStyle;

    // The child made by the error builder, when the source failed.
    QWidget *errorView() const { return _errorView; }
    // The size the formula needs with its ink margins; it is drawn smaller (never larger) when given less.
    QSize naturalSize() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    friend class MathFormulaWidgetTestSeam;

    MathFormulaLayout _layout;
    QWidget *_errorView = nullptr;
};
