/*
 * Drives the formula widgets as real Qt widgets and checks the font size they pick, their handling
 * of sources that cannot be parsed, scaling, padding, sideways scrolling and placeholders. Most
 * slots build a MathFormulaWidget or a LatexWidget, give it a size and compare geometry or painted
 * pixels. The last slot renders sixty formulas in a light and a dark theme, saves the pages as
 * screenshots and requires that no formula fell back to a placeholder. The slots share no state,
 * only the theme helpers.
 */
#include "screenshot.h"
#include "test_main.h"

#include <qel_math_formula/formula_widget.h>
#include <qel_math_formula/math_fonts.h>
#include <qel_markdown/latex_view.h>

#include "../math_sheet.h"
#include "render/formula_widget_p.h"
#include "render/math_box.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

class TestFormulaWidget : public QObject {
    Q_OBJECT
private slots:
    void formulaSizeIsTheBaseSizeTimes121();
    void failureGoesToTheErrorBuilder();
    void shrinksToFitButNeverEnlarges();
    void displayFormulaIsCentredWithPadding();
    void wideFormulasScrollSideways();
    void placeholders();
    void sheet();
};

namespace {

// Sizes come from floating-point products such as 15 * 1.21, so they are compared within an
// absolute 1e-9, not for equality.
bool near(double a, double b) { return std::abs(a - b) < 1e-9; }

// Fields not set here, such as codeBlockBorderColor, keep the MarkdownTheme defaults. QColor
// ignores the top byte of these values, so the colours are opaque.
MarkdownTheme lightTheme()
{
    MarkdownTheme t;
    t.textStyle.fontSize = 15;
    t.textStyle.color = QColor(0xFF1F2328);
    t.inlineCodeStyle.fontSize = 13;
    t.inlineCodeStyle.color = QColor(0xFFC7254E);
    t.codeBlockStyle.fontSize = 13;
    t.codeBlockStyle.color = QColor(0xFF24292E);
    t.inlineCodeBackground = QColor(0xFFF0F0F0);
    t.codeBlockBackground = QColor(0xFFF6F8FA);
    return t;
}

// Starts from the light theme, so the font sizes stay at 15 and 13 and only colours differ between
// the two.
MarkdownTheme darkTheme()
{
    MarkdownTheme t = lightTheme();
    t.textStyle.color = QColor(0xFFE6EDF3);
    t.inlineCodeBackground = QColor(0xFF343942);
    t.inlineCodeStyle.color = QColor(0xFFFF7B72);
    t.codeBlockBackground = QColor(0xFF161B22);
    t.codeBlockBorderColor = QColor(0xFF30363D);
    t.codeBlockStyle.color = QColor(0xFFE6EDF3);
    return t;
}

} // namespace

void TestFormulaWidget::formulaSizeIsTheBaseSizeTimes121()
{
    MathTextStyle body;
    body.fontSize = 15;
    MathFormulaWidget inlineX(QStringLiteral("x"), body, nullptr);
    QVERIFY(MathFormulaWidgetTestSeam::formulaLayout(inlineX).ok());
    // 15 * 1.21 = 18.15. The size may be found on the root box or on the style derived from the
    // widget's text style; one match is enough.
    QVERIFY(near(*MathFormulaWidgetTestSeam::formulaLayout(inlineX).box->style.fontSize, 18.15) ||
            near(*mathFormulaStyle(inlineX.textStyle).fontSize, 18.15));

    // Display formulas are set at 18 x 1.21 whatever the body size; inline ones follow the body.
    MarkdownTheme theme = lightTheme();
    // Inline sizes become 14.52, 18.15 and 24.2 here, while the display formula stays at 21.78 for
    // all three bodies.
    for (double size : {12.0, 15.0, 20.0}) {
        theme.textStyle.fontSize = size;
        LatexWidget display(QStringLiteral("x"), true, theme);
        QVERIFY(near(*mathFormulaStyle(display.formulaWidget()->textStyle).fontSize, 21.78));
        LatexWidget inl(QStringLiteral("x"), false, theme);
        QVERIFY(near(*mathFormulaStyle(inl.formulaWidget()->textStyle).fontSize, size * 1.21));
    }
    // With no body size in the theme, an inline formula falls back to 14: 14 * 1.21 = 16.94.
    theme.textStyle.fontSize.reset();
    LatexWidget noSize(QStringLiteral("x"), false, theme);
    QVERIFY(near(*mathFormulaStyle(noSize.formulaWidget()->textStyle).fontSize, 16.94));
}

