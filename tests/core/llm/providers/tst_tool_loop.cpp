/*
 * Drives runToolLoop without a network: a request function returns a scripted EventStream for each
 * model cycle, a handler returns a future for each tool call, and a StreamRecorder listens to the
 * joined stream. Scripted replies come from a zero timer, so control goes back to the event loop
 * between cycles. LogHistory notes the order in which the loop consults it, and counters captured
 * by reference show whether a further cycle was requested. Besides the normal run the tests cover
 * a stop before the start, failures of handler and cycle, and a listener that cancels.
 */
#include "test_main.h"

#include "llm/providers/tool_loop.h"
#include "stream_recorder.h"

#include <QTimer>

using testsupport::StreamRecorder;

namespace {

// A protocol history that logs what the loop hands it, in order.
class LogHistory : public ToolLoopHistory {
public:
    // One text entry per call from the loop, apart from finalEvent(), so a whole cycle can be
    // compared as a list.
    QStringList log;
    // What finalEvent() returns. Left empty, the loop closes its stream without an event of its
    // own.
    std::optional<StreamEvent> last;

    Json cycleBody() override
    {
        log << QStringLiteral("body");
        return Json::object();
    }
    void beginCycle() override { log << QStringLiteral("begin"); }
    void observe(const StreamEvent &e) override { log << QStringLiteral("see ") + enumName(e.type); }
    void appendModelTurn(const QList<ToolCallPtr> &calls, const QList<Json> &raw) override
    {
        // Sizes of the two lists: a cycle with one tool call and one raw part gives "turn 1/1".
        log << QStringLiteral("turn %1/%2").arg(calls.size()).arg(raw.size());
    }
    void appendToolResult(const ToolCall &call, const ToolResult &r) override
    {
        log << QStringLiteral("result ") + call.id + QLatin1Char('=') + r.content;
    }
    std::optional<StreamEvent> finalEvent() override { return last; }
};

ToolCallPtr call(const QString &id)
{
    auto c = std::make_shared<ToolCall>();
    c->id = id;
    c->name = QStringLiteral("t");
    return c;
}

// A cycle reply that pushes the given events on the next turn of the event loop, then ends.
EventStream replyOf(QList<StreamEvent> events)
{
    // The events are captured by value because both the producer and its timer run after replyOf()
    // has returned.
    return EventStream([events](StreamEmitter out) {
        QTimer::singleShot(0, [out, events] {
            for (const StreamEvent &e : events) {
                // push() returns false once the listener has left; the remaining events and the
                // end are then dropped.
                if (!out.push(e))
                    return;
            }
            out.end();
        });
    });
}

ToolCallHandler immediate(QStringList *seen = nullptr)
{
    // The list is held by plain pointer, so it must outlive the stream that uses the handler. With
    // null nothing is recorded.
    return [seen](const ToolCallPtr &c) {
        if (seen)
            *seen << c->id;
        // The future is already settled when the loop receives it, so the loop can go on without a
        // turn of the event loop.
        return Future<ToolResult>::resolved(ToolResult{c->id, QStringLiteral("ok")});
    };
}

} // namespace

// Qt Test runs the private slots in order of declaration; a slot ending in _data fills the rows
// for the slot of the same name.
class TestToolLoop : public QObject {
    Q_OBJECT
private slots:
    void runsCyclesWithoutLimit();
    void callsSettledAtOnceRunOnAnyStack();
    void protocolFinalEvent();
    void stopBeforeTheFirstCycle();
    void handlerFailureIsRaised_data();
    void handlerFailureIsRaised();
    void cycleFailureIsRaised();
    void cancelWhileHandlerRuns();
    void cancelOnAnnouncedCall();
};

