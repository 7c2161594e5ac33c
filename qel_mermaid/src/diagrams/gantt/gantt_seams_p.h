#pragma once

#include "diagrams/gantt/gantt_layout.h"
#include "diagrams/gantt/gantt_renderer.h"

// Tests reach the axis arithmetic and the label placement through these, with inputs (ticks
// crowded on purpose, texts already in the way) that no chart gives them on its own.
struct GanttLayoutSeam {
    static double dateToX(const QDateTime &date, const QDateTime &earliest, const QDateTime &latest, double chartRight)
    {
        return GanttLayout::_dateToX(date, earliest, latest, chartRight);
    }
    static QList<GanttLayoutTick> applyTickSpacing(const QList<GanttLayoutTick> &ticks, double minSpacing)
    {
        return GanttLayout::_applyTickSpacing(ticks, minSpacing);
    }
    static QList<GanttDependencyEdge> buildDependencyEdges(const QList<GanttTask> &tasks,
                                                           const QList<GanttLayoutTask> &laidOut, double chartRight)
    {
        return GanttLayout::_buildDependencyEdges(tasks, laidOut, chartRight);
    }
};

struct GanttRendererSeam {
    static void drawTasks(const GanttRenderer &renderer, DiagramDrawing &drawing, const GanttLayoutModel &layout,
                          const QelMermaidTheme &theme, GanttRenderer::OccupiedSet &occupied)
    {
        renderer._drawTasks(drawing, layout, theme, occupied);
    }
};
