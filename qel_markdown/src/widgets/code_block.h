#pragma once

#include "widgets/code_highlighter.h"
#include "widgets/markdown_block.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QHash>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextCharFormat>
#include <QTimer>

class QSyntaxHighlighter;
class CodeLineFormats;

class CodeLineLayout;

// The card of a code or diagram block: fill, border, the toolbar's bottom line and, when `chip` is
// not empty, the chip on the toolbar's left (elided to `chipRoom`).
void paintCodeCard(QPainter &painter, const QRect &rect, const MarkdownTheme &theme, int toolbarHeight,
                   const QString &chip, const QFont &chipFont, const QColor &chipColor, double chipRoom);

// The font of a code style (family, size, weight), monospace when the family is missing.
QFont markdownCodeFont(const MarkdownTextStyle &style);

// The code text of a block: read-only, selectable, never wrapped, scrolled sideways as a whole,
// lines spaced by the style's line height; a vertical wheel is left to the page around it.
class CodeTextView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit CodeTextView(QWidget *parent);

    // The font and colour of the code, its line height (a multiple of the font size; none: the
    // font's own) and the insets around it.
    void setCodeStyle(const QFont &font, const QColor &color, std::optional<double> lineHeight,
                      const MarkdownInsets &padding);
    // Shows `text`; a text that only grew is appended, so the finished lines keep their layout
    // and colours.
    void showText(const QString &text);
    const QString &shownText() const { return _shown; }
    // Pixels from one line to the next.
    double lineStep() const;
    // Called for each line about to be painted.
    void setOnPaintLine(std::function<void(const QTextBlock &)> onPaintLine) { _onPaintLine = std::move(onPaintLine); }
    // The height that shows every line inside the insets at `width`, with room for the scroll
    // bar when a line is wider.
    int contentHeight(int width) const;

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void _applyMargins();

    CodeLineLayout *_layout;
    QString _shown;
    double _naturalWidth = 0; // of the widest line
    bool _stale = false;      // the document holds a text laid out in another font
    MarkdownInsets _padding;
    std::function<void(const QTextBlock &)> _onPaintLine;
};

// The copy button of a code block: "复制", and "已复制" for 2 s after each copy.
class CodeCopyButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit CodeCopyButton(QWidget *parent);
    void setText(const QString &text) { _text = text; }
    bool copied() const { return _copied; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void _copy();

    QString _text;
    bool _copied = false;
    quint64 _taps = 0; // a reset belongs to the latest tap only
};

// The bar under a long code block that folds and unfolds it.
class CodeFoldBar : public QAbstractButton {
    Q_OBJECT
public:
    explicit CodeFoldBar(QWidget *parent);
    void setState(bool expanded, int hiddenLines, QColor line);
    QString label() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool _expanded = false;
    int _hidden = 0;
    QColor _line;
};

// A fenced code block that is not a diagram: toolbar, code (coloured when a language is given),
// fold bar for long code.
class CodeBlockWidget : public MarkdownBlockWidget {
    Q_OBJECT
public:
    CodeBlockWidget(const MdBlockPtr &block, const MarkdownBlockContext &context, QWidget *parent);
    ~CodeBlockWidget() override;

    bool updateBlock(const MdBlockPtr &block, const MarkdownBlockContext &context) override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

    bool isExpanded() const { return _expanded; }
    bool isFoldable() const;
    // The text the code view shows (the first lines when folded).
    QString shownText() const;
    // True once the colours of the shown text are on screen.
    bool isHighlighted() const { return !_language || _highlightedFor == _view->shownText(); }
    CodeTextView *codeView() const { return _view; }
    CodeCopyButton *copyButton() const { return _copy; }
    CodeFoldBar *foldBar() const { return _fold; }
    // The colour shown at a position of the shown text (the base colour where no run colours it).
    QColor colorAt(int position) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void _take(const MarkdownBlockContext &context);
    void _setCode(const QString &code, const std::optional<QString> &language);
    void _showText();
    void _toggle();
    void _scheduleHighlight();
    void _requestHighlight();
    // Colours the lines of `shown`, the shown text or an earlier, shorter one of a growing block.
    void _applyHighlight(const QString &shown, const HighlightResult &result);
    void _layoutChildren();
    int _toolbarHeight() const;

    QString _code;
    std::optional<QString> _language;
    qsizetype _lineCount = 1;
    const MarkdownTheme *_theme;
    const MarkdownConfig *_config;
    std::function<void(bool)> _onToggle;
    bool _expanded = false;
    bool _dark = false;

    QFont _font;
    QFont _chipFont;
    QColor _textColor;

    CodeTextView *_view;
    CodeLineFormats *_formats;
    CodeCopyButton *_copy;
    CodeFoldBar *_fold;

    QString _highlightedFor;         // the text the colours were made for, the shown text or a start of it
    std::vector<HighlightRun> _runs; // of _highlightedFor
    // One format per colour, shared by its runs and kept from one highlight to the next: a line's
    // old and new colours then compare by their shared data, not property by property.
    QHash<QRgb, QTextCharFormat> _colourFormats;
    QTimer _highlightTimer;
    QElapsedTimer _sinceRequest;
    CodeHighlighter::Interest _job; // the latest request, let go when superseded
};
