#pragma once

#include "core/diagram_model.h"
#include "diagrams/sequence/sequence_model.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

struct LayoutParticipant {
    QString label;
    bool isActor = false;
    double centerX = 0;
    double x = 0; // the header's top left corner
    double y = 0;
    double width = 0;
    double height = 0;
    // "destroy": the lifeline ends at y lifelineEnd with a cross, and no header stands below.
    bool destroyed = false;
    double lifelineEnd = 0;
};

struct LayoutMessage {
    QString text;
    MessageType type = MessageType::solidArrow;
    double fromX = 0;
    double toX = 0;
    double y = 0;
    bool isSelf = false;
    QPointF labelPosition;     // the label's centre x, and its top + 6
    QSizeF labelSize;          // as measured
    std::optional<int> number; // "autonumber": shown in a badge where the line starts
    bool twoWay = false;       // a head at the sender's end too
};

struct LayoutNote {
    QString text;
    QRectF rect;
};

struct LayoutBlockDivider {
    double y = 0;
    QString label;                            // of the section it opens
    QString keyword = QStringLiteral("else"); // "else", "and" or "option"
};

struct LayoutBlock {
    QString keyword; // "loop", "alt", "opt", "par", "critical", "break" or "rect"
    QString label;
    QRectF rect;
    QList<LayoutBlockDivider> dividers;
    QRectF tag; // the keyword box in the frame's top left corner
};

struct LayoutBox {
    QString label;
    QRectF rect;      // around its participants' headers at the top and the bottom
    QRectF labelRect; // in the band above the headers
};

struct LayoutActivation {
    double x = 0; // left edge
    double top = 0;
    double bottom = 0;
    int depth = 0; // 0 for a bar on the lifeline, 1 for one opened inside it, and so on
};

// Events of every nesting level are flattened into the four lists; a block follows the blocks
// nested in it.
struct SequenceLayoutModel : LayoutModel {
    std::optional<QString> title;
    QList<LayoutParticipant> participants;
    QList<LayoutMessage> messages;
    QList<LayoutNote> notes;
    QList<LayoutBlock> blocks;
    QList<LayoutActivation> activations; // outer bars before the bars nested in them
    QList<LayoutBox> boxes;
    double lifelineTop = 0;
    double lifelineBottom = 0;
};
