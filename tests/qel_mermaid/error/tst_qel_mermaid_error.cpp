/*
 * Pins the numbers of the error kinds and the exact texts made from them. The data rows give each
 * kind as a plain number that the test casts back to the enum, so they rest on the same positions
 * that the first test fixes.
 */
#include "test_main.h"

#include <qel_mermaid/qel_mermaid_error.h>

class TestQelMermaidError : public QObject {
    Q_OBJECT
private slots:
    void kindsKeepTheirPositions();
    void textForms_data();
    void textForms();
};

void TestQelMermaidError::kindsKeepTheirPositions()
{
    // The diagram block picks its message by position.
    QCOMPARE(int(QelMermaidErrorType::parseFailed), 0);
    // A kind inserted before the end would shift those after it and make these numbers fail.
    QCOMPARE(int(QelMermaidErrorType::unsupportedDiagram), 1);
    QCOMPARE(int(QelMermaidErrorType::layoutFailed), 2);
    QCOMPARE(int(QelMermaidErrorType::renderFailed), 3);
}

void TestQelMermaidError::textForms_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("typeText");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("errorText");
    QTest::newRow("parse") << 0 << "QelMermaidErrorType.parseFailed"
                           << "Failed to parse diagram: x"
                           << "QelMermaidError(QelMermaidErrorType.parseFailed): Failed to parse diagram: x";
    QTest::newRow("unsupported") << 1 << "QelMermaidErrorType.unsupportedDiagram"
                                 << "Unable to detect diagram type from input."
                                 << "QelMermaidError(QelMermaidErrorType.unsupportedDiagram): Unable to detect "
                                    "diagram type from input.";
    // An empty message keeps the separator: the text still ends in a colon and a space.
    QTest::newRow("layout") << 2 << "QelMermaidErrorType.layoutFailed"
                            << ""
                            << "QelMermaidError(QelMermaidErrorType.layoutFailed): ";
    QTest::newRow("render") << 3 << "QelMermaidErrorType.renderFailed"
                            << "Failed to render diagram: 图"
                            << "QelMermaidError(QelMermaidErrorType.renderFailed): Failed to render diagram: 图";
}

void TestQelMermaidError::textForms()
{
    QFETCH(int, type);
    QFETCH(QString, typeText);
    QFETCH(QString, message);
    QFETCH(QString, errorText);
    // The enum takes no number implicitly, hence the explicit cast; only 0 to 3 appear in the
    // rows.
    const auto kind = QelMermaidErrorType(type);
    QCOMPARE(qelMermaidErrorTypeText(kind), typeText);
    // The type text comes back inside the brackets of the full text, followed by the unchanged
    // message.
    QCOMPARE((QelMermaidError{kind, message}).toString(), errorText);
}

SOLVANE_TEST_MAIN(TestQelMermaidError)
#include "tst_qel_mermaid_error.moc"
