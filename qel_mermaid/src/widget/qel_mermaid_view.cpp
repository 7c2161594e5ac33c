#include "widget/qel_mermaid_view.h"

#include "widget/diagram_canvas.h"
#include "widget/diagram_router.h"

#include <QGridLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>

#include <cmath>
#include <exception>

namespace {

constexpr size_t kKeptPasses = 4;

QString exceptionText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace

QelMermaidView::QelMermaidView(const QString &source, const QelMermaidTheme &theme, ErrorCallback onError,
                               ErrorBuilder errorBuilder, QWidget *parent)
    : QWidget(parent), m_source(source), m_theme(theme), m_onError(std::move(onError)),
      m_errorBuilder(std::move(errorBuilder))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_box = new QWidget;
    m_boxLayout = new QGridLayout(m_box);
    m_boxLayout->setContentsMargins(0, 0, 0, 0);
    m_canvas = new DiagramCanvas(m_box);
    m_boxLayout->addWidget(m_canvas, 0, 0, m_alignment);
    m_scroll->setWidget(m_box);
    // Whatever lies behind the diagram shows through.
    m_scroll->viewport()->setAutoFillBackground(false);
    m_box->setAutoFillBackground(false);
    m_scroll->hide();

    build();
}

QelMermaidView::~QelMermaidView() = default;

void QelMermaidView::setSource(const QString &source)
{
    if (source == m_source)
        return;
    m_source = source;
    build();
}

void QelMermaidView::setTheme(const QelMermaidTheme &theme)
{
    if (theme == m_theme)
        return;
    m_theme = theme;
    build();
}

void QelMermaidView::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    m_boxLayout->setAlignment(m_canvas, alignment);
}

void QelMermaidView::setHeightBounded(bool bounded)
{
    if (bounded == m_heightBounded)
        return;
    m_heightBounded = bounded;
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(!bounded);
    setSizePolicy(policy);
    updateGeometry();
    apply();
}

DiagramCanvas *QelMermaidView::repaintBoundary() const { return m_shownError ? nullptr : m_canvas; }

QWidget *QelMermaidView::errorView() const { return m_shownError ? m_errorView.data() : nullptr; }

void QelMermaidView::report(const QelMermaidError &error) const
{
    if (m_onError)
        m_onError(error);
}

void QelMermaidView::build()
{
    m_passes.clear();
    m_pipeline.reset();
    m_buildError.reset();
    std::exception_ptr thrown;
    try {
        m_pipeline = DiagramRouter::detect(m_source);
    } catch (...) {
        thrown = std::current_exception();
    }
    if (thrown)
        m_buildError = QelMermaidError{QelMermaidErrorType::parseFailed,
                                       QStringLiteral("Failed to parse diagram: ") + exceptionText(thrown)};
    else if (!m_pipeline)
        m_buildError = QelMermaidError{QelMermaidErrorType::unsupportedDiagram,
                                       QStringLiteral("Unable to detect diagram type from input.")};
    if (m_buildError)
        report(*m_buildError);
    updateGeometry();
    apply();
}

DiagramConstraints QelMermaidView::offered(int width) const
{
    return {double(std::max(0, width)), m_heightBounded ? double(height()) : DiagramConstraints::unbounded};
}

QelMermaidView::Pass QelMermaidView::pass(const DiagramConstraints &constraints) const
{
    for (size_t i = 0; i < m_passes.size(); ++i) {
        if (m_passes[i].constraints == constraints) {
            // Keep the most recent at the back.
            std::rotate(m_passes.begin() + long(i), m_passes.begin() + long(i) + 1, m_passes.end());
            return m_passes.back();
        }
    }
    Pass result{constraints, nullptr, m_buildError};
    if (!m_buildError && m_pipeline) {
        std::exception_ptr thrown;
        try {
            result.drawing = m_pipeline->process(m_source, constraints, m_theme);
        } catch (...) {
            thrown = std::current_exception();
        }
        if (thrown)
            result.error = QelMermaidError{QelMermaidErrorType::renderFailed,
                                           QStringLiteral("Failed to render diagram: ") + exceptionText(thrown)};
    }
    if (m_passes.size() == kKeptPasses)
        m_passes.erase(m_passes.begin());
    m_passes.push_back(result);
    // Header failures were reported once by the build; pipeline failures once per pass.
    if (result.error && !m_buildError)
        report(*result.error);
    return result;
}

QWidget *QelMermaidView::_buildError(const QelMermaidError &error) const
{
    if (m_errorView && m_errorViewFor == error)
        return m_errorView;
    if (m_errorView) {
        m_errorView->hide();
        m_errorView->deleteLater();
    }
    QWidget *built = m_errorBuilder ? m_errorBuilder(error) : nullptr;
    if (!built)
        built = new QWidget;
    built->setParent(const_cast<QelMermaidView *>(this));
    built->hide();
    m_errorView = built;
    m_errorViewFor = error;
    return built;
}

int QelMermaidView::errorHeight(int width) const
{
    QWidget *view = m_errorView;
    if (!view)
        return 0;
    return view->hasHeightForWidth() ? view->heightForWidth(width) : view->sizeHint().height();
}

QRect QelMermaidView::_expandForAvailableSpace(const DiagramConstraints &constraints) const
{
    QWidget *view = m_errorView;
    const QSize own = view ? view->sizeHint() : QSize();
    const int w = constraints.hasBoundedWidth() ? int(constraints.maxWidth) : own.width();
    const int h = constraints.hasBoundedHeight() ? int(constraints.maxHeight) : errorHeight(w);
    return QRect(0, 0, w, h);
}

int QelMermaidView::diagramHeight(const DiagramDrawing &drawing, int width) const
{
    int h = int(std::ceil(std::max(0.0, drawing.height)));
    // A diagram wider than the view scrolls sideways; leave room for that scroll bar.
    if (std::ceil(drawing.width) > width)
        h += m_scroll->horizontalScrollBar()->sizeHint().height();
    return std::min(h, QWIDGETSIZE_MAX);
}

bool QelMermaidView::hasHeightForWidth() const { return !m_heightBounded; }

int QelMermaidView::heightForWidth(int width) const
{
    const Pass p = pass(offered(width));
    if (p.drawing)
        return diagramHeight(*p.drawing, width);
    _buildError(*p.error);
    return errorHeight(width);
}

QSize QelMermaidView::sizeHint() const
{
    const int w = width() > 0 ? width() : 300;
    const Pass p = pass(offered(w));
    if (p.drawing)
        return QSize(int(std::ceil(p.drawing->width)), diagramHeight(*p.drawing, w));
    _buildError(*p.error);
    return QSize(w, errorHeight(w));
}

QSize QelMermaidView::minimumSizeHint() const { return QSize(0, 0); }

void QelMermaidView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    apply();
}

void QelMermaidView::apply()
{
    const DiagramConstraints c = offered(width());
    const Pass p = pass(c);
    if (p.drawing) {
        m_shownError.reset();
        if (m_errorView)
            m_errorView->hide();
        m_canvas->setDrawing(p.drawing);
        m_scroll->setGeometry(rect());
        m_scroll->show();
        return;
    }
    m_shownError = p.error;
    m_scroll->hide();
    QWidget *view = _buildError(*p.error);
    view->setGeometry(_expandForAvailableSpace(c));
    view->show();
}
