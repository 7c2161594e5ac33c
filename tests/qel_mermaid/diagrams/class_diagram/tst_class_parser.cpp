/*
 * Feeds class diagram source text to the parser and compares what comes back with expected text.
 * Helper functions flatten the model's classes, relations and notes into one-line strings, so a
 * table row can hold both a source and its whole expected result. Most checks are data driven: a
 * data slot fills the rows, and its partner fetches one row at a time and does the comparing.
 * Arrows, members and generic texts are also checked as single steps through the parser seam,
 * without a whole diagram around them. The remaining slots cover rejected sources, the text forms
 * of the model and the limit on statements.
 */
#include "test_main.h"

#include "core/diagram_format_error.h"
#include "core/diagram_statement_limit.h"
#include "diagrams/class_diagram/class_parser.h"
#include "diagrams/class_diagram/class_seams_p.h"

// Qt Test finds the tests through the meta object, so they must stay private slots. It pairs them
// by name: parses_data() runs first and parses() then runs once per row. Renaming one of a pair
// without the other breaks the link.
class TestClassParser : public QObject {
    Q_OBJECT
private slots:
    void parses_data();
    void parses();
    void fails_data();
    void fails();
    void arrows_data();
    void arrows();
    void members_data();
    void members();
    void genericTexts_data();
    void genericTexts();
    // These last two have no data slot and run once.
    void textForms();
    void statementCap();
};

namespace {

// Cuts a fixed number of characters off the front without checking them:
// "ClassEntityKind.classKind" becomes "classKind".
QString kindName(ClassEntityKind k) { return classEntityKindText(k).mid(QStringLiteral("ClassEntityKind.").size()); }
QString typeName(RelationType t) { return relationTypeText(t).mid(QStringLiteral("RelationType.").size()); }

// "+$*name:type" with "()" kept in a method's name; fields and methods in member order.
QString memberOf(const ClassMember &m)
{
    // A visibility symbol comes first even when the source had none; "int x" written without a
    // mark shows as "+x:int".
    QString s = memberVisibilitySymbol(m.visibility);
    // Static goes before abstract whatever the source order was, so a "$" that follows "*" in the
    // result can only be part of the name.
    if (m.isStatic)
        s += QLatin1Char('$');
    if (m.isAbstract)
        s += QLatin1Char('*');
    s += m.name;
    // Without a type the colon is left out too, which tells "+x" from a typed "+x:int".
    if (m.type)
        s += QLatin1Char(':') + *m.type;
    return s;
}

// "A:classKind<T>{+x:int,+get():int}; B:interfaceKind{}; C:classKind|Provider<T>{}"
QString classesOf(const ClassDiagramModel &m)
{
    QStringList out;
    for (const ClassEntity &c : m.classes()) {
        QStringList members;
        for (const ClassMember &member : c.members)
            members << memberOf(member);
        // The optional parts follow in a fixed order: generic, label, stereotype. Expected strings
        // must keep that order.
        QString s = c.id + QLatin1Char(':') + kindName(c.kind);
        if (c.generic)
            s += QLatin1Char('<') + *c.generic + QLatin1Char('>');
        // The label shows only when it differs from the id, so a plain class stays short:
        // "A:classKind{}".
        if (c.label != c.id)
            s += QLatin1Char('[') + c.label + QLatin1Char(']');
        if (c.stereotype)
            s += QLatin1Char('|') + *c.stereotype;
        // The braces are written even for a class without members, so an empty member list is
        // visible in the comparison.
        out << s + QLatin1Char('{') + members.join(QLatin1Char(',')) + QLatin1Char('}');
    }
    return out.join(QStringLiteral("; "));
}

// "A>B:inheritance:1|*|owns:at from" (absent texts show "-")
QString relationsOf(const ClassDiagramModel &m)
{
    QStringList out;
    // bothEnds is left out here; arrows() checks it. A "-" stands for an absent text, so a
    // cardinality really written as "-" would look the same.
    for (const ClassRelation &r : m.relations)
        out << r.from + QLatin1Char('>') + r.to + QLatin1Char(':') + typeName(r.type) + QLatin1Char(':') +
                   r.fromCardinality.value_or(QStringLiteral("-")) + QLatin1Char('|') +
                   r.toCardinality.value_or(QStringLiteral("-")) + QLatin1Char('|') +
                   r.label.value_or(QStringLiteral("-")) + (r.markerAtFrom ? QStringLiteral(":at from") : QString());
    return out.join(QStringLiteral("; "));
}

QString notesOf(const ClassDiagramModel &m)
{
    QStringList out;
    // A note tied to no class shows "*" in place of the class name. Line breaks in the text stay
    // as they are.
    for (const ClassNote &n : m.notes)
        out << n.forClass.value_or(QStringLiteral("*")) + QLatin1Char('=') + n.text;
    return out.join(QStringLiteral("; "));
}

} // namespace

