#pragma once

#include "core/diagram_pipeline.h"
#include "core/diagram_text_measurer.h"
#include "diagrams/flowchart/flowchart_layout_model.h"
#include "diagrams/flowchart/flowchart_model.h"

#include <QHash>
#include <QSet>
#include <QSizeF>
#include <QStringList>

// A layered layout: measured nodes, cycles broken by a depth-first search, layers by longest
// path from the roots, four barycentre sweeps, centred rows (or columns) with fixed gaps, routed
// edges, then the whole drawing shifted to its margin. The offered space is not used.
class FlowchartLayout : public DiagramLayout<FlowchartModel, FlowchartLayoutModel> {
public:
    // Nodes.
    static constexpr double nodePaddingX = 48; // in total, both sides
    static constexpr double nodePaddingY = 24;
    static constexpr double minNodeWidth = 60;
    static constexpr double minNodeHeight = 36;
    static constexpr double wideFactor = 1.4; // diamonds and hexagons
    static constexpr double wideMinWidth = 84;
    static constexpr double wideMinHeight = 50.4;
    // Placement.
    static constexpr double nodeGap = 40;
    static constexpr double layerGap = 80;
    static constexpr double margin = 40;
    static constexpr double subgraphPadding = 16;
    static constexpr double subgraphTitleBand = 20;
    // Routes.
    static constexpr double stem = 25;
    static constexpr double sideStep = 15;
    static constexpr double sideClearance = 40;
    static constexpr double backStep = 15;
    static constexpr double backOffset = 30;
    static constexpr double facingTolerance = 1;
    static constexpr double stemTolerance = 2;
    static constexpr double straightTolerance = 4;
    static constexpr double labelNudge = 8;
    static constexpr double labelRaise = 12;
    static constexpr double sideLabelOffset = 48;
    static constexpr double labelFraction = 0.33;

    using Sizes = QHash<QString, QSizeF>;
    using BackEdges = QSet<QString>; // edge keys
    using Layers = QList<QStringList>;

    // Centres by id, in the order they were placed.
    struct Positions {
        QStringList order;
        QHash<QString, QPointF> centres;

        bool contains(const QString &id) const { return centres.contains(id); }
        QPointF at(const QString &id) const { return centres.value(id); }
        void insert(const QString &id, const QPointF &centre);
        bool operator==(const Positions &other) const = default;
    };

    explicit FlowchartLayout(const DiagramTextMeasurer &measurer = DiagramTextMeasurer::standard());

    FlowchartLayoutModel layout(const FlowchartModel &model, const DiagramConstraints &constraints,
                                const QelMermaidTheme &theme) override;

    // The steps, in the order layout runs them. The graph searches keep their own stacks and
    // queues, so long chains cannot exhaust the call stack.
    Sizes _measureNodes(const QList<FlowNode> &nodes, const QelMermaidTheme &theme) const;
    static BackEdges _detectBackEdges(const FlowchartModel &model);
    static Layers _assignLayers(const FlowchartModel &model, const BackEdges &backEdges);
    static void _orderNodes(Layers &layers, const FlowchartModel &model, const BackEdges &backEdges);
    static void _sortLayerByBarycenter(QStringList &layer, const QStringList &referenceLayer,
                                       const QHash<QString, QStringList> &neighbours);
    static Positions _assignPositions(const Layers &layers, const Sizes &sizes, FlowDirection direction);
    static QList<LayoutEdge> _routeEdges(const QList<FlowEdge> &edges, const Positions &positions, const Sizes &sizes,
                                         bool horizontal, const BackEdges &backEdges,
                                         const QHash<QString, int> &layerIndex);
    static QPointF _connectionPoint(const QPointF &centre, const QSizeF &size, const QPointF &toward, bool horizontal);
    static LayoutEdge _routeBackEdge(const FlowEdge &edge, const QPointF &sourceCentre, const QSizeF &sourceSize,
                                     const QPointF &targetCentre, const QSizeF &targetSize, bool horizontal);
    static QList<LayoutSubgraph> _computeSubgraphs(const QList<FlowSubgraph> &subgraphs, const Positions &positions,
                                                   const Sizes &sizes);

private:
    const DiagramTextMeasurer &_measurer;
};
