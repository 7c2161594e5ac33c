/*
 * Pins down what the futures returned by then, map and flatMap hold once a continuation has run,
 * is absent or has thrown, and that no throw gets back to the code that settles the promise. Each
 * test attaches its continuations to a Promise, settles it through _settle and then compares the
 * outcome. The checks follow without another turn of the event loop, so the continuations must
 * have run by the time settling, or attaching to a settled promise, returns.
 */
#include "test_main.h"

#include "utils/future.h"

#include <QTimer>

#include <stdexcept>

namespace {

// With before, the promise is settled when the continuations are attached; with later, a direct
// call settles it afterwards; with fromSlot, a timer callback does so from the event loop. _settle
// treats the first two alike, so the caller must call it at the right point.
enum class Settle { before, later, fromSlot };
// The last kind is a plain int, which a handler for std::exception does not catch.
enum class Thrown { app, standard, other };

[[noreturn]] void _throw(Thrown kind)
{
    switch (kind) {
    case Thrown::app:
        throw AppException(QStringLiteral("disk full"));
    case Thrown::standard:
        throw std::logic_error("bad state");
    case Thrown::other:
        throw 7;
    }
    // Reached only by a value outside the enumerators. Returning from a [[noreturn]] function
    // would be undefined behaviour.
    throw 0;
}

// Settles `promise` as the row asks; a throw reaching the settler fails the test here.
template <class T> void _settle(const Promise<T> &promise, Settle when, bool reject, T value)
{
    // Captured by copy because the timer may run it later. The copied promise has to share its
    // state with the original, which is the one polled below.
    auto settle = [=] {
        try {
            if (reject)
                promise.rejectWith(std::runtime_error("upstream"));
            else
                promise.resolve(value);
        } catch (...) {
            // QFAIL records the failure and returns from this lambda only, so the test function
            // still goes on to its own checks.
            QFAIL("a continuation's throw reached the code that settled the future");
        }
    };
    if (when == Settle::fromSlot) {
        QTimer::singleShot(0, settle);
        // Runs the event loop while it waits, which lets the zero timer fire.
        QTRY_VERIFY(promise.isSettled());
    } else {
        settle();
    }
}

} // namespace

// Makes the enums usable as column types in addColumn and QFETCH. The macro specialises a Qt
// template, so it stands outside the unnamed namespace.
Q_DECLARE_METATYPE(Settle)
Q_DECLARE_METATYPE(Thrown)

class TestFuture : public QObject {
    Q_OBJECT
private slots:
    void throwingContinuationSettlesTheNextFuture_data();
    void throwingContinuationSettlesTheNextFuture();
    void nextFutureFollowsTheContinuation_data();
    void nextFutureFollowsTheContinuation();
    void chainsCarryAThrowToTheirEnd_data();
    void chainsCarryAThrowToTheirEnd();
};

void TestFuture::throwingContinuationSettlesTheNextFuture_data()
{
    QTest::addColumn<Settle>("when");
    QTest::addColumn<bool>("rejected"); // the onError continuation throws instead of onValue
    QTest::addColumn<Thrown>("thrown");
    QTest::addColumn<QString>("text");

    QTest::newRow("app error, settled before") << Settle::before << false << Thrown::app << "Exception: disk full";
    QTest::newRow("app error, settled later") << Settle::later << false << Thrown::app << "Exception: disk full";
    QTest::newRow("app error, from a slot") << Settle::fromSlot << false << Thrown::app << "Exception: disk full";
    QTest::newRow("std error, settled later") << Settle::later << false << Thrown::standard << "bad state";
    QTest::newRow("std error, from a slot") << Settle::fromSlot << false << Thrown::standard << "bad state";
    // A thrown int carries no message, so errorText has to supply a general one.
    QTest::newRow("not an exception, later") << Settle::later << false << Thrown::other << "Unknown error";
    QTest::newRow("error handler throws, before") << Settle::before << true << Thrown::app << "Exception: disk full";
    QTest::newRow("error handler throws, later") << Settle::later << true << Thrown::standard << "bad state";
    QTest::newRow("error handler throws, slot") << Settle::fromSlot << true << Thrown::app << "Exception: disk full";
}

// The continuations attached before and after the throwing one all run, each once, and the
// throwing one's next future carries its error with its type.
void TestFuture::throwingContinuationSettlesTheNextFuture()
{
    QFETCH(Settle, when);
    QFETCH(bool, rejected);
    QFETCH(Thrown, thrown);
    QFETCH(QString, text);

    // In the "before" rows the promise is settled with nothing attached, so it must keep its
    // result for the then calls that follow.
    Promise<int> promise;
    if (when == Settle::before)
        _settle(promise, when, rejected, 5);

    QStringList ran;
    // The generic parameter lets one recorder serve as both value and error handler. Only one of
    // the two runs for each then, so a name appears once.
    auto note = [&ran](const QString &name) { return [&ran, name](auto &&) { ran << name; }; };
    promise.future().then(note("first"), note("first"));
    const Future<Unit> next = promise.future().then(
        [&ran, thrown](const int &) {
            ran << "thrower";
            _throw(thrown);
        },
        [&ran, thrown](std::exception_ptr) {
            ran << "thrower";
            _throw(thrown);
        });
    // In the "before" rows this line is reached only if the previous then did not let the throw
    // out; in the others, the throw must not stop the remaining continuations.
    promise.future().then(note("last"), note("last"));

    if (when != Settle::before)
        _settle(promise, when, rejected, 5);

    QCOMPARE(ran, QStringList({"first", "thrower", "last"}));
    QVERIFY(next.hasError());
    QCOMPARE(errorText(next.error()), text);
    // Equal text would not prove that the type survived; rethrowing the stored exception does.
    if (thrown == Thrown::app) {
        try {
            std::rethrow_exception(next.error());
        } catch (const AppException &e) {
            QCOMPARE(e.message(), QStringLiteral("disk full"));
        } catch (...) {
            QFAIL("an AppException came back as another type");
        }
    }
}

