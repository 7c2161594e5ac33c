/*
 * Checks DiagramOrthogonalRouter from two sides. Hand-placed boxes go straight to route(), mend(),
 * crosses() and runsAlong(), while chart sources go through the four diagram pipelines and are
 * flattened into a Drawn of boxes, lines and label chips. The helpers measure the resulting points
 * themselves instead of asking the router, so a wrong answer from the router can't confirm itself.
 * Boxes are named by their index in one list throughout, and the skip lists hold such indexes. The
 * same chart samples feed the line test, the label test and the saved sheets.
 */
#include "diagram_sheet.h"
#include "test_main.h"

#include "core/diagram_label_chip.h"
#include "core/diagram_orthogonal_router.h"
#include "diagrams/class_diagram/class_pipeline.h"
#include "diagrams/er/er_diagram_pipeline.h"
#include "diagrams/flowchart/flowchart_pipeline.h"
#include "diagrams/state_diagram/state_pipeline.h"

#include <cmath>

// QtTest calls a slot ending in _data first and then runs the slot of the same name once for each
// row it added, so the column names and types in a pair must agree with the QFETCH lines. A
// failing QVERIFY or QCOMPARE returns from the slot, which lets later lines rely on what was
// checked before them.
class TestDiagramOrthogonalRouter : public QObject {
    Q_OBJECT
private slots:
    void routesAroundBoxes_data();
    void routesAroundBoxes();
    void noRouteLeavesTheLineAsItWas();
    void keepsClearOfFramesItPasses_data();
    void keepsClearOfFramesItPasses();
    void linesOnOneLineArePushedApart();
    void noLineThroughABox_data();
    void noLineThroughABox();
    void labelsClearOfBoxesAndEachOther_data();
    void labelsClearOfBoxesAndEachOther();
    void sheetsOfRoutes();
};

