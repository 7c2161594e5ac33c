#include "test_main.h"

#include "diagrams/sequence/sequence_layout.h"
#include "diagrams/sequence/sequence_parser.h"

class TestSequenceLayout : public QObject {
    Q_OBJECT
private slots:
    void headers_data();
    void headers();
    void twoParticipantsAndAMessage();
    void longLabelsMoveLifelinesApart();
    void selfMessages();
    void activations_data();
    void activations();
    void numberedMessages();
    void linesBreakWhereWritten();
    void blockLeavesRoomForItsTag();
    void elseSections();
    void nestedBlocksSpanAllParticipants();
    void afterABlockTheNextLabelClearsTheFrame();
    void notes_data();
    void notes();
    void everythingInsideTheDrawing_data();
    void everythingInsideTheDrawing();
    void emptyDiagrams();
    void titleMovesEverythingDown();
    void boxesFrameTheirParticipants();
    void deepNesting();
    void realFontsFitTheLabels();
    void createdAndDestroyedParticipants();
};

namespace {

const FakeDiagramTextMeasurer fake;

SequenceLayoutModel lay(const QString &source, const DiagramTextMeasurer &measurer = fake)
{
    return SequenceLayout(measurer).layout(SequenceParser().parse(source), {}, QelMermaidTheme::light());
}

QRectF labelBox(const LayoutMessage &m)
{
    return QRectF(m.labelPosition.x() - m.labelSize.width() / 2, m.labelPosition.y() - SequenceLayout::labelTopOffset,
                  m.labelSize.width(), m.labelSize.height());
}

} // namespace

void TestSequenceLayout::headers_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("centre");
    QTest::addColumn<double>("diagramWidth");
    // At 13 pixels the fake measurer gives 6.5 per character; 24 of padding, at least 80.
    QTest::newRow("three characters") << "participant Bob" << 80.0 << 64.0 << 128.0;
    QTest::newRow("twenty characters") << "participant ABCDEFGHIJKLMNOPQRST" << 154.0 << 101.0 << 202.0;
    // An actor's label is drawn at 11 pixels: 5.5 per character.
    QTest::newRow("actor, twenty characters") << "actor ABCDEFGHIJKLMNOPQRST" << 134.0 << 91.0 << 182.0;
    QTest::newRow("alias is what is measured") << "participant A as ABCDEFGHIJKLMNOPQRST" << 154.0 << 101.0 << 202.0;
}

void TestSequenceLayout::headers()
{
    QFETCH(QString, source);
    QFETCH(double, width);
    QFETCH(double, centre);
    QFETCH(double, diagramWidth);
    const SequenceLayoutModel l = lay(QStringLiteral("sequenceDiagram\n") + source);
    QCOMPARE(l.participants.size(), 1);
    const LayoutParticipant &p = l.participants[0];
    QCOMPARE(p.width, width);
    QCOMPARE(p.height, 36.0);
    QCOMPARE(p.x, 24.0);
    QCOMPARE(p.y, 16.0);
    QCOMPARE(p.centerX, centre);
    QCOMPARE(l.width, diagramWidth);
    QCOMPARE(l.lifelineTop, 52.0);
    // No events: the lifelines run 20 below where the events would start.
    QCOMPARE(l.lifelineBottom, 92.0);
    QCOMPARE(l.height, 152.0);
}

void TestSequenceLayout::twoParticipantsAndAMessage()
{
    const SequenceLayoutModel l = lay(QStringLiteral("sequenceDiagram\nA->>B: hi\nB-->>A: back"));
    QCOMPARE(l.participants[0].centerX, 64.0);
    QCOMPARE(l.participants[1].centerX, 204.0);
    QCOMPARE(l.participants[1].x, 164.0);
    QCOMPARE(l.messages.size(), 2);
    const LayoutMessage &m = l.messages[0];
    QCOMPARE(m.fromX, 64.0);
    QCOMPARE(m.toX, 204.0);
    QCOMPARE(m.y, 72.0);
    QVERIFY(!m.isSelf);
    QCOMPARE(m.labelPosition, QPointF(134, 58));
    QCOMPARE(m.labelSize, QSizeF(12, 15));
    QCOMPARE(l.messages[1].y, 112.0);
    QCOMPARE(l.messages[1].fromX, 204.0);
    QCOMPARE(l.messages[1].type, MessageType::dottedArrow);
    QCOMPARE(l.lifelineBottom, 172.0);
    QCOMPARE(l.width, 268.0);
    QCOMPARE(l.height, 232.0);
}