// A row gives the source, then the expected classes, relations and notes in the form the helpers
// build. An empty string means that the list must be empty, so a stray relation or note fails the
// row.
void TestClassParser::parses_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("classes");
    QTest::addColumn<QString>("relations");
    QTest::addColumn<QString>("notes");

    QTest::newRow("note for a class creates it") << "classDiagram\nnote for A \"hello\""
                                                 << "A:classKind{}"
                                                 << ""
                                                 << "A=hello";
    QTest::newRow("the v2 header") << "classDiagram-v2\nclass A"
                                   << "A:classKind{}"
                                   << ""
                                   << "";
    QTest::newRow("a body on one line")
        << "classDiagram\nclass Empty { }\nclass Point {+int x}\nclass Tag{}\nPoint --> Tag"
        << "Empty:classKind{}; Point:classKind{+x:int}; Tag:classKind{}"
        << "Point>Tag:association:-|-|-"
        << "";
    // The doubled backslash puts a backslash and an "n" into the source, not a line break. Both
    // that pair and the br tag must come out as a real line break.
    QTest::newRow("line breaks in notes") << "classDiagram\nnote for A \"can fly\\ncan swim<br>can dive\"\nnote \"a\\nb\""
                                          << "A:classKind{}"
                                          << ""
                                          << "A=can fly\ncan swim\ncan dive; *=a\nb";
    // The left name is "from" in both directions; only the marker flag tells which end the
    // triangle sits at.
    QTest::newRow("inheritance both ways") << "classDiagram\nA <|-- B\nC --|> D"
                                           << "A:classKind{}; B:classKind{}; C:classKind{}; D:classKind{}"
                                           << "A>B:inheritance:-|-|-:at from; C>D:inheritance:-|-|-"
                                           << "";
    QTest::newRow("cardinalities and label") << "classDiagram\nA \"1\" --> \"*\" B : owns"
                                             << "A:classKind{}; B:classKind{}"
                                             << "A>B:association:1|*|owns"
                                             << "";
    // The whole relation line is dropped, so neither A nor B comes into being. Class C is there
    // because a diagram without any class is an error.
    QTest::newRow("left cardinality needs white space") << "classDiagram\nclass C\nA\"1\" --> \"*\" B"
                                                        << "C:classKind{}"
                                                        << ""
                                                        << "";
    // The T written next to the arrow is accepted but leaves no generic on Box.
    QTest::newRow("generic in a relation is not stored") << "classDiagram\nBox~T~ --> Item"
                                                         << "Box:classKind{}; Item:classKind{}"
                                                         << "Box>Item:association:-|-|-"
                                                         << "";
    QTest::newRow("standalone generic after a block keeps the members")
        << "classDiagram\nclass Box {\n+T value\n}\nclass Box~T~"
        << "Box:classKind<T>{+value:T}"
        << ""
        << "";
    // Opening a block replaces the member list, so "a" goes; the later inline line adds "c" behind
    // the block's "b".
    QTest::newRow("block drops earlier inline members, later ones append")
        << "classDiagram\nBox : +int a\nclass Box~K~ {\n+int b\n}\nBox : +int c"
        << "Box:classKind<K>{+b:int,+c:int}"
        << ""
        << "";
    // Unlike a standalone class line, a block sets the generic anew, so leaving it out clears T.
    QTest::newRow("block without generic drops the old one") << "classDiagram\nclass Box~T~\nclass Box {\n}"
                                                             << "Box:classKind{}"
                                                             << ""
                                                             << "";
    QTest::newRow("last stereotype of a block wins")
        << "classDiagram\nclass Shape {\n<<abstract>>\n<<service>>\n+draw()\n}"
        << "Shape:service{+draw()}"
        << ""
        << "";
    // The kind is matched without regard to case, and an annotation for an unknown name, here
    // Color, creates that class.
    QTest::newRow("annotation line in any case keeps the members")
        << "classDiagram\nclass Duck {\n+swim()\n}\n<<InterFace>> Duck\n<<enumeration>> Color"
        << "Duck:interfaceKind{+swim()}; Color:enumeration{}"
        << ""
        << "";
    // A stereotype that names no known kind is kept as text with its tildes turned into angle
    // brackets, while the kind stays classKind.
    QTest::newRow("a stereotype with generics is no member")
        << "classDiagram\nclass Store {\n<<Provider~T~>>\n+get() T\n}\n<<Repository~User~>> Users"
        << "Store:classKind|Provider<T>{+get():T}; Users:classKind|Repository<User>{}"
        << ""
        << "";
    // Kind and own stereotype displace each other. A ends with Entity and falls back to classKind;
    // B and C end with a kind and lose their text. D's second block swaps x for y but keeps
    // Store<D>, as it holds no stereotype itself.
    QTest::newRow("a stereotype of its own and a kind: the last written wins")
        << "classDiagram\nclass A {\n<<interface>>\n<< Entity >>\n}\nclass B {\n<<Map~K, List~V~~>>\n<<service>>\n}\n"
           "<<Cache~T~>> C\n<<abstract>> C\nclass D {\n+x\n}\n<<Store~D~>> D\nclass D {\n+y\n}"
        << "A:classKind|Entity{}; B:service{}; C:abstractClass{}; D:classKind|Store<D>{+y}"
        << ""
        << "";
    // A block clears the generic and the members but not the kind.
    QTest::newRow("block keeps an earlier kind") << "classDiagram\n<<abstract>> A\nclass A {\n-int x\n}"
                                                 << "A:abstractClass{-x:int}"
                                                 << ""
                                                 << "";
    // Both lines contain a colon. The arrow makes the first one a relation, so "uses" must not
    // turn up as a member of A.
    QTest::newRow("relation label is no inline member") << "classDiagram\nA --> B : uses\nA : +int count"
                                                        << "A:classKind{+count:int}; B:classKind{}"
                                                        << "A>B:association:-|-|uses"
                                                        << "";
    QTest::newRow("comments, title and direction")
        << "%% before\nclassDiagram %% header\n%% a whole line\ntitle Animals\ndirection LR\nA --> B %% trailing"
        << "A:classKind{}; B:classKind{}"
        << "A>B:association:-|-|-"
        << "";
    QTest::newRow("lines before the header are ignored") << "A --> B\nclassDiagram\nclass C"
                                                         << "C:classKind{}"
                                                         << ""
                                                         << "";
    // The class keyword is case sensitive, so A is missing from the result; the note keywords are
    // not.
    QTest::newRow("capital class keyword is ignored, capital note is a note")
        << "classDiagram\nClass A\nNOTE FOR B \"x\"\nNote \"free\""
        << "B:classKind{}"
        << ""
        << "B=x; *=free";
    // Inside the open block "B --> C" is read as a member: the first word is its type and the rest
    // its name, giving "--> C" of type B. No relation and no classes B or C result.
    QTest::newRow("unclosed block runs to the end") << "classDiagram\nclass A {\n+int x\nB --> C"
                                                    << "A:classKind{+x:int,+--> C:B}"
                                                    << ""
                                                    << "";
    // Notes, inline members, relations and annotations all create classes. Y comes before X
    // because its member line stands earlier, though X is the left side of the relation.
    QTest::newRow("every class named anywhere, in first-met order")
        << "classDiagram\nnote for Z \"z\"\nY : +f()\nX --> Y\n<<service>> W"
        << "Z:classKind{}; Y:classKind{+f()}; X:classKind{}; W:service{}"
        << "X>Y:association:-|-|-"
        << "Z=z";
    // A carriage return must neither spoil the header nor stay in the name B.
    QTest::newRow("CRLF line ends") << "classDiagram\r\nA --o B\r\n"
                                    << "A:classKind{}; B:classKind{}"
                                    << "A>B:aggregation:-|-|-"
                                    << "";

    // As real documents write them.
    QTest::newRow("names in any script")
        << QString::fromUtf8("classDiagram\nclass 动物 {\n+String 名字\n+叫() void\n}\n动物 <|-- 狗\n狗 : +摇尾巴()\n"
                             "note for 狗 \"忠诚\"\n<<interface>> Ñandú")
        << QString::fromUtf8("动物:classKind{+名字:String,+叫():void}; 狗:classKind{+摇尾巴()}; Ñandú:interfaceKind{}")
        << QString::fromUtf8("动物>狗:inheritance:-|-|-:at from") << QString::fromUtf8("狗=忠诚");
    // A single hyphen belongs to the name and a double one is an arrow, so "AI-Agent--Tool-Box"
    // splits into AI-Agent and Tool-Box. In "-int max-steps" the leading hyphen is the visibility
    // and the later one stays in the name.
    QTest::newRow("hyphens inside names, arrows between them")
        << "classDiagram\nclass AI-Agent {\n+run(task) Result\n}\nAI-Agent --> LLM-Client : calls\n"
           "LLM-Client ..|> I-Model\nAI-Agent--Tool-Box\nAI-Agent : -int max-steps"
        << "AI-Agent:classKind{+run(task):Result,-max-steps:int}; LLM-Client:classKind{}; I-Model:classKind{}; "
           "Tool-Box:classKind{}"
        << "AI-Agent>LLM-Client:association:-|-|calls; LLM-Client>I-Model:realization:-|-|-; "
           "AI-Agent>Tool-Box:link:-|-|-"
        << "";
    // Spaces inside tildes or brackets must not split a member: "Map~String, List~T~~ index" has
    // one type and the name index. The User written in the relation does not replace the T of the
    // declaration.
    QTest::newRow("generic types shown with angle brackets")
        << "classDiagram\nclass Repository~T~ {\n-List~T~ items\n-Map~String, List~T~~ index\n+findAll() List~T~\n"
           "+save(T item) void\n+page(int n) Page~List~T~~\n}\nclass Box~List~int~~\nRepository~User~ --> User\n"
           "Box : +get() Optional~int~"
        << "Repository:classKind<T>{-items:List<T>,-index:Map<String, List<T>>,+findAll():List<T>,+save(T item):void,"
           "+page(int n):Page<List<T>>}; Box:classKind<List<int>>{+get():Optional<int>}; User:classKind{}"
        << "Repository>User:association:-|-|-"
        << "";
    // A label can be given in a relation too, which is how Order gets its own. Quotes around a
    // relation label are removed, but square brackets there are ordinary text.
    QTest::newRow("labels in brackets and quoted relation labels")
        << "classDiagram\nclass Shop[\"Online shop\"] {\n+open()\n}\nclass Cart[\"Shopping cart\"]\n"
           "Order[\"Customer order\"] \"*\" --> \"1\" Shop : \"placed in\"\nCart --> Order : [checkout]"
        << "Shop:classKind[Online shop]{+open()}; Cart:classKind[Shopping cart]{}; Order:classKind[Customer order]{}"
        << "Order>Shop:association:*|1|placed in; Cart>Order:association:-|-|[checkout]"
        << "";
}