namespace {

// Whether the segment passes through the inside of the box (1 px in from its sides), found by
// walking it in half-pixel steps: slow, and plainly right.
bool passesThrough(const QPointF &a, const QPointF &b, const QRectF &box)
{
    // Shrinking the box by 1 px lets a line start, end or run on the border without counting as a
    // crossing.
    const QRectF inside = box.adjusted(1, 1, -1, -1);
    // Two steps per pixel: a segment 10 px long is sampled at 21 points, 0.5 px apart. The lower
    // bound of 1 keeps the division below from being by zero when both points coincide.
    const int steps = std::max(1, int(std::ceil(QLineF(a, b).length() * 2)));
    for (int i = 0; i <= steps; ++i)
        if (inside.contains(a + (b - a) * (double(i) / steps)))
            return true;
    return false;
}

// The first box (not skipped) a line passes through, as text for the failure message.
QString firstCrossing(const QList<QPointF> &points, const QList<QRectF> &boxes, const QList<qsizetype> &skip)
{
    // Segment k joins points k - 1 and k, so the number in the message starts at 1, while the box
    // number is a plain list index. A line of fewer than two points has no segments and gives an
    // empty result, so callers that need a line must check its size themselves.
    for (qsizetype k = 1; k < points.size(); ++k)
        for (qsizetype i = 0; i < boxes.size(); ++i)
            if (!skip.contains(i) && passesThrough(points[k - 1], points[k], boxes[i]))
                return QStringLiteral("segment %1 passes box %2").arg(k).arg(i);
    return {};
}

// The first box or frame (but the line's own ends) a segment runs along, closer to its side
// than half the router's clearance: such a run reads as part of the box's outline.
QString firstRunAlong(const QList<QPointF> &points, const QList<QRectF> &boxes, qsizetype from, qsizetype to)
{
    // With a clearance of 12 this is 6, and it serves twice: as the distance that counts as too
    // close and as the shortest shared stretch that counts as running along.
    const double near = DiagramOrthogonalRouter::clearance / 2;
    for (qsizetype k = 1; k < points.size(); ++k) {
        const QPointF a = points[k - 1], b = points[k];
        // A segment between two equal points is both horizontal and vertical; it is then treated
        // as horizontal, and its zero length can't give a long enough overlap.
        const bool horizontal = std::abs(a.y() - b.y()) < 0.01, vertical = std::abs(a.x() - b.x()) < 0.01;
        for (qsizetype i = 0; i < boxes.size(); ++i) {
            // Only the line's own ends are exempt. Frames it may pass are still measured, since
            // crossing a frame's side is fine but following it isn't. An index of -1 matches no
            // box and so exempts nothing.
            if (i == from || i == to || (!horizontal && !vertical))
                continue;
            const QRectF &r = boxes[i];
            // From here the two directions share one calculation: lo and hi span the segment along
            // its own axis, sideLo and sideHi span the box on that axis, and at is the segment's
            // place on the other axis.
            const double lo = horizontal ? std::min(a.x(), b.x()) : std::min(a.y(), b.y());
            const double hi = horizontal ? std::max(a.x(), b.x()) : std::max(a.y(), b.y());
            const double sideLo = horizontal ? r.left() : r.top(), sideHi = horizontal ? r.right() : r.bottom();
            const double at = horizontal ? a.y() : a.x();
            // The two sides parallel to the segment. The other two can only be met at a right
            // angle, which is a crossing and not a run.
            const double side1 = horizontal ? r.top() : r.left(), side2 = horizontal ? r.bottom() : r.right();
            const bool close = std::abs(at - side1) < near || std::abs(at - side2) < near;
            // The overlap must be longer than near. With near at 6, a horizontal segment from x 0
            // to 50 lying 3 px above a box that spans x 40 to 200 shares 10 px with it and is
            // reported; one ending at x 44 shares 4 px and passes.
            if (close && std::min(hi, sideHi) - std::max(lo, sideLo) > near)
                return QStringLiteral("segment %1 runs along box %2").arg(k).arg(i);
        }
    }
    return {};
}

// A segment is slanted only when both coordinates change by more than the 0.01 tolerance, so
// repeated points pass.
bool alongTheAxes(const QList<QPointF> &points)
{
    for (qsizetype k = 1; k < points.size(); ++k)
        if (std::abs(points[k].x() - points[k - 1].x()) > 0.01 && std::abs(points[k].y() - points[k - 1].y()) > 0.01)
            return false;
    return true;
}

// Being level with a side isn't enough, so the point must first lie within the box's range on both
// axes. For a box at (0, 0) of 100 by 40, the point (0, 100) shares the left side's x but lies 60
// px below the box and is turned down.
bool onBorder(const QPointF &p, const QRectF &box)
{
    const bool inX = p.x() >= box.left() - 0.01 && p.x() <= box.right() + 0.01;
    const bool inY = p.y() >= box.top() - 0.01 && p.y() <= box.bottom() + 0.01;
    return inX && inY &&
           (std::abs(p.x() - box.left()) < 0.01 || std::abs(p.x() - box.right()) < 0.01 ||
            std::abs(p.y() - box.top()) < 0.01 || std::abs(p.y() - box.bottom()) < 0.01);
}

// The boxes of a laid-out diagram and, for each edge, its points and the boxes it may pass
// (its own ends, and frames that hold one of them).
struct Drawn {
    QList<QRectF> boxes; // the nodes, then any frames
    // How many of the leading boxes the label test compares with the chips. Flowchart frames come
    // after this count and are left out of that comparison.
    qsizetype nodes = 0;
    QList<QRectF> chips;                   // the label chips
    QHash<qsizetype, qsizetype> chipFrame; // a chip inside a frame: the frame, which it may meet
    struct Line {
        // Used only in failure messages. A line inside a composite is prefixed with the
        // composite's id, to tell it from lines at the top level.
        QString name;
        QList<QPointF> points;
        // The first two entries must be the start and the end, in that order: drawn() and
        // noLineThroughABox() read them by position. Frames the line may pass are appended after
        // them.
        QList<qsizetype> skip;
    };
    QList<Line> lines;
};

// Works for all four layouts because it relies only on rect() of a node and on from, to, points,
// label and labelPosition of an edge. What differs is the name of the node list and of the id, so
// the caller passes both in.
template <typename Layout, typename Node, typename IdOf>
Drawn drawnOf(const Layout &l, const QList<Node> &nodes, IdOf &&idOf)
{
    Drawn d;
    QHash<QString, qsizetype> index;
    for (const Node &n : nodes) {
        // The index is taken before the append, so it is the position the box is about to get.
        // Boxes keep the order of the node list, and drawn() depends on that when it uses a node's
        // position as its box index.
        index.insert(idOf(n), d.boxes.size());
        d.boxes.append(n.rect());
    }
    d.nodes = d.boxes.size();
    for (const auto &e : l.edges) {
        // A line from a node to itself is left out of the crossing checks, but its label, handled
        // below, is still collected. idOf must give the same ids the edges use, because an unknown
        // id reads as index 0 here.
        if (e.from != e.to)
            d.lines.append({e.from + QStringLiteral("->") + e.to, e.points, {index.value(e.from), index.value(e.to)}});
        // Chips are worked out again from the label and its position, with the same light theme
        // that drawn() hands to the layout. Another text style here would give chips of another
        // size than the layout reckoned with.
        if (e.label && e.labelPosition)
            d.chips.append(DiagramLabelChip::place(*e.label, QelMermaidTheme::light().labelTextStyle, *e.labelPosition,
                                                   DiagramTextMeasurer::standard())
                               .rect);
    }
    return d;
}

// Parses and lays out a source and returns its geometry; nothing is painted.
Drawn drawn(const QString &source)
{
    const DiagramConstraints any;
    const QelMermaidTheme &theme = QelMermaidTheme::light();
    // The start of the source picks the pipeline, so a sample must begin with its diagram keyword,
    // without leading blanks. Whatever matches none of the three prefixes goes to the flowchart
    // pipeline, which covers both "flowchart" and "graph". The state prefix also takes in
    // "stateDiagram-v2".
    if (source.startsWith(u"classDiagram")) {
        ClassDiagramPipeline p;
        const auto l = p.layout->layout(p.parser->parse(source), any, theme);
        return drawnOf(l, l.nodes, [](const LayoutClassNode &n) { return n.id; });
    }
    if (source.startsWith(u"erDiagram")) {
        ErDiagramPipeline p;
        const auto l = p.layout->layout(p.parser->parse(source), any, theme);
        return drawnOf(l, l.entities, [](const LayoutErEntity &n) { return n.name; });
    }
    if (source.startsWith(u"stateDiagram")) {
        StateDiagramPipeline p;
        const auto l = p.layout->layout(p.parser->parse(source), any, theme);
        Drawn d = drawnOf(l, l.nodes, [](const LayoutStateNode &n) { return n.id; });
        // A composite's states are boxes too, and its inner lines may pass its frame alone.
        for (qsizetype c = 0; c < l.nodes.size(); ++c) {
            // The position c doubles as the composite's box index, since drawnOf() appended the
            // top-level nodes first and in this order. The states inside are appended behind them
            // and leave those indexes unchanged.
            const LayoutStateNode &composite = l.nodes[c];
            // A fresh index for each composite, so the same id used in two composites leads to the
            // right box in each.
            QHash<QString, qsizetype> index;
            for (const LayoutStateNode &child : composite.children) {
                index.insert(child.id, d.boxes.size());
                d.boxes.append(child.rect());
            }
            for (const LayoutStateEdge &e : composite.edges) {
                // The frame goes in third, after both ends, and so counts as passable but not as
                // an end. An end not found among the children becomes -1, which exempts no box.
                if (e.from != e.to)
                    d.lines.append({composite.id + QLatin1Char('/') + e.from + QStringLiteral("->") + e.to,
                                    e.points,
                                    {index.value(e.from, -1), index.value(e.to, -1), c}});
                if (e.label && e.labelPosition) {
                    // Must come before the append below: the current size is the index the new
                    // chip will get.
                    d.chipFrame.insert(d.chips.size(), c);
                    d.chips.append(DiagramLabelChip::place(*e.label, theme.labelTextStyle, *e.labelPosition,
                                                           DiagramTextMeasurer::standard())
                                       .rect);
                }
            }
        }
        // Widens the count to the states inside composites, so labels are checked against those as
        // well.
        d.nodes = d.boxes.size();
        return d;
    }
    FlowchartPipeline p;
    const auto l = p.layout->layout(p.parser->parse(source), any, theme);
    Drawn d = drawnOf(l, l.nodes, [](const LayoutNode &n) { return n.id; });
    // A frame may be passed by the lines that start or end inside it.
    for (const LayoutSubgraph &s : l.subgraphs) {
        // A subgraph whose rectangle was never set has no frame to collide with, and adding it
        // would only put an empty box in the list.
        if (s.rect == QRectF())
            continue;
        // A frame belongs to a line when it holds the whole box of either end. With nested frames
        // an end in the inner one lies in the outer one too, so both are added. A frame holding
        // both ends is added twice, which is harmless as skip is only searched. The two end
        // indexes are copied before the loop over them starts, so appending to skip doesn't
        // disturb it.
        const qsizetype frame = d.boxes.size();
        d.boxes.append(s.rect);
        for (Drawn::Line &line : d.lines)
            for (qsizetype end : {line.skip[0], line.skip[1]})
                if (s.rect.contains(d.boxes[end]))
                    line.skip.append(frame);
    }
    return d;
}

// Each sample becomes a test row named by its title. The line test needs at least one line between
// two different nodes in each, or it fails. A sample added here also joins the label test and the
// sheets, through labelSamples().
QList<testsupport::DiagramSample> routingSamples()
{
    return {
        {"flowchart: between two subgraphs",
         QStringLiteral("flowchart TB\nsubgraph one\nb1 --> b2\nend\nsubgraph two\nc1 --> c2\nend\nb2 --> c2")},
        {"flowchart: a skip past a busy layer",
         QStringLiteral("graph TD\nA[Start] --> B[Load] --> C[Check] --> D[Save]\nA --> D\nA --> E[Log]\nE --> F[Audit]\n"
                        "B --> G[Cache]\nC --> H[Report]")},
        {"flowchart: back edges in subgraphs",
         QStringLiteral(
             "flowchart LR\nsubgraph api [API]\nreq[Request] --> val[Validate] --> exec[Execute]\nend\n"
             "subgraph store [Storage]\ndb[(DB)] --> idx[Index]\nend\nexec --> db\nidx --> req\nval -->|bad| req")},
        {"class: relations across a layer",
         QStringLiteral("classDiagram\nAnimal <|-- Dog\nAnimal <|-- Cat\nAnimal <|-- Bird\nDog --> Bone\nCat --> Mouse\n"
                        "Bird --> Seed\nAnimal --> Seed : eats")},
        {"class: a skip beside a neighbour",
         QStringLiteral("classDiagram\nVehicle <|-- Car\nEngine <|-- Diesel\nCar <|-- SportsCar\n"
                        "Vehicle --> SportsCar : fastest\nEngine --> Car")},
        {"ER: a line straight through a row",
         QStringLiteral("erDiagram\nCUSTOMER ||--o{ ACCOUNT : opens\nACCOUNT ||--o{ INVOICE : bills\n"
                        "CUSTOMER ||--o{ INVOICE : receives")},
        {"ER: a line past an entity",
         QStringLiteral("erDiagram\nCUSTOMER ||--o{ ORDER : places\nORDER ||--|{ LINE_ITEM : contains\n"
                        "CUSTOMER ||--o{ LINE_ITEM : audits\nPRODUCT ||--o{ LINE_ITEM : \"ordered in\"")},
        {"flowchart: a pipeline in two frames",
         QStringLiteral(
             "flowchart LR\n  subgraph CI [Continuous integration]\n    lint[Lint] --> test[Unit tests] --> "
             "build[Build image]\n  end\n  subgraph CD [Delivery]\n    stage[Deploy to staging] --> "
             "smoke{Smoke tests pass?}\n    smoke -->|yes| prod[Deploy to production]\n    smoke -->|no| "
             "rollback[Roll back]\n  end\n  dev[Developer push] --> lint\n  build --> stage\n  rollback --> dev")},
        {"flowchart: services and stores",
         QStringLiteral(
             "flowchart TD\n  user([User]) --> web[Web app]\n  subgraph backend [Backend]\n    api[API gateway] --> "
             "auth[Auth service]\n    api --> orders[Order service]\n    orders --> queue[(Message queue)]\n  end\n"
             "  subgraph data [Data]\n    pg[(PostgreSQL)]\n    redis[(Redis cache)]\n  end\n  web --> api\n"
             "  auth --> redis\n  orders --> pg\n  queue --> worker[Worker] --> pg")},
        {"flowchart: nested frames",
         QStringLiteral(
             "graph TB\n  subgraph outer [Request handling]\n    subgraph inner [Validation]\n      parse[Parse body] "
             "--> schema{Valid schema?}\n    end\n    schema -->|yes| handle[Handle request]\n    schema -->|no| "
             "reject[400 Bad Request]\n  end\n  start((Start)) --> parse\n  handle --> log[Write access log]\n"
             "  reject --> log")},
        {"class: a generic repository",
         QStringLiteral(
             "classDiagram\n  class Repository~T~ {\n    <<interface>>\n    +findById(id: UUID) T\n"
             "    +save(entity: T) void\n    +findAll() List~T~\n  }\n  class UserRepository {\n    -DataSource ds\n"
             "    +findByEmail(email: String) User\n  }\n  class User {\n    +UUID id\n    +String email\n"
             "    -String passwordHash\n  }\n  class Role {\n    <<enumeration>>\n    ADMIN\n    EDITOR\n    VIEWER\n  }\n"
             "  Repository~T~ <|.. UserRepository\n  UserRepository --> User : loads\n"
             "  User \"1\" --> \"*\" Role : has\n  UserService --> UserRepository : uses")},
        {"class: shapes on a canvas",
         QStringLiteral(
             "classDiagram\n  class Shape {\n    <<abstract>>\n    +area()* double\n    +draw(Canvas c)\n  }\n"
             "  Shape <|-- Circle\n  Shape <|-- Rectangle\n  Rectangle <|-- Square\n"
             "  Canvas \"1\" *-- \"many\" Shape : holds\n  Canvas o-- Layer\n  Layer --> Shape : orders\n"
             "  class Circle {\n    +double radius\n  }\n  class Rectangle {\n    +double width\n    +double height\n  }")},
        {"class: events with a stereotype of their own",
         QStringLiteral(
             "classDiagram\n  class EventBus {\n    +publish(Event e)\n    +subscribe(Handler~E~ h)\n  }\n"
             "  class Handler~E~ {\n    <<Callback~E~>>\n    +handle(E event)\n  }\n  class Event {\n    +Instant at\n  }\n"
             "  Event <|-- OrderPlaced\n  Event <|-- PaymentFailed\n  EventBus --> Handler : notifies\n"
             "  EventBus ..> Event : dispatches\n  OrderPlaced ..> Handler : handled by")},
        {"ER: a shop with attributes",
         QStringLiteral(
             "erDiagram\n  CUSTOMER {\n    uuid id PK\n    string email UK\n    string name\n    string phone\n"
             "    datetime created_at\n  }\n  ORDER {\n    uuid id PK\n    uuid customer_id FK\n    decimal total\n"
             "    string status\n    datetime placed_at\n  }\n  ORDER_LINE {\n    uuid order_id FK\n"
             "    uuid product_id FK\n    int quantity\n    decimal unit_price\n  }\n  PRODUCT {\n    uuid id PK\n"
             "    string sku UK\n    string title\n    decimal price\n  }\n  CUSTOMER ||--o{ ORDER : places\n"
             "  ORDER ||--|{ ORDER_LINE : contains\n  PRODUCT ||--o{ ORDER_LINE : \"appears in\"\n"
             "  CUSTOMER }o--o{ PRODUCT : wishes")},
        {"ER: a blog, relations first",
         QStringLiteral(
             "erDiagram\n  AUTHOR ||--o{ POST : writes\n  POST ||--o{ COMMENT : receives\n"
             "  READER ||--o{ COMMENT : leaves\n  POST }o--o{ CATEGORY : \"filed under\"\n  AUTHOR {\n    int id PK\n"
             "    string handle\n    string bio\n  }\n  POST {\n    int id PK\n    int author_id FK\n    string title\n"
             "    text body\n    date published\n  }\n  COMMENT {\n    int id PK\n    int post_id FK\n"
             "    int reader_id FK\n    text body\n  }")},
        {"state: a call with a composite",
         QStringLiteral(
             "stateDiagram-v2\n  [*] --> Idle\n  Idle --> Connecting : dial\n  state Connecting {\n"
             "    [*] --> Resolving\n    Resolving --> Handshake : address found\n    Handshake --> [*] : keys agreed\n"
             "  }\n  Connecting --> Connected : established\n  Connecting --> Idle : timeout\n"
             "  Connected --> Idle : hang up\n  Connected --> Reconnecting : link lost\n"
             "  Reconnecting --> Connected : back\n  Reconnecting --> Idle : give up")},
        {"state: an order's life",
         QStringLiteral("stateDiagram-v2\n  [*] --> Pending\n  Pending --> Paid : payment received\n"
                        "  Pending --> Cancelled : customer cancels\n  state Fulfilment {\n    [*] --> Picking\n"
                        "    Picking --> Packing\n    Packing --> Shipped : label printed\n  }\n  Paid --> Fulfilment\n"
                        "  Fulfilment --> Delivered : courier scan\n  Delivered --> Returned : return request\n"
                        "  Returned --> Refunded\n  Cancelled --> [*]\n  Refunded --> [*]\n  Delivered --> [*]")},
        {"state: skips and returns",
         QStringLiteral(
             "stateDiagram-v2\n[*] --> Idle\nIdle --> Loading : fetch\nLoading --> Ready : done\n"
             "Loading --> Failed : error\nFailed --> Idle : retry\nReady --> Idle : reset\nIdle --> Ready : cached\n"
             "Ready --> [*]")},
    };
}

} // namespace