void TestSequenceLayout::longLabelsMoveLifelinesApart()
{
    // A 40-character label is 240 wide at 12 pixels: the lifelines move to 240 + 2 x 8 apart.
    const QString forty(40, QLatin1Char('x'));
    SequenceLayoutModel l = lay(QStringLiteral("A->>B: ") + forty);
    QCOMPARE(l.participants[1].centerX, 64.0 + 256);
    QCOMPARE(labelBox(l.messages[0]).left(), 64.0 + 8);
    // Wider, it wraps at 240: the lifelines move no further apart, and the lines above the
    // message's line keep clear of the message before.
    QStringList words(10, QStringLiteral("xxxxxxxxx"));
    l = lay(QStringLiteral("A->>B: hi\nA->>B: ") + words.join(u' '));
    QCOMPARE(l.participants[1].centerX, 64.0 + 256);
    const QRectF wrapped = labelBox(l.messages[1]);
    QVERIFY(wrapped.width() <= 240 && wrapped.height() >= 3 * labelBox(l.messages[0]).height());
    QVERIFY(wrapped.top() >= l.messages[0].y + 4);
    // Right to left the same.
    l = lay(QStringLiteral("participant A\nparticipant B\nB->>A: ") + forty);
    QCOMPARE(l.participants[1].centerX, 64.0 + 256);
    // A short label keeps the usual distance.
    l = lay(QStringLiteral("A->>B: ") + QString(20, QLatin1Char('x')));
    QCOMPARE(l.participants[1].centerX, 204.0);
}

void TestSequenceLayout::selfMessages()
{
    SequenceLayoutModel l = lay(QStringLiteral("A->>A: self\nA->>B: next"));
    const LayoutMessage &self = l.messages[0];
    QVERIFY(self.isSelf);
    QCOMPARE(self.fromX, 64.0);
    QCOMPARE(self.toX, 64.0);
    QCOMPARE(self.y, 72.0);
    // The label sits above the loop, starting just right of the lifeline.
    QCOMPARE(labelBox(self), QRectF(70, 52, 24, 15));
    QCOMPARE(l.messages[1].y, 132.0);
    QCOMPARE(l.participants[1].centerX, 204.0);
    // A long label beside a self message moves the next lifeline away.
    l = lay(QStringLiteral("A->>A: ") + QString(30, QLatin1Char('x')) + QStringLiteral("\nA->>B: x"));
    QCOMPARE(l.participants[1].centerX, 64.0 + 6 + 180 + 8);
    // On the last lifeline the loop and its label widen the drawing.
    l = lay(QStringLiteral("A->>A: hi"));
    QCOMPARE(l.width, 64.0 + 55 + 24);
}

