#pragma once

#include <qel_markdown/markdown_config.h>
#include <qel_markdown/markdown_theme.h>

#include <QHash>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class MarkdownPreviewPrivate;

// The remembered fold state of a text's code blocks, by code-block ordinal.
using MarkdownExpandedStates = QHash<int, bool>;

// The view of one Markdown text (one message). It parses the text and lays its blocks out as boxes
// it paints itself; only blocks with controls of their own (code blocks, diagrams, tables) are
// child widgets. A new text is parsed again and reconciled with what is shown: blocks that did not
// change keep their layout and their widgets (and so their fold and view state), and relayout is
// coalesced to one per frame. The text blocks form one selection region (mouse, Ctrl+C, Ctrl+A and
// the context menu); formulas copy as their source.
class MarkdownPreview : public QWidget {
    Q_OBJECT
public:
    using ExpandedChanged = std::function<void(int ordinal, bool expanded)>;

    explicit MarkdownPreview(QWidget *parent = nullptr);
    MarkdownPreview(const QString &data, const MarkdownTheme &theme, const MarkdownConfig &config = {},
                    std::optional<MarkdownExpandedStates> expandedStates = std::nullopt,
                    ExpandedChanged onExpandedChanged = {}, QWidget *parent = nullptr);
    ~MarkdownPreview() override;

    // The text shown, its line ends ("\r\n", a lone "\r") read as "\n".
    const QString &data() const;
    // Shows a new text; while the view is shown, updates are coalesced to one per frame.
    void setData(const QString &data);
    const MarkdownTheme &theme() const;
    void setTheme(const MarkdownTheme &theme);
    const MarkdownConfig &config() const;
    void setConfig(const MarkdownConfig &config);
    // Only read: a code block made anew starts unfolded when its ordinal maps to true.
    const std::optional<MarkdownExpandedStates> &expandedStates() const;
    void setExpandedStates(std::optional<MarkdownExpandedStates> expandedStates);
    // Told after the user folds or unfolds a code block.
    void setOnExpandedChanged(ExpandedChanged onExpandedChanged);

    bool hasSelectedText() const;
    // The selection as plain text in reading order.
    QString selectedText() const;
    void selectAll();
    void clearSelection();
    // Puts the selection on the clipboard as plain text.
    void copy() const;

    // How far the content at the top of the part on screen moved down since the last call, as
    // blocks above it were built or changed their height; a host that scrolls the view scrolls as
    // far to keep it still.
    int takeShift();

    // Applies a pending text now (layout queries do so as well).
    void flush();
    // Drops the laid-out text of a view that is not shown (a long answer's largest part), keeping
    // its height; it is laid out again when shown or painted.
    void releaseLayout();
    // Drops what is kept for views made anew by text (laid-out pieces, highlighting, formula
    // layouts, fetched pictures); for a host whose views of those texts are gone.
    static void releaseSharedCaches();

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    MarkdownPreviewPrivate *d_func() const { return _d.get(); }

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    std::unique_ptr<MarkdownPreviewPrivate> _d;
};