// Hand-placed cases for route(). The directions are unit steps with y growing downwards, and both
// are directions of travel: leave (0, 1) goes out of the bottom of the start, and enter (0, 1)
// goes down into the top of the end.
void TestDiagramOrthogonalRouter::routesAroundBoxes_data()
{
    QTest::addColumn<QList<QRectF>>("boxes");
    QTest::addColumn<QPointF>("leave");
    QTest::addColumn<QPointF>("enter");
    QTest::addColumn<int>("bends"); // at most

    // Box 0 is the start and box 1 the end throughout.
    QTest::newRow("straight down, nothing between")
        << QList<QRectF>{{0, 0, 100, 40}, {0, 120, 100, 40}} << QPointF(0, 1) << QPointF(0, 1) << 0;
    // The box spans x -20 to 120 and so covers the full width of both ends. The line has to turn
    // out, down, back and down again, which takes the four bends allowed.
    QTest::newRow("a box in the way below")
        << QList<QRectF>{{0, 0, 100, 40}, {0, 240, 100, 40}, {-20, 120, 140, 40}} << QPointF(0, 1) << QPointF(0, 1) << 4;
    // The gaps in the row, x 120 to 160 and 280 to 320, are 40 px wide, enough for a line with 12
    // px free on either side.
    QTest::newRow("a row of boxes in the way") << QList<QRectF>{{200, 0, 100, 40},
                                                                {200, 240, 100, 40},
                                                                {0, 120, 120, 40},
                                                                {160, 120, 120, 40},
                                                                {320, 120, 120, 40}}
                                               << QPointF(0, 1) << QPointF(0, 1) << 4;
    QTest::newRow("beside, a box between")
        << QList<QRectF>{{0, 0, 80, 40}, {300, 0, 80, 40}, {140, -20, 80, 80}} << QPointF(1, 0) << QPointF(1, 0) << 4;
    // The gap runs from x 20 to 60 and lies under the middle of the start at x 40, so a line there
    // has 20 px to spare on both sides.
    QTest::newRow("a wall with one gap") << QList<QRectF>{{0, 0, 80, 40},
                                                          {0, 300, 80, 40},
                                                          {-200, 150, 220, 30},
                                                          {60, 150, 240, 30}}
                                         << QPointF(0, 1) << QPointF(0, 1) << 4;
    // Null directions leave the choice of sides to the router. Going up from the start and then
    // right into the end passes the box with a single bend, well within the limit of three.
    QTest::newRow("up and over, no preference")
        << QList<QRectF>{{0, 300, 80, 40}, {200, 0, 80, 40}, {100, 120, 200, 100}} << QPointF() << QPointF() << 3;
}