void TestSequenceLayout::activations_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QList<QRectF>>("bars"); // x, top, width 10 (or the nesting depth), bottom
    auto bar = [](double x, double top, double bottom, int depth = 0) { return QRectF(x, top, depth, bottom - top); };
    // Events start at 72, 40 apart; lifelines at 64, 204, 344 (bars 5 left of them).
    QTest::newRow("a second activate opens a bar inside the first")
        << "activate A\nA->>B: 1\nactivate A\nB->>A: 2\ndeactivate A\ndeactivate B"
        << QList<QRectF>{bar(59, 72, 152), bar(64, 72, 112, 1)};
    // As models write them: on their own lines after the message, like the shorthand.
    QTest::newRow("activate and deactivate after a message")
        << "A->>B: req\nactivate B\nB->>C: ask\nactivate C\nC-->>B: answer\ndeactivate C\nB-->>A: resp\ndeactivate B"
        << QList<QRectF>{bar(339, 112, 152), bar(199, 72, 192)};
    // After a note or a block, or for a participant the message does not touch: at the next line.
    QTest::newRow("activate after a note, a block or another's message")
        << "A->>B: x\nNote over A,B: n\nactivate A\nA->>B: y\nloop l\nB->>A: z\nend\ndeactivate A\n"
           "A->>B: w\nactivate C\nC->>A: v\ndeactivate C"
        << QList<QRectF>{bar(59, 152, 291.75), bar(339, 347.75, 387.75)};
    // Never closed: runs to the last y; outer bars first, otherwise in the order they were opened.
    QTest::newRow("open bars run to the end")
        << "participant A\nparticipant B\nparticipant C\nactivate C\nactivate A\nactivate B\n"
           "A->>B: 1\nactivate C\ndeactivate A\nactivate A\nB->>C: 2"
        << QList<QRectF>{bar(59, 72, 112), bar(339, 72, 152), bar(199, 72, 152), bar(59, 72, 152), bar(344, 112, 152, 1)};
    // The shorthand starts and ends a bar at its message's line.
    QTest::newRow("shorthand") << "A->>+B: hi\nB-->>-A: ok" << QList<QRectF>{bar(199, 72, 112)};
    QTest::newRow("stacked shorthand")
        << "Alice->>+John: Hello\nAlice->>+John: Are you there?\nJohn-->>-Alice: Hi Alice\n"
           "John-->>-Alice: I feel great!"
        << QList<QRectF>{bar(199, 72, 192), bar(204, 112, 152, 1)};
    QTest::newRow("a deactivate without a bar draws nothing") << "A->>B: x\ndeactivate A\nB-->>-A: y" << QList<QRectF>{};
}

void TestSequenceLayout::activations()
{
    QFETCH(QString, source);
    QFETCH(QList<QRectF>, bars);
    const SequenceLayoutModel l = lay(source);
    QList<QRectF> got;
    for (const LayoutActivation &a : l.activations)
        got.append(QRectF(a.x, a.top, a.depth, a.bottom - a.top));
    QCOMPARE(got, bars);
}

void TestSequenceLayout::numberedMessages()
{
    // The badge is centred where the line starts; the label keeps 4 clear of it.
    SequenceLayoutModel l = lay(QStringLiteral("autonumber\nA->>B: hi\nA->>A: self"));
    const SequenceLayout layout(fake);
    QCOMPARE(l.messages[0].number, std::optional<int>(1));
    QCOMPARE(layout.badgeRect(l.messages[0], QelMermaidTheme::light()), QRectF(56, 64, 16, 16));
    QCOMPARE(l.messages[1].number, std::optional<int>(2));
    QCOMPARE(labelBox(l.messages[1]).left(), 64.0 + 8 + 4);
    // A long label moves the lifelines apart by the badge's room on both sides.
    const QString forty(40, QLatin1Char('x'));
    l = lay(QStringLiteral("autonumber 100\nA->>B: ") + forty);
    const QRectF badge = layout.badgeRect(l.messages[0], QelMermaidTheme::light());
    QCOMPARE(badge.width(), 15.0 + 8); // three digits at 10 pixels, and padding
    QCOMPARE(l.participants[1].centerX, 64.0 + 240 + 2 * (badge.width() / 2 + 4));
    QVERIFY(labelBox(l.messages[0]).left() >= badge.right() + 4);
    // Unnumbered messages have no badge.
    QCOMPARE(layout.badgeRect(lay(QStringLiteral("A->>B: x")).messages[0], QelMermaidTheme::light()), QRectF());
}

void TestSequenceLayout::linesBreakWhereWritten()
{
    // Two lines of label: the line moves down by one line height, the label grows upwards and
    // keeps 4 below the headers (at 52).
    SequenceLayoutModel l = lay(QStringLiteral("A->>B: one<br/>two\nB->>A: x"));
    QCOMPARE(l.messages[0].labelSize, QSizeF(18, 30));
    QCOMPARE(l.messages[0].y, 91.0);
    QCOMPARE(labelBox(l.messages[0]).top(), 56.0);
    QCOMPARE(labelBox(l.messages[0]).bottom(), 86.0);
    QVERIFY(labelBox(l.messages[1]).top() >= l.messages[0].y);
    // A header of two lines makes the whole row taller, and the lifelines start below it.
    l = lay(QStringLiteral("participant A as Web<br/>server\nA->>B: x"));
    QCOMPARE(l.participants[0].label, QStringLiteral("Web\nserver"));
    QCOMPARE(l.participants[0].height, 51.0);
    QCOMPARE(l.participants[1].height, 51.0);
    QCOMPARE(l.lifelineTop, 16.0 + 51);
    QCOMPARE(l.height, l.lifelineBottom + 51 + 24);
    // A note of two lines is as tall as its text.
    l = lay(QStringLiteral("Note over A: a<br>b"));
    QCOMPARE(l.notes[0].rect.height(), std::ceil(2 * 13.75 + 8));
}

