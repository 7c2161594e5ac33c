/*
 * Subscribes to an event stream and collects its events, its end and any exception in public
 * fields that tests read directly. The two wait methods run the event loop until those fields
 * reach the wanted state. The remaining methods filter or flatten the recorded list and can be
 * called at any time, also before the stream has ended.
 */
#include "stream_recorder.h"

#include <QTest>

namespace testsupport {

StreamRecorder::StreamRecorder(EventStream stream, std::function<void(StreamRecorder &, const StreamEvent &)> onEvent)
    : _self(std::make_shared<StreamRecorder *>(this))
{
    // The callbacks hold a weak pointer, so one that fires after the recorder is gone finds
    // nothing to lock and returns without touching it.
    std::weak_ptr<StreamRecorder *> self = _self;
    _subscription = stream.listen(
        [self, onEvent](const StreamEvent &event) {
            auto s = self.lock();
            if (!s)
                return;
            (*s)->events.append(event);
            if (onEvent)
                onEvent(**s, event);
        },
        [self](std::exception_ptr raised) {
            if (auto s = self.lock()) {
                (*s)->ended = true;
                (*s)->raised = raised;
            }
        });
}

bool StreamRecorder::waitForEnd(int timeoutMs)
{
    // Returns false when the time runs out. A stream that ends by an exception counts as ended
    // too, so check `raised` as well.
    return QTest::qWaitFor([this] { return ended; }, timeoutMs);
}

bool StreamRecorder::waitForEvents(int count, int timeoutMs)
{
    // More than `count` events may be there on return. If the stream ends with fewer, this still
    // waits out the whole timeout.
    return QTest::qWaitFor([this, count] { return events.size() >= count; }, timeoutMs);
}

QList<StreamEvent> StreamRecorder::ofType(StreamEventType type) const
{
    QList<StreamEvent> out;
    for (const StreamEvent &e : events) {
        if (e.type == type)
            out.append(e);
    }
    return out;
}

QString StreamRecorder::text() const
{
    QString out;
    for (const StreamEvent &e : ofType(StreamEventType::text))
        out += e.text;
    return out;
}

QStringList StreamRecorder::errors() const
{
    QStringList out;
    for (const StreamEvent &e : ofType(StreamEventType::error))
        out.append(e.message);
    return out;
}

QStringList StreamRecorder::kinds() const
{
    QStringList out;
    for (const StreamEvent &e : events)
        out.append(enumName(e.type));
    return out;
}

} // namespace testsupport
