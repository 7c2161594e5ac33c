/*
 * Checks how entity relationship source becomes a model: entities kept in the order they are first
 * named, and relationships in a list. Most tests are tables of source lines beside the expected
 * fields, run through the whole parser; attribute lines are also given to the attribute parser
 * alone. Larger schemas are compared through a compact text form of the model, written by
 * entitiesOf() and relationshipsOf(). Source without a header or without content must end in a
 * DiagramFormatError, whose message failureOf() hands back.
 */
#include "test_main.h"

#include "core/diagram_format_error.h"
#include "diagrams/er/er_diagram_parser.h"
#include "diagrams/er/er_seams_p.h"

// Test tables store their cells by meta type, so these types have to be declared before
// addColumn() and QFETCH use them. The macro belongs at global scope, outside any namespace.
Q_DECLARE_METATYPE(Cardinality)
Q_DECLARE_METATYPE(ErLineStyle)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(QList<AttributeConstraint>)

class TestErDiagramParser : public QObject {
    Q_OBJECT
private slots:
    void relationships_data();
    void relationships();
    void linesThatAreNoRelationship_data();
    void linesThatAreNoRelationship();
    void attributes_data();
    void attributes();
    void blocksKeepTheEntityOrderAndReplaceAttributes();
    void labelsInBracketsNameEntities();
    void schemasAsDocumentsWriteThem_data();
    void schemasAsDocumentsWriteThem();
    void anUnclosedBlockTakesInTheRest();
    void commentsTitlesAndTheHeader();
    void failures_data();
    void failures();
    void textForms();
};

namespace {

// Takes the complete source and adds no header, so that tests can also leave it out or misplace
// it. Throws when the source holds no diagram.
ErDiagramModel parse(const QString &source) { return ErDiagramParser().parse(source); }

// Gives a null string when parsing succeeds. Every expected message has text in it, so an
// unexpected success shows up as a failed comparison. Exceptions of other types pass through.
QString failureOf(const QString &source)
{
    try {
        parse(source);
    } catch (const DiagramFormatError &e) {
        return e.message();
    }
    return QString();
}

} // namespace

