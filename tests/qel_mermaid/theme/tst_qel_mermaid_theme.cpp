/*
 * Pins the colours, sizes and palettes of the light and dark themes, value by value, and the way a
 * palette is indexed. Both value tests turn the palette into plain numbers through one helper, so
 * a change to a theme must be made here as well.
 */
#include "test_main.h"

#include <qel_mermaid/qel_mermaid_theme.h>

class TestQelMermaidTheme : public QObject {
    Q_OBJECT
private slots:
    void lightValues();
    void darkValues();
    void paletteWrapsAround();
    void instancesAreConstantObjects();
};

// Reduces colours to 0xAARRGGBB numbers, alpha first, so they compare by channel values alone;
// QColor's own comparison also looks at the colour model a value is stored in.
static QList<QRgb> rgba(const QList<QColor> &colours)
{
    QList<QRgb> out;
    for (const QColor &c : colours)
        out.append(c.rgba());
    return out;
}

void TestQelMermaidTheme::lightValues()
{
    const QelMermaidTheme &t = QelMermaidTheme::light();
    QCOMPARE(t.nodeFill.rgba(), 0xFFE8F5E9u);
    QCOMPARE(t.nodeStroke.rgba(), 0xFF4CAF50u);
    QCOMPARE(t.nodeStrokeWidth, 1.5);
    QCOMPARE(t.nodeCornerRadius, 6.0);
    QCOMPARE(t.nodeTextStyle.color.rgba(), 0xFF212121u);
    QCOMPARE(t.nodeTextStyle.fontSize, 14.0);
    QCOMPARE(t.lineColor.rgba(), 0xFF757575u);
    QCOMPARE(t.lineWidth, 1.5);
    QCOMPARE(t.background.rgba(), 0xFFFFFFFFu);
    QCOMPARE(t.labelTextStyle.color.rgba(), 0xFF616161u);
    QCOMPARE(t.labelTextStyle.fontSize, 12.0);
    // The text styles set only colour and size.
    QCOMPARE(t.nodeTextStyle.weight, 400);
    QVERIFY(!t.labelTextStyle.italic && !t.labelTextStyle.underline);
    // Order counts as much as the values, since paletteColor() picks by index.
    const QList<QRgb> palette{0xFF4CAF50, 0xFF2196F3, 0xFFFFC107, 0xFFFF5722, 0xFF9C27B0,
                              0xFF00BCD4, 0xFFFF9800, 0xFF795548, 0xFF607D8B, 0xFFE91E63};
    QCOMPARE(rgba(t.palette), palette);
}

void TestQelMermaidTheme::darkValues()
{
    const QelMermaidTheme &t = QelMermaidTheme::dark();
    QCOMPARE(t.nodeFill.rgba(), 0xFF1B5E20u);
    QCOMPARE(t.nodeStroke.rgba(), 0xFF66BB6Au);
    QCOMPARE(t.nodeStrokeWidth, 1.5);
    QCOMPARE(t.nodeCornerRadius, 6.0);
    QCOMPARE(t.nodeTextStyle.color.rgba(), 0xFFE0E0E0u);
    QCOMPARE(t.nodeTextStyle.fontSize, 14.0);
    QCOMPARE(t.lineColor.rgba(), 0xFFBDBDBDu);
    QCOMPARE(t.lineWidth, 1.5);
    QCOMPARE(t.background.rgba(), 0xFF121212u);
    QCOMPARE(t.labelTextStyle.color.rgba(), 0xFFBDBDBDu);
    QCOMPARE(t.labelTextStyle.fontSize, 12.0);
    const QList<QRgb> palette{0xFF66BB6A, 0xFF42A5F5, 0xFFFFCA28, 0xFFFF7043, 0xFFAB47BC,
                              0xFF26C6DA, 0xFFFFA726, 0xFF8D6E63, 0xFF78909C, 0xFFEC407A};
    QCOMPARE(rgba(t.palette), palette);
}

void TestQelMermaidTheme::paletteWrapsAround()
{
    const QelMermaidTheme &t = QelMermaidTheme::light();
    QCOMPARE(t.paletteColor(0), t.palette[0]);
    QCOMPARE(t.paletteColor(9), t.palette[9]);
    // The palette has ten colours, so the first index past the end starts over: 10 gives entry 0,
    // and 23 has gone round twice and gives entry 3.
    QCOMPARE(t.paletteColor(10), t.palette[0]);
    QCOMPARE(t.paletteColor(23), t.palette[3]);
}

void TestQelMermaidTheme::instancesAreConstantObjects()
{
    // Equal addresses show that light() returns one lasting object and not a new one for each
    // call; the two themes must differ by value.
    QCOMPARE(&QelMermaidTheme::light(), &QelMermaidTheme::light());
    QVERIFY(!(QelMermaidTheme::light() == QelMermaidTheme::dark()));
}

SOLVANE_TEST_MAIN(TestQelMermaidTheme)
#include "tst_qel_mermaid_theme.moc"
