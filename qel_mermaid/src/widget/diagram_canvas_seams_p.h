#pragma once

#include "widget/diagram_canvas.h"

// Tests count the repaints a canvas asked for, to see that an unchanged drawing asks for none.
struct DiagramCanvasSeam {
    static int repaintRequests(const DiagramCanvas &canvas) { return canvas._repaintRequests; }
};