void TestDiagramOrthogonalRouter::routesAroundBoxes()
{
    QFETCH(QList<QRectF>, boxes);
    QFETCH(QPointF, leave);
    QFETCH(QPointF, enter);
    QFETCH(int, bends);
    const DiagramOrthogonalRouter router(boxes);
    // The indexes refer to the list the router was built from. The last argument names further
    // boxes the line may pass, and here there are none.
    const QList<QPointF> route = router.route(0, 1, leave, enter, {});
    // Has to come before the calls to first() and last(), which need a list that isn't empty.
    QVERIFY(route.size() >= 2);
    QVERIFY2(alongTheAxes(route), "a segment runs off the axes");
    QVERIFY(onBorder(route.first(), boxes[0]));
    QVERIFY(onBorder(route.last(), boxes[1]));
    // Nothing is skipped, not even the ends: a route starts and stops on their borders and must
    // not cut through their insides either.
    const QString crossing = firstCrossing(route, boxes, {});
    QVERIFY2(crossing.isEmpty(), qPrintable(crossing));
    QVERIFY(!router.crosses(route, {0, 1}));
    // Every point between the first and the last counts as a bend, so a needless point on a
    // straight run would use up the allowance too.
    QVERIFY2(route.size() - 2 <= bends, qPrintable(QStringLiteral("%1 bends").arg(route.size() - 2)));
    // Kept a clearance from every box it passes, but where it meets its own ends.
    for (qsizetype k = 2; k + 1 < route.size(); ++k)
        for (qsizetype i = 2; i < boxes.size(); ++i)
            QVERIFY(!boxes[i].adjusted(-6, -6, 6, 6).contains(route[k]));
}