void TestClassParser::parses()
{
    QFETCH(QString, source);
    QFETCH(QString, classes);
    QFETCH(QString, relations);
    QFETCH(QString, notes);
    // A failed comparison leaves the slot at once, so when the classes differ the relations and
    // notes of that row are not reported.
    const ClassDiagramModel m = ClassDiagramParser().parse(source);
    QCOMPARE(classesOf(m), classes);
    QCOMPARE(relationsOf(m), relations);
    QCOMPARE(notesOf(m), notes);
}

// These sources yield no class at all, and that is what makes a diagram invalid.
void TestClassParser::fails_data()
{
    QTest::addColumn<QString>("source");
    QTest::newRow("empty") << "";
    QTest::newRow("header only") << "classDiagram";
    // Differs from a note for a class, which creates the class and is therefore enough for a
    // diagram.
    QTest::newRow("free note only") << "classDiagram\nnote \"just a note\"";
    QTest::newRow("no header") << "class A\nA --> B";
    // Only the plain keyword and the v2 suffix are accepted in these tables; the class line below
    // does not help without a header.
    QTest::newRow("another suffix after the keyword") << "classDiagram-v3\nclass A";
    // Corner brackets cannot be part of a name, and a hyphen cannot start or end one, so neither
    // line adds a class.
    QTest::newRow("punctuation is no name") << QString::fromUtf8("classDiagram\nclass 「动物」\n-A <|-- B-");
}

