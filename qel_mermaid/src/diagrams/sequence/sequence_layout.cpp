#include "diagrams/sequence/sequence_layout.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The horizontal reach of a set of placed things.
struct Extent {
    double left = kInfinity;
    double right = -kInfinity;

    void add(double a, double b)
    {
        left = std::min({left, a, b});
        right = std::max({right, a, b});
    }
    bool isEmpty() const { return left > right; }
};

} // namespace

// What the measuring pass learns before participants are placed: label sizes in the order the
// layout pass meets them, and the least distances between pairs of lifelines.
struct SequenceLayout::Spacing {
    const QelMermaidTheme *theme = nullptr;
    QHash<QString, int> index;
    std::vector<QSizeF> labels;
    std::vector<std::vector<std::pair<int, double>>> apart; // by the right one: (left one, distance)

    void require(int left, int right, double distance)
    {
        if (left >= 0 && right < int(apart.size()) && left < right)
            apart[size_t(right)].push_back({left, distance});
    }
};

struct SequenceLayout::Pass {
    const QelMermaidTheme *theme = nullptr;
    SequenceLayoutModel *out = nullptr;
    QHash<QString, double> centres;
    double minCentre = 0;
    double maxCentre = 0;
    const std::vector<QSizeF> *labels = nullptr;
    size_t nextLabel = 0;
    // Activations still open, in the order they were opened; a participant's bars stack.
    struct OpenBar {
        QString id;
        double start = 0;
        int depth = 0;
    };
    std::vector<OpenBar> open;
    // The line of the last message: where a shorthand activation on it starts or ends.
    double lastMessageY = 0;
    // The ends of the last message while only activations follow it, else none.
    QStringList lastMessageEnds;
    double oneLine = 0; // the height of one line of a message label
    // The lowest point drawn so far: what comes next keeps below it.
    double floor = 0;
    // Participants "create" brings in at their first message, by id: their place in out.
    QHash<QString, qsizetype> toCreate;
    double rowHeight = 0;
    // The line of each participant's last message, where a destroyed one ends.
    QHash<QString, double> lastLine;

    double centre(const QString &id) const { return centres.value(id, 0); }
};

SequenceLayout::SequenceLayout(const DiagramTextMeasurer &measurer) : _measurer(measurer) {}

DiagramTextStyle SequenceLayout::headerStyle(const QelMermaidTheme &theme, bool isActor)
{
    return isActor ? theme.labelTextStyle.withSize(11) : theme.nodeTextStyle.withSize(13);
}

DiagramTextStyle SequenceLayout::messageStyle(const QelMermaidTheme &theme) { return theme.labelTextStyle.withSize(12); }

DiagramTextStyle SequenceLayout::noteStyle(const QelMermaidTheme &theme)
{
    DiagramTextStyle style = theme.labelTextStyle.withSize(11);
    style.color = QColor(0xFF212121u);
    return style;
}

DiagramTextStyle SequenceLayout::tagStyle(const QelMermaidTheme &theme)
{
    return theme.labelTextStyle.withSize(11).withWeight(600);
}

DiagramTextStyle SequenceLayout::dividerStyle(const QelMermaidTheme &theme)
{
    DiagramTextStyle style = theme.labelTextStyle.withSize(10);
    style.italic = true;
    return style;
}

DiagramTextStyle SequenceLayout::titleStyle(const QelMermaidTheme &theme)
{
    return theme.nodeTextStyle.withSize(16).withWeight(600);
}

DiagramTextStyle SequenceLayout::badgeStyle(const QelMermaidTheme &theme)
{
    DiagramTextStyle style = theme.labelTextStyle.withSize(10).withWeight(600);
    style.color = theme.background;
    return style;
}

QRectF SequenceLayout::badgeRect(const LayoutMessage &message, const QelMermaidTheme &theme) const
{
    if (!message.number)
        return {};
    const double text = _measurer.measure(QString::number(*message.number), badgeStyle(theme)).width();
    const double width = std::max(badgeHeight, std::ceil(text) + 2 * badgePaddingX);
    return QRectF(message.fromX - width / 2, message.y - badgeHeight / 2, width, badgeHeight);
}

