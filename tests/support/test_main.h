#pragma once

#include <QApplication>
#include <QString>
#include <QtTest>

namespace testsupport {

// Points HOME and the XDG folders at a fresh temporary folder for this test process, so no
// test ever touches the user's data folder. Call before the application object exists.
void prepareEnvironment();
// The temporary HOME made by prepareEnvironment.
QString homeDir();
// A file under tests/fixtures of the checkout.
QString fixturePath(const QString &relative);
QByteArray readFixture(const QString &relative);
// Saves a grab of a widget under build/screenshots (for looking at) and returns the path.
QString saveScreenshot(QWidget *widget, const QString &name);

} // namespace testsupport

#define SOLVANE_TEST_MAIN(TestObject)                                                                               \
    int main(int argc, char **argv)                                                                                \
    {                                                                                                              \
        testsupport::prepareEnvironment();                                                                         \
        QApplication app(argc, argv);                                                                              \
        testsupport::initApp();                                                                                    \
        TestObject tc;                                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                                      \
    }

namespace testsupport {
void initApp();
}