void TestToolLoop::runsCyclesWithoutLimit()
{
    auto history = std::make_shared<LogHistory>();
    int requests = 0;
    const int cycles = 60;
    // Requests 1 to 59 each bring one tool call, request 60 only text. A cycle without a call ends
    // the loop, which gives 60 requests but 59 handled calls.
    CycleRequest request = [&](const Json &) {
        ++requests;
        if (requests < cycles) {
            const QString id = QStringLiteral("c%1").arg(requests);
            return replyOf({StreamEvent::makeText(QStringLiteral(".")), StreamEvent::makeRawFunctionCall(Json::object()),
                            StreamEvent::makeToolCall(call(id)), StreamEvent::makeDone(Usage{1, 1})});
        }
        return replyOf({StreamEvent::makeText(QStringLiteral("end")), StreamEvent::makeDone()});
    };
    QStringList handled;
    StreamRecorder rec(runToolLoop(history, request, immediate(&handled), std::make_shared<StopController>()));
    QVERIFY(rec.waitForEnd());
    QCOMPARE(requests, cycles);
    QCOMPARE(handled.size(), cycles - 1);
    QCOMPARE(rec.ofType(StreamEventType::done).size(), 0);            // done events are the protocol's business
    QCOMPARE(rec.ofType(StreamEventType::rawFunctionCall).size(), 0); // collected, not passed on
    // The third entry is the text of the second cycle: the raw call and the done event between
    // them do not reach the listener.
    QCOMPARE(rec.kinds().mid(0, 3), QStringList({"text", "toolCall", "text"}));
    // The order matters for the protocol: the model's turn is appended after all events of the
    // cycle were seen, its tool result follows, and the next cycle begins only then.
    QCOMPARE(history->log.mid(0, 9), QStringList({"begin", "body", "see text", "see rawFunctionCall", "see toolCall",
                                                  "see done", "turn 1/1", "result c1=ok", "begin"}));
}

// A reply may hold many calls, and a handler may settle each at once (a refused name): the
// calls follow one another without nesting on the stack.
void TestToolLoop::callsSettledAtOnceRunOnAnyStack()
{
    auto history = std::make_shared<LogHistory>();
    const int calls = 30000;
    int requests = 0;
    CycleRequest request = [&](const Json &) {
        // The second reply has no tool call, so the loop ends after it; the first carries all
        // 30000.
        if (++requests > 1)
            return replyOf({StreamEvent::makeText(QStringLiteral("end"))});
        QList<StreamEvent> events;
        for (int i = 0; i < calls; ++i)
            events << StreamEvent::makeToolCall(call(QString::number(i)));
        return replyOf(events);
    };
    QStringList handled;
    StreamRecorder rec(runToolLoop(history, request, immediate(&handled), std::make_shared<StopController>()));
    QVERIFY(rec.waitForEnd(60000));
    QCOMPARE(handled.size(), calls);
    // Ids count from 0, so the last one handled must be "29999". A different id here would mean
    // that the calls ran out of order.
    QCOMPARE(handled.last(), QString::number(calls - 1));
    QCOMPARE(requests, 2);
    QCOMPARE(rec.kinds().last(), QStringLiteral("text"));
}

void TestToolLoop::protocolFinalEvent()
{
    auto history = std::make_shared<LogHistory>();
    // The scripted reply contains no done event, so the one recorded with usage 3/4 can only come
    // from finalEvent().
    history->last = StreamEvent::makeDone(Usage{3, 4});
    // The stop controller may be null; the loop then runs without one.
    StreamRecorder rec(runToolLoop(
        history, [](const Json &) { return replyOf({StreamEvent::makeText(QStringLiteral("x"))}); }, immediate(),
        nullptr));
    QVERIFY(rec.waitForEnd());
    QCOMPARE(rec.kinds(), QStringList({"text", "done"}));
    QCOMPARE(*rec.events[1].usage, (Usage{3, 4}));
}

void TestToolLoop::stopBeforeTheFirstCycle()
{
    auto stop = std::make_shared<StopController>();
    // The stop is set before the loop exists, so the loop has to look at it before it asks for the
    // first cycle.
    stop->stop();
    int requests = 0;
    StreamRecorder rec(runToolLoop(
        std::make_shared<LogHistory>(),
        [&](const Json &) {
            ++requests;
            return replyOf({});
        },
        immediate(), stop));
    // There is no wait here: the error and the end arrive while the recorder is being constructed.
    // A stop is reported as an error event, not raised.
    QVERIFY(rec.ended);
    QCOMPARE(rec.errors(), QStringList{QStringLiteral("已停止")});
    QCOMPARE(requests, 0);
}