QString SequenceLayout::tagText(const LayoutBlock &block) { return block.keyword + QLatin1Char(' ') + block.label; }

QString SequenceLayout::dividerText(const LayoutBlockDivider &divider)
{
    return divider.label.isEmpty() ? divider.keyword : QLatin1Char('[') + divider.label + QLatin1Char(']');
}

QSizeF SequenceLayout::_noteSize(const Note &note, double minWidth, const QelMermaidTheme &theme) const
{
    const DiagramTextStyle style = noteStyle(theme);
    const double oneLine = _measurer.measure(note.text, style).width() + 2 * notePaddingX;
    const double width = std::max(minWidth, std::clamp(oneLine, noteMinWidth, noteMaxWidth));
    const double textHeight = _measurer.measure(note.text, style, width - 2 * notePaddingX).height();
    return QSizeF(width, std::max(noteMinHeight, std::ceil(textHeight + 2 * notePaddingY)));
}

void SequenceLayout::_measure(Spacing &spacing, const std::vector<SequenceEvent> &events) const
{
    const QelMermaidTheme &theme = *spacing.theme;
    for (const SequenceEvent &event : events) {
        if (const auto *m = event.as<MessageEvent>()) {
            const Message &message = m->message;
            const QSizeF size =
                message.text.isEmpty() ? QSizeF() : _measurer.measure(message.text, messageStyle(theme), messageMaxWidth);
            spacing.labels.push_back(size);
            // A number's badge sits where the line starts; the label keeps clear of it.
            LayoutMessage numbered;
            numbered.number = message.number;
            const double badge = message.number ? badgeRect(numbered, theme).width() / 2 + badgeClearance : 0;
            const int a = spacing.index.value(message.from, -1), b = spacing.index.value(message.to, -1);
            if (a == b)
                spacing.require(a, a + 1,
                                std::max(selfLoopWidth + 2 * labelClearance,
                                         std::max(selfLabelInset, badge) + size.width() + labelClearance));
            else
                spacing.require(std::min(a, b), std::max(a, b), size.width() + 2 * std::max(labelClearance, badge));
        } else if (const auto *n = event.as<NoteEvent>()) {
            const Note &note = n->note;
            if (note.position == NotePosition::over)
                continue;
            const double width = _noteSize(note, 0, theme).width();
            const int a = spacing.index.value(note.participants.first(), -1);
            if (note.position == NotePosition::rightOf)
                spacing.require(a, a + 1, noteOffset + width);
            else
                spacing.require(a - 1, a, noteOffset + width);
        } else if (const auto *b = event.as<BlockEvent>()) {
            _measure(spacing, b->block.events);
            for (const ElseBlock &section : b->block.elseBlocks)
                _measure(spacing, section.events);
        }
    }
}