void TestClassParser::fails()
{
    QFETCH(QString, source);
    try {
        ClassDiagramParser().parse(source);
        // Reached only when parse() returns normally. An exception of another type is not caught
        // here and fails the test in its own way.
        QFAIL("no error");
    } catch (const DiagramFormatError &e) {
        QCOMPARE(e.toString(), QStringLiteral("Empty or invalid class diagram"));
    }
}

// The expected text is the relation type, then ":at from" and ":both" where they apply, in the
// order in which arrows() appends them. Arrows marked at both ends carry both suffixes.
void TestClassParser::arrows_data()
{
    QTest::addColumn<QString>("arrow");
    QTest::addColumn<QString>("relation");
    const QList<std::pair<const char *, const char *>> rows{
        {"<|--", "inheritance:at from"},
        {"--|>", "inheritance"},
        {"<|..", "realization:at from"},
        {"..|>", "realization"},
        {"*--", "composition:at from"},
        {"--*", "composition"},
        {"*..", "composition:at from"},
        {"o--", "aggregation:at from"},
        {"--o", "aggregation"},
        {"o..", "aggregation:at from"},
        {"-->", "association"},
        {"<--", "association:at from"},
        {"..>", "dependency"},
        {"<..", "dependency:at from"},
        {"--", "link"},
        {"..", "dashedLink"},
        // A marker at both ends, and the lollipop of an offered interface.
        {"<|--|>", "inheritance:at from:both"},
        {"<|..|>", "realization:at from:both"},
        {"<-->", "association:at from:both"},
        {"<..>", "dependency:at from:both"},
        {"*--*", "composition:at from:both"},
        {"o--o", "aggregation:at from:both"},
        {"()--", "lollipop:at from"},
        {"--()", "lollipop"},
    };
    // The arrow serves as row name and as input, so a failure report shows which arrow it was.
    for (const auto &[arrow, relation] : rows)
        QTest::newRow(arrow) << QString::fromLatin1(arrow) << QString::fromLatin1(relation);
}

