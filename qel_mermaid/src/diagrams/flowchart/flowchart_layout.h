#pragma once

#include "core/diagram_orthogonal_router.h"
#include "core/diagram_pipeline.h"
#include "core/diagram_text_measurer.h"
#include "diagrams/flowchart/flowchart_layout_model.h"
#include "diagrams/flowchart/flowchart_model.h"

#include <QHash>
#include <QSet>
#include <QSizeF>
#include <QStringList>

#include <functional>
#include <limits>

// A layered layout: measured nodes, cycles broken by a depth-first search, layers by longest
// path from the roots, four barycentre sweeps, centred rows (or columns) with fixed gaps, routed
// edges, then the whole drawing shifted to its margin. The offered space is not used.
//
// Subgraphs are laid out from the inside out: the nodes and inner subgraphs of one are laid out
// as a graph of their own, its frame drawn around them (and around the routes of the edges
// inside it), and the frame then takes part in the enclosing graph as one node. So frames nest
// and never overlap one another or a node outside them. Edge labels are then slid along their
// edges to where they overlap no node, no other label and no frame's border or title.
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
    // A label (of a node or an edge) wider than this is wrapped to it, in at most so many lines:
    // models write sentences.
    static constexpr double labelWrapWidth = 200;
    static constexpr int labelWrapLines = 8;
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
    static constexpr double alignTolerance = 12; // ends this far apart are still joined straight
    static constexpr double labelNudge = 8;
    static constexpr double labelRaise = 12;
    static constexpr double sideLabelOffset = 48;
    static constexpr double labelFraction = 0.33;
    // Labels.
    static constexpr double labelRoom = 32;  // beside a label that lies between two layers
    static constexpr double titleInsetX = 8; // where the renderer puts a subgraph's title
    static constexpr double titleInsetY = 4;
    static constexpr int titleWeight = 600;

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

private:
    friend struct FlowchartLayoutSeam;

    // The steps, in the order layout runs them. The graph searches keep their own stacks and
    // queues, so long chains cannot exhaust the call stack.
    Sizes _measureNodes(const QList<FlowNode> &nodes, const QelMermaidTheme &theme) const;
    static BackEdges _detectBackEdges(const FlowchartModel &model);
    static Layers _assignLayers(const FlowchartModel &model, const BackEdges &backEdges);
    static void _orderNodes(Layers &layers, const FlowchartModel &model, const BackEdges &backEdges);
    static void _sortLayerByBarycenter(QStringList &layer, const QStringList &referenceLayer,
                                       const QHash<QString, QStringList> &neighbours);
    // gap: between layers; wider where long labels have to fit between them.
    static Positions _assignPositions(const Layers &layers, const Sizes &sizes, FlowDirection direction,
                                      double gap = layerGap);
    // clusterOf, when given: the subgraph (or 0 for none) each node lies directly in. An edge
    // between two of them takes the default route; fan-outs are looked for within one.
    // itemBoxes, when given: by cluster, the boxes of the nodes and frames that lie directly in
    // it, which a back edge loops around; without them, around every positioned box.
    static QList<LayoutEdge> _routeEdges(const QList<FlowEdge> &edges, const Positions &positions, const Sizes &sizes,
                                         bool horizontal, const BackEdges &backEdges,
                                         const QHash<QString, int> &layerIndex,
                                         const QHash<QString, int> *clusterOf = nullptr,
                                         const QList<QList<QRectF>> *itemBoxes = nullptr);
    static QPointF _connectionPoint(const QPointF &centre, const QSizeF &size, const QPointF &toward, bool horizontal);
    // A loop out of the sides no forward edge uses (right in a column, bottom in a row, or the
    // opposite ones when not `far`), the offset past `beyond`: the outer side of everything
    // between the two ends.
    static LayoutEdge _routeBackEdge(const FlowEdge &edge, const QPointF &sourceCentre, const QSizeF &sourceSize,
                                     const QPointF &targetCentre, const QSizeF &targetSize, bool horizontal,
                                     double beyond = -std::numeric_limits<double>::infinity(), bool far = true);
    // Where each subgraph's frame goes (the empty rectangle for one without nodes), with the
    // node positions that the nesting gives.
    struct Placement {
        Positions positions;
        QList<QRectF> frames; // by subgraph
        BackEdges backEdges;  // of the edges inside one subgraph (or outside all)
        QHash<QString, int> layerIndex;
        QHash<QString, int> clusterOf;
        QList<bool> horizontal;         // by cluster: whether it runs across
        QList<QList<QRectF>> itemBoxes; // by cluster: its nodes' and inner frames' boxes
    };
    Placement _placeNested(const FlowchartModel &model, const Sizes &sizes, const QelMermaidTheme &theme) const;
    // Routes anew, around them, the edges that pass through a node or a frame that holds
    // neither of their ends (or a frame's title); a labelled one takes its label to its longest run.
    void _routeAroundBoxes(QList<LayoutEdge> &edges, const Positions &positions, const Sizes &sizes,
                           const QList<QRectF> &frames, const QList<FlowSubgraph> &subgraphs,
                           const QelMermaidTheme &theme) const;
    // Moves the runs between two bends of an edge off the line of another edge it shares no end
    // with, a step or two aside where that crosses no box: one would read as the other's branch.
    static void _separateRuns(QList<LayoutEdge> &edges, const DiagramOrthogonalRouter &router,
                              const QHash<QString, qsizetype> &boxOf,
                              const std::function<void(DiagramOrthogonalRouter::Line &)> &prepare);
    // Moves labels off nodes, other labels, frame borders and titles, along their edges.
    void _placeLabels(QList<LayoutEdge> &edges, const QList<LayoutNode> &nodes, const QList<QRectF> &frames,
                      const QList<FlowSubgraph> &subgraphs, const QelMermaidTheme &theme) const;
    // An edge label as it is shown: broken into lines of at most labelWrapWidth, as node labels are.
    QString _wrappedEdgeLabel(const QString &label, const QelMermaidTheme &theme) const;
    // The chip a label shows in at an anchor.
    QRectF _labelChip(const QString &label, const QPointF &anchor, const QelMermaidTheme &theme) const;
    QRectF _titleRect(const QRectF &frame, const QString &title, const QelMermaidTheme &theme,
                      double left = titleInsetX) const;
    // Where each frame's title goes: at its inset, or further right where edges come into the
    // nodes of its top row through the inset.
    void _placeTitles(const QList<QRectF> &frames, const QList<FlowSubgraph> &subgraphs, const Positions &positions,
                      const Sizes &sizes, const QelMermaidTheme &theme) const;

    const DiagramTextMeasurer &_measurer;
    // Chip sizes by label, within one call of layout.
    mutable QHash<QString, QSizeF> _chipSizes;
    // The lines of the labels that were wrapped, by node id, within one call of layout.
    mutable QHash<QString, int> _wrappedLines;
    // The titles' distances from their frames' left sides, by subgraph, within one call of layout.
    mutable QList<double> _titleLefts;
};