double SequenceLayout::_layoutEvents(Pass &pass, const std::vector<SequenceEvent> &events, double y) const
{
    SequenceLayoutModel &out = *pass.out;
    for (const SequenceEvent &event : events) {
        if (const auto *m = event.as<MessageEvent>()) {
            const Message &message = m->message;
            const QSizeF size = (*pass.labels)[pass.nextLabel++];
            // A label of several lines ("<br>") grows upwards from the line.
            const double extra = size.isEmpty() ? 0 : std::max(0.0, size.height() - pass.oneLine);
            // The label above the line stays below whatever was drawn before, a label of several
            // lines clear of it.
            y = std::max(y, pass.floor + labelRaise + labelTopOffset + extra + (extra > 0 ? clearance : 0));
            // A participant "create" brings in: its header stands on this line, clear of what is above.
            std::optional<qsizetype> created;
            for (const QString &end : {message.to, message.from})
                if (const auto it = pass.toCreate.constFind(end); !created && it != pass.toCreate.constEnd()) {
                    created = *it;
                    pass.toCreate.erase(it);
                }
            if (created) {
                y = std::max(y, pass.floor + clearance + pass.rowHeight / 2);
                out.participants[*created].y = y - pass.rowHeight / 2;
            }
            LayoutMessage placed;
            placed.text = message.text;
            placed.type = message.type;
            placed.number = message.number;
            placed.twoWay = message.twoWay;
            placed.fromX = pass.centre(message.from);
            placed.y = y;
            placed.labelSize = size;
            if (message.from == message.to) {
                placed.toX = placed.fromX;
                placed.isSelf = true;
                // Above the loop, starting just right of the lifeline (and of the number's badge).
                const double inset = std::max(
                    selfLabelInset, message.number ? badgeRect(placed, *pass.theme).width() / 2 + badgeClearance : 0.0);
                placed.labelPosition = QPointF(placed.fromX + inset + size.width() / 2, y - labelRaise - extra);
                pass.floor = y + selfLoopHeight;
                y += selfStep;
            } else {
                placed.toX = pass.centre(message.to);
                // The line meets a header on it at its side.
                if (created && out.participants[*created].centerX == placed.toX)
                    placed.toX += (placed.fromX < placed.toX ? -0.5 : 0.5) * out.participants[*created].width;
                else if (created && out.participants[*created].centerX == placed.fromX)
                    placed.fromX += (placed.fromX < placed.toX ? 0.5 : -0.5) * out.participants[*created].width;
                placed.labelPosition = QPointF((placed.fromX + placed.toX) / 2, y - labelRaise - extra);
                // A number's badge reaches below the line.
                pass.floor = y + (message.number ? badgeHeight / 2 : 0);
                y += messageStep;
            }
            if (created) {
                pass.floor = std::max(pass.floor, y - messageStep + pass.rowHeight / 2);
                y = std::max(y, pass.floor + clearance);
            }
            pass.lastLine.insert(message.from, placed.y);
            pass.lastLine.insert(message.to, placed.y);
            pass.lastMessageY = placed.y;
            pass.lastMessageEnds = {message.from, message.to};
            out.messages.append(placed);
        } else if (const auto *n = event.as<NoteEvent>()) {
            const Note &note = n->note;
            const double first = pass.centre(note.participants.first());
            const double last = pass.centre(note.participants.last());
            const bool several = note.position == NotePosition::over && note.participants.size() > 1;
            const QSizeF size = _noteSize(note, several ? std::abs(last - first) + 2 * noteSpread : 0, *pass.theme);
            double left = 0;
            switch (note.position) {
            case NotePosition::rightOf:
                left = first + noteOffset;
                break;
            case NotePosition::leftOf:
                left = first - noteOffset - size.width();
                break;
            case NotePosition::over:
                left = (several ? (first + last) / 2 : first) - size.width() / 2;
                break;
            }
            // A note may cover a lifeline, so it also keeps clear of the head of a self message above.
            y = std::max(y, pass.floor + clearance + noteMinHeight / 2);
            const QRectF rect(left, y - noteMinHeight / 2, size.width(), size.height());
            out.notes.append({note.text, rect});
            pass.lastMessageEnds.clear();
            pass.floor = rect.bottom();
            y += std::max(messageStep, size.height() + noteGap);
        } else if (const auto *a = event.as<ActivationEvent>()) {
            const Activation &activation = a->activation;
            const QString &id = activation.participant;
            // Written on a message, or on its own line straight after a message to or from the
            // participant, a bar starts or ends at that message's line.
            const bool onMessage = activation.onMessage || pass.lastMessageEnds.contains(id);
            const double at = onMessage ? pass.lastMessageY : y;
            auto last = std::find_if(pass.open.rbegin(), pass.open.rend(),
                                     [&](const Pass::OpenBar &bar) { return bar.id == id; });
            if (activation.activate) {
                // A second activate opens a bar inside the first.
                const int depth = last == pass.open.rend() ? 0 : last->depth + 1;
                pass.open.push_back({id, at, depth});
            } else if (last != pass.open.rend()) {
                const Pass::OpenBar bar = *last;
                pass.open.erase(std::next(last).base());
                // One closed on the line it opened on still spans to the next.
                if (pass.centres.contains(id))
                    out.activations.append({pass.centre(id) - activationWidth / 2 + bar.depth * activationNestOffset,
                                            bar.start, at > bar.start ? at : std::max(at, y), bar.depth});
            }
        } else if (const auto *b = event.as<BlockEvent>()) {
            pass.lastMessageEnds.clear();
            y = _layoutBlock(pass, b->block, y);
            pass.lastMessageEnds.clear();
        }
    }
    return y;
}

