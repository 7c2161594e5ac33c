/*
 * Checks what the pie parser makes of source text: which lines become sections, where a title or
 * the showData switch is recognised, which lines are passed over and which input throws. The
 * tables feed whole sources to a fresh parser, and the resulting model is reduced to label and
 * value pairs for comparison. The tests draw a line between text that does not look like a
 * section, which is skipped, and a section whose number cannot be read, which fails the whole
 * parse.
 */
#include "test_main.h"

#include "core/diagram_format_error.h"
#include "diagrams/pie/pie_parser.h"

using Sections = QList<std::pair<QString, double>>;
// Registering the types lets them serve as test table columns. The alias is needed because the
// macro would split the full type at the comma inside std::pair.
Q_DECLARE_METATYPE(Sections)
Q_DECLARE_METATYPE(std::optional<QString>)

class TestPieParser : public QObject {
    Q_OBJECT
private slots:
    void parses_data();
    void parses();
    void invalidNumbersFailTheParse_data();
    void invalidNumbersFailTheParse();
    void noSectionsFails();
    void showDataIsSwitchedOn_data();
    void showDataIsSwitchedOn();
    void totalIsTheSum();
};

// Keeps order and duplicates, so comparing the lists also checks that sections stay in source
// order and are not merged.
static Sections sections(const PieModel &model)
{
    Sections out;
    for (const PieSection &s : model.sections)
        out.append({s.label, s.value});
    return out;
}

void TestPieParser::parses_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<std::optional<QString>>("title");
    QTest::addColumn<Sections>("expected");
    const std::optional<QString> none;
    // Cells must have the exact column type, so titles are wrapped in an optional here and a
    // missing one is passed as none rather than std::nullopt. Reading as UTF-8 keeps the Chinese
    // title intact.
    auto t = [](const char *s) { return std::optional<QString>(QString::fromUtf8(s)); };

    QTest::newRow("header title and sections")
        << "pie title Pets adopted\n    \"Dogs\" : 386\n    \"Cats\" : 85.5\n    \"Rats\" : 15" << t("Pets adopted")
        << Sections{{"Dogs", 386}, {"Cats", 85.5}, {"Rats", 15}};
    QTest::newRow("title on its own line, any case") << "PIE\nTITLE  Budget  \n\"Rent\":1200\n\"Food\" :  300"
                                                     << t("Budget") << Sections{{"Rent", 1200}, {"Food", 300}};
    QTest::newRow("a later title wins") << "pie title First\ntitle Second\n\"a\": 1" << t("Second") << Sections{{"a", 1}};
    QTest::newRow("no header needed") << "\"a\": 1" << none << Sections{{"a", 1}};
    QTest::newRow("showData is no section") << "pie\nshowData\n\"a\": 2" << none << Sections{{"a", 2}};
    QTest::newRow("title on the header line after showData")
        << "pie showData title Sales\n\"a\": 2" << t("Sales") << Sections{{"a", 2}};
    QTest::newRow("header with showData, any case and spacing")
        << "PIE  showdata\ttitle  Key elements  \n\"a\": 2" << t("Key elements") << Sections{{"a", 2}};
    QTest::newRow("header with showData alone") << "pie showData\n\"a\": 2" << none << Sections{{"a", 2}};
    // A title on the header line counts only directly after pie or showData. With another word in
    // between, the line gives no title, but the sections below are still read.
    QTest::newRow("other words on the header line are still ignored")
        << "pie showData extra title X\n\"a\": 2" << none << Sections{{"a", 2}};
    QTest::newRow("blanks inside quotes are kept")
        << "pie\n\" spaced label \": 3" << none << Sections{{" spaced label ", 3}};
    // The closing quote must be the same as the opening one, and the other kind may stand inside
    // the label. So 'mixed" and the unquoted Maybe give no section.
    QTest::newRow("single quotes") << "pie\n'Yes' : 60\n'It\"s' : 5\n'mixed\": 1\nMaybe : 10" << none
                                   << Sections{{"Yes", 60}, {"It\"s", 5}};
    QTest::newRow("Chinese labels") << "pie title 预算\n\"房租\": 50\n\"吃饭\": 50" << t("预算")
                                    << Sections{{"房租", 50}, {"吃饭", 50}};
    QTest::newRow("zero and points") << "pie\n\"a\": 0\n\"b\": 1.\n\"c\": .5" << none
                                     << Sections{{"a", 0}, {"b", 1}, {"c", 0.5}};
    // A sign, an exponent, words after the number, a missing quote or an empty label keep a line
    // from being a section. Such lines are dropped without an error as long as a valid section,
    // here ok, remains.
    QTest::newRow("ignored lines")
        << "pie\n%% comment\n\"neg\": -1\n\"exp\": 1e3\nunquoted: 4\n\"more\": 4 apples\n\"ok\": 4\n\"\": 9" << none
        << Sections{{"ok", 4}};
    QTest::newRow("carriage returns") << "pie title CRLF\r\n\"a\": 1\r\n\"b\": 2\r\n"
                                      << t("CRLF") << Sections{{"a", 1}, {"b", 2}};
    QTest::newRow("JavaScript white space around the colon")
        << QString::fromUtf16(u"pie\n\"a\"\u00A0:\u30002") << none << Sections{{"a", 2}};
    // U+2028 is a line separator, so the title text may not run across it; the section on the next
    // line is unaffected.
    QTest::newRow("a line break inside a title line is no title")
        << QString::fromUtf16(u"pie title a\u2028b\n\"a\": 1") << none << Sections{{"a", 1}};
    QTest::newRow("duplicates stay") << "pie\n\"a\": 1\n\"a\": 2" << none << Sections{{"a", 1}, {"a", 2}};
}

