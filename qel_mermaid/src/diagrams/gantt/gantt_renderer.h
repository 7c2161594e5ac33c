#pragma once

#include "core/diagram_pipeline.h"
#include "core/diagram_text_measurer.h"
#include "diagrams/gantt/gantt_layout.h"
#include "diagrams/gantt/gantt_layout_model.h"

#include <QHash>
#include <QList>

// Section bands, the axis with its grid and tick labels, dependency arrows, then the bars and
// milestones with their labels: inside a bar when the whole name fits there, else beside it, on
// a side that holds it whole and where no text drawn before lies.
class GanttRenderer : public DiagramRenderer<GanttLayoutModel> {
public:
    static constexpr double barHalfHeight = GanttLayout::barHalfHeight;
    static constexpr double barRadius = 6;
    static constexpr double minBarWidth = 6;
    static constexpr double outlineWidth = 1.2;
    static constexpr double milestoneHalf = 8;
    static constexpr double labelPad = 6;
    static constexpr double minInnerRoom = 44;
    static constexpr double minOuterRoom = 40;
    static constexpr int bandAlphaEven = 46;
    static constexpr int bandAlphaOdd = 26;
    static constexpr double tickMark = 5;
    static constexpr double sectionWidth = 78;  // the column of section names
    static constexpr double minSectionSize = 8; // the smallest font a long word of a section name gets

    // A text already drawn.
    struct LabelRect {
        double left = 0, top = 0, right = 0, bottom = 0;
        static LabelRect fromLTWH(double left, double top, double width, double height)
        {
            return {left, top, left + width, top + height};
        }
        LabelRect expand(double by) const { return {left - by, top - by, right + by, bottom + by}; }
        bool overlaps(const LabelRect &r) const
        {
            return left < r.right && right > r.left && top < r.bottom && bottom > r.top;
        }
    };

    // The texts drawn so far, filed by the rows they cover, so that a label is only tested
    // against the texts near its own row.
    class OccupiedSet {
    public:
        static constexpr double rowHeight = 44;
        void add(const LabelRect &rect);
        bool collidesWithAny(const LabelRect &rect) const;
        qsizetype size() const { return _count; }

    private:
        static std::pair<qint64, qint64> _rows(const LabelRect &rect);
        QHash<qint64, QList<LabelRect>> _byRow;
        qsizetype _count = 0;
    };

    struct BarColours {
        QColor fill;
        QColor stroke;
    };
    static BarColours barColours(GanttTaskStatus status, const QelMermaidTheme &theme);

    explicit GanttRenderer(const DiagramTextMeasurer &measurer = DiagramTextMeasurer::standard());

    DiagramDrawing render(const std::shared_ptr<const GanttLayoutModel> &layout, const QelMermaidTheme &theme) override;

private:
    friend struct GanttRendererSeam;

    static void _drawSectionBands(DiagramDrawing &drawing, const GanttLayoutModel &layout, const QelMermaidTheme &theme);
    OccupiedSet _drawAxisAndGrid(DiagramDrawing &drawing, const GanttLayoutModel &layout,
                                 const QelMermaidTheme &theme) const;
    static void _drawDependencyEdges(DiagramDrawing &drawing, const GanttLayoutModel &layout,
                                     const QelMermaidTheme &theme);
    // The "vert" lines across the rows, each named below them.
    void _drawMarkers(DiagramDrawing &drawing, const GanttLayoutModel &layout, const QelMermaidTheme &theme,
                      OccupiedSet &occupied) const;
    void _drawTasks(DiagramDrawing &drawing, const GanttLayoutModel &layout, const QelMermaidTheme &theme,
                    OccupiedSet &occupied) const;
    static void _drawArrow(DiagramDrawing &drawing, const QPointF &from, const QPointF &tip, const QColor &colour);
    struct Candidate {
        LabelRect rect;
        QString text;
        bool fits = true;
    };
    Candidate _candidate(const QString &text, const DiagramTextStyle &style, double room, double left, double rightEdge,
                         double y, bool alignRight) const;
    // Paints the right candidate when it fits and is free, else the left one when free, else
    // whichever fits, overlapping.
    static void _placeBeside(DiagramDrawing &drawing, const Candidate &right, const Candidate &left,
                             const DiagramTextStyle &style, const QColor &backdrop, OccupiedSet &occupied);
    static void _paintLabel(DiagramDrawing &drawing, const Candidate &c, const DiagramTextStyle &style,
                            const std::optional<QColor> &backdrop);

    const DiagramTextMeasurer &_measurer;
};
