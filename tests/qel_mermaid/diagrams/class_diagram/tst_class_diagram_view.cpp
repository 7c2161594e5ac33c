/*
 * Renders class diagrams written as Mermaid source in real widgets and checks what comes out. One
 * slot shows each sample in its own view, requires that no error was reported, and then tests the
 * geometry of the layout model behind the drawing. The other two place samples on sheets, save
 * them as screenshots, and in one case compare pixels with the theme. In each slot the window has
 * to be exposed before its result is judged.
 */
#include "diagram_sheet.h"
#include "screenshot.h"
#include "test_main.h"

#include "diagrams/class_diagram/class_pipeline.h"

#include <QFile>
#include <QLineF>

class TestClassDiagramView : public QObject {
    Q_OBJECT
private slots:
    void realDiagramsRenderCleanly_data();
    void realDiagramsRenderCleanly();
    void sheetOfClassDiagrams();
    void sheetsOfStereotypes();
};

namespace {

// Class diagrams as people write them in documentation.
QList<testsupport::DiagramSample> samples()
{
    // The order matters, since sheetOfClassDiagrams() takes the first seven entries. Titles become
    // the names of test rows, so keep them distinct. In the raw strings a closing parenthesis
    // followed by a double quote ends the literal, so the diagram text must not contain that pair.
    return {
        {"animals", QStringLiteral(R"(classDiagram
    title Animal example
    Animal <|-- Duck
    Animal <|-- Fish
    Animal <|-- Zebra
    Animal : +int age
    Animal : +String gender
    Animal: +isMammal()
    Animal: +mate()
    class Duck{
        +String beakColor
        +swim()
        +quack()
    }
    class Fish{
        -int sizeInFeet
        -canEat()
    }
    class Zebra{
        +bool is_wild
        +run()
    })")},
        {"orders", QStringLiteral(R"(classDiagram
    Customer "1" --> "*" Order : places
    Order *-- "1..*" LineItem : contains
    LineItem --> "1" Product
    Order --> Payment
    Payment <|-- CreditCardPayment
    Payment <|-- BankTransfer
    class Customer {
        +String name
        +String email
        +placeOrder(Cart cart) Order
    }
    class Order {
        -Date createdAt
        -OrderStatus status
        +total() Money
        +cancel()
    }
    class Product {
        +String sku
        +Money price
    }
    note for Order "An order is immutable once paid")")},
        {"shapes and interfaces", QStringLiteral(R"(classDiagram
    class Shape {
        <<interface>>
        +area() double
        +perimeter() double
    }
    class Circle {
        -double radius
        +area() double
    }
    class Rectangle {
        -double width
        -double height
        +area() double
    }
    Circle ..|> Shape
    Rectangle ..|> Shape
    class Square
    Square --|> Rectangle
    ShapeFactory ..> Shape : creates)")},
        {"generic repository", QStringLiteral(R"(classDiagram
    class Repository~T~ {
        <<abstract>>
        #List~T~ items
        +save(T item)
        +findById(int id) T
        +findAll()$ List~T~
        +validate(T item)* bool
    }
    class UserRepository {
        +findByEmail(String email) User
    }
    class User {
        +int id
        +String email
    }
    UserRepository --|> Repository~User~
    UserRepository ..> User)")},
        {"generics, hyphens, labels and any script", QStringLiteral(R"(classDiagram
    class AI-Agent["AI agent"] {
        -List~Tool~ tools
        -Map~String, List~Message~~ memory
        +run(Task~Result~ task) Optional~Result~
    }
    class LLM-Client {
        <<interface>>
        +complete(List~Message~ prompt) Stream~Token~
    }
    class 用户 {
        +String 名字
        +提问(String 问题) 回答
    }
    用户 "1" --> "*" AI-Agent : "asks"
    AI-Agent --> LLM-Client : "calls"
    AI-Agent o-- Tool-Box
    Tool-Box : +register(Tool t) void)")},
        {"library", QStringLiteral(R"(classDiagram
    direction LR
    Library "1" o-- "*" Book : holds
    Book "*" --> "1..*" Author : written by
    Member "1" --> "0..*" Loan : borrows
    Loan --> "1" Book
    class Loan {
        +Date due
        +renew()
        +isOverdue() bool
    }
    note "Loans run for three weeks"
    note for Member "Members may hold five loans")")},
        {"bank accounts", QStringLiteral(R"(classDiagram
    class BankAccount {
        +String owner
        +BigDecimal balance
        +deposit(amount)
        +withdraw(amount) bool
    }
    class AccountType {
        <<enumeration>>
        CHECKING
        SAVINGS
    }
    class AuditLog {
        <<service>>
        +record(event)$
    }
    BankAccount --> AccountType
    BankAccount ..> AuditLog : notifies
    SavingsAccount --|> BankAccount
    SavingsAccount : +double rate)")},
        {"tree and MVC", QStringLiteral(R"(classDiagram
    class TreeNode {
        +value
        +children() List
    }
    TreeNode "1" --> "*" TreeNode : children
    Controller --> Model : updates
    Controller --> View : selects
    View ..> Model : reads
    Model -- Observer
    View .. Theme)")},
        {"vehicles", QStringLiteral(R"(classDiagram
    class Vehicle {
        <<abstract>>
        #String vin
        +drive()*
        +count()$ int
    }
    Vehicle <|-- Car
    Vehicle <|-- Truck
    Car *-- Engine
    Car o-- "4" Wheel
    Truck *-- Engine
    Truck o-- "6..18" Wheel
    class Engine {
        +int horsepower
        +start()
    }
    %% trucks tow trailers
    Truck --> Trailer : tows)")},
    };
}

// Reaches the layout model through the view's repaint boundary and its drawing. The cast is not
// checked at run time, so the view must hold a class diagram that rendered without error. The
// reference is good only while the drawing keeps its model.
const ClassDiagramLayoutModel &layoutOf(const QelMermaidView &view)
{
    return *static_cast<const ClassDiagramLayoutModel *>(view.repaintBoundary()->drawing()->layoutModel.get());
}

// Whether the segment passes through the inside of the rectangle (its border excluded).
bool crosses(const QLineF &segment, const QRectF &rect)
{
    // Relations end on the borders of their boxes. Pulling the rectangle in by 1 on each side
    // keeps such an end from counting as a crossing.
    const QRectF inside = rect.adjusted(1, 1, -1, -1);
    // Samples the segment about every 2 pixels, both ends included: a length of 25 gives 12 steps
    // and 13 points. The minimum of one step keeps a segment of no length from dividing by zero.
    const int steps = std::max(1, int(segment.length() / 2));
    for (int i = 0; i <= steps; ++i)
        if (inside.contains(segment.pointAt(double(i) / steps)))
            return true;
    return false;
}

} // namespace

void TestClassDiagramView::realDiagramsRenderCleanly_data()
{
    QTest::addColumn<QString>("source");
    // The range-for keeps the list returned by samples() alive for the whole loop.
    for (const testsupport::DiagramSample &s : samples())
        QTest::newRow(s.title) << s.source;
}

void TestClassDiagramView::realDiagramsRenderCleanly()
{
    QFETCH(QString, source);
    // Declared before the view because the error callback refers to it; locals are destroyed in
    // reverse order, so the list outlives the view.
    QList<QelMermaidError> errors;
    QelMermaidView view(
        source, QelMermaidTheme::light(), [&](const QelMermaidError &e) { errors.append(e); },
        [](const QelMermaidError &e) { return new QLabel(e.message); });
    view.resize(900, 600);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // The message is picked by a condition because first() must not be called on an empty list.
    QVERIFY2(errors.isEmpty(), errors.isEmpty() ? "" : qPrintable(errors.first().message));
    const ClassDiagramLayoutModel &l = layoutOf(view);
    // Without this, a layout with no boxes would pass the loops below with nothing checked.
    QVERIFY(!l.nodes.isEmpty());
    const QRectF canvas(0, 0, l.width, l.height);
    // No line runs through a box, every box and note lies inside the drawing, and no note covers a box.
    for (const LayoutClassEdge &e : l.edges) {
        // Starts at 1 to pair each point with the one before it. Each segment is tested against
        // every box, those of its own two classes included, so a line may touch its ends but not
        // run on beneath them.
        for (qsizetype i = 1; i < e.points.size(); ++i) {
            const QLineF segment(e.points[i - 1], e.points[i]);
            for (const LayoutClassNode &n : l.nodes)
                QVERIFY2(!crosses(segment, n.rect()), qPrintable(e.from + " -> " + e.to + " through " + n.id));
        }
    }
    for (const LayoutClassNode &n : l.nodes)
        QVERIFY(canvas.contains(n.rect()));
    for (const LayoutClassNote &note : l.notes) {
        // The canvas runs from the origin to the layout's width and height, so a note placed left
        // of or above its class must not end up at negative coordinates.
        QVERIFY(canvas.contains(note.rect()));
        for (const LayoutClassNode &n : l.nodes)
            QVERIFY2(!note.rect().intersects(n.rect()), qPrintable(note.text + " covers " + n.id));
    }
}

void TestClassDiagramView::sheetOfClassDiagrams()
{
    QList<QelMermaidError> errors;
    // The views are children of their pages, so these pointers hold only as long as the pages
    // below do.
    QList<QelMermaidView *> lightViews, darkViews;
    // Both sheets show the same seven samples and report into the same error list, so one failure
    // in either theme fails the slot.
    const QList<testsupport::DiagramSample> seven = samples().mid(0, 7);
    std::unique_ptr<QWidget> light(
        testsupport::diagramSheet(seven, QelMermaidTheme::light(), 0xFFF6F8FA, &errors, &lightViews));
    std::unique_ptr<QWidget> dark(
        testsupport::diagramSheet(seven, QelMermaidTheme::dark(), 0xFF1E1E1E, &errors, &darkViews));
    light->show();
    dark->show();
    QVERIFY(QTest::qWaitForWindowExposed(light.get()));
    QVERIFY(QTest::qWaitForWindowExposed(dark.get()));
    QVERIFY(errors.isEmpty());
    // saveScreenshot() returns the path it was given to write, and the test asks that a file is
    // really there.
    QVERIFY(QFile::exists(testsupport::saveScreenshot(light.get(), QStringLiteral("qel_mermaid_class_sheet_light"))));
    QVERIFY(QFile::exists(testsupport::saveScreenshot(dark.get(), QStringLiteral("qel_mermaid_class_sheet_dark"))));

    // Class boxes are filled in the theme's node colour just inside their left side.
    for (const auto &[page, views, theme] : {std::tuple{light.get(), &lightViews, &QelMermaidTheme::light()},
                                             std::tuple{dark.get(), &darkViews, &QelMermaidTheme::dark()}}) {
        // Grabbed at the screen's pixel ratio, so the image may have more pixels than the page has
        // logical units.
        const QImage image = page->grab().toImage();
        // Only the boxes of the first sample are probed.
        const QelMermaidView *first = views->first();
        for (const LayoutClassNode &n : layoutOf(*first).nodes) {
            // Layout coordinates are relative to the repaint boundary, while the image shows the
            // whole page, so the point has to be mapped. A box at (40, 40) with a header of 32 is
            // probed at (44, 78) before mapping, in the area below its header.
            const QPoint probe = first->repaintBoundary()->mapTo(
                page, QPoint(int(n.rect().left() + 4), int(n.rect().top() + n.headerHeight + 6)));
            // Scales the point to image pixels: at a ratio of 2, (100, 90) is read at (200, 180).
            // Taking rgb() on both sides leaves alpha out of the comparison.
            QCOMPARE(QColor(image.pixel(probe * image.devicePixelRatio())).rgb(), theme->nodeFill.rgb());
        }
    }
}

void TestClassDiagramView::sheetsOfStereotypes()
{
    // This local list hides the samples() function. Its sources cover generic stereotypes with
    // nested tildes, one written outside a class body and followed by the class name, and one with
    // spaces inside its brackets.
    const QList<testsupport::DiagramSample> samples{
        {"stereotypes of their own",
         QStringLiteral(
             "classDiagram\n  class Store~K~ {\n    <<Provider~T~>>\n    +get(K key) T\n  }\n"
             "  <<Repository~Map~K, List~V~~~>> Users\n  class Id {\n    << ValueObject >>\n    -UUID value\n  }\n"
             "  Users --> Store : caches in\n  Users --> Id")},
        {"kinds and an enumeration",
         QStringLiteral("classDiagram\n  class Shape {\n    <<interface>>\n    +area() double\n  }\n  class Colour {\n"
                        "    <<enumeration>>\n    RED\n    GREEN\n    BLUE\n  }\n  Shape --> Colour : filled with")},
    };
    // Makes four sheets, at widths 700 and 360 in light and dark, and stops at the first that
    // fails, so later ones are then not saved. File names get the theme and width added, as in
    // qel_mermaid_class_stereotypes_light_700.
    QVERIFY(testsupport::saveDiagramSheets(samples, QStringLiteral("qel_mermaid_class_stereotypes")));
}

SOLVANE_TEST_MAIN(TestClassDiagramView)
#include "tst_class_diagram_view.moc"
