#include "test_main.h"

#include "../fake_math_metrics.h"
#include "../formula_sheet.h"

#include <qel_math_formula/math_fonts.h>

#include <QFile>

using namespace mathtest;

// A second corpus, formulas as today's chat models write them (tests/fixtures/math_formulas_models.txt):
// every one parses and typesets, a failure stays inside the piece that cannot be read, and the whole
// corpus is drawn on sheets (build/debug/screenshots/model_formulas_<page>_*.png) to be looked at.
class TestMathModelCorpus : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void everyFormulaTypesets();
    void sheets();

private:
    QStringList _lines;
};

namespace {

constexpr int kPerPage = 25;

// Commands beyond the renderer's table that these answers write: each shows as typed in its place.
const QStringList kOutsideTheTable = {
    QStringLiteral("\\ce"),
    QStringLiteral("\\xrightleftharpoons"),
    QStringLiteral("\\frown"),
    QStringLiteral("\\color"),
    QStringLiteral("\\textcolor"),
    QStringLiteral("\\cancel"),
    QStringLiteral("\\bcancel"),
    QStringLiteral("\\xcancel"),
    QStringLiteral("\\sout"),
    QStringLiteral("\\phantom"),
    QStringLiteral("\\hphantom"),
    QStringLiteral("\\vphantom"),
    QStringLiteral("\\hspace"),
    QStringLiteral("\\mkern"),
    QStringLiteral("\\bra"),
    QStringLiteral("\\ket"),
    QStringLiteral("\\mathop"),
    QStringLiteral("\\mathring"),
    QStringLiteral("\\overleftrightarrow"),
    QStringLiteral("\\nleq"),
    QStringLiteral("\\coprod"),
};

// The typed source shown in place of a construct that could not be read, as "\name" leaves.
QStringList typedCommands(const MathBox &box)
{
    QStringList typed;
    for (const Leaf &l : leavesOf(box))
        if (l.text.startsWith(QLatin1Char('\\')))
            typed << l.text;
    return typed;
}

} // namespace

void TestMathModelCorpus::initTestCase()
{
    registerMathFonts();
    QFile file(testsupport::fixturePath(QStringLiteral("math_formulas_models.txt")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    _lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(_lines.size() >= 500);
}

void TestMathModelCorpus::everyFormulaTypesets()
{
    QStringList whole;
    QStringList typed;
    for (const QString &line : _lines) {
        MathBoxPtr box;
        try {
            box = layOut(line, 20, KatexFontMetrics::instance());
        } catch (const ParseException &e) {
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
        for (const QString &command : commands)
            QVERIFY2(kOutsideTheTable.contains(command), qPrintable(line + QStringLiteral(" shows ") + command));
    }
    qInfo().noquote() << QStringLiteral("%1 of %2 fail whole, %3 show a command as typed")
                             .arg(whole.size())
                             .arg(_lines.size())
                             .arg(typed.size());
    if (qEnvironmentVariableIsSet("MATH_CORPUS_LIST"))
        qInfo().noquote() << typed.join(QLatin1Char('\n'));
    // Every formula of these answers balances its braces and environments: none shows its source.
    QVERIFY2(whole.isEmpty(), qPrintable(whole.join(QLatin1Char('\n'))));
}

void TestMathModelCorpus::sheets()
{
    for (const bool dark : {false, true}) {
        for (qsizetype first = 0; first < _lines.size(); first += kPerPage) {
            FormulaSheet page(dark, {QString()}, 520);
            for (qsizetype i = first; i < std::min(_lines.size(), first + kPerPage); ++i) {
                try {
                    page.addRow(_lines.at(i), {sheetBox(_lines.at(i), dark, 18 * 1.21)});
                } catch (const ParseException &) {
                    page.addRow(QStringLiteral("(source shown) ") + _lines.at(i), {sheetBox(QString(), dark)});
                } catch (const NumberFormatException &) {
                    page.addRow(QStringLiteral("(source shown) ") + _lines.at(i), {sheetBox(QString(), dark)});
                }
            }
            const QString name = QStringLiteral("model_formulas_%1").arg(first / kPerPage + 1, 2, 10, QLatin1Char('0'));
            QVERIFY(!page.save(name).isEmpty());
        }
    }
}

SOLVANE_TEST_MAIN(TestMathModelCorpus)
#include "tst_math_model_corpus.moc"