// Covers both outcomes of mend(): false with the points untouched when no route exists, and true
// with new points when one does.
void TestDiagramOrthogonalRouter::noRouteLeavesTheLineAsItWas()
{
    // The end lies walled in: no route, and the line keeps its points.
    const QList<QRectF> boxes{{0, 0, 60, 30},      {300, 300, 60, 30},  {250, 250, 160, 20},
                              {250, 360, 160, 20}, {250, 250, 20, 130}, {390, 250, 20, 130}};
    // The four walls overlap at their corners and close a ring around the end box with no gap.
    const DiagramOrthogonalRouter router(boxes);
    QVERIFY(router.route(0, 1, {}, {}, {}).isEmpty());
    // The slanted line cuts through the ring, so it does need mending. That makes the false below
    // mean that no route was found, not that the line was fine.
    QList<DiagramOrthogonalRouter::Line> lines{{0, 1, {{30, 30}, {330, 300}}, {}, {}}};
    QCOMPARE(router.mend(lines), QList<bool>{false});
    QCOMPARE(lines[0].points, (QList<QPointF>{{30, 30}, {330, 300}}));
    // A frame it may pass (one that holds its end) is no wall; the box on the way still is.
    const QList<QRectF> framedBoxes{{0, 0, 60, 30}, {300, 300, 60, 30}, {250, 250, 160, 130}, {100, 100, 100, 100}};
    const DiagramOrthogonalRouter framed(framedBoxes);
    // The straight line passes (150, 138), inside the box at (100, 100), and this is what calls
    // for a new route. Box 2, the frame around the end, is listed as passable, without which the
    // end would be walled in again.
    lines = {{0, 1, {{30, 30}, {330, 300}}, {2}, {}}};
    QCOMPARE(framed.mend(lines), QList<bool>{true});
    QVERIFY(alongTheAxes(lines[0].points));
    QCOMPARE(firstCrossing(lines[0].points, framedBoxes, {0, 1, 2}), QString());
}