void TestSequenceLayout::blockLeavesRoomForItsTag()
{
    const SequenceLayoutModel l = lay(QStringLiteral("loop L\nA->>B: x\nend"));
    QCOMPARE(l.blocks.size(), 1);
    const LayoutBlock &b = l.blocks[0];
    QCOMPARE(b.keyword, QStringLiteral("loop"));
    QCOMPARE(b.label, QStringLiteral("L"));
    QCOMPARE(SequenceLayout::tagText(b), QStringLiteral("loop L"));
    // "loop L" at 11 pixels is 33 wide; padding 6 and 2.
    QCOMPARE(b.tag, QRectF(28, 74, 45, 17.75));
    // The first label starts a little below the tag, so they cannot touch.
    const LayoutMessage &m = l.messages[0];
    QCOMPARE(m.y, 91.75 + 4 + 20);
    QCOMPARE(labelBox(m).top(), b.tag.bottom() + 4);
    QCOMPARE(b.rect, QRectF(24, 72, 220, m.y + 40 + 8 - 72));
    // Every keyword is shown as written, a block without label as the keyword and a blank.
    const SequenceLayoutModel words = lay(QStringLiteral("A->>B: x\nopt\nend\nbreak\nend\ncritical c\nend"));
    QStringList tags;
    for (const LayoutBlock &block : words.blocks)
        tags << SequenceLayout::tagText(block);
    QCOMPARE(tags, (QStringList{QStringLiteral("opt "), QStringLiteral("break "), QStringLiteral("critical c")}));
}

void TestSequenceLayout::elseSections()
{
    const SequenceLayoutModel l = lay(QStringLiteral("alt ok\nA->>B: a\nelse no\nB->>A: b\nelse\nA->>A: c\nend"));
    const LayoutBlock &b = l.blocks[0];
    QCOMPARE(b.dividers.size(), 2);
    QCOMPARE(b.dividers[0].label, QStringLiteral("no"));
    QCOMPARE(SequenceLayout::dividerText(b.dividers[0]), QStringLiteral("[no]"));
    QCOMPARE(SequenceLayout::dividerText(b.dividers[1]), QStringLiteral("else"));
    // A divider lies where the section above ended; the next label keeps clear of the divider's
    // label (at 10 pixels, 2 below the line).
    QCOMPARE(b.dividers[0].y, l.messages[0].y + 40);
    QCOMPARE(labelBox(l.messages[1]).top(), b.dividers[0].y + 2 + 12.5 + 4);
    QCOMPARE(labelBox(l.messages[2]).top(), b.dividers[1].y + 2 + 12.5 + 4);
    QVERIFY(b.rect.bottom() >= l.messages[2].y + 40);
}

void TestSequenceLayout::nestedBlocksSpanAllParticipants()
{
    const SequenceLayoutModel l = lay(QStringLiteral("A->>C: x\nloop outer\nalt inner\nA->>B: x\nend\nend"));
    QCOMPARE(l.blocks.size(), 2);
    // The inner block is listed (and painted) first.
    QCOMPARE(l.blocks[0].keyword, QStringLiteral("alt"));
    QCOMPARE(l.blocks[1].keyword, QStringLiteral("loop"));
    for (const LayoutBlock &b : l.blocks) {
        QCOMPARE(b.rect.left(), 64.0 - 40);
        QCOMPARE(b.rect.right(), 344.0 + 40);
    }
    QVERIFY(l.blocks[1].rect.contains(l.blocks[0].rect));
    QVERIFY(l.blocks[0].rect.top() >= l.blocks[1].tag.bottom());
}

