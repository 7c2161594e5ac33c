/*
 * Runs whole corpora of formulas, one fixture file per data row, through the parser and the
 * typesetter. One test lays out each line and gathers the failures in lists, so a single run
 * reports all bad lines together. The other draws the same lines on numbered sheets in a light and
 * a dark version and saves them. Both take their rows from one helper, so a corpus added there
 * reaches both tests.
 */
#include "test_main.h"

#include "../fake_math_metrics.h"
#include "../formula_sheet.h"

#include <qel_math_formula/math_fonts.h>

#include <QFile>

using namespace mathtest;

// Corpora of formulas as today's chat models write them (tests/fixtures/math_formulas_models.txt,
// math_formulas_written.txt, math_formulas_answers.txt, math_formulas_notation.txt and math_formulas_pass.txt): every one parses
// and typesets, a failure stays inside the piece that cannot be read, and each corpus is drawn on
// sheets (build/debug/screenshots/<corpus>_<page>_*.png) to be looked at.
class TestMathModelCorpus : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls this before the other slots, so the fonts are registered before any formula is
    // measured or drawn.
    void initTestCase();
    void everyFormulaTypesets_data();
    void everyFormulaTypesets();
    void sheets_data();
    void sheets();
};

namespace {

constexpr int kPerPage = 25;

// Commands beyond the renderer's table that these answers write: each shows as typed in its place.
const QStringList kOutsideTheTable = {};

// The typed source shown in place of a construct that could not be read, as "\name" leaves.
QStringList typedCommands(const MathBox &box)
{
    // Only a leaf that begins with a backslash counts; one further inside a leaf's text is not
    // noticed.
    QStringList typed;
    for (const Leaf &l : leavesOf(box))
        if (l.text.startsWith(QLatin1Char('\\')))
            typed << l.text;
    return typed;
}

QStringList corpusLines(const QString &fixture)
{
    QFile file(testsupport::fixturePath(fixture));
    // A file that cannot be opened gives an empty list, which the minimum line count in
    // everyFormulaTypesets turns into a failure.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void addCorpora()
{
    // The values streamed into each row must follow the order of these columns: the fixture to
    // read, then the base name of its sheets.
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("sheetName");
    QTest::newRow("models") << QStringLiteral("math_formulas_models.txt") << QStringLiteral("model_formulas");
    QTest::newRow("written") << QStringLiteral("math_formulas_written.txt") << QStringLiteral("written_formulas");
    QTest::newRow("answers") << QStringLiteral("math_formulas_answers.txt") << QStringLiteral("answer_formulas");
    QTest::newRow("notation") << QStringLiteral("math_formulas_notation.txt") << QStringLiteral("notation_formulas");
    QTest::newRow("pass") << QStringLiteral("math_formulas_pass.txt") << QStringLiteral("pass_formulas");
}

} // namespace

void TestMathModelCorpus::initTestCase() { registerMathFonts(); }

void TestMathModelCorpus::everyFormulaTypesets_data() { addCorpora(); }

void TestMathModelCorpus::everyFormulaTypesets()
{
    QFETCH(QString, fixture);
    const QStringList lines = corpusLines(fixture);
    // Without this floor a missing or cut-off fixture would pass, because the loop below would
    // have little or nothing to check.
    QVERIFY(lines.size() >= 80);
    // The three lists hold lines that failed as a whole, lines that show some command as typed,
    // and one entry for each such command not in kOutsideTheTable.
    QStringList whole;
    QStringList typed;
    QStringList unknown;
    for (const QString &line : lines) {
        MathBoxPtr box;
        try {
            box = layOut(line, 20, KatexFontMetrics::instance());
        } catch (const ParseException &e) {
            // Noted and skipped, so one bad line does not hide those after it, and box is read
            // only when layOut has returned one.
            whole << line + QStringLiteral("  -> ") + e.toString();
            continue;
        } catch (const NumberFormatException &e) {
            whole << line + QStringLiteral("  -> ") + e.toString();
            continue;
        }
        QVERIFY(box->width > 0 && box->height > 0);
        const QStringList commands = typedCommands(*box);
        if (!commands.isEmpty())
            typed << line + QStringLiteral("  [") + commands.join(QLatin1Char(' ')) + QLatin1Char(']');
        // kOutsideTheTable is empty, so every command shown as typed ends up in unknown and fails
        // the test. A line with two such commands is listed twice here but once in typed.
        for (const QString &command : commands)
            if (!kOutsideTheTable.contains(command))
                unknown << line + QStringLiteral("  shows ") + command;
    }
    qInfo().noquote() << QStringLiteral("%1 of %2 fail whole, %3 show a command as typed")
                             .arg(whole.size())
                             .arg(lines.size())
                             .arg(typed.size());
    // The full list is printed only on request; the counts above are printed on every run that
    // gets this far.
    if (qEnvironmentVariableIsSet("MATH_CORPUS_LIST"))
        qInfo().noquote() << typed.join(QLatin1Char('\n'));
    // Every formula of these answers balances its braces and environments: none shows its source.
    QVERIFY2(whole.isEmpty(), qPrintable(whole.join(QLatin1Char('\n'))));
    QVERIFY2(unknown.isEmpty(), qPrintable(unknown.join(QLatin1Char('\n'))));
}

void TestMathModelCorpus::sheets_data() { addCorpora(); }

void TestMathModelCorpus::sheets()
{
    QFETCH(QString, fixture);
    QFETCH(QString, sheetName);
    const QStringList lines = corpusLines(fixture);
    for (const bool dark : {false, true}) {
        // Steps through the corpus a page at a time. With 83 lines the pages start at 0, 25, 50
        // and 75, and std::min ends the last one after 8 rows.
        for (qsizetype first = 0; first < lines.size(); first += kPerPage) {
            FormulaSheet page(dark, {QString()}, 520);
            for (qsizetype i = first; i < std::min(lines.size(), first + kPerPage); ++i) {
                try {
                    // 18 * 1.21 = 21.78, the size of a display formula.
                    page.addRow(lines.at(i), {sheetBox(lines.at(i), dark, 18 * 1.21)});
                } catch (const ParseException &) {
                    // A line that cannot be read still gets its row, with the source as caption
                    // and an empty formula beside it, so the page shows where it failed.
                    page.addRow(QStringLiteral("(source shown) ") + lines.at(i), {sheetBox(QString(), dark)});
                } catch (const NumberFormatException &) {
                    page.addRow(QStringLiteral("(source shown) ") + lines.at(i), {sheetBox(QString(), dark)});
                }
            }
            // Pages count from 1 and are padded to two digits: first = 50 gives "_03", which keeps
            // the files in page order when sorted by name.
            const QString name = sheetName + QStringLiteral("_%1").arg(first / kPerPage + 1, 2, 10, QLatin1Char('0'));
            QVERIFY(!page.save(name).isEmpty());
        }
    }
}

SOLVANE_TEST_MAIN(TestMathModelCorpus)
#include "tst_math_model_corpus.moc"
