#pragma once

#include "core/diagram_pipeline.h"
#include "core/diagram_text_measurer.h"
#include "diagrams/sequence/sequence_layout_model.h"
#include "diagrams/sequence/sequence_model.h"

#include <QHash>

// Participants in a row of headers with lifelines below, events one under the other. Texts are
// measured: a header fits its label, participants move apart until the labels of the messages
// between them (and beside a self message, and notes beside them) fit, and frames, notes and
// labels keep clear of each other. The offered space is not used.
class SequenceLayout : public DiagramLayout<SequenceModel, SequenceLayoutModel> {
public:
    // Header row.
    static constexpr double top = 16;
    static constexpr double titleBand = 32;
    static constexpr double margin = 24;
    static constexpr double headerHeight = 36;
    static constexpr double headerPadding = 24;  // both sides together
    static constexpr double headerPaddingY = 18; // above and below a label of several lines, together
    static constexpr double actorLabelTop = 22;  // the icon above an actor's label, and a little room
    static constexpr double minHeaderWidth = 80;
    static constexpr double participantGap = 60;
    static constexpr double firstEventGap = 20;
    static constexpr double lifelineTail = 20;
    static constexpr double bottomMargin = 24;
    static constexpr double titleInset = 16;
    // Messages.
    static constexpr double messageStep = 40;
    static constexpr double selfStep = 60;
    static constexpr double labelRaise = 14;    // label reference above the line
    static constexpr double labelTopOffset = 6; // label top above its reference
    static constexpr double labelClearance = 8; // between a label and the lifelines either side
    static constexpr double selfLoopWidth = 55;
    static constexpr double selfLoopHeight = 40;
    static constexpr double selfLabelInset = 6;
    // A message label wider than this wraps, so that long messages do not spread the lifelines apart.
    static constexpr double messageMaxWidth = 240;
    // Notes.
    static constexpr double noteOffset = 20;
    static constexpr double noteMinWidth = 120;
    static constexpr double noteMaxWidth = 240;
    static constexpr double noteMinHeight = 32;
    static constexpr double notePaddingX = 6;
    static constexpr double notePaddingY = 4;
    static constexpr double noteSpread = 20; // beyond the outer lifelines of a note over several
    static constexpr double noteGap = 8;     // below a note
    // Activations.
    static constexpr double activationWidth = 10;
    static constexpr double activationNestOffset = 5; // a bar inside a bar, to the right
    // Message numbers ("autonumber").
    static constexpr double badgeHeight = 16;
    static constexpr double badgePaddingX = 4;
    static constexpr double badgeClearance = 4; // between a badge and its label
    // Blocks.
    static constexpr double blockHeader = 28;
    static constexpr double elseHeader = 20;
    static constexpr double frameOverhang = 40; // beyond the outer lifelines
    static constexpr double frameNoParticipantsWidth = 200;
    static constexpr double frameBottomPadding = 8;
    static constexpr double afterBlock = 8;
    static constexpr double frameContentPadding = 8;
    static constexpr double tagInsetX = 4;
    static constexpr double tagInsetY = 2;
    static constexpr double tagPaddingX = 6;
    static constexpr double tagPaddingY = 2;
    static constexpr double dividerLabelInsetX = 8;
    static constexpr double dividerLabelInsetY = 2;
    static constexpr double clearance = 4; // below a frame, a tag or an else label, above a note or a label
    // Boxes around participants.
    static constexpr double boxPadding = 10;     // between a box and its headers
    static constexpr double boxLabelPadding = 4; // above and below a box's label

    // The styles texts are measured and drawn in.
    static DiagramTextStyle headerStyle(const QelMermaidTheme &theme, bool isActor);
    static DiagramTextStyle messageStyle(const QelMermaidTheme &theme);
    static DiagramTextStyle noteStyle(const QelMermaidTheme &theme);
    static DiagramTextStyle tagStyle(const QelMermaidTheme &theme);
    static DiagramTextStyle dividerStyle(const QelMermaidTheme &theme);
    static DiagramTextStyle titleStyle(const QelMermaidTheme &theme);
    static DiagramTextStyle badgeStyle(const QelMermaidTheme &theme);
    // The badge of a numbered message, centred where its line starts.
    QRectF badgeRect(const LayoutMessage &message, const QelMermaidTheme &theme) const;
    // "keyword label"; "[label]", or the separator word for an unlabelled section.
    static QString tagText(const LayoutBlock &block);
    static QString dividerText(const LayoutBlockDivider &divider);

    explicit SequenceLayout(const DiagramTextMeasurer &measurer = DiagramTextMeasurer::standard());

    SequenceLayoutModel layout(const SequenceModel &model, const DiagramConstraints &constraints,
                               const QelMermaidTheme &theme) override;

private:
    struct Pass;
    struct Spacing;
    void _measure(Spacing &spacing, const std::vector<SequenceEvent> &events) const;
    double _layoutEvents(Pass &pass, const std::vector<SequenceEvent> &events, double y) const;
    double _layoutBlock(Pass &pass, const Block &block, double y) const;
    QSizeF _noteSize(const Note &note, double minWidth, const QelMermaidTheme &theme) const;

    const DiagramTextMeasurer &_measurer;
};