void TestClassParser::arrows()
{
    QFETCH(QString, arrow);
    QFETCH(QString, relation);
    // Without spaces a leading "o" would join the left name ("Lefto--Right" is a link).
    const QStringList spacings = arrow.startsWith(QLatin1Char('o')) ? QStringList{QStringLiteral(" ")}
                                                                    : QStringList{QStringLiteral(" "), QString()};
    // The tight form also checks where the arrow ends: "Left--oRight" must give an aggregation to
    // "Right", not a link to "oRight".
    for (const QString &spacing : spacings) {
        const ClassDiagramModel m =
            ClassDiagramParser().parse(QStringLiteral("classDiagram\nLeft") + spacing + arrow + spacing + "Right");
        // Must stay ahead of first(), which needs a non-empty list; a failed comparison returns
        // before it is called.
        QCOMPARE(m.relations.size(), 1);
        const ClassRelation &r = m.relations.first();
        QCOMPARE(r.from, QStringLiteral("Left"));
        QCOMPARE(r.to, QStringLiteral("Right"));
        QCOMPARE(typeName(r.type) + (r.markerAtFrom ? QStringLiteral(":at from") : QString()) +
                     (r.bothEnds ? QStringLiteral(":both") : QString()),
                 relation);
        // The lookup on the bare arrow must agree with the type found in the full diagram.
        QCOMPARE(ClassDiagramParserSeam::parseRelationType(arrow), r.type);
    }
    // Text that is no known arrow falls back to association instead of failing.
    QCOMPARE(ClassDiagramParserSeam::parseRelationType(QStringLiteral("~~")), RelationType::association);
}