void TestDiagramOrthogonalRouter::keepsClearOfFramesItPasses_data()
{
    QTest::addColumn<QList<QRectF>>("boxes"); // the start, the end, then the frame that holds the start
    QTest::addColumn<QPointF>("leave");
    QTest::addColumn<QPointF>("enter");
    // The start sits one clearance in from its frame's side, so the line a clearance out of the
    // start lies on that side.
    QTest::newRow("out of the left side, then down")
        << QList<QRectF>{{12, 40, 80, 40}, {-200, 300, 80, 40}, {0, 0, 300, 120}} << QPointF(-1, 0) << QPointF(0, 1);
    // The start's bottom is at y 108, so 12 px further down is y 120, the frame's lower side. The
    // tall box at x 320 to 360 stands between the frame and the end.
    QTest::newRow("out of the bottom, then across")
        << QList<QRectF>{{100, 68, 80, 40}, {500, 60, 80, 40}, {0, 0, 300, 120}, {320, 0, 40, 300}} << QPointF(0, 1)
        << QPointF(1, 0);
    // The frame holds both ends here. The box in between starts at x 12, so a line one clearance
    // to its left would lie on the frame's left side at x 0.
    QTest::newRow("inside the frame, past a box by its side")
        << QList<QRectF>{{20, 12, 60, 30}, {20, 200, 60, 30}, {0, 0, 240, 250}, {12, 90, 150, 40}} << QPointF(0, 1)
        << QPointF(0, 1);
}

