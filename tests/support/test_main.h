#pragma once

#ifdef SOLVANE_TEST_GUI
#include <QApplication>
#else
#include <QCoreApplication>
#endif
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

} // namespace testsupport

// GUI tests (SOLVANE_TEST_GUI) run under a QApplication with the desktop layers installed; core
// tests under a QCoreApplication, as the core never needs more.
#ifdef SOLVANE_TEST_GUI
#define SOLVANE_TEST_APPLICATION QApplication
#else
#define SOLVANE_TEST_APPLICATION QCoreApplication
#endif

#define SOLVANE_TEST_MAIN(TestObject)                                                                                    \
    int main(int argc, char **argv)                                                                                      \
    {                                                                                                                    \
        testsupport::prepareEnvironment();                                                                               \
        SOLVANE_TEST_APPLICATION app(argc, argv);                                                                        \
        testsupport::initApp();                                                                                          \
        TestObject tc;                                                                                                   \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                       \
        return QTest::qExec(&tc, argc, argv);                                                                            \
    }

namespace testsupport {
void initApp();
}