void TestErDiagramParser::relationships_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<Cardinality>("fromCardinality");
    QTest::addColumn<Cardinality>("toCardinality");
    QTest::addColumn<ErLineStyle>("style");
    QTest::addColumn<std::optional<QString>>("label");
    using C = Cardinality;
    // A table cell must have exactly the type of its column. A bare literal is stored as QString,
    // so the label column needs its values wrapped, and this typed empty value where there is
    // none.
    const std::optional<QString> none;
    QTest::newRow("one to zero or more") << "CUSTOMER ||--o{ ORDER : places"
                                         << "CUSTOMER"
                                         << "ORDER" << C::exactlyOne << C::zeroOrMore << ErLineStyle::solid
                                         << std::optional<QString>("places");
    // The symbols are mirrored around the line: }| on the left means the same as |{ on the right.
    QTest::newRow("dashed one or more") << "A }|..|{ B"
                                        << "A"
                                        << "B" << C::oneOrMore << C::oneOrMore << ErLineStyle::dashed << none;
    QTest::newRow("zero or one") << "A |o--|| B"
                                 << "A"
                                 << "B" << C::zeroOrOne << C::exactlyOne << ErLineStyle::solid << none;
    // A single bar is accepted for the doubled one on either side.
    QTest::newRow("single bars") << "A |--| B"
                                 << "A"
                                 << "B" << C::exactlyOne << C::exactlyOne << ErLineStyle::solid << none;
    // The side decides how a token is read: }o on the left is zero or more, while o| on the right
    // is zero or one.
    QTest::newRow("mirrored tokens") << "A }o--o| B"
                                     << "A"
                                     << "B" << C::zeroOrMore << C::zeroOrOne << ErLineStyle::solid << none;
    // A single hyphen belongs to the name; only the doubled one inside the connector makes the
    // line.
    QTest::newRow("hyphen in a name") << "ORDER ||--|{ LINE-ITEM : contains"
                                      << "ORDER"
                                      << "LINE-ITEM" << C::exactlyOne << C::oneOrMore << ErLineStyle::solid
                                      << std::optional<QString>("contains");
    // The blanks after the label go first, otherwise the closing quote would not be its last
    // character and the pair would stay.
    QTest::newRow("quoted label loses its quotes")
        << "A ||--o{ B : \"ordered in\"  "
        << "A"
        << "B" << C::exactlyOne << C::zeroOrMore << ErLineStyle::solid << std::optional<QString>("ordered in");
    // Quotes are taken off only as a pair around the whole label, so an inch sign in the middle is
    // kept.
    QTest::newRow("a quote inside stays")
        << "A ||--o{ B : 5\" screens"
        << "A"
        << "B" << C::exactlyOne << C::zeroOrMore << ErLineStyle::solid << std::optional<QString>("5\" screens");
    QTest::newRow("names in any script") << QString::fromUtf8("用户 ||--o{ 订单-明细 : 下单") << QString::fromUtf8("用户")
                                         << QString::fromUtf8("订单-明细") << C::exactlyOne << C::zeroOrMore
                                         << ErLineStyle::solid << std::optional<QString>(QString::fromUtf8("下单"));
    QTest::newRow("Chinese label") << QString::fromUtf8("USER ||--o{ POST : 写作") << "USER"
                                   << "POST" << C::exactlyOne << C::zeroOrMore << ErLineStyle::solid
                                   << std::optional<QString>(QString::fromUtf8("写作"));
    // The label starts after the first colon, and later colons are part of it.
    QTest::newRow("label with a colon") << "A ||--|| B : a: b"
                                        << "A"
                                        << "B" << C::exactlyOne << C::exactlyOne << ErLineStyle::solid
                                        << std::optional<QString>("a: b");
    QTest::newRow("no blanks around the connector")
        << "USER||--o{POST : writes"
        << "USER"
        << "POST" << C::exactlyOne << C::zeroOrMore << ErLineStyle::solid << std::optional<QString>("writes");
    // The connector has to be found by its symbols alone here, without taking the hyphens of
    // either name for a part of it.
    QTest::newRow("no blanks, hyphenated names")
        << "line-item}|..|{order-line"
        << "line-item"
        << "order-line" << C::oneOrMore << C::oneOrMore << ErLineStyle::dashed << none;
    // Cardinalities in words, as the syntax allows them beside the symbols.
    QTest::newRow("words") << "PERSON one or more to zero or many CAR : drives"
                           << "PERSON"
                           << "CAR" << C::oneOrMore << C::zeroOrMore << ErLineStyle::solid
                           << std::optional<QString>("drives");
    // "optionally to" gives the dashed line that two dots give in symbols, while a plain "to"
    // gives the solid one.
    QTest::newRow("words, optionally to")
        << "A only one optionally to zero or one B : has"
        << "A"
        << "B" << C::exactlyOne << C::zeroOrOne << ErLineStyle::dashed << std::optional<QString>("has");
    // Case and repeated blanks do not matter in the words. The number in the brackets is the lower
    // bound, so many(1) is one or more and many(0) is zero or more.
    QTest::newRow("words in capitals, many()")
        << "A ONE  OR  ZERO to many(1) B : \"x y\""
        << "A"
        << "B" << C::zeroOrOne << C::oneOrMore << ErLineStyle::solid << std::optional<QString>("x y");
    // In digits, 1 alone is exactly one, and a plus sign turns a number into a lower bound.
    QTest::newRow("digits") << "A 1 to 0+ B : a"
                            << "A"
                            << "B" << C::exactlyOne << C::zeroOrMore << ErLineStyle::solid << std::optional<QString>("a");
    QTest::newRow("1+ and many(0)") << "C 1+ to many(0) D : d"
                                    << "C"
                                    << "D" << C::oneOrMore << C::zeroOrMore << ErLineStyle::solid
                                    << std::optional<QString>("d");
    // "one" must not be taken for the beginning of "one or more" or "one or zero" when "to"
    // follows directly.
    QTest::newRow("bare one") << "A one to 1+ B : b"
                              << "A"
                              << "B" << C::exactlyOne << C::oneOrMore << ErLineStyle::solid
                              << std::optional<QString>("b");
}

