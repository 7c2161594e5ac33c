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

// One program holds every test of a library (tests_core, tests_gui, tests_qel_…), and each test
// file registers its run under its test's name (SOLVANE_TEST_NAME, its path below tests/ with '_'
// for '/'). The program is started through a link of that name (build/…/tests/<name>), or with
// the name as its first argument; either way one process runs one test class, with its own HOME.
#define SOLVANE_TEST_MAIN_PREPARED(TestObject, prepare)                                                             \
    namespace {                                                                                                    \
    int _runTest(int argc, char **argv)                                                                            \
    {                                                                                                              \
        prepare();                                                                                                 \
        testsupport::prepareEnvironment();                                                                         \
        SOLVANE_TEST_APPLICATION app(argc, argv);                                                                  \
        testsupport::initApp();                                                                                    \
        TestObject tc;                                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                                      \
    }                                                                                                              \
    [[maybe_unused]] const bool _registered = testsupport::registerTest(SOLVANE_TEST_NAME, &_runTest);             \
    }

#define SOLVANE_TEST_MAIN(TestObject) SOLVANE_TEST_MAIN_PREPARED(TestObject, [] {})

namespace testsupport {
void initApp();
// Adds a test's run to its program; the program's main() picks the one it is started as.
bool registerTest(const char *name, int (*run)(int argc, char **argv));
}
