#pragma once

// A sheet of diagrams for looking at: each at its natural width (at least 240) under its title,
// rows wrapping at 1800 pixels. Header-only: the tests that use it link the diagram library.
#include "core/diagram_pipeline.h"
#include "widget/diagram_canvas.h"
#include "widget/diagram_router.h"
#include <qel_mermaid/qel_mermaid_view.h>

#include <QLabel>
#include <QPalette>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace testsupport {

struct DiagramSample {
    const char *title;
    QString source;
};

inline QWidget *diagramSheet(const QList<DiagramSample> &samples, const QelMermaidTheme &theme, QRgb background,
                             QList<QelMermaidError> *errors, QList<QelMermaidView *> *views)
{
    auto *page = new QWidget;
    page->setAutoFillBackground(true);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(background));
    palette.setColor(QPalette::WindowText, theme.labelTextStyle.color);
    page->setPalette(palette);
    const int sheetWidth = 1800, gap = 16;
    int widest = 0;
    int x = gap, y = gap, rowHeight = 0;
    for (const DiagramSample &sample : samples) {
        int width = 240;
        if (auto pipeline = DiagramRouter::detect(sample.source)) {
            try {
                width = std::max(width, int(std::ceil(pipeline->process(sample.source, {}, theme)->width)));
            } catch (...) {
                // The view reports the failure.
            }
        }
        if (x > gap && x + width > sheetWidth) {
            x = gap;
            y += rowHeight + gap;
            rowHeight = 0;
        }
        auto *title = new QLabel(QString::fromUtf8(sample.title), page);
        title->setGeometry(x, y, width, 20);
        auto *view = new QelMermaidView(
            sample.source, theme, [errors](const QelMermaidError &e) { errors->append(e); },
            [](const QelMermaidError &e) { return new QLabel(e.message); }, page);
        const int h = view->heightForWidth(width);
        view->setGeometry(x, y + 22, width, h);
        views->append(view);
        rowHeight = std::max(rowHeight, h + 22);
        x += width + gap;
        widest = std::max(widest, x);
    }
    page->resize(std::max(sheetWidth, widest), y + rowHeight + gap);
    return page;
}

} // namespace testsupport