void TestErDiagramParser::relationships()
{
    QFETCH(QString, line);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(Cardinality, fromCardinality);
    QFETCH(Cardinality, toCardinality);
    QFETCH(ErLineStyle, style);
    QFETCH(std::optional<QString>, label);
    // The indentation stands for the usual way of writing statements and must not become part of
    // the first name.
    const ErDiagramModel m = parse(QStringLiteral("erDiagram\n  ") + line);
    QCOMPARE(m.relationships.size(), 1);
    const ErRelationship &r = m.relationships.first();
    // Compares all fields at once. The extra parentheses keep the commas inside the braces from
    // splitting the macro's arguments.
    QCOMPARE(r, (ErRelationship{from, to, fromCardinality, toCardinality, style, label}));
    QCOMPARE(m.entities.size(), 2);
    // A relationship creates the entities it names, the left one first, each with its name as
    // label and without attributes.
    QCOMPARE(m.entities.values()[0], (ErEntity{from, from, {}}));
    QCOMPARE(m.entities.values()[1], (ErEntity{to, to, {}}));
}

void TestErDiagramParser::linesThatAreNoRelationship_data()
{
    QTest::addColumn<QString>("line");
    // The rows from here on are near misses: each breaks a single rule of the relationship syntax,
    // and the whole line is then ignored rather than partly used.
    QTest::newRow("one dash") << "A ||-o{ B";
    QTest::newRow("upper-case O") << "A ||--O{ B";
    // The colon promises a label, so a line that stops after it is dropped, although the same line
    // without the colon would be valid.
    QTest::newRow("colon without a label") << "A ||--o{ B :";
    QTest::newRow("punctuation in a name") << QString::fromUtf8("「用户」 ||--o{ B");
    QTest::newRow("three names") << "A ||--o{ B C";
}

void TestErDiagramParser::linesThatAreNoRelationship()
{
    QFETCH(QString, line);
    // The block for X keeps the diagram from being empty, which would throw before anything could
    // be counted.
    const ErDiagramModel m = parse(QStringLiteral("erDiagram\nX {\n}\n") + line);
    QCOMPARE(m.relationships.size(), 0);
    // Only X is there: a line that fails must not leave the entities it names behind.
    QCOMPARE(m.entities.size(), 1);
}

