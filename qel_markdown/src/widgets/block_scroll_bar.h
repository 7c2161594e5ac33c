#pragma once

#include <QColor>

class QScrollBar;

// Gives a block's scroll bar the block's own colours: a thin handle in the block's ink over a
// clear groove, so it reads on the block's background in every theme, whatever palette the
// host gives its widgets.
void styleBlockScrollBar(QScrollBar *bar, const QColor &ink);