void TestSequenceLayout::afterABlockTheNextLabelClearsTheFrame()
{
    const SequenceLayoutModel l = lay(QStringLiteral("loop x\nA->>B: 1\nend\nA->>B: 2\nNote over A: n"));
    const QRectF frame = l.blocks[0].rect;
    QCOMPARE(frame.bottom(), l.messages[0].y + 48);
    QCOMPARE(labelBox(l.messages[1]).top(), frame.bottom() + 4);
    QCOMPARE(l.notes[0].rect.top(), l.messages[1].y + 40 - 16);
}

void TestSequenceLayout::notes_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QRectF>("rect");
    QTest::addColumn<double>("secondCentre");
    const QString sixty(60, QLatin1Char('n'));
    // Two participants at 64 and 204; the note's y is 72.
    QTest::newRow("right of") << "A->>B: x\nNote right of A: hi" << QRectF(84, 96, 120, 32) << 204.0;
    QTest::newRow("over one") << "A->>B: x\nNote over B: hi" << QRectF(144, 96, 120, 32) << 204.0;
    // Over several: across both lifelines, 20 beyond each.
    QTest::newRow("over two") << "A->>B: x\nNote over A,B: both" << QRectF(44, 96, 180, 32) << 204.0;
    QTest::newRow("over two, written backwards") << "A->>B: x\nNote over B,A: both" << QRectF(44, 96, 180, 32) << 204.0;
    // A long text widens the note up to 240, then wraps: two lines of 13.75 and the padding.
    QTest::newRow("long text") << "A->>B: x\nNote over A: " + sixty << QRectF(-56, 96, 240, 36) << 204.0;
    // Beside a lifeline a wide note moves the neighbour away.
    QTest::newRow("wide, right of") << "A->>B: x\nNote right of A: " + sixty << QRectF(84, 96, 240, 36)
                                    << 64.0 + 20 + 240;
    QTest::newRow("wide, left of") << "A->>B: x\nNote left of B: " + sixty << QRectF(64.0 + 260 - 20 - 240, 96, 240, 36)
                                   << 64.0 + 260;
}

void TestSequenceLayout::notes()
{
    QFETCH(QString, source);
    QFETCH(QRectF, rect);
    QFETCH(double, secondCentre);
    const SequenceLayoutModel l = lay(source);
    QCOMPARE(l.participants[1].centerX - l.participants[0].centerX, secondCentre - 64);
    // A note reaching past the left margin moves the whole drawing right.
    const double shift = std::max(0.0, 24 - rect.left());
    QCOMPARE(l.notes[0].rect, rect.translated(shift, 0));
    QCOMPARE(l.participants[0].centerX, 64 + shift);
}

void TestSequenceLayout::everythingInsideTheDrawing_data()
{
    QTest::addColumn<QString>("source");
    QTest::newRow("note left of the first") << "Note left of A: a note on the left\nA->>B: x";
    QTest::newRow("note right of the last") << "A->>B: x\nNote right of B: a note on the right";
    QTest::newRow("wide note over the first") << "Note over A: " + QString(80, QLatin1Char('w'));
    QTest::newRow("self message on the last") << "A->>B: x\nB->>B: " + QString(50, QLatin1Char('s'));
    QTest::newRow("block with a long label") << "loop " + QString(90, QLatin1Char('l')) + "\nA->>B: x\nend";
    QTest::newRow("else with a long label") << "alt a\nA->>B: x\nelse " + QString(90, QLatin1Char('e')) + "\nend";
    QTest::newRow("notes in a block") << "loop x\nNote left of A: left\nA->>B: x\nNote right of B: right\nend";
    QTest::newRow("block without participants") << "loop\nend";
    QTest::newRow("long title") << "title " + QString(60, QLatin1Char('t')) + "\nA->>B: x";
}

