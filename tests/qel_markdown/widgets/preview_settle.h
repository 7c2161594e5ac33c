#pragma once

#include <qel_markdown/markdown_preview.h>

#include <QCoreApplication>
#include <QPalette>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

// Does what a shown preview has pending and gives it the height its text needs at its width,
// again while the events that arrive meanwhile (a block widget's new height) change that height.
inline void settlePreview(MarkdownPreview &preview)
{
    // Async results (colours, diagrams) may land one per round on a loaded machine.
    for (int round = 0; round < 50; ++round) {
        preview.flush();
        const int height = std::max(1, preview.heightForWidth(preview.width()));
        const bool changed = height != preview.height();
        preview.resize(preview.width(), height);
        preview.flush();
        QCoreApplication::processEvents();
        if (!changed && std::max(1, preview.heightForWidth(preview.width())) == preview.height())
            return;
    }
}

// A page for a sheet to look at: the window's colours of the light or the dark theme.
inline void paintSheetPage(QWidget &page, bool dark)
{
    page.setAutoFillBackground(true);
    QPalette palette = page.palette();
    palette.setColor(QPalette::Window, dark ? QColor(0xFF1E1F22) : QColor(Qt::white));
    palette.setColor(QPalette::WindowText, dark ? QColor(0xFFE6E6E6) : QColor(0xFF1F1F1F));
    page.setPalette(palette);
}

// A sheet page holding one preview of `text` at `width` inside margins of 16, shown.
inline MarkdownPreview *showSheetPreview(QWidget &page, const QString &text, bool dark, int width)
{
    paintSheetPage(page, dark);
    auto *column = new QVBoxLayout(&page);
    column->setContentsMargins(16, 16, 16, 16);
    auto *preview = new MarkdownPreview(text, dark ? MarkdownTheme::dark() : MarkdownTheme::light());
    QFont font = preview->font();
    font.setPixelSize(14);
    preview->setFont(font);
    column->addWidget(preview);
    page.resize(width + 32, 200);
    page.show();
    preview->flush();
    return preview;
}