void TestErDiagramParser::attributes_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("parses");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QList<AttributeConstraint>>("constraints");
    QTest::addColumn<std::optional<QString>>("comment");
    using K = QList<AttributeConstraint>;
    // Short names for the cells, each of exactly its column's type.
    const K no;
    const K pk{AttributeConstraint::pk}, fk{AttributeConstraint::fk}, uk{AttributeConstraint::uk};
    const std::optional<QString> none;
    QTest::newRow("unique with comment") << "string email UK \"login name\"" << true << "string"
                                         << "email" << uk << std::optional<QString>("login name");
    QTest::newRow("lower-case pk") << "int id pk" << true << "int"
                                   << "id" << pk << none;
    QTest::newRow("FK") << "  bigint customer_id FK  " << true << "bigint"
                        << "customer_id" << fk << none;
    // The constraints keep the order in which they are written, as the next row shows with FK
    // before PK.
    QTest::newRow("two keys") << "string id PK, FK" << true << "string"
                              << "id" << K{AttributeConstraint::pk, AttributeConstraint::fk} << none;
    QTest::newRow("keys without a blank, then a comment")
        << "int order_id FK,PK \"part of the key\"" << true << "int"
        << "order_id" << K{AttributeConstraint::fk, AttributeConstraint::pk} << std::optional<QString>("part of the key");
    // A repeated key counts once, whatever its case: PK FK pk gives pk and fk.
    QTest::newRow("keys parted by blanks, one twice")
        << "int id PK FK pk" << true << "int"
        << "id" << K{AttributeConstraint::pk, AttributeConstraint::fk} << none;
    // An empty pair of quotes is a comment without text, which differs from having no comment.
    QTest::newRow("empty comment") << "int n \"\"" << true << "int"
                                   << "n" << no << std::optional<QString>("");
    QTest::newRow("Chinese comment") << QString::fromUtf8("int id PK \"用户编号\"") << true << "int"
                                     << "id" << pk << std::optional<QString>(QString::fromUtf8("用户编号"));
    QTest::newRow("generic type") << "List~int~ items" << true << "List<int>"
                                  << "items" << no << none;
    QTest::newRow("hyphenated name") << "string first-name" << true << "string"
                                     << "first-name" << no << none;
    QTest::newRow("type with a size") << "VARCHAR(255) email UK" << true << "VARCHAR(255)"
                                      << "email" << uk << none;
    // The blank inside the brackets does not end the type, so the name is the word after the
    // closing one.
    QTest::newRow("precision with a blank") << "decimal(10, 2) price \"in euros\"" << true << "decimal(10, 2)"
                                            << "price" << no << std::optional<QString>("in euros");
    QTest::newRow("array type") << "string[] tags" << true << "string[]"
                                << "tags" << no << none;
    QTest::newRow("names in any script") << QString::fromUtf8("文本 名字") << true << QString::fromUtf8("文本")
                                         << QString::fromUtf8("名字") << no << none;
    // Many schemas write the name first.
    QTest::newRow("name first, type with a size") << "code VARCHAR(255)" << true << "VARCHAR(255)"
                                                  << "code" << no << none;
    // The order is turned round when the second word is known as a type and the first is not: id
    // is no type but int is, so the type is int and the name id.
    QTest::newRow("name first, a type word, keys") << "id int PK" << true << "int"
                                                   << "id" << pk << none;
    QTest::newRow("name first with a comment") << "created_at timestamp \"when\"" << true << "timestamp"
                                               << "created_at" << no << std::optional<QString>("when");
    QTest::newRow("name first, precision") << "price decimal(10, 2) FK" << true << "decimal(10, 2)"
                                           << "price" << fk << none;
    // Both words are types here, so nothing speaks for turning them round and the first stays the
    // type.
    QTest::newRow("two type words keep the grammar's order") << "string text" << true << "string"
                                                             << "text" << no << none;
    // The expected fields stay empty in rows that do not parse, because the test does not look at
    // them.
    QTest::newRow("type alone") << "string" << false << ""
                                << "" << no << none;
    // Constraints written unquoted after the name, as SQL writes them, show as the comment.
    QTest::newRow("unquoted comment") << "int id PK key" << true << "int"
                                      << "id" << pk << std::optional<QString>("key");
    QTest::newRow("NOT NULL") << "varchar(60) password_hash NOT NULL" << true << "varchar(60)"
                              << "password_hash" << no << std::optional<QString>("NOT NULL");
    // Keys are taken from the words first, and what is left over after them becomes the comment.
    QTest::newRow("key, then NOT NULL") << "bigint post_id FK NOT NULL" << true << "bigint"
                                        << "post_id" << fk << std::optional<QString>("NOT NULL");
    // Unquoted words and a quoted comment are joined by a blank into one comment, without the
    // quotes.
    QTest::newRow("constraints, then a quoted comment") << "string email UK NOT NULL \"login\"" << true << "string"
                                                        << "email" << uk << std::optional<QString>("NOT NULL login");
    // Without its closing bracket the type never ends, so no name can be found.
    QTest::newRow("unclosed size") << "varchar(64 name" << false << ""
                                   << "" << no << none;
}

void TestErDiagramParser::attributes()
{
    QFETCH(QString, line);
    QFETCH(bool, parses);
    QFETCH(QString, type);
    QFETCH(QString, name);
    QFETCH(QList<AttributeConstraint>, constraints);
    QFETCH(std::optional<QString>, comment);
    // Goes straight to the attribute parser, which gives an empty optional for a line it cannot
    // read instead of throwing.
    const std::optional<ErAttribute> a = ErDiagramParserSeam::parseAttribute(line);
    QCOMPARE(a.has_value(), parses);
    if (parses)
        QCOMPARE(*a, (ErAttribute{type, name, constraints, comment}));
    // Inside a block the same line gives the same attribute, or none.
    const ErDiagramModel m = parse(QStringLiteral("erDiagram\nE {\n") + line + QStringLiteral("\n}"));
    // The block creates E even when its only line is rejected, so there is a first entity to look
    // at in either case.
    QCOMPARE(m.entities.values().first().attributes.size(), parses ? 1 : 0);
}

