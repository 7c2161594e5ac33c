#pragma once

#include "core/diagram_pipeline.h"
#include "core/diagram_text_measurer.h"
#include "diagrams/er/er_diagram_layout_model.h"
#include "diagrams/er/er_diagram_model.h"

#include <QHash>
#include <QSizeF>
#include <QStringList>

// Layers by the longest chain of successors (the entity with the longest chain on top, the
// entities without successors at the bottom), four downward barycentre sweeps over undirected
// neighbours, centred rows, straight lines between the box borders (routed around the boxes in
// between where they would pass through one), then a margin of 40.
class ErDiagramLayout : public DiagramLayout<ErDiagramModel, ErDiagramLayoutModel> {
public:
    static constexpr double headerHeight = 32;
    static constexpr double attributeRow = 20;
    static constexpr double bodyPadding = 12;
    static constexpr double minWidth = 140;
    static constexpr double textRoom = 32;
    static constexpr double gapX = 40;
    static constexpr double gapY = 80;
    static constexpr double margin = 40;
    static constexpr double shiftThreshold = 0.5;
    static constexpr int titleWeight = 600;
    // A loop of an entity to itself: how far it reaches out of the right side, how much further
    // each further loop of the same entity reaches, how far above and below the centre it leaves
    // and comes back (at most), and the space between the outermost loop and the loop labels.
    static constexpr double loopReach = 30;
    static constexpr double loopStep = 16;
    static constexpr double loopSpread = 16;
    static constexpr double loopLabelGap = 6;
    static constexpr double endSpread = 16;  // between routed ends that met at one point
    static constexpr double pairSpread = 28; // between relationships of one pair of entities
    // Where along a line its label may sit when the middle would cover a box, nearest first.
    static constexpr double labelFractions[] = {0.5, 0.4, 0.6, 0.3, 0.7, 0.2, 0.8};

    using Sizes = QHash<QString, QSizeF>;
    using Layers = QList<QStringList>;
    using Centres = QHash<QString, QPointF>;

    explicit ErDiagramLayout(const DiagramTextMeasurer &measurer = DiagramTextMeasurer::standard());

    ErDiagramLayoutModel layout(const ErDiagramModel &model, const DiagramConstraints &constraints,
                                const QelMermaidTheme &theme) override;

private:
    friend struct ErDiagramLayoutSeam;

    Sizes _measureEntities(const ErEntityMap &entities, const QelMermaidTheme &theme) const;
    static QString _attributeDisplayText(const ErAttribute &attribute);
    static double _bodyHeight(const ErEntity &entity);
    static Layers _assignLayers(const ErDiagramModel &model);
    static void _orderNodes(Layers &layers, const ErDiagramModel &model);
    // extraGap: room to leave right of an entity (for its loops) besides the usual gap.
    // rowGap: between the layers; sideways it holds the labels and the markers at both ends.
    static Centres _assignPositions(const Layers &layers, const Sizes &sizes, const QHash<QString, double> &extraGap,
                                    double rowGap = gapY);
    // labelSizes: the size of each relationship's label chip (empty without a label).
    static QList<LayoutErEdge> _routeEdges(const QList<ErRelationship> &relationships, const Centres &centres,
                                           const Sizes &sizes, const QList<QSizeF> &labelSizes);
    // The room a loop label needs right of its entity's loops, by entity.
    static QHash<QString, double> _loopRoom(const QList<ErRelationship> &relationships, const QList<QSizeF> &labelSizes);
    static QPointF _borderPoint(const QPointF &centre, const QSizeF &size, const QPointF &target);
    // Ends of routed lines that meet an entity at one point (two routes out of one side's middle)
    // move apart along that side, endSpread from each other, so that each keeps its own marks.
    static void _spreadSharedEnds(QList<LayoutErEdge> &edges, const QList<LayoutErEntity> &entities);
    const DiagramTextMeasurer &_measurer;
};
