#pragma once

#include "core/diagram_pipeline.h"
#include "core/diagram_text_measurer.h"
#include "diagrams/sequence/sequence_layout_model.h"

// The painted layer first (participant boxes, lifelines, activation bars, block frames, message
// lines with their end markers), then the title, the boxes' labels, the participant headers at the top and again at the bottom,
// message labels, notes, block tags and else labels.
class SequenceRenderer : public DiagramRenderer<SequenceLayoutModel> {
public:
    static constexpr double lifelineDash = 5;
    static constexpr double lifelineGap = 3;
    static constexpr double lifelineOpacity = 0.4;
    static constexpr double lifelineWidth = 1.0;
    static constexpr double activationStrokeWidth = 1.0;
    static constexpr double frameRadius = 4;
    static constexpr double frameFillOpacity = 0.3;
    static constexpr double frameBorderOpacity = 0.5;
    static constexpr double dividerDash = 6;
    static constexpr double dividerGap = 4;
    static constexpr double dividerOpacity = 0.4;
    static constexpr double messageWidth = 1.5;
    static constexpr double messageDash = 5;
    static constexpr double messageGap = 3;
    static constexpr double arrowLength = 8;
    static constexpr double arrowHalfWidth = 4;
    static constexpr double crossHalf = 6;
    static constexpr double crossWidth = 2.0;
    static constexpr double headerBorderWidth = 1.5;
    static constexpr double actorIconSize = 20;
    static constexpr double actorIconStroke = 1.5;
    static constexpr QRgb noteFill = 0xFFFFF9C4;
    static constexpr QRgb noteBorder = 0xFFFBC02D;
    static constexpr double tagRadius = 3;
    static constexpr double boxFillOpacity = 0.06;
    static constexpr double darkRectOpacity = 0.25; // of a "rect" block's colour on a dark page

    explicit SequenceRenderer(const DiagramTextMeasurer &measurer = DiagramTextMeasurer::standard());

    DiagramDrawing render(const std::shared_ptr<const SequenceLayoutModel> &layout,
                          const QelMermaidTheme &theme) override;

private:
    friend struct SequenceRendererSeam;

    static void _drawLifelines(DiagramDrawing &drawing, const SequenceLayoutModel &layout, const QelMermaidTheme &theme);
    static void _drawActivations(DiagramDrawing &drawing, const SequenceLayoutModel &layout,
                                 const QelMermaidTheme &theme);
    // A "rect" block's colour as written, or a faint tint where it names none.
    static QColor _rectFill(const QString &colour, const QelMermaidTheme &theme);
    static void _drawBlocks(DiagramDrawing &drawing, const SequenceLayoutModel &layout, const QelMermaidTheme &theme);
    static void _drawMessages(DiagramDrawing &drawing, const SequenceLayoutModel &layout, const QelMermaidTheme &theme);
    // Nothing when the two points coincide.
    static void _drawDashedLine(DiagramDrawing &drawing, const QPointF &from, const QPointF &to, DiagramPen pen,
                                double dashLength = 5, double gapLength = 3);
    static void _drawFilledArrow(DiagramDrawing &drawing, const QPointF &tip, bool pointsRight, const QColor &colour);
    static void _drawOpenArrow(DiagramDrawing &drawing, const QPointF &tip, bool pointsRight, const QColor &colour);
    static void _drawCross(DiagramDrawing &drawing, const QPointF &at, const QColor &colour);
    static void _drawSelfMessage(DiagramDrawing &drawing, const LayoutMessage &message, const DiagramPen &pen,
                                 bool dashed);
    void _header(DiagramDrawing &drawing, const LayoutParticipant &participant, double top,
                 const QelMermaidTheme &theme) const;

    const DiagramTextMeasurer &_measurer;
};
