/*
 * Pins down the contract between the producer of an EventStream and its single listener: the
 * producer starts on listen, events arrive in the order of the pushes, and one end follows unless
 * the listener cancelled. Most tests keep the StreamEmitter given to the producer and push from
 * outside, so that delivery, cancel and end happen at known points. StreamRecorder is the
 * listener; its callback lets a test act on the stream from inside a delivery.
 */
#include "test_main.h"

#include "llm/event_stream.h"
#include "stream_recorder.h"

#include <QTimer>

using testsupport::StreamRecorder;

class TestEventStream : public QObject {
    Q_OBJECT
private slots:
    void lazyOrderedAndEndedOnce();
    void cancelInsideCallbackStopsEverything();
    void cancelOutsideCallbackRunsHookAtOnce();
    void pushDuringCallbackIsQueuedNotNested();
    void endDuringCallbackWaitsForQueuedEvents();
    void throwingProducerRaisesOutOfTheStream();
    void listenTwiceIsRefused();
};

void TestEventStream::lazyOrderedAndEndedOnce()
{
    bool started = false;
    EventStream stream([&](StreamEmitter out) {
        started = true;
        QTimer::singleShot(0, [out] {
            // QVERIFY returns from the lambda only, not from the test; the failure is still
            // recorded.
            QVERIFY(out.push(StreamEvent::makeText(QStringLiteral("a"))));
            QVERIFY(out.push(StreamEvent::makeText(QStringLiteral("b"))));
            out.end();
            // Once ended, the stream stays closed: a second end changes nothing, push() returns
            // false and the text remains "ab".
            out.end();
            QVERIFY(!out.push(StreamEvent::makeText(QStringLiteral("late"))));
        });
    });
    // Time for the event loop without a listener: building the stream alone must not run the
    // producer.
    QTest::qWait(5);
    QVERIFY(!started);
    StreamRecorder rec(stream);
    QVERIFY(started);
    QVERIFY(rec.waitForEnd());
    QCOMPARE(rec.text(), QStringLiteral("ab"));
    QVERIFY(!rec.raised);
}

void TestEventStream::cancelInsideCallbackStopsEverything()
{
    StreamEmitter emitter;
    int hookRuns = 0;
    bool hookRanInsideCallback = false;
    bool inCallback = false;
    EventStream stream([&](StreamEmitter out) {
        emitter = out;
        out.onCancel([&] {
            ++hookRuns;
            hookRanInsideCallback = inCallback;
        });
    });
    StreamRecorder rec(stream, [&](StreamRecorder &r, const StreamEvent &) {
        // The flag is set around cancel(), so a hook run from within it would see true. The hook
        // has to wait until the callback has returned.
        inCallback = true;
        r.cancel();
        inCallback = false;
    });
    QVERIFY(!emitter.push(StreamEvent::makeText(QStringLiteral("one")))); // false: the listener left
    QVERIFY(!emitter.push(StreamEvent::makeText(QStringLiteral("two"))));
    emitter.end();
    // The event during which the listener cancelled still counts as delivered; "two" does not
    // arrive.
    QCOMPARE(rec.events.size(), 1);
    QVERIFY(!rec.ended); // no end after a cancel
    QCOMPARE(hookRuns, 1);
    QVERIFY(!hookRanInsideCallback);
}

void TestEventStream::cancelOutsideCallbackRunsHookAtOnce()
{
    int hookRuns = 0;
    StreamEmitter emitter;
    EventStream stream([&](StreamEmitter out) {
        emitter = out;
        out.onCancel([&] { ++hookRuns; });
    });
    StreamRecorder rec(stream);
    // No delivery is in progress, so the hook runs inside the first cancel(). The second finds the
    // stream cancelled and must not run it again.
    rec.cancel();
    rec.cancel();
    QCOMPARE(hookRuns, 1);
    QVERIFY(!emitter.isActive());
    QVERIFY(!emitter.push(StreamEvent::makeDone()));
    QVERIFY(rec.events.isEmpty());
}

void TestEventStream::pushDuringCallbackIsQueuedNotNested()
{
    StreamEmitter emitter;
    EventStream stream([&](StreamEmitter out) { emitter = out; });
    int depth = 0, maxDepth = 0;
    QStringList seen;
    // A nested delivery would show as a depth of 2 and the order 1, 2, /2, /1.
    StreamRecorder rec(stream, [&](StreamRecorder &, const StreamEvent &e) {
        ++depth;
        maxDepth = qMax(maxDepth, depth);
        seen << e.text;
        if (e.text == QLatin1String("1"))
            emitter.push(StreamEvent::makeText(QStringLiteral("2"))); // as if the listener made the producer act
        seen << QStringLiteral("/") + e.text;
        --depth;
    });
    // This push returns only after the queued "2" has been delivered as well, which is why the
    // checks need no wait.
    emitter.push(StreamEvent::makeText(QStringLiteral("1")));
    QCOMPARE(maxDepth, 1);
    QCOMPARE(seen, QStringList({"1", "/1", "2", "/2"}));
}

void TestEventStream::endDuringCallbackWaitsForQueuedEvents()
{
    StreamEmitter emitter;
    EventStream stream([&](StreamEmitter out) { emitter = out; });
    bool endedInside = false;
    StreamRecorder rec(stream, [&](StreamRecorder &r, const StreamEvent &e) {
        if (e.text == QLatin1String("a")) {
            emitter.push(StreamEvent::makeError(QStringLiteral("x")));
            emitter.end();
            // Sampled straight after end(), while the error event is still queued behind the "a"
            // being delivered.
            endedInside = r.ended;
        }
    });
    emitter.push(StreamEvent::makeText(QStringLiteral("a")));
    QVERIFY(!endedInside);
    QVERIFY(rec.ended);
    QCOMPARE(rec.kinds(), QStringList({"text", "error"}));
}

void TestEventStream::throwingProducerRaisesOutOfTheStream()
{
    EventStream stream([](StreamEmitter) { throw AppException(QStringLiteral("bad")); });
    // The throw happens while the recorder starts to listen. It must arrive as the stream's raised
    // error and not escape from the constructor.
    StreamRecorder rec(stream);
    QVERIFY(rec.ended);
    QVERIFY(rec.raised);
    QCOMPARE(errorText(rec.raised), QStringLiteral("Exception: bad"));
}

void TestEventStream::listenTwiceIsRefused()
{
    EventStream stream([](StreamEmitter out) { out.end(); });
    StreamRecorder first(stream);
    QVERIFY(first.ended);
    // Refused even though the first listening has ended: a stream can be listened to once, not
    // once at a time.
    QVERIFY_THROWS_EXCEPTION(std::logic_error, stream.listen(nullptr));
    // A default-constructed stream has no producer to start and is refused with the same exception
    // type.
    EventStream empty;
    QVERIFY_THROWS_EXCEPTION(std::logic_error, empty.listen(nullptr));
}

SOLVANE_TEST_MAIN(TestEventStream)
#include "tst_event_stream.moc"
