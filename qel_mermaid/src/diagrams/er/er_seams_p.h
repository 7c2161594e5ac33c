#pragma once

#include "diagrams/er/er_diagram_layout.h"
#include "diagrams/er/er_diagram_parser.h"
#include "diagrams/er/er_diagram_renderer.h"

// Tests check an attribute line, the layering and the border points one by one through these,
// and draw a single cardinality marker where a whole diagram would hide it among the others.
struct ErDiagramParserSeam {
    static std::optional<ErAttribute> parseAttribute(const QString &line)
    {
        return ErDiagramParser::_parseAttribute(line);
    }
};

struct ErDiagramLayoutSeam {
    using Layers = ErDiagramLayout::Layers;

    static QString attributeDisplayText(const ErAttribute &attribute)
    {
        return ErDiagramLayout::_attributeDisplayText(attribute);
    }
    static Layers assignLayers(const ErDiagramModel &model) { return ErDiagramLayout::_assignLayers(model); }
    static void orderNodes(Layers &layers, const ErDiagramModel &model) { ErDiagramLayout::_orderNodes(layers, model); }
    static QPointF borderPoint(const QPointF &centre, const QSizeF &size, const QPointF &target)
    {
        return ErDiagramLayout::_borderPoint(centre, size, target);
    }
};

struct ErDiagramRendererSeam {
    static void drawCardinalityMarker(DiagramDrawing &drawing, const QPointF &at, const QPointF &reference,
                                      Cardinality cardinality, const QelMermaidTheme &theme)
    {
        ErDiagramRenderer::_drawCardinalityMarker(drawing, at, reference, cardinality, theme);
    }
};
