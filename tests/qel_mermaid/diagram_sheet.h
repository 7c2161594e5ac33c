#pragma once

// A page of diagram views for looking at: every sample in a view of one column width, the way a
// message shows it, in rows of a few columns, over a code-block background.
#include <qel_mermaid/qel_mermaid_view.h>

#include <QLabel>
#include <QList>
#include <QWidget>

#include <algorithm>

namespace testsupport {

struct DiagramSample {
    const char *title;
    QString source;
};

inline QWidget *diagramSheet(const QList<DiagramSample> &samples, const QelMermaidTheme &theme, QRgb background,
                             int columnWidth, int columns, QList<QelMermaidError> *errors,
                             QList<QelMermaidView *> *views = nullptr)
{
    auto *page = new QWidget;
    page->setAutoFillBackground(true);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(background));
    palette.setColor(QPalette::WindowText, theme.labelTextStyle.color);
    page->setPalette(palette);
    const int gap = 16;
    int x = gap, y = gap, rowHeight = 0, column = 0;
    for (const DiagramSample &sample : samples) {
        if (column == columns) {
            column = 0;
            x = gap;
            y += rowHeight + gap;
            rowHeight = 0;
        }
        auto *title = new QLabel(QString::fromUtf8(sample.title), page);
        title->setGeometry(x, y, columnWidth, 20);
        auto *view = new QelMermaidView(
            sample.source, theme, [errors](const QelMermaidError &e) { errors->append(e); },
            [](const QelMermaidError &e) { return new QLabel(e.message); }, page);
        const int h = view->heightForWidth(columnWidth);
        view->setGeometry(x, y + 22, columnWidth, h);
        if (views)
            views->append(view);
        rowHeight = std::max(rowHeight, h + 22);
        x += columnWidth + gap;
        ++column;
    }
    page->resize(gap + columns * (columnWidth + gap), y + rowHeight + gap);
    return page;
}

} // namespace testsupport
