/*
 * Shows one diagram, or an error view in its place. build() picks the pipeline, pass() runs it for
 * one offered space, and apply() puts the result on screen. The size queries go through the same
 * pass(), so the heights told to the parent and the picture shown come from the same cached
 * results. The cache and the error view are therefore changed from const methods too.
 */
#include <qel_mermaid/qel_mermaid_view.h>

#include "core/diagram_constraints.h"
#include "core/diagram_drawing.h"
#include "core/diagram_format_error.h"
#include "core/diagram_pipeline.h"
#include "widget/diagram_canvas.h"
#include "widget/diagram_router.h"

#include <QGridLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>

#include <cmath>
#include <exception>

struct QelMermaidView::Pass {
    DiagramConstraints constraints;
    std::shared_ptr<const DiagramDrawing> drawing;
    std::optional<QelMermaidError> error;
};

namespace {

// Passes kept at once; with so few, a linear search is enough.
constexpr size_t kKeptPasses = 4;

QString exceptionText(const std::exception_ptr &error)
{
    // An exception_ptr cannot be inspected directly, so it is rethrown to get the type back.
    // Whatever does not derive from std::exception ends as the fixed text.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// What a format error says in the user's words, if anything.
QString exceptionReason(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const DiagramFormatError &e) {
        // Other exception types give a null string, so such an error carries a message but no
        // reason.
        return e.reason();
    } catch (...) {
        return {};
    }
}

} // namespace

QelMermaidView::QelMermaidView(const QString &source, const QelMermaidTheme &theme, ErrorCallback onError,
                               ErrorBuilder errorBuilder, QWidget *parent)
    : QWidget(parent), _source(source), _theme(theme), _onError(std::move(onError)),
      _errorBuilder(std::move(errorBuilder))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Agrees with hasHeightForWidth(), as the height starts unbounded; setHeightBounded() keeps
    // the two in step.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);

    _scroll = new QScrollArea(this);
    _scroll->setFrameShape(QFrame::NoFrame);
    // Stretches the box to fill the viewport, which gives the grid cell the spare room in which
    // _alignment acts.
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Needs no parent here, since setWidget() below takes ownership.
    _box = new QWidget;
    _boxLayout = new QGridLayout(_box);
    _boxLayout->setContentsMargins(0, 0, 0, 0);
    _canvas = new DiagramCanvas(_box);
    _boxLayout->addWidget(_canvas, 0, 0, _alignment);
    _scroll->setWidget(_box);
    // Whatever lies behind the diagram shows through.
    _scroll->viewport()->setAutoFillBackground(false);
    // Has to follow setWidget(), which turns this property on.
    _box->setAutoFillBackground(false);
    _scroll->hide();

    // Comes last because it ends in apply(), which uses the widgets made above. A failure here
    // calls onError before the constructor has returned.
    build();
}

QelMermaidView::~QelMermaidView() = default;

void QelMermaidView::setSource(const QString &source)
{
    if (source == _source)
        return;
    _source = source;
    build();
}

void QelMermaidView::setTheme(const QelMermaidTheme &theme)
{
    if (theme == _theme)
        return;
    _theme = theme;
    build();
}

void QelMermaidView::setAlignment(Qt::Alignment alignment)
{
    _alignment = alignment;
    // No new pass is needed: alignment is not part of what the pipeline receives.
    _boxLayout->setAlignment(_canvas, alignment);
}

void QelMermaidView::setHeightBounded(bool bounded)
{
    if (bounded == _heightBounded)
        return;
    _heightBounded = bounded;
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(!bounded);
    setSizePolicy(policy);
    // The parent layout must ask again, as the height may no longer depend on the width. Cached
    // passes can stay, because the height is part of the constraints they are looked up by.
    updateGeometry();
    apply();
}

DiagramCanvas *QelMermaidView::repaintBoundary() const { return _shownError ? nullptr : _canvas; }

// The error view is kept, hidden, after a later success, so _shownError decides and not the
// pointer.
QWidget *QelMermaidView::errorView() const { return _shownError ? _errorView.data() : nullptr; }

void QelMermaidView::report(const QelMermaidError &error) const
{
    if (_onError)
        _onError(error);
}

void QelMermaidView::build()
{
    // Passes are looked up by constraints alone; without this, results for the former source or
    // theme would be found again.
    _passes.clear();
    _pipeline.reset();
    _setupError.reset();
    std::exception_ptr thrown;
    try {
        _pipeline = DiagramRouter::detect(_source);
    } catch (...) {
        thrown = std::current_exception();
    }
    // An exception means the detection itself failed, a null pipeline that no usable header was
    // found; the two get different error types.
    if (thrown)
        _setupError = QelMermaidError{QelMermaidErrorType::parseFailed,
                                      QStringLiteral("Failed to parse diagram: ") + exceptionText(thrown)};
    else if (!_pipeline)
        _setupError = QelMermaidError{QelMermaidErrorType::unsupportedDiagram,
                                      QStringLiteral("Unable to detect diagram type from input.")};
    if (_setupError)
        report(*_setupError);
    updateGeometry();
    apply();
}