void TestDiagramOrthogonalRouter::keepsClearOfFramesItPasses()
{
    QFETCH(QList<QRectF>, boxes);
    QFETCH(QPointF, leave);
    QFETCH(QPointF, enter);
    const DiagramOrthogonalRouter router(boxes);
    // Box 2 is the frame and may be crossed. The checks below still hold the route to not
    // following its sides, which is why firstRunAlong() exempts only boxes 0 and 1.
    const QList<QPointF> route = router.route(0, 1, leave, enter, {2});
    QVERIFY(route.size() >= 2);
    QVERIFY(alongTheAxes(route));
    QCOMPARE(firstCrossing(route, boxes, {0, 1, 2}), QString());
    const QString along = firstRunAlong(route, boxes, 0, 1);
    QVERIFY2(along.isEmpty(), qPrintable(along));
    QVERIFY(!router.runsAlong(route, {0, 1}));
    // A line laid along the frame's side is routed anew.
    QList<DiagramOrthogonalRouter::Line> lines{{0,
                                                1,
                                                {boxes[0].center(), QPointF(boxes[0].center().x(), boxes[2].bottom()),
                                                 QPointF(boxes[1].center().x(), boxes[2].bottom()), boxes[1].center()},
                                                {2},
                                                {}}};
    // The line laid by hand must have no other fault than running along the frame, or mend() could
    // replace it for crossing a box. In the second and third rows it cuts through box 3, so only
    // the first row goes on. There it follows the frame's bottom from x 52 to 0, a shared stretch
    // of 52 px.
    if (firstCrossing(lines[0].points, boxes, {0, 1, 2}).isEmpty()) {
        QVERIFY(router.runsAlong(lines[0].points, {0, 1}));
        QCOMPARE(router.mend(lines), QList<bool>{true});
        QCOMPARE(firstRunAlong(lines[0].points, boxes, 0, 1), QString());
    }
}

void TestDiagramOrthogonalRouter::linesOnOneLineArePushedApart()
{
    // Two lines from the boxes above to the boxes below around one box in the middle: both run
    // down the same channel unless pushed apart.
    const QList<QRectF> boxes{{0, 0, 80, 40}, {20, 0, 80, 40}, {0, 300, 80, 40}, {20, 300, 80, 40}, {-100, 140, 320, 40}};
    // The middle box spans x -100 to 220 and blocks both straight lines, at x 40 and at x 60, so
    // both have to be routed anew.
    const DiagramOrthogonalRouter router(boxes);
    QList<DiagramOrthogonalRouter::Line> lines{{0, 2, {{40, 40}, {40, 300}}, {}, {}},
                                               {1, 3, {{60, 40}, {60, 300}}, {}, {}}};
    // The start boxes overlap each other; let each pass the other.
    lines[0].skip = {1, 3};
    // The boxes below overlap in the same way, between x 20 and 80, so each line may pass its
    // neighbour's box at both ends.
    lines[1].skip = {0, 2};
    QCOMPARE(router.mend(lines), (QList<bool>{true, true}));
    // No two segments of different lines lie on one line over a common stretch.
    for (qsizetype a = 1; a + 2 < lines[0].points.size(); ++a) {
        // Only inner segments are compared, in both lines; the first and the last are tied to the
        // boxes. A line of six points has its segments from points 1, 2 and 3 tested.
        for (qsizetype b = 1; b + 2 < lines[1].points.size(); ++b) {
            const QLineF s(lines[0].points[a], lines[0].points[a + 1]), t(lines[1].points[b], lines[1].points[b + 1]);
            const bool vertical = std::abs(s.dx()) < 0.01 && std::abs(t.dx()) < 0.01;
            // Horizontal pairs and vertical ones on different x are passed over, so what remains
            // shares one vertical line.
            if (!vertical || std::abs(s.x1() - t.x1()) > 0.01)
                continue;
            // The stretch both have in common. Runs from y 50 to 200 and 150 to 290 give 150 to
            // 200, a shared 50 px, and fail. Runs from 50 to 100 and 200 to 290 give a negative
            // length and pass, and so do runs that merely touch.
            const double lo = std::max(std::min(s.y1(), s.y2()), std::min(t.y1(), t.y2()));
            const double hi = std::min(std::max(s.y1(), s.y2()), std::max(t.y1(), t.y2()));
            QVERIFY2(hi - lo < 0.01, "two lines share a run");
        }
    }
    // Pushing lines apart moves segments sideways, so both are tested against the boxes again
    // afterwards. The ends are added to skip by hand because crosses() exempts just the boxes it
    // is given.
    for (const auto &line : lines)
        QVERIFY(!router.crosses(line.points, line.skip + QList<qsizetype>{line.from, line.to}));
}