void TestFormulaWidget::failureGoesToTheErrorBuilder()
{
    // The builder writes here by reference, so the string is declared before the widget and
    // outlives it.
    QString seen;
    MathFormulaWidget w(QStringLiteral("\\frac{1}{"), MathTextStyle(), [&](const QString &error) {
        seen = error;
        return new QLabel(QStringLiteral("failed"));
    });
    // The message is already there when the constructor returns: parsing and the call to the
    // builder need neither a show nor the event loop.
    QVERIFY(seen.startsWith(QStringLiteral("ParseException: ")));
    QVERIFY(qobject_cast<QLabel *>(w.errorView()));
    // Number failures are caught as well; every source here leaves a brace or an environment open.
    for (const char *src : {"{1.2.3", "\\begin{pmatrix}", "}", "x^{"}) {
        // Cleared for each source, so that a message left by the one before cannot satisfy the
        // check.
        seen.clear();
        MathFormulaWidget f(QLatin1String(src), MathTextStyle(), [&](const QString &error) {
            seen = error;
            return new QWidget;
        });
        QVERIFY2(!seen.isEmpty(), src);
    }
}

void TestFormulaWidget::shrinksToFitButNeverEnlarges()
{
    MathFormulaWidget w(QStringLiteral("a+b+c+d+e+f+g"), MathTextStyle(), nullptr);
    const QSize natural = w.naturalSize();
    QVERIFY(natural.width() > 50);
    QCOMPARE(w.sizeHint(), natural);
    // Half the width but three times the height makes the width the limit. A natural size of 100 x
    // 20 gives a widget of 50 x 60, where the formula is drawn 50 x 10 and centred at about y 25
    // to 35, inside the band from 20 to 40 checked below.
    w.resize(natural.width() / 2, natural.height() * 3);
    QImage half(w.size(), QImage::Format_ARGB32);
    half.fill(Qt::white);
    w.render(&half);
    // Drawn at half the size: ink ends near half the natural width, vertically centred.
    int right = 0, top = half.height(), bottom = 0;
    // Only pixels darker than mid-grey count as ink, which leaves out faint antialiased edges. If
    // nothing were painted, right would stay 0 and the three-quarters check would fail.
    for (int y = 0; y < half.height(); ++y)
        for (int x = 0; x < half.width(); ++x)
            if (qGray(half.pixel(x, y)) < 128) {
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    QVERIFY(right < half.width());
    // Ink past three quarters of the width shows that the formula was not shrunk much more than
    // the width demands.
    QVERIFY(right > half.width() * 3 / 4);
    QVERIFY(top > natural.height());
    QVERIFY(bottom < 2 * natural.height());
}

void TestFormulaWidget::displayFormulaIsCentredWithPadding()
{
    LatexWidget empty(QString(), true, lightTheme());
    empty.resize(400, 100);
    empty.adjustSize();
    // An empty source leaves only the padding, 16 above and 16 below.
    QCOMPARE(empty.sizeHint().height(), 32);

    LatexWidget display(QStringLiteral("E=mc"), true, lightTheme());
    display.resize(600, display.sizeHint().height());
    display.show();
    // Lets the pending show and layout events run; the positions read below are settled only after
    // that.
    QCoreApplication::processEvents();
    MathFormulaWidget *f = display.formulaWidget();
    const QPoint at = f->mapTo(&display, QPoint(0, 0));
    QCOMPARE(at.y(), 16);
    // The middle of the formula must fall on 300, half of the 600 wide widget. One pixel of slack
    // covers the rounding of odd widths.
    QVERIFY(std::abs(at.x() + f->width() / 2 - 300) <= 1);
    QCOMPARE(display.height(), f->height() + 32);
}

void TestFormulaWidget::wideFormulasScrollSideways()
{
    QString src = QStringLiteral("x");
    // Sixty more terms make the formula far wider than the 300 pixels the widget gets below.
    for (int i = 0; i < 60; ++i)
        src += QStringLiteral("+y");
    for (bool block : {true, false}) {
        LatexWidget w(src, block, lightTheme());
        w.resize(300, w.sizeHint().height());
        w.show();
        QCoreApplication::processEvents();
        MathFormulaWidget *f = w.formulaWidget();
        // A bare MathFormulaWidget would shrink to the room it has; inside a LatexWidget it keeps
        // its natural size and the scroll area takes up the difference.
        QCOMPARE(f->size(), f->naturalSize()); // not shrunk
        auto *scroller = w.findChild<QScrollArea *>();
        QVERIFY(scroller);
        QVERIFY(scroller->horizontalScrollBar()->maximum() > 0);
        // A lower area could not show the full height of the formula at once.
        QVERIFY(scroller->height() >= f->height());
    }
}

void TestFormulaWidget::placeholders()
{
    // The unclosed brace makes parsing fail, which is what brings up the placeholder. Inline, that
    // is a single italic label with the source as typed.
    LatexWidget inl(QStringLiteral("\\frac{1}{"), false, lightTheme());
    auto *label = qobject_cast<QLabel *>(inl.placeholder());
    QVERIFY(label);
    QCOMPARE(label->text(), QStringLiteral("\\frac{1}{"));
    QVERIFY(label->font().italic());

    LatexWidget display(QStringLiteral("\\frac{1}{"), true, lightTheme());
    QWidget *card = display.placeholder();
    QVERIFY(card);
    QStringList labels;
    // Searches at any depth, so the check does not depend on how the card nests its layouts.
    for (QLabel *l : card->findChildren<QLabel *>())
        labels << l->text();
    QVERIFY(labels.contains(QStringLiteral("LaTeX 公式")));
    // Looked up by object name because the card holds a title label as well.
    auto *source = card->findChild<QLabel *>(QStringLiteral("latexSource"));
    QVERIFY(source);
    QCOMPARE(source->text(), QStringLiteral("\\frac{1}{"));
    QVERIFY(source->font().italic());
    QVERIFY(source->textInteractionFlags() & Qt::TextSelectableByMouse);
    // The colour is matched as lower-case text in #aarrggbb form, so a different spelling of the
    // same colour fails too.
    QVERIFY(card->styleSheet().contains(QStringLiteral("#ffe0e0e0")));
}

void TestFormulaWidget::sheet()
{
    // Each formula inline (in a line of body text) and as a display formula, in both themes; two
    // pages of thirty so each stays readable.
    for (const auto &[name, theme] : {std::pair{"light", lightTheme()}, {"dark", darkTheme()}}) {
        const bool dark = QString::fromLatin1(name) == QLatin1String("dark");
        for (int page = 0; page < 2; ++page) {
            QWidget sheet;
            sheet.setStyleSheet(dark ? QStringLiteral("background: #0d1117;") : QStringLiteral("background: white;"));
            auto *grid = new QGridLayout(&sheet);
            grid->setHorizontalSpacing(16);
            grid->setVerticalSpacing(0);
            for (int i = 0; i < 30; ++i) {
                // Page 0 takes entries 0 to 29 and page 1 entries 30 to 59, so kFormulas must hold
                // at least sixty.
                const QString src = QString::fromUtf8(mathsheet::kFormulas[page * 30 + i]);
                auto *caption = new QLabel(src);
                // QLabel guesses the format by default, and a source containing "<" could be taken
                // for rich text.
                caption->setTextFormat(Qt::PlainText);
                caption->setStyleSheet(dark ? QStringLiteral("color: #8b949e;") : QStringLiteral("color: #57606a;"));
                grid->addWidget(caption, i, 0);
                auto *line = new QWidget;
                auto *row = new QHBoxLayout(line);
                row->setContentsMargins(0, 0, 0, 0);
                row->setSpacing(0);
                auto *before = new QLabel(QStringLiteral("Text"));
                auto *after = new QLabel(QStringLiteral("text."));
                for (QLabel *l : {before, after}) {
                    QFont f;
                    // The same 15 pixels as the theme's body text, so the inline formula is seen
                    // beside words of the size it was scaled from.
                    f.setPixelSize(15);
                    l->setFont(f);
                    l->setStyleSheet(
                        QStringLiteral("color: %1;").arg(theme.textStyle.color.value_or(QColor(Qt::black)).name()));
                }
                row->addWidget(before, 0, Qt::AlignVCenter);
                row->addWidget(new LatexWidget(src, false, theme), 0, Qt::AlignVCenter);
                row->addWidget(after, 0, Qt::AlignVCenter);
                // Takes the spare width, which keeps the words close against the formula.
                row->addStretch();
                grid->addWidget(line, i, 1);
                grid->addWidget(new LatexWidget(src, true, theme), i, 2);
            }
            // The width is fixed and the height follows the grid's hint, so that all thirty rows
            // fit in the picture.
            sheet.resize(1300, sheet.sizeHint().height());
            sheet.show();
            QCoreApplication::processEvents();
            // Theme and page go into the name, from formula_sheet_light_1 to formula_sheet_dark_2,
            // so no page overwrites another.
            const QString file = QStringLiteral("formula_sheet_%1_%2").arg(QLatin1String(name)).arg(page + 1);
            QVERIFY(!testsupport::saveScreenshot(&sheet, file).isEmpty());
            // Every one of the sixty is typeset; none falls back to its source.
            for (LatexWidget *w : sheet.findChildren<LatexWidget *>())
                QVERIFY2(!w->placeholder(), qPrintable(w->formula));
        }
    }
}

SOLVANE_TEST_MAIN(TestFormulaWidget)
#include "tst_formula_widget.moc"
