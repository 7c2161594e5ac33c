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
// neighbours, centred rows, straight lines between the box borders, then a margin of 40.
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
    // each further loop of the same entity reaches, and how far above and below the centre it
    // leaves and comes back.
    static constexpr double loopReach = 30;
    static constexpr double loopStep = 16;
    static constexpr double loopSpread = 11;

    using Sizes = QHash<QString, QSizeF>;
    using Layers = QList<QStringList>;
    using Centres = QHash<QString, QPointF>;

    explicit ErDiagramLayout(const DiagramTextMeasurer &measurer = DiagramTextMeasurer::standard());

    ErDiagramLayoutModel layout(const ErDiagramModel &model, const DiagramConstraints &constraints,
                                const QelMermaidTheme &theme) override;

    Sizes _measureEntities(const ErEntityMap &entities, const QelMermaidTheme &theme) const;
    static QString _attributeDisplayText(const ErAttribute &attribute);
    static double _bodyHeight(const ErEntity &entity);
    static Layers _assignLayers(const ErDiagramModel &model);
    static void _orderNodes(Layers &layers, const ErDiagramModel &model);
    static Centres _assignPositions(const Layers &layers, const Sizes &sizes, const QHash<QString, int> &loops);
    static QList<LayoutErEdge> _routeEdges(const QList<ErRelationship> &relationships, const Centres &centres,
                                           const Sizes &sizes);
    static QPointF _borderPoint(const QPointF &centre, const QSizeF &size, const QPointF &target);

private:
    const DiagramTextMeasurer &_measurer;
};
