#pragma once

#include "core/diagram_drawing.h"
#include "core/diagram_painter.h"

#include <QWidget>

#include <memory>

// The drawn diagram at its natural size; the owner captures it as an image through this widget
// (render it into a QImage with the wanted device pixel ratio).
class DiagramCanvas : public QWidget {
    Q_OBJECT
public:
    explicit DiagramCanvas(QWidget *parent = nullptr);

    // Takes the drawing; repaints only when its layout model or theme differs from the last one's.
    void setDrawing(std::shared_ptr<const DiagramDrawing> drawing);
    const std::shared_ptr<const DiagramDrawing> &drawing() const { return _drawing; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    friend struct DiagramCanvasSeam;

    std::shared_ptr<const DiagramDrawing> _drawing;
    int _repaintRequests = 0;    // how many times a new drawing asked for a repaint
    DiagramTextCache _textCache; // of _drawing
};