void TestSequenceLayout::everythingInsideTheDrawing()
{
    QFETCH(QString, source);
    const SequenceLayoutModel l = lay(source);
    const QRectF bounds(0, 0, l.width, l.height);
    auto inside = [&](const QRectF &r) { return bounds.adjusted(-1e-9, -1e-9, 1e-9, 1e-9).contains(r); };
    for (const LayoutParticipant &p : l.participants)
        QVERIFY(inside(QRectF(p.x, p.y, p.width, p.height)));
    for (const LayoutNote &n : l.notes)
        QVERIFY(inside(n.rect));
    for (const LayoutMessage &m : l.messages) {
        if (!m.text.isEmpty())
            QVERIFY(inside(labelBox(m)));
        if (m.isSelf)
            QVERIFY(m.fromX + 55 <= l.width);
    }
    for (const LayoutBlock &b : l.blocks) {
        QVERIFY(inside(b.rect));
        QVERIFY(b.rect.contains(b.tag));
        for (const LayoutNote &n : l.notes)
            QVERIFY(n.rect.top() < b.rect.top() || b.rect.contains(n.rect));
    }
    if (l.title)
        QVERIFY(l.width >= 60 * 8 + 32);
}

void TestSequenceLayout::emptyDiagrams()
{
    // (A source with nothing in it fails in the parser; the layout still takes the empty model.)
    SequenceLayoutModel l = SequenceLayout(fake).layout(SequenceModel(), {}, QelMermaidTheme::light());
    QCOMPARE(l.width, 48.0);
    QCOMPARE(l.height, 152.0);
    QVERIFY(l.participants.isEmpty());
    l = lay(QStringLiteral("sequenceDiagram\nloop\nend"));
    // The frame of a block without participants is 200 wide, inside the margin.
    QCOMPARE(l.blocks[0].rect.left(), 24.0);
    QCOMPARE(l.blocks[0].rect.width(), 200.0);
    QCOMPARE(l.width, 248.0);
}

void TestSequenceLayout::titleMovesEverythingDown()
{
    const SequenceLayoutModel plain = lay(QStringLiteral("A->>B: x\nloop\nNote over A: n\nend"));
    const SequenceLayoutModel titled = lay(QStringLiteral("title T\nA->>B: x\nloop\nNote over A: n\nend"));
    QCOMPARE(titled.title, std::optional<QString>(QStringLiteral("T")));
    QCOMPARE(titled.participants[0].y, plain.participants[0].y + 32);
    QCOMPARE(titled.messages[0].y, plain.messages[0].y + 32);
    QCOMPARE(titled.notes[0].rect, plain.notes[0].rect.translated(0, 32));
    QCOMPARE(titled.blocks[0].rect, plain.blocks[0].rect.translated(0, 32));
    QCOMPARE(titled.height, plain.height + 32);
}

void TestSequenceLayout::boxesFrameTheirParticipants()
{
    // A box with a label wider than its one participant, a box with a colour only, one outside.
    const SequenceLayoutModel l =
        lay(QStringLiteral("box Aqua A very long label for one participant\nparticipant A\nend\n"
                           "box rgb(1, 2, 3)\nparticipant B\nparticipant C\nend\nD->>A: x\nA->>C: y"));
    QCOMPARE(l.boxes.size(), 2);
    QCOMPARE(l.boxes[0].label, QStringLiteral("A very long label for one participant"));
    QVERIFY(l.boxes[1].label.isEmpty());
    const QRectF bounds(0, 0, l.width, l.height);
    auto header = [&](int i) {
        const LayoutParticipant &p = l.participants[i];
        return QRectF(p.x, p.y, p.width, p.height);
    };
    // Each box holds its headers at the top and the bottom, and its label above them.
    for (const auto &[box, members] : {std::pair{0, QList<int>{0}}, std::pair{1, QList<int>{1, 2}}}) {
        const LayoutBox &b = l.boxes[box];
        QVERIFY(bounds.contains(b.rect));
        for (const int i : members) {
            QVERIFY(b.rect.contains(header(i)));
            QVERIFY(b.rect.contains(header(i).translated(0, l.lifelineBottom - l.participants[i].y)));
        }
        if (!b.label.isEmpty()) {
            QVERIFY(b.rect.contains(b.labelRect));
            QVERIFY(b.labelRect.bottom() <= l.participants[0].y);
        }
    }
    QVERIFY(l.boxes[0].labelRect.width() >=
            fake.measure(l.boxes[0].label, SequenceLayout::tagStyle(QelMermaidTheme::light())).width());
    QVERIFY(l.boxes[0].rect.width() > l.participants[0].width + 2 * SequenceLayout::boxPadding);
    // Nothing outside a box stands in it, and the boxes keep apart.
    QVERIFY(l.boxes[0].rect.right() < l.boxes[1].rect.left());
    QVERIFY(!l.boxes[0].rect.intersects(header(1)) && !l.boxes[1].rect.intersects(header(3)));
    // Without boxes nothing moves down.
    QCOMPARE(lay(QStringLiteral("A->>B: x")).participants[0].y, 16.0);
}