void TestFuture::nextFutureFollowsTheContinuation_data()
{
    QTest::addColumn<bool>("rejected");
    QTest::addColumn<bool>("withValueHandler");
    QTest::addColumn<bool>("withErrorHandler");
    QTest::addColumn<QString>("nextError"); // "" when the next future resolves

    QTest::newRow("value handled") << false << true << true << "";
    QTest::newRow("value, no handler") << false << false << false << "";
    // A handler that returns normally uses up the error, so the next future resolves although the
    // promise was rejected.
    QTest::newRow("error handled") << true << true << true << "";
    QTest::newRow("error, no handler passes on") << true << true << false << "upstream";
}

void TestFuture::nextFutureFollowsTheContinuation()
{
    QFETCH(bool, rejected);
    QFETCH(bool, withValueHandler);
    QFETCH(bool, withErrorHandler);
    QFETCH(QString, nextError);

    Promise<QString> promise;
    int calls = 0;
    // Left unassigned, these are empty functions and stand for a missing handler. Calling one
    // would throw std::bad_function_call, so then has to test for that.
    std::function<void(const QString &)> onValue;
    std::function<void(std::exception_ptr)> onError;
    if (withValueHandler)
        onValue = [&calls](const QString &) { ++calls; };
    if (withErrorHandler)
        onError = [&calls](std::exception_ptr) { ++calls; };
    const Future<Unit> next = promise.future().then(onValue, onError);
    QVERIFY(!next.isSettled());

    _settle(promise, Settle::later, rejected, QStringLiteral("v"));
    QVERIFY(next.isSettled());
    // Only the handler matching the outcome counts: in the "passes on" row a value handler exists,
    // but the promise is rejected, so 0 calls are expected.
    QCOMPARE(calls, (rejected ? withErrorHandler : withValueHandler) ? 1 : 0);
    QCOMPARE(errorText(next.error()), nextError);
}

void TestFuture::chainsCarryAThrowToTheirEnd_data()
{
    QTest::addColumn<bool>("flat");
    QTest::addColumn<bool>("throwInStep"); // else a continuation on the chain's result throws

    QTest::newRow("map step") << false << true;
    QTest::newRow("map continuation") << false << false;
    QTest::newRow("flatMap step") << true << true;
    QTest::newRow("flatMap continuation") << true << false;
}

// A throw anywhere in a chain ends as an error at its end; the settler at its start never sees it.
void TestFuture::chainsCarryAThrowToTheirEnd()
{
    QFETCH(bool, flat);
    QFETCH(bool, throwInStep);

    Promise<int> start;
    Promise<int> inner; // what a flatMap step waits on, settled later still
    Future<int> chained;
    if (flat) {
        chained = start.future().flatMap<int>([&](const int &v) {
            if (throwInStep)
                _throw(Thrown::app);
            // Copies v because this runs when inner settles, after the step that received the
            // reference has returned.
            return inner.future().map<int>([v](const int &w) { return v + w; });
        });
    } else {
        chained = start.future().map<int>([&](const int &v) {
            if (throwInStep)
                _throw(Thrown::app);
            return v + 1;
        });
    }
    bool otherRan = false;
    // Both continuations hang on the same chained future. If the step threw, neither runs and end
    // takes over the step's error; otherwise this one throws and its sibling must still run.
    const Future<Unit> end = chained.then([&](const int &) { _throw(Thrown::standard); });
    chained.then([&otherRan](const int &) { otherRan = true; });

    _settle(start, Settle::fromSlot, false, 1);
    // If the step threw, it never asked for inner's future, so nothing waits on it.
    if (flat && !throwInStep)
        _settle(inner, Settle::fromSlot, false, 2);

    QVERIFY(end.hasError());
    if (throwInStep) {
        // userErrorText gives the bare message, where errorText puts "Exception: " before it.
        QCOMPARE(userErrorText(chained.error()), QStringLiteral("disk full"));
        QCOMPARE(errorText(end.error()), QStringLiteral("Exception: disk full"));
        QVERIFY(!otherRan);
    } else {
        // With flatMap the result is 1 + 2 = 3, with map 1 + 1 = 2. The continuation's throw
        // belongs to end and leaves this value untouched.
        QCOMPARE(chained.value(), flat ? 3 : 2);
        QCOMPARE(errorText(end.error()), QStringLiteral("bad state"));
        QVERIFY(otherRan);
    }
}

SOLVANE_TEST_MAIN(TestFuture)
#include "tst_future.moc"