void TestErDiagramParser::blocksKeepTheEntityOrderAndReplaceAttributes()
{
    // The relationship names CUSTOMER and ORDER before any block opens, which fixes their places
    // at the front. The last block mixes in an empty line and a comment line, and neither may
    // count as an attribute.
    const ErDiagramModel m = parse(QStringLiteral("erDiagram\n"
                                                  "CUSTOMER ||--o{ ORDER : places\n"
                                                  "ORDER {\n  int id PK\n  int total\n}\n"
                                                  "PRODUCT {\n  int id\n}\n"
                                                  "CUSTOMER {\n  int a\n}\n"
                                                  "CUSTOMER {\n\n  string name\n  %% dropped\n  int b\n}\n"));
    QStringList names;
    for (const ErEntity &e : m.entities.values())
        names.append(e.name);
    // Opening a block for a known entity fills it in where it stands and does not move it to the
    // end.
    QCOMPARE(names, (QStringList{"CUSTOMER", "ORDER", "PRODUCT"}));
    QCOMPARE(m.entities.find("ORDER")->attributes.size(), 2);
    // The second block of CUSTOMER replaces the first one's attributes.
    const ErEntity &customer = *m.entities.find("CUSTOMER");
    // With a merge instead of a replacement there would be three, because "a" from the first block
    // would remain.
    QCOMPARE(customer.attributes.size(), 2);
    QCOMPARE(customer.attributes[0].name, QStringLiteral("name"));
    QCOMPARE(customer.attributes[1].name, QStringLiteral("b"));
    QCOMPARE(customer.label, QStringLiteral("CUSTOMER"));
}

void TestErDiagramParser::labelsInBracketsNameEntities()
{
    // A and B exist through the relationship before their blocks add labels. The rejected opening
    // line of C leaves "int id" standing outside any block, where it is just two words and names
    // nothing.
    const ErDiagramModel m = parse(QStringLiteral("erDiagram\nA ||--|| B\nA[\"Customer account\"] {\n  int id PK\n}\n"
                                                  "p[Person] {\n  string name\n}\nB [ \"Basket\" ] {\n}\n"
                                                  "C[\"x\"] extra {\n  int id\n}\n"
                                                  "CUSTOMER\nd[\"Delivery address\"]\nE F\n"));
    // An entity named alone on its line is drawn without attributes; two words name none.
    QCOMPARE(m.entities.size(), 5);
    // Without brackets the name itself serves as the label.
    QCOMPARE(m.entities.find("CUSTOMER")->label, QStringLiteral("CUSTOMER"));
    QCOMPARE(m.entities.find("d")->label, QStringLiteral("Delivery address"));
    QCOMPARE(m.entities.find("A")->label, QStringLiteral("Customer account"));
    QCOMPARE(m.entities.find("A")->attributes.size(), 1);
    QCOMPARE(m.entities.find("p")->label, QStringLiteral("Person"));
    // Blanks around the brackets and between bracket and quote are ignored.
    QCOMPARE(m.entities.find("B")->label, QStringLiteral("Basket"));
    // Anything more on the opening line is no block.
    QVERIFY(!m.entities.contains("C"));
}

namespace {

// "ORDER[Order]{uuid id PK; decimal(10, 2) total \"in euros\"}" for every entity, in order.
QString entitiesOf(const ErDiagramModel &m)
{
    QStringList out;
    for (const ErEntity &e : m.entities.values()) {
        QStringList attributes;
        for (const ErAttribute &a : e.attributes) {
            QString text = a.type + QLatin1Char(' ') + a.name;
            // The names come back parted by a comma and a blank, as in "PK, FK", whatever
            // separated them in the source.
            if (!a.constraints.isEmpty())
                text += QLatin1Char(' ') + constraintNames(a.constraints);
            // Asks whether a comment exists, not whether it has text, so an empty one still shows
            // as a pair of quotes.
            if (a.comment)
                text += QStringLiteral(" \"") + *a.comment + QLatin1Char('"');
            attributes << text;
        }
        // The label appears only when it differs from the name, so an entity without attributes or
        // label of its own reads simply as AUTHOR{}.
        out << e.name + (e.label != e.name ? QLatin1Char('[') + e.label + QLatin1Char(']') : QString()) +
                   QLatin1Char('{') + attributes.join(QStringLiteral("; ")) + QLatin1Char('}');
    }
    return out.join(QLatin1Char(' '));
}

// Writes "from>to:label", with a dash where there is no label. Cardinalities and line style are
// left out, as relationships() compares those.
QString relationshipsOf(const ErDiagramModel &m)
{
    QStringList out;
    for (const ErRelationship &r : m.relationships)
        out << r.from + QStringLiteral(">") + r.to + QLatin1Char(':') + r.label.value_or(QStringLiteral("-"));
    return out.join(QLatin1Char(' '));
}

} // namespace

