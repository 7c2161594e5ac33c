/*
 * Shows the main window once and checks its look, its page stack and a screenshot in one sequence,
 * where the stack checks build on each other.
 */
#include "screenshot.h"
#include "test_main.h"

#include "my_app.h"

#include <QImage>
#include <QStackedWidget>

class TestMyApp : public QObject {
    Q_OBJECT
private slots:
    void windowOptions();
};

void TestMyApp::windowOptions()
{
    MyApp app;
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(&app));
    QCOMPARE(app.windowTitle(), QStringLiteral("Solvane"));
    QCOMPARE(app.size(), QSize(1000, 700));
    QCOMPARE(app.minimumSize(), QSize(480, 600));
    QCOMPARE(app.palette().color(QPalette::Window), QColor(Qt::white));
    QCOMPARE(navigatorKey(), &app);
    // One page is there from the start, so popping the pushed page must bring the count back to 1.
    QCOMPARE(app.navigator()->count(), 1);
    auto *page = new QWidget;
    app.pushPage(page);
    QCOMPARE(app.navigator()->currentWidget(), page);
    app.popPage();
    QCOMPARE(app.navigator()->count(), 1);
    const QString shot = testsupport::saveScreenshot(&app, QStringLiteral("my_app_home"));
    // A missing or unreadable picture file loads as a null image.
    QVERIFY(!QImage(shot).isNull());
}

SOLVANE_TEST_MAIN(TestMyApp)
#include "tst_my_app.moc"