DiagramConstraints QelMermaidView::offered(int width) const
{
    return {double(std::max(0, width)), _heightBounded ? double(height()) : DiagramConstraints::unbounded};
}

// Returns a copy, because later calls reorder and erase the entries of _passes.
QelMermaidView::Pass QelMermaidView::pass(const DiagramConstraints &constraints) const
{
    // A hit moves to the back: with A B C D stored, asking for B leaves A C D B. The front is thus
    // the entry unused for longest, the one dropped when the cache is full.
    for (size_t i = 0; i < _passes.size(); ++i) {
        if (_passes[i].constraints == constraints) {
            // Keep the most recent at the back.
            std::rotate(_passes.begin() + long(i), _passes.begin() + long(i) + 1, _passes.end());
            return _passes.back();
        }
    }
    // With a setup error, the pass takes that error over and the pipeline is not run.
    Pass result{constraints, nullptr, _setupError};
    if (!_setupError && _pipeline) {
        std::exception_ptr thrown;
        try {
            result.drawing = _pipeline->process(_source, constraints, _theme);
        } catch (...) {
            thrown = std::current_exception();
        }
        if (thrown)
            result.error = QelMermaidError{QelMermaidErrorType::renderFailed,
                                           QStringLiteral("Failed to render diagram: ") + exceptionText(thrown),
                                           exceptionReason(thrown)};
    }
    if (_passes.size() == kKeptPasses)
        _passes.erase(_passes.begin());
    // Failed passes are stored as well, so while one is kept, asking for the same space neither
    // runs the pipeline nor reports again. Storing before the report lets a size query made inside
    // onError find this entry.
    _passes.push_back(result);
    // Header failures were reported once by the build; pipeline failures once per pass.
    if (result.error && !_setupError)
        report(*result.error);
    return result;
}

QWidget *QelMermaidView::_buildError(const QelMermaidError &error) const
{
    // Size queries and apply() come here repeatedly for the same failure; an equal error keeps its
    // widget and spares another call of the builder. The QPointer turns null if the widget was
    // destroyed elsewhere, and a new one is then made.
    if (_errorView && _errorViewFor == error)
        return _errorView;
    if (_errorView) {
        _errorView->hide();
        // Deferred, since an event of the old view may still be in progress.
        _errorView->deleteLater();
    }
    QWidget *built = _errorBuilder ? _errorBuilder(error) : nullptr;
    // An absent builder or a null result becomes an empty widget, so callers can place and measure
    // the result without a test.
    if (!built)
        built = new QWidget;
    built->setParent(const_cast<QelMermaidView *>(this));
    built->hide();
    _errorView = built;
    _errorViewFor = error;
    return built;
}

int QelMermaidView::errorHeight(int width) const
{
    // Measures whatever _buildError() made last, so that call has to come first.
    QWidget *view = _errorView;
    if (!view)
        return 0;
    return view->hasHeightForWidth() ? view->heightForWidth(width) : view->sizeHint().height();
}

QRect QelMermaidView::_expandForAvailableSpace(const DiagramConstraints &constraints) const
{
    QWidget *view = _errorView;
    const QSize own = view ? view->sizeHint() : QSize();
    // A bounded side is filled completely; an unbounded one takes the error view's own size. For a
    // bounded width of 400 and an unbounded height this gives 400 by errorHeight(400).
    const int w = constraints.hasBoundedWidth() ? int(constraints.maxWidth) : own.width();
    const int h = constraints.hasBoundedHeight() ? int(constraints.maxHeight) : errorHeight(w);
    return QRect(0, 0, w, h);
}

int QelMermaidView::diagramHeight(const DiagramDrawing &drawing, int width) const
{
    // Rounded up so that no fraction is cut off: 120.2 needs 121 pixels. The width test below
    // rounds likewise, so 500.3 counts as wider than 500.
    int h = int(std::ceil(std::max(0.0, drawing.height)));
    // A diagram wider than the view scrolls sideways; leave room for that scroll bar.
    if (std::ceil(drawing.width) > width)
        h += _scroll->horizontalScrollBar()->sizeHint().height();
    // Qt does not accept widget sizes above QWIDGETSIZE_MAX.
    return std::min(h, QWIDGETSIZE_MAX);
}

bool QelMermaidView::hasHeightForWidth() const { return !_heightBounded; }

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
    // Before the first layout the view may have no width; 300 then stands in.
    const int w = width() > 0 ? width() : 300;
    const Pass p = pass(offered(w));
    if (p.drawing)
        return QSize(int(std::ceil(p.drawing->width)), diagramHeight(*p.drawing, w));
    _buildError(*p.error);
    return QSize(w, errorHeight(w));
}

// Lets the parent shrink the view below the diagram's size; the scroll area covers the rest.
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
        _shownError.reset();
        if (_errorView)
            _errorView->hide();
        _canvas->setDrawing(p.drawing);
        _scroll->setGeometry(rect());
        _scroll->show();
        return;
    }
    _shownError = p.error;
    _scroll->hide();
    QWidget *view = _buildError(*p.error);
    // Sized here on every call, because a reused error view still has the geometry of an earlier
    // space.
    view->setGeometry(_expandForAvailableSpace(c));
    view->show();
}
