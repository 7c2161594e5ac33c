#pragma once

#include "core/diagram_pipeline.h"
#include "core/diagram_text_measurer.h"
#include "diagrams/state_diagram/state_layout_model.h"
#include "diagrams/state_diagram/state_model.h"

#include <QHash>
#include <QSizeF>
#include <QStringList>

// Measured states, layers by longest path from the roots (relaxed by a depth-first search), four
// downward barycentre passes, centred rows, composites' states in one column inside their box (in
// one row where the composite runs sideways), routed transitions, the whole shifted to a margin,
// notes beside their states. A sideways or upward diagram is placed and routed downwards with its
// sizes transposed, then turned its way.
class StateDiagramLayout : public DiagramLayout<StateDiagramModel, StateDiagramLayoutModel> {
public:
    static constexpr double pseudoSize = 24;
    static constexpr double choiceSize = 40;
    static constexpr double barWidth = 120;
    static constexpr double barHeight = 8;
    static constexpr double labelPaddingX = 48; // in total
    static constexpr double labelPaddingY = 24;
    static constexpr double descriptionGap = 4;
    static constexpr double minWidth = 80;
    static constexpr double minHeight = 40;
    static constexpr double titleBand = 28;
    static constexpr double innerInset = 20;
    static constexpr double innerGap = 40;
    static constexpr double innerDetour = 10;   // inside the box, right of the widest child
    static constexpr double innerLaneStep = 10; // between the lanes of detours inside a box
    static constexpr double nodeGap = 50;
    static constexpr double rowGap = 80;
    static constexpr double tolerance = 1;
    static constexpr double downwardSlack = 10;
    static constexpr double detourClearance = 30;
    static constexpr double detourStep = 20; // into the gap between rows
    static constexpr double detourStubMinWidth = 60;
    static constexpr double margin = 40;
    static constexpr double noteGap = 20;
    static constexpr double notePadding = 16;
    static constexpr double noteTextWidth = 104;
    static constexpr double noteMaxWidth = 120;
    static constexpr int noteMaxLines = 3;
    static constexpr double selfLabelGap = 6; // between a loop (or a detour's lane) and its label chip
    static constexpr double besideGap = 12;   // between what reaches out of neighbouring states

    using Sizes = QHash<QString, QSizeF>;
    using Layers = QList<QStringList>;
    using Positions = QHash<QString, QPointF>;

    explicit StateDiagramLayout(const DiagramTextMeasurer &measurer = DiagramTextMeasurer::standard());

    // A composite's title on one line: the line breaks its label writes become blanks.
    static QString compositeTitle(const QString &label);

    StateDiagramLayoutModel layout(const StateDiagramModel &model, const DiagramConstraints &constraints,
                                   const QelMermaidTheme &theme) override;

private:
    // Bars stand upright in a scope that runs sideways.
    Sizes _measureNodes(const QList<StateNode> &states, const QelMermaidTheme &theme, bool uprightBars) const;
    // A composite that runs sideways puts its states in a row, unless it holds concurrent regions.
    static bool _inRow(const StateNode &node);
    // The search keeps its own stack, so long chains cannot exhaust the call stack.
    static Layers _assignLayers(const QList<StateNode> &states, const QList<StateTransition> &transitions);
    static void _orderNodes(Layers &layers, const QList<StateNode> &states, const QList<StateTransition> &transitions);
    static Positions _assignPositions(const Layers &layers, const Sizes &sizes, double gapOfRows);
    // A composite's states in the order of its column, and where each region after the first
    // begins in it.
    struct Column {
        QStringList ids;
        QList<qsizetype> regionStarts;
    };
    static Column _columnOf(const StateNode &node);
    void _layoutComposite(const StateNode &node, const QSizeF &size, const QPointF &centre, const QelMermaidTheme &theme,
                          QList<LayoutStateNode> &children, QList<LayoutStateEdge> &edges,
                          QList<double> &regionLines) const;
    // Appends a state placed at `centre`, a composite with its own states inside it.
    void _addState(const StateNode &s, const QPointF &centre, const QSizeF &size, const QelMermaidTheme &theme,
                   QList<LayoutStateNode> &to) const;
    // The gaps between the states of a row: each wide enough for the chip between the two.
    QList<double> _rowGaps(const StateNode &node, const QStringList &ids, const QelMermaidTheme &theme) const;
    // rightReach: how far right of its box a state's loops and notes reach; detours pass beyond.
    static QList<LayoutStateEdge> _routeEdges(const QList<StateTransition> &transitions, const Layers &layers,
                                              const Positions &positions, const Sizes &sizes,
                                              const QHash<QString, double> &rightReach = {});
    // What reaches out of the top-level states' boxes, on either side.
    struct Reach {
        QHash<QString, double> left, right;
    };
    // Sideways, what reaches out below a state (its loops) counts as on its right where it is placed.
    Reach _reachBeside(const StateDiagramModel &model, const QelMermaidTheme &theme, bool sideways) const;
    // Sideways, the gap between layers takes the notes and the label chips that lie in it.
    double _sidewaysRowGap(const StateDiagramModel &model, const QelMermaidTheme &theme) const;
    // Moves the states of a row apart where what reaches out beside them needs more than the gap.
    static void _makeRoom(const Layers &layers, Positions &positions, const Reach &reach);
    // Label chips: beside loops and detour lanes, on the line elsewhere; chips that would cover
    // each other slide apart along their lines.
    void _spreadLabels(StateDiagramLayoutModel &layout, const QelMermaidTheme &theme, bool sideways) const;
    QList<LayoutStateNote> _layoutNotes(const QList<StateNote> &notes, const QList<LayoutStateNode> &nodes,
                                        const QelMermaidTheme &theme) const;
    QSizeF _chipSize(const QString &label, const QelMermaidTheme &theme) const;
    QSizeF _noteSize(const QString &text, const QelMermaidTheme &theme) const;

    const DiagramTextMeasurer &_measurer;
};