void TestPieParser::parses()
{
    QFETCH(QString, source);
    QFETCH(std::optional<QString>, title);
    QFETCH(Sections, expected);
    const PieModel model = PieParser().parse(source);
    QCOMPARE(model.title, title);
    QCOMPARE(sections(model), expected);
}

// These values consist of digits and points only, so unlike -1 or 1e3 they are taken as numbers
// and then fail to convert. One such value is enough, whether a good section stands before it or
// after it.
void TestPieParser::invalidNumbersFailTheParse_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("value");
    QTest::newRow("two points") << "pie\n\"a\": 1\n\"b\": 1..2"
                                << "1..2";
    QTest::newRow("lone point") << "pie\n\"a\": ."
                                << ".";
    QTest::newRow("version number") << "\"a\": 1.2.3\n\"b\": 4"
                                    << "1.2.3";
}

void TestPieParser::invalidNumbersFailTheParse()
{
    QFETCH(QString, source);
    QFETCH(QString, value);
    try {
        PieParser().parse(source);
        // QFAIL normally records the failure and returns instead of throwing, so the handler below
        // cannot mistake it for the expected error.
        QFAIL("no error");
    } catch (const DiagramFormatError &e) {
        QCOMPARE(e.message(), QStringLiteral("Invalid double"));
        // The error carries just the number's text as its source, not the line or the whole input;
        // toString puts it on a second line.
        QCOMPARE(e.source(), std::optional<QString>(value));
        QCOMPARE(e.toString(), QStringLiteral("Invalid double\n") + value);
    }
}

void TestPieParser::showDataIsSwitchedOn_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("showData");
    QTest::newRow("on the header line") << "pie showData\n\"a\": 2" << true;
    QTest::newRow("before a title on the header line") << "pie showData title Sales\n\"a\": 2" << true;
    QTest::newRow("any case and spacing") << "PIE  showdata\ttitle  Key\n\"a\": 2" << true;
    QTest::newRow("on a line of its own") << "pie title Sales\n  showData\n\"a\": 2" << true;
    QTest::newRow("not written") << "pie title Sales\n\"a\": 2" << false;
    // Everything after the word title belongs to the title, so showData there is plain text and
    // leaves the switch off.
    QTest::newRow("a title that says it") << "pie title showData\n\"a\": 2" << false;
}

void TestPieParser::showDataIsSwitchedOn()
{
    QFETCH(QString, source);
    QFETCH(bool, showData);
    QCOMPARE(PieParser().parse(source).showData, showData);
}

// A title alone is not a chart, and the line without a colon is no section. Here the message
// itself contains the whole input and the separate source stays unset, unlike the error for an
// invalid number.
void TestPieParser::noSectionsFails()
{
    const QString source = QStringLiteral("pie title Empty\n\"a\" 1\n");
    try {
        PieParser().parse(source);
        QFAIL("no error");
    } catch (const DiagramFormatError &e) {
        QCOMPARE(e.message(), QStringLiteral("No pie sections found in input:\n") + source);
        QVERIFY(!e.source());
        QCOMPARE(QString::fromUtf8(e.what()), e.message());
    }
    // Empty input takes the same way out instead of giving an empty model.
    QVERIFY_THROWS_EXCEPTION(DiagramFormatError, PieParser().parse(QString()));
}

void TestPieParser::totalIsTheSum()
{
    const PieModel model = PieParser().parse(QStringLiteral("pie\n\"a\": 1.5\n\"b\": 2.5\n\"c\": 0"));
    QCOMPARE(model.total(), 4.0);
    // A value too large for a double reads as infinity rather than failing.
    const PieModel huge = PieParser().parse(QStringLiteral("pie\n\"a\": 1") + QString(400, QLatin1Char('0')));
    QVERIFY(qIsInf(huge.sections[0].value));
}

SOLVANE_TEST_MAIN(TestPieParser)
#include "tst_pie_parser.moc"
