#pragma once

#include <qel_mermaid/qel_mermaid_error.h>
#include <qel_mermaid/qel_mermaid_theme.h>

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class DiagramCanvas;
class DiagramPipelineBase;
struct DiagramConstraints;
struct DiagramDrawing;
class QGridLayout;
class QScrollArea;

// The diagram engine's entry view: picks a pipeline for the source, runs it for the space the
// view is given and shows the drawing at its natural size, aligned in that space and scrollable
// both ways when larger; failures are reported to onError and replaced by what errorBuilder makes.
//
// The space offered is the view's width and, when the height is bounded, its height. By default
// the height is unbounded, as in a scrolling message list: the diagram keeps its natural height
// and the view asks its parent for it through heightForWidth.
class QelMermaidView : public QWidget {
    Q_OBJECT
public:
    using ErrorCallback = std::function<void(const QelMermaidError &)>;
    using ErrorBuilder = std::function<QWidget *(const QelMermaidError &)>;

    QelMermaidView(const QString &source, const QelMermaidTheme &theme, ErrorCallback onError, ErrorBuilder errorBuilder,
                   QWidget *parent = nullptr);
    ~QelMermaidView() override;

    const QString &source() const { return _source; }
    void setSource(const QString &source);
    const QelMermaidTheme &theme() const { return _theme; }
    void setTheme(const QelMermaidTheme &theme);
    Qt::Alignment alignment() const { return _alignment; }
    void setAlignment(Qt::Alignment alignment);
    void setHeightBounded(bool bounded);

    // The widget holding the drawn diagram (what the owner captures); null while a failure shows.
    DiagramCanvas *repaintBoundary() const;
    // The view errorBuilder made for the failure showing, if any.
    QWidget *errorView() const;
    std::optional<QelMermaidError> currentError() const { return _shownError; }

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    // The outcome of one layout pass for one offered space.
    struct Pass;

    void build();
    Pass pass(const DiagramConstraints &constraints) const;
    DiagramConstraints offered(int width) const;
    QWidget *_buildError(const QelMermaidError &error) const;
    int errorHeight(int width) const;
    QRect _expandForAvailableSpace(const DiagramConstraints &constraints) const;
    int diagramHeight(const DiagramDrawing &drawing, int width) const;
    void apply();
    void report(const QelMermaidError &error) const;

    QString _source;
    QelMermaidTheme _theme;
    ErrorCallback _onError;
    ErrorBuilder _errorBuilder;
    Qt::Alignment _alignment = Qt::AlignCenter;
    bool _heightBounded = false;

    // Chosen once per build; every layout pass of the build runs it.
    mutable std::unique_ptr<DiagramPipelineBase> _pipeline;
    std::optional<QelMermaidError> _setupError;
    // Qt asks for heights several times per pass; the last few passes are kept.
    mutable std::vector<Pass> _passes;

    QScrollArea *_scroll = nullptr;
    QWidget *_box = nullptr;
    QGridLayout *_boxLayout = nullptr;
    DiagramCanvas *_canvas = nullptr;
    mutable QPointer<QWidget> _errorView;
    mutable std::optional<QelMermaidError> _errorViewFor;
    std::optional<QelMermaidError> _shownError;
};
