#pragma once

#include <qel_markdown/markdown_preview.h>

#include <QCoreApplication>

#include <algorithm>

// Does what a shown preview has pending and gives it the height its text needs at its width.
inline void settlePreview(MarkdownPreview &preview)
{
    preview.flush();
    preview.resize(preview.width(), std::max(1, preview.heightForWidth(preview.width())));
    preview.flush();
    QCoreApplication::processEvents();
}
