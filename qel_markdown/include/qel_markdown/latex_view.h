#pragma once

#include <qel_markdown/markdown_theme.h>
#include <qel_math_formula/formula_widget.h>

#include <QWidget>

// One formula of a Markdown text as a widget of its own: typeset as a display block or inline, or its
// source as a placeholder when it does not parse. Never fails. Reads the theme's textStyle,
// inlineCodeBackground, inlineCodeStyle, codeBlockBackground, codeBlockBorderColor and codeBlockStyle.
// (The message view paints its formulas itself; this serves hosts that place widgets.)
class LatexWidget : public QWidget {
    Q_OBJECT
public:
    LatexWidget(QString formula, bool isBlock, MarkdownTheme theme, QWidget *parent = nullptr);

    const QString formula;
    const bool isBlock;
    const MarkdownTheme theme;

    // The typeset formula view (also present when it shows a placeholder).
    MathFormulaWidget *formulaWidget() const { return _formula; }
    // The placeholder shown in place of the formula, or null.
    QWidget *placeholder() const { return _formula ? _formula->errorView() : nullptr; }

private:
    QWidget *_buildFormula();
    QWidget *_buildInlinePlaceholder() const;
    QWidget *_buildPlaceholder() const;

    MathFormulaWidget *_formula = nullptr;
};