void TestErDiagramParser::schemasAsDocumentsWriteThem_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("entities");
    QTest::addColumn<QString>("relationships");
    // Sizes and value lists with commas inside brackets must stay in the type, while a comma
    // between keys parts them: ENUM('new','paid') is one type, and PK, FK are two constraints.
    QTest::newRow("SQL types with sizes, keys and comments")
        << "erDiagram\n    USERS ||--o{ ORDERS : \"places\"\n    ORDERS ||--|{ ORDER_ITEMS : \"contains\"\n"
           "    USERS {\n        INT id PK \"auto increment\"\n        VARCHAR(255) email UK \"login\"\n"
           "        VARCHAR(100) full_name\n        TIMESTAMP created_at\n    }\n"
           "    ORDERS {\n        INT id PK\n        INT user_id FK \"references USERS\"\n"
           "        DECIMAL(10,2) total\n        ENUM('new','paid') status\n    }\n"
           "    ORDER_ITEMS {\n        INT order_id PK, FK\n        INT product_id PK, FK\n        INT quantity\n    }"
        << "USERS{INT id PK \"auto increment\"; VARCHAR(255) email UK \"login\"; VARCHAR(100) full_name; "
           "TIMESTAMP created_at} ORDERS{INT id PK; INT user_id FK \"references USERS\"; DECIMAL(10,2) total; "
           "ENUM('new','paid') status} ORDER_ITEMS{INT order_id PK, FK; INT product_id PK, FK; INT quantity}"
        << "USERS>ORDERS:places ORDERS>ORDER_ITEMS:contains";
    // ARTICLE comes first although the relationship starts at AUTHOR, because its block stands
    // earlier in the source.
    QTest::newRow("labels, arrays and generics")
        << "erDiagram\n  ARTICLE[\"Blog article\"] {\n    uuid id PK\n    string[] tags\n    List~Comment~ comments\n"
           "    string slug UK \"unique per site\"\n  }\n  AUTHOR }|..|{ ARTICLE : writes"
        << "ARTICLE[Blog article]{uuid id PK; string[] tags; List<Comment> comments; string slug UK \"unique per site\"} "
           "AUTHOR{}"
        << "AUTHOR>ARTICLE:writes";
    // The label is given on the relationship line, and the later block for ORDER, which has none,
    // must not reset it to the name.
    QTest::newRow("labels where relationships name entities")
        << "erDiagram\n  CUSTOMER[\"Customer account\"] ||--o{ ORDER[Order] : \"has\"\n  ORDER {\n    int id PK\n  }"
        << "CUSTOMER[Customer account]{} ORDER[Order]{int id PK}"
        << "CUSTOMER>ORDER:has";
    QTest::newRow("Chinese names and comments")
        << QString::fromUtf8("erDiagram\n  用户 ||--o{ 订单 : 下单\n  用户 {\n    bigint 编号 PK \"主键\"\n"
                             "    varchar(32) 昵称\n  }\n  订单 {\n    bigint 编号 PK\n    bigint 用户编号 FK\n  }")
        << QString::fromUtf8("用户{bigint 编号 PK \"主键\"; varchar(32) 昵称} 订单{bigint 编号 PK; bigint 用户编号 FK}")
        << QString::fromUtf8("用户>订单:下单");
}

void TestErDiagramParser::schemasAsDocumentsWriteThem()
{
    QFETCH(QString, source);
    QFETCH(QString, entities);
    QFETCH(QString, relationships);
    const ErDiagramModel m = parse(source);
    // One string for all entities checks their order, labels, types, keys and comments together,
    // and a failure shows the whole model.
    QCOMPARE(entitiesOf(m), entities);
    QCOMPARE(relationshipsOf(m), relationships);
}