// Expected members are in the form memberOf() builds. The flag is separate because the text alone
// does not show how the parser classed the member.
void TestClassParser::members_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("member"); // "" for none
    QTest::addColumn<bool>("isMethod");
    QTest::newRow("private typed field") << "-String name"
                                         << "-name:String" << false;
    // With several words only the first is the type; the others together are the name.
    QTest::newRow("type and several words") << "String first name"
                                            << "+first name:String" << false;
    // A lone word is the name, not a type.
    QTest::newRow("single word") << "count"
                                 << "+count" << false;
    QTest::newRow("protected") << "#int x"
                               << "#x:int" << false;
    // A leading tilde is the package mark here, not the start of a generic.
    QTest::newRow("package") << "~int x"
                             << "~x:int" << false;
    QTest::newRow("static") << "$int total"
                            << "+$total:int" << false;
    QTest::newRow("visibility then static") << "- $ int total"
                                            << "-$total:int" << false;
    QTest::newRow("abstract method") << "*draw()"
                                     << "+*draw()" << true;
    QTest::newRow("static abstract") << "+$*make() Shape"
                                     << "+$*make():Shape" << true;
    // Marks in front are read as "$" and then "*". In the other order the "$" stays in the name
    // and the method is abstract only; a static one would show "+$*make()".
    QTest::newRow("abstract before static keeps the dollar") << "*$make()"
                                                             << "+*$make()" << true;
    QTest::newRow("method with return type") << "+getName() String"
                                             << "+getName():String" << true;
    QTest::newRow("method with parameters") << "+add(int x)"
                                            << "+add(int x)" << true;
    // The name runs to the last closing bracket, so "(b)" is not taken for a return type.
    QTest::newRow("two parameter lists ending in a bracket") << "call(a)(b)"
                                                             << "+call(a)(b)" << true;
    // An opening bracket is enough to make a method, even if it is never closed.
    QTest::newRow("open bracket only") << "broken(x"
                                       << "+broken(x" << true;
    // Marks written after the brackets or a field's name, as most diagrams write them.
    QTest::newRow("static after the brackets") << "+count()$ int"
                                               << "+$count():int" << true;
    QTest::newRow("abstract after the brackets") << "+save(T entity)* void"
                                                 << "+*save(T entity):void" << true;
    QTest::newRow("static after the brackets, no type") << "+evict()$"
                                                        << "+$evict()" << true;
    // The trailing mark is taken off the name before it is stored, leaving "instance".
    QTest::newRow("static field") << "-Logger instance$"
                                  << "-$instance:Logger" << false;
    // Blank text gives no member at all, so the flag in this row is not compared.
    QTest::newRow("empty") << "   "
                           << "" << false;
}

void TestClassParser::members()
{
    QFETCH(QString, text);
    QFETCH(QString, member);
    QFETCH(bool, isMethod);
    const std::optional<ClassMember> m = ClassDiagramParserSeam::parseMember(text);
    // A null QString equals an empty one, so a missing member matches the "" of its row.
    QCOMPARE(m ? memberOf(*m) : QString(), member);
    if (m)
        QCOMPARE(m->isMethod, isMethod);
}

