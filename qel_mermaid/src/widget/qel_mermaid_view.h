#pragma once

#include "core/diagram_constraints.h"
#include "core/diagram_drawing.h"
#include "core/diagram_pipeline.h"
#include "error/qel_mermaid_error.h"
#include "theme/qel_mermaid_theme.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class DiagramCanvas;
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

    QelMermaidView(const QString &source, const QelMermaidTheme &theme, ErrorCallback onError,
                   ErrorBuilder errorBuilder, QWidget *parent = nullptr);
    ~QelMermaidView() override;

    const QString &source() const { return m_source; }
    void setSource(const QString &source);
    const QelMermaidTheme &theme() const { return m_theme; }
    void setTheme(const QelMermaidTheme &theme);
    Qt::Alignment alignment() const { return m_alignment; }
    void setAlignment(Qt::Alignment alignment);
    bool isHeightBounded() const { return m_heightBounded; }
    void setHeightBounded(bool bounded);

    // The widget holding the drawn diagram (what the owner captures); null while a failure shows.
    DiagramCanvas *repaintBoundary() const;
    // The view errorBuilder made for the failure showing, if any.
    QWidget *errorView() const;
    std::optional<QelMermaidError> currentError() const { return m_shownError; }

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    // The outcome of one layout pass for one offered space.
    struct Pass {
        DiagramConstraints constraints;
        std::shared_ptr<const DiagramDrawing> drawing;
        std::optional<QelMermaidError> error;
    };

    void build();
    Pass pass(const DiagramConstraints &constraints) const;
    DiagramConstraints offered(int width) const;
    QWidget *_buildError(const QelMermaidError &error) const;
    int errorHeight(int width) const;
    QRect _expandForAvailableSpace(const DiagramConstraints &constraints) const;
    int diagramHeight(const DiagramDrawing &drawing, int width) const;
    void apply();
    void report(const QelMermaidError &error) const;

    QString m_source;
    QelMermaidTheme m_theme;
    ErrorCallback m_onError;
    ErrorBuilder m_errorBuilder;
    Qt::Alignment m_alignment = Qt::AlignCenter;
    bool m_heightBounded = false;

    // Chosen once per build; every layout pass of the build runs it.
    mutable std::unique_ptr<DiagramPipelineBase> m_pipeline;
    std::optional<QelMermaidError> m_buildError;
    // Qt asks for heights several times per pass; the last few passes are kept.
    mutable std::vector<Pass> m_passes;

    QScrollArea *m_scroll = nullptr;
    QWidget *m_box = nullptr;
    QGridLayout *m_boxLayout = nullptr;
    DiagramCanvas *m_canvas = nullptr;
    mutable QPointer<QWidget> m_errorView;
    mutable std::optional<QelMermaidError> m_errorViewFor;
    std::optional<QelMermaidError> m_shownError;
};