void TestToolLoop::handlerFailureIsRaised_data()
{
    QTest::addColumn<bool>("throwsAtOnce");
    QTest::newRow("rejected future") << false;
    QTest::newRow("thrown") << true;
}

void TestToolLoop::handlerFailureIsRaised()
{
    QFETCH(bool, throwsAtOnce);
    // Both ways of failing carry the same exception, because the loop must treat a throw from the
    // handler itself like a rejected future.
    ToolCallHandler failing = [throwsAtOnce](const ToolCallPtr &) -> Future<ToolResult> {
        if (throwsAtOnce)
            throw AppException(QStringLiteral("tool broke"));
        return Future<ToolResult>::rejected(std::make_exception_ptr(AppException(QStringLiteral("tool broke"))));
    };
    int requests = 0;
    StreamRecorder rec(runToolLoop(
        std::make_shared<LogHistory>(),
        [&](const Json &) {
            ++requests;
            return replyOf({StreamEvent::makeToolCall(call(QStringLiteral("a")))});
        },
        failing, nullptr));
    QVERIFY(rec.waitForEnd());
    QCOMPARE(errorText(rec.raised), QStringLiteral("Exception: tool broke"));
    // The call was announced before its handler failed, and the failure is raised out of the
    // stream instead of becoming an error event.
    QCOMPARE(rec.kinds(), QStringList({"toolCall"}));
    QCOMPARE(requests, 1);
}

void TestToolLoop::cycleFailureIsRaised()
{
    // The producer throws as soon as it is listened to, so the stream has ended without a turn of
    // the event loop. A std exception shows its bare text, while an AppException gets "Exception:
    // " in front.
    StreamRecorder rec(runToolLoop(
        std::make_shared<LogHistory>(),
        [](const Json &) { return EventStream([](StreamEmitter) { throw std::invalid_argument("bad url"); }); },
        immediate(), nullptr));
    QVERIFY(rec.ended);
    QCOMPARE(errorText(rec.raised), QStringLiteral("bad url"));
}

void TestToolLoop::cancelWhileHandlerRuns()
{
    int requests = 0;
    // Held by the test, so the tool result can be delivered after the listener has cancelled.
    Promise<ToolResult> pending;
    StreamRecorder rec(runToolLoop(
        std::make_shared<LogHistory>(),
        [&](const Json &) {
            ++requests;
            return replyOf({StreamEvent::makeToolCall(call(QStringLiteral("a")))});
        },
        [&](const ToolCallPtr &) { return pending.future(); }, nullptr));
    QVERIFY(rec.waitForEvents(1));
    rec.cancel();
    pending.resolve(ToolResult{QStringLiteral("a"), QStringLiteral("late")});
    // Gives the event loop time in which a mistaken next cycle would raise the request count to 2.
    QTest::qWait(20);
    QCOMPARE(requests, 1); // no next cycle for a listener that left
    QVERIFY(!rec.ended);
}

// The listener cancels while the tool call event is being delivered to it, so the loop must check
// for a cancel between announcing a call and running its handler.
void TestToolLoop::cancelOnAnnouncedCall()
{
    QStringList handled;
    StreamRecorder rec(runToolLoop(
                           std::make_shared<LogHistory>(),
                           [](const Json &) { return replyOf({StreamEvent::makeToolCall(call(QStringLiteral("a")))}); },
                           immediate(&handled), nullptr),
                       [](StreamRecorder &r, const StreamEvent &e) {
                           if (e.type == StreamEventType::toolCall)
                               r.cancel();
                       });
    QVERIFY(rec.waitForEvents(1));
    QTest::qWait(20);
    QVERIFY(handled.isEmpty());
    // A cancelled stream sends no end, so waiting for one here would run into the time limit.
    QVERIFY(!rec.ended);
}

// The Q_OBJECT class is declared in this .cpp, so its moc output must be included here for the
// meta-object to be defined.
SOLVANE_TEST_MAIN(TestToolLoop)
#include "tst_tool_loop.moc"
