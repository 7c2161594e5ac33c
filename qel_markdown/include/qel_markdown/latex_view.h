#pragma once

#include <qel_math_formula/formula_widget.h>
#include <qel_math_formula/math_style.h>

#include <QColor>
#include <QWidget>

#include <optional>

// The Markdown theme values a formula reads; field names follow the Markdown theme's.
struct LatexViewTheme {
    MathTextStyle textStyle;
    QColor inlineCodeBackground = QColor(0xFFF0F0F0);
    MathTextStyle inlineCodeStyle;
    QColor codeBlockBackground = QColor(0xFFF6F8FA);
    std::optional<QColor> codeBlockBorderColor;
    MathTextStyle codeBlockStyle;
};

// One formula of a Markdown text: typeset as a display block or inline, or its source as a placeholder
// when it does not parse. Never fails.
class LatexWidget : public QWidget {
    Q_OBJECT
public:
    LatexWidget(QString formula, bool isBlock, LatexViewTheme theme, QWidget *parent = nullptr);

    const QString formula;
    const bool isBlock;
    const LatexViewTheme theme;

    // The typeset formula view (also present when it shows a placeholder).
    MathFormulaWidget *formulaWidget() const { return _formula; }
    // The placeholder shown in place of the formula, or null.
    QWidget *placeholder() const { return _formula ? _formula->errorView() : nullptr; }

    QWidget *_buildFormula();
    QWidget *_buildInlinePlaceholder() const;
    QWidget *_buildPlaceholder() const;

private:
    MathFormulaWidget *_formula = nullptr;
};
