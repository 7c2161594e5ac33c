#pragma once

// Sheets of diagrams for looking at, and the small helpers the diagram view tests share.
// Header-only: the tests that use it link the diagram library.
#include "screenshot.h"

#include "core/diagram_pipeline.h"
#include "widget/diagram_canvas.h"
#include "widget/diagram_router.h"
#include <qel_mermaid/qel_mermaid_view.h>

#include <QLabel>
#include <QList>
#include <QPalette>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <memory>

namespace testsupport {

struct DiagramSample {
    const char *title;
    QString source;
};

// How a sheet places its diagrams: at their natural widths (at least 240) in rows wrapping at
// `wrapWidth`, or, with a `columnWidth`, in that many columns of that width, as a message shows
// them.
struct DiagramSheetLayout {
    int wrapWidth = 1800;
    int columnWidth = 0;
    int columns = 1;
};

// Every sample in a view under its title, over `background`; failures are collected in `errors`
// and the views, in order, in `views` when given.
inline QWidget *diagramSheet(const QList<DiagramSample> &samples, const QelMermaidTheme &theme, QRgb background,
                             QList<QelMermaidError> *errors, QList<QelMermaidView *> *views = nullptr,
                             DiagramSheetLayout layout = {})
{
    auto *page = new QWidget;
    page->setAutoFillBackground(true);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(background));
    palette.setColor(QPalette::WindowText, theme.labelTextStyle.color);
    page->setPalette(palette);
    const int gap = 16;
    const int wrap = layout.columnWidth > 0 ? gap + layout.columns * (layout.columnWidth + gap) : layout.wrapWidth;
    int widest = 0;
    int x = gap, y = gap, rowHeight = 0;
    for (const DiagramSample &sample : samples) {
        int width = layout.columnWidth;
        if (width <= 0) {
            width = 240;
            if (auto pipeline = DiagramRouter::detect(sample.source)) {
                try {
                    width = std::max(width, int(std::ceil(pipeline->process(sample.source, {}, theme)->width)));
                } catch (...) {
                    // The view reports the failure.
                }
            }
        }
        if (x > gap && x + width > wrap) {
            x = gap;
            y += rowHeight + gap;
            rowHeight = 0;
        }
        auto *title = new QLabel(QString::fromUtf8(sample.title), page);
        title->setTextFormat(Qt::PlainText);
        title->setGeometry(x, y, width, 20);
        auto *view = new QelMermaidView(
            sample.source, theme, [errors](const QelMermaidError &e) { errors->append(e); },
            [](const QelMermaidError &e) { return new QLabel(e.message); }, page);
        const int h = view->heightForWidth(width);
        view->setGeometry(x, y + 22, width, h);
        if (views)
            views->append(view);
        rowHeight = std::max(rowHeight, h + 22);
        x += width + gap;
        widest = std::max(widest, x);
    }
    page->resize(std::max(wrap, widest), y + rowHeight + gap);
    return page;
}

// Test rows "title, light|dark, width" with the columns source, dark and width: every sample in
// both themes at the two widths the sheets use.
inline void addSampleRows(const QList<DiagramSample> &samples)
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<int>("width");
    for (const DiagramSample &s : samples)
        for (const bool dark : {false, true})
            for (const int width : {700, 360})
                QTest::addRow("%s, %s, %d", s.title, dark ? "dark" : "light", width) << s.source << dark << width;
}

// One diagram in a view of the given width, shown, with the failures it reported.
struct ShownDiagram {
    std::unique_ptr<QelMermaidView> view;
    QList<QelMermaidError> errors;
};

inline std::unique_ptr<ShownDiagram> showDiagram(const QString &source, const QelMermaidTheme &theme, int width)
{
    auto shown = std::make_unique<ShownDiagram>();
    ShownDiagram *raw = shown.get();
    shown->view = std::make_unique<QelMermaidView>(
        source, theme, [raw](const QelMermaidError &e) { raw->errors.append(e); },
        [](const QelMermaidError &e) { return new QLabel(e.message); });
    shown->view->resize(width, shown->view->heightForWidth(width));
    shown->view->show();
    return shown;
}

// Sheets at 700 and 360 pixels a column, light and dark, saved as name_<theme>_<width>; false
// when a sample failed or a sheet could not be shown.
inline bool saveDiagramSheets(const QList<DiagramSample> &samples, const QString &name)
{
    for (const int width : {700, 360}) {
        for (const bool dark : {false, true}) {
            QList<QelMermaidError> errors;
            const QelMermaidTheme &theme = dark ? QelMermaidTheme::dark() : QelMermaidTheme::light();
            std::unique_ptr<QWidget> page(diagramSheet(samples, theme, dark ? 0xFF1E1E1E : 0xFFF6F8FA, &errors, nullptr,
                                                       {0, width, width > 400 ? 2 : 4}));
            page->show();
            if (!QTest::qWaitForWindowExposed(page.get()) || !errors.isEmpty())
                return false;
            saveScreenshot(page.get(), QStringLiteral("%1_%2_%3").arg(name, dark ? "dark" : "light").arg(width));
        }
    }
    return true;
}

} // namespace testsupport
