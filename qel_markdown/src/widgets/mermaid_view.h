#pragma once

#include "widgets/markdown_block.h"

#include <qel_mermaid/qel_mermaid_error.h>
#include <qel_mermaid/qel_mermaid_theme.h>

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <optional>

class CodeTextView;
class QelMermaidView;

// A button of the diagram block's toolbar: an icon of 14 and a label of 12, grey unless coloured.
class MermaidToolbarButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Icon { code, picture, copy, check, barChart };

    explicit MermaidToolbarButton(QWidget *parent);
    void setLook(Icon icon, const QString &label, std::optional<QColor> color = std::nullopt);
    Icon icon() const { return _icon; }
    const QString &label() const { return _label; }
    QColor color() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Icon _icon = Icon::code;
    QString _label;
    std::optional<QColor> _color;
};

// What the diagram mode shows when the diagram fails: the kind of failure, the engine's reason
// when it gives one ("图表渲染失败：第 3 行无法识别：…"), and the whole source.
class MermaidErrorContent : public QWidget {
    Q_OBJECT
public:
    MermaidErrorContent(QelMermaidErrorType type, const MarkdownTheme &theme, const MarkdownTextStyle &codeStyle,
                        const QString &source, QWidget *parent = nullptr, const QString &reason = QString());

    void setSource(const QString &source);
    void restyle(const MarkdownTheme &theme, const MarkdownTextStyle &codeStyle);
    const QString &text() const { return _text; }
    QColor color() const { return _color; }
    CodeTextView *sourceView() const { return _source; }

    // The kind's text, by the kind's position.
    static QString kindText(QelMermaidErrorType type);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    int _rowHeight() const;

    QString _text;
    QColor _color;
    MarkdownInsets _padding;
    CodeTextView *_source;
};

// A fenced block whose language is exactly "mermaid": toolbar with the two mode buttons, the drawn
// diagram or its source, copying the source and exporting the diagram as a PNG for the host.
// The diagram is laid out again only when its source or width changes, and while the source grows
// (a stream) at most once per 250 ms.
class MermaidBlockWidget : public MarkdownBlockWidget {
    Q_OBJECT
public:
    static constexpr int kRedrawIntervalMs = 250;
    static constexpr double kExportRatio = 3.0;
    static constexpr int kExportMaxSide = 16384;
    static constexpr qint64 kExportMaxPixels = 64LL * 1024 * 1024;

    MermaidBlockWidget(const MdBlockPtr &block, const MarkdownBlockContext &context, QWidget *parent);
    ~MermaidBlockWidget() override;

    bool updateBlock(const MdBlockPtr &block, const MarkdownBlockContext &context) override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

    const QString &code() const { return _code; }
    bool showsSource() const { return _showSource; }
    bool copied() const { return _copied; }
    QelMermaidView *diagramView() const { return _diagram; }
    CodeTextView *sourceView() const { return _source; }
    MermaidErrorContent *errorContent() const { return _errorContent; }
    MermaidToolbarButton *firstButton() const { return _first; }
    MermaidToolbarButton *secondButton() const { return _second; }
    // The message bar's text while it shows, else empty.
    QString message() const;
    // How many times the diagram was given a new source.
    int diagramUpdates() const { return _diagramUpdates; }

    // The light or dark diagram theme for a code-block background.
    static const QelMermaidTheme &mapTheme(const QColor &background);
    // The device pixels per logical pixel of an export of this size: 3, lowered to stay within
    // the caps; none when even one pixel per logical pixel exceeds them.
    static std::optional<double> exportRatio(QSizeF logical);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void _toggleView();
    void _copySource();
    void _exportImage();
    void _take(const MarkdownBlockContext &context);
    void _setCode(const QString &code);
    void _scheduleDiagram();
    void _applyDiagram();
    void _updateButtons();
    void _layoutChildren();
    void _showMessage(const QString &text);
    QWidget *_buildErrorContent(const QelMermaidError &error);
    QWidget *_canvas() const;
    int _toolbarHeight() const;
    int _border() const;

    QString _code;
    const MarkdownTheme *_theme;
    const MarkdownConfig *_config;
    MarkdownTextStyle _codeStyle;
    QFont _chipFont;
    QColor _textColor;
    bool _showSource = false;
    bool _copied = false;

    QelMermaidView *_diagram;
    CodeTextView *_source;
    QPointer<MermaidErrorContent> _errorContent;
    MermaidToolbarButton *_first;
    MermaidToolbarButton *_second;
    QWidget *_messageBar;
    QTimer _messageTimer;
    QTimer _diagramTimer;
    QElapsedTimer _sinceDiagram;
    int _diagramUpdates = 0;
};