void TestClassParser::genericTexts_data()
{
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("shown");
    QTest::newRow("one") << "List~T~"
                         << "List<T>";
    QTest::newRow("two parameters") << "Map~K, V~"
                                    << "Map<K, V>";
    // The two tildes at the end close the inner and the outer list, one each.
    QTest::newRow("nested") << "List~List~int~~"
                            << "List<List<int>>";
    QTest::newRow("nested beside another") << "Map~String, List~Int~~"
                                           << "Map<String, List<Int>>";
    QTest::newRow("inside a parameter list") << "add(List~T~ items)"
                                             << "add(List<T> items)";
    // The first tilde opens and the second closes, which leaves Baz as plain text behind the
    // bracket.
    QTest::newRow("ambiguous run pairs off in turn") << "Foo~Bar~Baz"
                                                     << "Foo<Bar>Baz";
    // Without a partner the tilde is kept rather than turned into an open bracket.
    QTest::newRow("a lone tilde stays") << "a~b"
                                        << "a~b";
    QTest::newRow("none") << "String"
                          << "String";
}

void TestClassParser::genericTexts()
{
    QFETCH(QString, written);
    QFETCH(QString, shown);
    QCOMPARE(ClassDiagramParserSeam::genericText(written), shown);
}

void TestClassParser::textForms()
{
    const ClassDiagramModel m = ClassDiagramParser().parse(QStringLiteral("classDiagram\nA <|-- B\nA : +go()"));
    // The quoted part is the label, which equals the id when none was written.
    QCOMPARE(m.classes().first().toString(), QStringLiteral("ClassEntity(A: \"A\", ClassEntityKind.classKind)"));
    // The text form shows the ends and the type but not the marker side, although the triangle
    // here is at A.
    QCOMPARE(m.relations.first().toString(), QStringLiteral("ClassRelation(A -> B, RelationType.inheritance)"));
    QCOMPARE(m.classes().first().members.first().toString(), QStringLiteral("ClassMember(go())"));
    // The enumerator needs its underscore because "public" is a keyword; the text form drops it.
    QCOMPARE(memberVisibilityText(MemberVisibility::public_), QStringLiteral("MemberVisibility.public"));
    // methods() and fields() split the one member list by kind, so go() counts in the first only.
    QCOMPARE(m.classes().first().methods().size(), 1);
    QCOMPARE(m.classes().first().fields().size(), 0);
}

void TestClassParser::statementCap()
{
    QString source = QStringLiteral("classDiagram\n");
    // The modulo keeps the names within C0 to C499 while the number of relations grows to the
    // limit. For i = 100 the line is "C100 --> C201", as 701 % 500 is 201. The two numbers are
    // never equal, since 6i + 1 is odd and so no multiple of 500. From i = 500 on the pairs
    // repeat.
    for (qsizetype i = 0; i < DiagramStatementLimit::maxStatements; ++i)
        source += QStringLiteral("C%1 --> C%2\n").arg(i % 500).arg((i * 7 + 1) % 500);
    // Exactly the limit must still parse: the header, the blank line and the comment do not count.
    // The size check also shows that repeated relations are kept and not merged.
    const ClassDiagramModel m = ClassDiagramParser().parse(source + QStringLiteral("\n%% comments do not count"));
    QCOMPARE(m.relations.size(), DiagramStatementLimit::maxStatements);
    try {
        // One statement over the limit is an error, and a class line counts just as a relation
        // does.
        ClassDiagramParser().parse(source + QStringLiteral("class Extra"));
        QFAIL("no error");
    } catch (const DiagramFormatError &e) {
        // The number is spelled out here, so a change of maxStatements needs a change of this text
        // as well.
        QCOMPARE(e.message(), QStringLiteral("Diagram has more than 2000 statements"));
    }
}

// The moc include has to follow because the Q_OBJECT class lives in a source file; without it the
// meta object code would be missing at link time.
SOLVANE_TEST_MAIN(TestClassParser)
#include "tst_class_parser.moc"
