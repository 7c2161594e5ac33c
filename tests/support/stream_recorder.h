#pragma once

#include "llm/event_stream.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace testsupport {

// Listens to an EventStream and keeps what arrives, for the model-provider tests.
class StreamRecorder {
public:
    // Starts listening at once. `onEvent` runs after the event was recorded (it may cancel()).
    explicit StreamRecorder(EventStream stream,
                            std::function<void(StreamRecorder &, const StreamEvent &)> onEvent = nullptr);

    QList<StreamEvent> events;
    bool ended = false;
    std::exception_ptr raised;

    void cancel() { _subscription.cancel(); }
    bool waitForEnd(int timeoutMs = 5000);
    bool waitForEvents(int count, int timeoutMs = 5000);

    QList<StreamEvent> ofType(StreamEventType type) const;
    QString text() const;       // every text chunk joined
    QStringList errors() const; // the messages of the error events
    QStringList kinds() const;  // the event kinds by name, in order

private:
    std::shared_ptr<StreamRecorder *> _self;
    StreamSubscription _subscription;
};

} // namespace testsupport
