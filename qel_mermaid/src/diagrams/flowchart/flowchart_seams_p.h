/*
 * Lets tests call single steps of the flowchart parser and layout: each function passes its
 * arguments straight on to one internal step and adds no logic of its own. The layout steps build
 * on one another. The back edges are found first and then feed the layer assignment, the ordering
 * and the routing, so a test that chains them should pass the same set along.
 */
#pragma once

#include "diagrams/flowchart/flowchart_layout.h"
#include "diagrams/flowchart/flowchart_parser.h"

// Tests run the parser's and the layout's steps one at a time through these, where the finished
// model or drawing would not tell which step went wrong.
struct FlowchartParserSeam {
    // The parser steps here are static, so a test needs no parser object to call them.
    static FlowDirection parseDirection(const QString &text) { return FlowchartParser::_parseDirection(text); }
    static std::optional<QList<FlowToken>> tokenize(QStringView line) { return FlowchartParser::_tokenize(line); }
    static FlowSubgraph parseSubgraphStart(const QString &rest) { return FlowchartParser::_parseSubgraphStart(rest); }
    static QString labelText(QStringView label) { return FlowchartParser::_labelText(label); }
};

struct FlowchartLayoutSeam {
    using Sizes = FlowchartLayout::Sizes;
    using BackEdges = FlowchartLayout::BackEdges;
    using Layers = FlowchartLayout::Layers;
    using Positions = FlowchartLayout::Positions;

    // Unlike static steps such as detectBackEdges, this one and titleRect run on a layout object
    // that the test supplies.
    static Sizes measureNodes(const FlowchartLayout &layout, const QList<FlowNode> &nodes, const QelMermaidTheme &theme)
    {
        return layout._measureNodes(nodes, theme);
    }
    static BackEdges detectBackEdges(const FlowchartModel &model) { return FlowchartLayout::_detectBackEdges(model); }
    static Layers assignLayers(const FlowchartModel &model, const BackEdges &backEdges)
    {
        return FlowchartLayout::_assignLayers(model, backEdges);
    }
    // Returns nothing: the new order comes back through layers, which a test can get from
    // assignLayers.
    static void orderNodes(Layers &layers, const FlowchartModel &model, const BackEdges &backEdges)
    {
        FlowchartLayout::_orderNodes(layers, model, backEdges);
    }
    static QList<LayoutEdge> routeEdges(const QList<FlowEdge> &edges, const Positions &positions, const Sizes &sizes,
                                        bool horizontal, const BackEdges &backEdges,
                                        const QHash<QString, int> &layerIndex)
    {
        return FlowchartLayout::_routeEdges(edges, positions, sizes, horizontal, backEdges, layerIndex);
    }
    static QPointF connectionPoint(const QPointF &centre, const QSizeF &size, const QPointF &toward, bool horizontal)
    {
        return FlowchartLayout::_connectionPoint(centre, size, toward, horizontal);
    }
    static QRectF titleRect(const FlowchartLayout &layout, const QRectF &frame, const QString &title,
                            const QelMermaidTheme &theme)
    {
        return layout._titleRect(frame, title, theme);
    }
};

// Text forms of the model that only tests read (the product shows none of them).
QString flowDirectionText(FlowDirection value);
QString edgeLineStyleText(EdgeLineStyle value);
