#pragma once

// A page of diagram views for looking at: every sample in a view of one column width, the way a
// message shows it, in rows of a few columns, over a code-block background.
#include "screenshot.h"
#include <qel_mermaid/qel_mermaid_view.h>

#include <QLabel>
#include <QTest>
#include <QList>
#include <QWidget>

#include <algorithm>
#include <memory>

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

// Sheets at 700 and 360 pixels, light and dark, saved as name_<theme>_<width>; false when a
// sample failed or a sheet could not be shown.
inline bool saveDiagramSheets(const QList<DiagramSample> &samples, const QString &name)
{
    for (const int width : {700, 360}) {
        for (const bool dark : {false, true}) {
            QList<QelMermaidError> errors;
            const QelMermaidTheme &theme = dark ? QelMermaidTheme::dark() : QelMermaidTheme::light();
            std::unique_ptr<QWidget> page(
                diagramSheet(samples, theme, dark ? 0xFF1E1E1E : 0xFFF6F8FA, width, width > 400 ? 2 : 4, &errors));
            page->show();
            if (!QTest::qWaitForWindowExposed(page.get()) || !errors.isEmpty())
                return false;
            saveScreenshot(page.get(), QStringLiteral("%1_%2_%3").arg(name, dark ? "dark" : "light").arg(width));
        }
    }
    return true;
}

} // namespace testsupport