void TestErDiagramParser::anUnclosedBlockTakesInTheRest()
{
    // With no closing brace the block runs to the end of the input. The relationship line inside
    // it is tried as an attribute, fails and is skipped, so B is never created and A keeps id and
    // name.
    const ErDiagramModel m = parse(QStringLiteral("erDiagram\nA {\n  int id\n  A ||--o{ B : has\n  string name"));
    QCOMPARE(m.entities.size(), 1);
    QCOMPARE(m.relationships.size(), 0);
    QCOMPARE(m.entities.find("A")->attributes.size(), 2);
}

void TestErDiagramParser::commentsTitlesAndTheHeader()
{
    // The header is recognised in capitals, with indentation and with a comment behind it, and
    // lines before it are passed over. The last line holds nothing but a carriage return, which
    // has to count as blank.
    const ErDiagramModel m = parse(QStringLiteral("%% schema\n\nnot a header\n  ERDIAGRAM  %% comment\n"
                                                  "title A ||--o{ B\n"
                                                  "A ||--o{ B : has %% placed later\n"
                                                  "\r\n"));
    // The title line is consumed, the comment cut from the label.
    QCOMPARE(m.relationships.size(), 1);
    // The blank before the comment sign is trimmed off along with the comment.
    QCOMPARE(m.relationships.first().label, std::optional<QString>("has"));
    // Lines before the header mean nothing.
    QCOMPARE(parse(QStringLiteral("A ||--|| X\nerDiagram\nB ||--|| C")).entities.size(), 2);
}

void TestErDiagramParser::failures_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("message");
    // A header alone is refused with an exception rather than given back as an empty model.
    QTest::newRow("header alone") << "erDiagram"
                                  << "Empty ER diagram";
    // A title, an unreadable line and a comment add neither entity nor relationship, so the
    // diagram still counts as empty.
    QTest::newRow("header with a title and junk") << "erDiagram\ntitle T\nnot a statement\n%% c"
                                                  << "Empty ER diagram";
    QTest::newRow("no header") << "CUSTOMER ||--o{ ORDER : places"
                               << "Missing erDiagram header";
    // Any further word on the header line makes it no header; only a comment may follow it.
    QTest::newRow("header after a word") << "erDiagram x\nA ||--|| B"
                                         << "Missing erDiagram header";
    // The header is looked for first, so empty source is reported as lacking it and not as an
    // empty diagram.
    QTest::newRow("empty") << ""
                           << "Missing erDiagram header";
}

void TestErDiagramParser::failures()
{
    QFETCH(QString, source);
    QFETCH(QString, message);
    QCOMPARE(failureOf(source), message);
}

void TestErDiagramParser::textForms()
{
    // Enumeration values are written as the type name, a dot and the value name.
    QCOMPARE(toString(Cardinality::zeroOrMore), QStringLiteral("Cardinality.zeroOrMore"));
    QCOMPARE(toString(ErLineStyle::dashed), QStringLiteral("ErLineStyle.dashed"));
    QCOMPARE(toString(AttributeConstraint::uk), QStringLiteral("AttributeConstraint.uk"));
    // The short form gives type and name only; constraints and comment are not part of it.
    QCOMPARE((ErAttribute{"int", "id", {}, std::nullopt}).toString(), QStringLiteral("ErAttribute(int id)"));
    QCOMPARE((ErEntity{"A", "A", {}}).toString(), QStringLiteral("ErEntity(A)"));
    // Likewise only the two ends appear, so relationships that differ in cardinality, style or
    // label can share one text. Compare the objects themselves where that matters.
    QCOMPARE(
        (ErRelationship{"A", "B", Cardinality::exactlyOne, Cardinality::exactlyOne, ErLineStyle::solid, std::nullopt})
            .toString(),
        QStringLiteral("ErRelationship(A -> B)"));
}

// The generated moc code needs the full class declaration, so its include has to stay below it in
// this .cpp.
SOLVANE_TEST_MAIN(TestErDiagramParser)
#include "tst_er_diagram_parser.moc"