double SequenceLayout::_layoutBlock(Pass &pass, const Block &block, double y) const
{
    SequenceLayoutModel &out = *pass.out;
    const QelMermaidTheme &theme = *pass.theme;
    const qsizetype messages = out.messages.size(), notes = out.notes.size(), blocks = out.blocks.size();

    LayoutBlock placed;
    placed.keyword = blockKeyword(block.type);
    placed.label = block.label;
    const double start = std::max(y, pass.floor + clearance);
    // A "rect" is a background of its colour, without a tag.
    if (block.type != BlockType::rect) {
        const QSizeF tagSize = _measurer.measure(tagText(placed), tagStyle(theme));
        placed.tag = QRectF(0, start + tagInsetY, tagSize.width() + 2 * tagPaddingX, tagSize.height() + 2 * tagPaddingY);
        pass.floor = placed.tag.bottom() + clearance;
    }

    double reached = _layoutEvents(pass, block.events, start + blockHeader);
    double widestDivider = 0;
    for (const ElseBlock &section : block.elseBlocks) {
        const LayoutBlockDivider divider{reached, section.label, section.keyword};
        const QSizeF label = _measurer.measure(dividerText(divider), dividerStyle(theme));
        widestDivider = std::max(widestDivider, label.width());
        placed.dividers.append(divider);
        pass.floor = std::max(pass.floor, reached + dividerLabelInsetY + label.height() + clearance);
        reached = _layoutEvents(pass, section.events, reached + elseHeader);
    }
    const double bottom = std::max(reached, pass.floor) + frameBottomPadding;

    // Across every lifeline, and wide enough for what was placed inside (notes, labels, loops).
    double left = 0, right = frameNoParticipantsWidth;
    if (!out.participants.isEmpty()) {
        left = pass.minCentre - frameOverhang;
        right = pass.maxCentre + frameOverhang;
    }
    Extent content;
    for (qsizetype i = messages; i < out.messages.size(); ++i) {
        const LayoutMessage &m = out.messages[i];
        if (m.isSelf)
            content.add(m.fromX, m.fromX + selfLoopWidth);
        if (!m.text.isEmpty())
            content.add(m.labelPosition.x() - m.labelSize.width() / 2, m.labelPosition.x() + m.labelSize.width() / 2);
    }
    for (qsizetype i = notes; i < out.notes.size(); ++i)
        content.add(out.notes[i].rect.left(), out.notes[i].rect.right());
    if (!content.isEmpty()) {
        left = std::min(left, content.left - frameContentPadding);
        right = std::max(right, content.right + frameContentPadding);
    }
    // Nested frames go as far as this one, no padding between them.
    for (qsizetype i = blocks; i < out.blocks.size(); ++i) {
        left = std::min(left, out.blocks[i].rect.left());
        right = std::max(right, out.blocks[i].rect.right());
    }
    right = std::max({right, left + tagInsetX + placed.tag.width() + tagInsetX,
                      left + dividerLabelInsetX + widestDivider + dividerLabelInsetX});
    placed.rect = QRectF(left, start, right - left, bottom - start);
    placed.tag.moveLeft(left + tagInsetX);
    out.blocks.append(placed);
    pass.floor = bottom + clearance;
    return bottom + afterBlock;
}