void TestDiagramOrthogonalRouter::noLineThroughABox_data()
{
    QTest::addColumn<QString>("source");
    for (const testsupport::DiagramSample &s : routingSamples())
        QTest::newRow(s.title) << s.source;
}

void TestDiagramOrthogonalRouter::noLineThroughABox()
{
    QFETCH(QString, source);
    const Drawn d = drawn(source);
    // Without this, a source that gave no lines would pass the loop below untested.
    QVERIFY(!d.lines.isEmpty());
    for (const Drawn::Line &line : d.lines) {
        const QString crossing = firstCrossing(line.points, d.boxes, line.skip);
        QVERIFY2(crossing.isEmpty(), qPrintable(line.name + QStringLiteral(": ") + crossing));
        // Nor along a side of one, a frame that holds one of its ends included.
        const QString along = firstRunAlong(line.points, d.boxes, line.skip[0], line.skip[1]);
        // Passes the two ends by position and not the whole skip list, so frames the line may
        // cross are still checked for runs along their sides.
        QVERIFY2(along.isEmpty(), qPrintable(line.name + QStringLiteral(": ") + along));
    }
}

// Adds charts with many labels to the routing samples. They stay out of the line test, which reads
// routingSamples() alone.
QList<testsupport::DiagramSample> labelSamples()
{
    return routingSamples() +
           QList<testsupport::DiagramSample>{
               {"state: parallel detours with labels",
                QStringLiteral("stateDiagram-v2\n[*] --> Draft\nDraft --> Review : submit\nReview --> Draft : changes\n"
                               "Review --> Approved : approve\nApproved --> Published : publish\n"
                               "Draft --> Published : hotfix\nReview --> Published : fast track\n"
                               "Published --> Draft : revise\nPublished --> [*]")},
               {"class: labels on a fan",
                QStringLiteral(
                    "classDiagram\nOrder \"1\" --> \"*\" Item : contains\nOrder --> Customer : placed by\n"
                    "Order --> Payment : paid with\nOrder --> Shipment : sent as\nCustomer --> Address : lives at\n"
                    "Shipment --> Address : to")},
               {"ER: labels between rows",
                QStringLiteral(
                    "erDiagram\nUSER ||--o{ POST : writes\nUSER ||--o{ COMMENT : writes\n"
                    "POST ||--o{ COMMENT : has\nPOST }o--o{ TAG : \"tagged with\"\nUSER }o--o{ TAG : follows")},
               {"flowchart: labels on a decision",
                QStringLiteral("flowchart TD\nA[Request] --> B{Cached?}\nB -->|yes| C[Serve]\nB -->|no| D[Fetch]\n"
                               "D -->|ok| E[Store]\nD -->|timeout| F[Fail]\nE -->|then| C\nF -.->|retry| A")},
           };
}

void TestDiagramOrthogonalRouter::labelsClearOfBoxesAndEachOther_data()
{
    QTest::addColumn<QString>("source");
    for (const testsupport::DiagramSample &s : labelSamples())
        QTest::newRow(s.title) << s.source;
}

void TestDiagramOrthogonalRouter::labelsClearOfBoxesAndEachOther()
{
    QFETCH(QString, source);
    // The chips are not required to exist: a sample without labels passes here with nothing to
    // compare.
    const Drawn d = drawn(source);
    for (qsizetype c = 0; c < d.chips.size(); ++c) {
        // A chip inside a composite may overlap that composite's own box, as it lies within it,
        // but no other state. Rectangles that only touch at an edge don't intersect in Qt, so a
        // chip may sit flush against a box.
        for (qsizetype i = 0; i < d.nodes; ++i)
            QVERIFY2(d.chipFrame.value(c, -1) == i || !d.chips[c].intersects(d.boxes[i]),
                     qPrintable(QStringLiteral("chip %1 on box %2").arg(c).arg(i)));
        // Starting after c compares each pair once and never a chip with itself.
        for (qsizetype o = c + 1; o < d.chips.size(); ++o)
            QVERIFY2(!d.chips[c].intersects(d.chips[o]), qPrintable(QStringLiteral("chips %1 and %2").arg(c).arg(o)));
    }
}

// Fails only when the sheets can't be saved; the geometry itself is judged by the tests above.
void TestDiagramOrthogonalRouter::sheetsOfRoutes()
{
    QVERIFY(testsupport::saveDiagramSheets(labelSamples(), QStringLiteral("qel_mermaid_routes")));
}

SOLVANE_TEST_MAIN(TestDiagramOrthogonalRouter)
#include "tst_diagram_orthogonal_router.moc"
