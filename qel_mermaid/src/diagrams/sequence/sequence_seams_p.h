#pragma once

#include "diagrams/sequence/sequence_parser.h"
#include "diagrams/sequence/sequence_renderer.h"

// Tests reach the parser's word tables and the dashed line through these, since a source cannot
// show their fallbacks (an unknown block word, a text that is no arrow) or a dash by itself.
struct SequenceParserSeam {
    static BlockType parseBlockType(QStringView keyword) { return SequenceParser::_parseBlockType(keyword); }
    static std::optional<MessageType> matchArrowType(QStringView arrow) { return SequenceParser::_matchArrowType(arrow); }
};

struct SequenceRendererSeam {
    static void drawDashedLine(DiagramDrawing &drawing, const QPointF &from, const QPointF &to, DiagramPen pen,
                               double dashLength = 5, double gapLength = 3)
    {
        SequenceRenderer::_drawDashedLine(drawing, from, to, pen, dashLength, gapLength);
    }
};

// Text forms of the model that only tests read (the product shows none of them).
QString notePositionText(NotePosition value);
QString blockTypeText(BlockType value);