void TestSequenceLayout::deepNesting()
{
    QString source;
    for (int i = 0; i < 50; ++i)
        source += QStringLiteral("alt level %1\nA->>B: in %1\n").arg(i);
    for (int i = 0; i < 50; ++i)
        source += QStringLiteral("else\nB->>A: out\nend\n");
    const SequenceLayoutModel l = lay(source);
    QCOMPARE(l.blocks.size(), 50);
    QCOMPARE(l.messages.size(), 100);
    // Each frame lies inside the next one out, below its tag.
    for (int i = 0; i + 1 < 50; ++i) {
        QVERIFY(l.blocks[i + 1].rect.contains(l.blocks[i].rect));
        QVERIFY(l.blocks[i].rect.top() >= l.blocks[i + 1].tag.bottom());
    }
    for (int i = 1; i < l.messages.size(); ++i)
        QVERIFY(l.messages[i].y > l.messages[i - 1].y);
}

void TestSequenceLayout::realFontsFitTheLabels()
{
    const DiagramTextMeasurer &real = DiagramTextMeasurer::standard();
    const SequenceLayoutModel l =
        lay(QStringLiteral("participant 用户服务网关\nparticipant 订单\n用户服务网关->>订单: 创建订单并扣减库存（异步）\n"
                           "订单-->>用户服务网关: 返回订单号"),
            real);
    const QelMermaidTheme &theme = QelMermaidTheme::light();
    for (const LayoutParticipant &p : l.participants)
        QVERIFY(real.measure(p.label, SequenceLayout::headerStyle(theme, false)).width() <= p.width - 24 + 1e-6);
    // The label fits between the two lifelines and is centred between them.
    const LayoutMessage &m = l.messages[0];
    const double w = real.measure(m.text, SequenceLayout::messageStyle(theme)).width();
    QCOMPARE(m.labelSize.width(), w);
    QVERIFY(labelBox(m).left() >= l.participants[0].centerX + 8 - 1e-6);
    QVERIFY(labelBox(m).right() <= l.participants[1].centerX - 8 + 1e-6);
    QCOMPARE(m.labelPosition.x(), (l.participants[0].centerX + l.participants[1].centerX) / 2);
}

// "create" brings a participant's header down to its first message, which meets the header's
// side; "destroy" ends its lifeline at its last message, with no header below.
void TestSequenceLayout::createdAndDestroyedParticipants()
{
    const SequenceLayoutModel l = lay(QStringLiteral("sequenceDiagram\nparticipant A\nA->>A: start\n"
                                                     "create participant W as Worker\nA->>W: spawn\nW-->>A: ready\n"
                                                     "destroy W\nA-xW: kill\nA->>A: done"));
    QCOMPARE(l.participants.size(), 2);
    const LayoutParticipant &a = l.participants[0], &w = l.participants[1];
    QCOMPARE(a.y, l.participants[0].y);
    QVERIFY(!a.destroyed);
    const LayoutMessage &spawn = l.messages[1];
    QCOMPARE(spawn.text, QStringLiteral("spawn"));
    // The header stands on the spawning line, below the self message before it.
    QCOMPARE(w.y + w.height / 2, spawn.y);
    QVERIFY(w.y >= l.messages[0].y + SequenceLayout::selfLoopHeight);
    QCOMPARE(spawn.toX, w.x);
    // What follows keeps clear of the header.
    QVERIFY(l.messages[2].y - SequenceLayout::labelRaise > w.y + w.height);
    QVERIFY(w.destroyed);
    QCOMPARE(w.lifelineEnd, l.messages[3].y);
    QVERIFY(w.lifelineEnd < l.lifelineBottom);
}

SOLVANE_TEST_MAIN(TestSequenceLayout)
#include "tst_sequence_layout.moc"