SequenceLayoutModel SequenceLayout::layout(const SequenceModel &model, const DiagramConstraints &,
                                           const QelMermaidTheme &theme)
{
    SequenceLayoutModel out;
    out.title = model.title;
    const bool hasTitle = model.title && !model.title->isEmpty();
    // Boxes take a band above the headers for their labels, and the box a participant is in.
    QHash<QString, qsizetype> boxOf;
    double boxBand = 0;
    for (qsizetype b = 0; b < model.boxes.size(); ++b) {
        for (const QString &id : model.boxes[b].ids)
            boxOf.insert(id, b);
        const double label = model.boxes[b].label.isEmpty()
                                 ? 0
                                 : std::ceil(_measurer.measure(model.boxes[b].label, tagStyle(theme)).height());
        boxBand = std::max(boxBand, boxPadding + (label > 0 ? label + 2 * boxLabelPadding - boxPadding : 0));
    }
    const double headerTop = top + (hasTitle ? titleBand : 0) + boxBand;

    Spacing spacing;
    spacing.theme = &theme;
    for (qsizetype i = 0; i < model.participants.size(); ++i)
        spacing.index.insert(model.participants[i].id, int(i));
    spacing.apart.resize(size_t(model.participants.size()));
    _measure(spacing, model.events);

    Pass pass;
    pass.theme = &theme;
    pass.out = &out;
    pass.labels = &spacing.labels;
    pass.oneLine = _measurer.measure(QString(), messageStyle(theme)).height();
    double cursor = margin;
    std::vector<double> centres;
    centres.reserve(size_t(model.participants.size()));
    // One row of headers, as tall as the label of most lines ("<br>") needs.
    double rowHeight = headerHeight;
    for (const Participant &p : model.participants) {
        const double textHeight = _measurer.measure(p.label, headerStyle(theme, p.isActor)).height();
        rowHeight = std::max(rowHeight, std::ceil(textHeight) + (p.isActor ? actorLabelTop : headerPaddingY));
    }
    for (qsizetype i = 0; i < model.participants.size(); ++i) {
        const Participant &p = model.participants[i];
        const double textWidth = _measurer.measure(p.label, headerStyle(theme, p.isActor)).width();
        const double width = std::max(minHeaderWidth, std::ceil(textWidth) + headerPadding);
        double centre = cursor + width / 2;
        for (const auto &[leftOne, distance] : spacing.apart[size_t(i)])
            centre = std::max(centre, centres[size_t(leftOne)] + distance);
        const qsizetype box = boxOf.value(p.id, -1);
        const qsizetype previousBox = i > 0 ? boxOf.value(model.participants[i - 1].id, -1) : -1;
        // The first in a box keeps its frame clear of what stands left of it.
        if (box >= 0 && box != previousBox && i > 0)
            centre = std::max(centre, out.participants.last().x + out.participants.last().width + participantGap +
                                          boxPadding + width / 2);
        centres.push_back(centre);
        LayoutParticipant placed{p.label, p.isActor, centre, centre - width / 2, headerTop, width, rowHeight, false, 0};
        out.participants.append(placed);
        pass.centres.insert(p.id, centre);
        cursor = placed.x + width + participantGap;
        if (box >= 0) {
            // The box grows with its participants, and to the right as far as its label needs;
            // what follows keeps clear of it.
            if (out.boxes.size() <= box)
                out.boxes.resize(model.boxes.size());
            LayoutBox &frame = out.boxes[box];
            const double left = frame.rect.isNull() ? placed.x - boxPadding : frame.rect.left();
            const double label = model.boxes[box].label.isEmpty()
                                     ? 0
                                     : std::ceil(_measurer.measure(model.boxes[box].label, tagStyle(theme)).width());
            const double right = std::max(placed.x + width + boxPadding, left + label + 2 * boxPadding);
            frame.label = model.boxes[box].label;
            frame.rect = QRectF(left, headerTop - boxBand, right - left, 1);
            cursor = std::max(cursor, right + participantGap - boxPadding);
        }
    }
    if (!centres.empty()) {
        pass.minCentre = centres.front();
        pass.maxCentre = centres.back();
    }

    out.lifelineTop = headerTop + rowHeight;
    pass.floor = out.lifelineTop;
    pass.rowHeight = rowHeight;
    for (const QString &id : model.created)
        if (const int i = spacing.index.value(id, -1); i >= 0)
            pass.toCreate.insert(id, i);
    const double end = _layoutEvents(pass, model.events, out.lifelineTop + firstEventGap);
    for (const Pass::OpenBar &bar : pass.open)
        if (pass.centres.contains(bar.id))
            out.activations.append({pass.centre(bar.id) - activationWidth / 2 + bar.depth * activationNestOffset,
                                    bar.start, end, bar.depth});
    // Outer bars are painted first, so that a nested bar shows over the bar it sits in.
    std::stable_sort(out.activations.begin(), out.activations.end(),
                     [](const LayoutActivation &a, const LayoutActivation &b) { return a.depth < b.depth; });
    out.lifelineBottom = end + lifelineTail;
    for (const QString &id : model.destroyed)
        if (const int i = spacing.index.value(id, -1); i >= 0 && pass.lastLine.contains(id)) {
            out.participants[i].destroyed = true;
            out.participants[i].lifelineEnd = pass.lastLine.value(id);
        }
    // Boxes reach down round the headers at the bottom; one that got no participant is dropped.
    out.boxes.removeIf([](const LayoutBox &b) { return b.rect.isNull(); });
    for (LayoutBox &b : out.boxes) {
        b.rect.setBottom(out.lifelineBottom + rowHeight + boxPadding);
        const double labelHeight = b.label.isEmpty() ? 0 : boxBand - 2 * boxLabelPadding;
        b.labelRect = QRectF(b.rect.left() + boxPadding, b.rect.top() + boxLabelPadding, b.rect.width() - 2 * boxPadding,
                             labelHeight);
    }

    // Everything inside the drawing: notes left of the first lifeline (and anything else that
    // reaches past the margin) move the whole drawing right.
    Extent all;
    for (const LayoutParticipant &p : out.participants)
        all.add(p.x, p.x + p.width);
    for (const LayoutMessage &m : out.messages) {
        if (m.isSelf)
            all.add(m.fromX, m.fromX + selfLoopWidth);
        if (!m.text.isEmpty())
            all.add(m.labelPosition.x() - m.labelSize.width() / 2, m.labelPosition.x() + m.labelSize.width() / 2);
    }
    for (const LayoutNote &n : out.notes)
        all.add(n.rect.left(), n.rect.right());
    for (const LayoutBlock &b : out.blocks)
        all.add(b.rect.left(), b.rect.right());
    for (const LayoutBox &b : out.boxes)
        all.add(b.rect.left(), b.rect.right());
    const double shift = all.isEmpty() ? 0 : std::max(0.0, margin - all.left);
    if (shift > 0) {
        for (LayoutParticipant &p : out.participants) {
            p.x += shift;
            p.centerX += shift;
        }
        for (LayoutMessage &m : out.messages) {
            m.fromX += shift;
            m.toX += shift;
            m.labelPosition.rx() += shift;
        }
        for (LayoutNote &n : out.notes)
            n.rect.translate(shift, 0);
        for (LayoutBlock &b : out.blocks) {
            b.rect.translate(shift, 0);
            b.tag.translate(shift, 0);
        }
        for (LayoutActivation &a : out.activations)
            a.x += shift;
        for (LayoutBox &b : out.boxes) {
            b.rect.translate(shift, 0);
            b.labelRect.translate(shift, 0);
        }
    }
    double width = all.isEmpty() ? 2 * margin : all.right + shift + margin;
    if (hasTitle)
        width = std::max(width, std::ceil(_measurer.measure(*model.title, titleStyle(theme)).width()) + 2 * titleInset);
    out.width = width;
    out.height = out.lifelineBottom + rowHeight + bottomMargin;
    if (!out.boxes.isEmpty())
        out.height = std::max(out.height, out.boxes.first().rect.bottom() + boxPadding);
    return out;
}
