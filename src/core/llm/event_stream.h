#pragma once

#include "llm/stream_event.h"

#include <deque>
#include <exception>
#include <functional>
#include <memory>

// The stream an adapter returns: lazy, one listener, everything on the Qt event loop.
//
// Listening:
//   EventStream stream = client->chat(messages, systemPrompt, stop);   // nothing is sent yet
//   StreamSubscription sub = stream.listen(
//       [](const StreamEvent &event) { ... },     // every event, in order
//       [](std::exception_ptr raised) { ... });   // once, at the end; `raised` is null unless the
//                                                 // stream failed with an exception
//   sub.cancel();                                 // at any time, also from inside either callback
//
// Guarantees to the listener:
// - listen() starts the producer; callbacks may already run before listen() returns.
// - Callbacks never nest: an event produced while the listener is still inside a callback (for
//   example because the callback called LLMClient::stop()) is queued and delivered after that
//   callback returns; the end comes after the last event.
// - After cancel() no callback runs any more, not even the end. The producer is told once, after
//   the callback that cancelled has returned, and closes its connection.
// - A stream is listened to once.
//
// Producing:
//   return EventStream([](StreamEmitter out) {
//       out.onCancel([] { /* close the connection */ });
//       if (!out.push(StreamEvent::makeText(QStringLiteral("hi"))))
//           return;        // the listener is gone: stop at once
//       out.end();         // or out.fail(std::current_exception()); a throw out of the producer
//   });                    // function itself is the same as fail()

using StreamEventSink = std::function<void(const StreamEvent &event)>;
using StreamEndHandler = std::function<void(std::exception_ptr raised)>;

namespace detail {
struct StreamState;
}

// The producer's side of one stream.
class StreamEmitter {
public:
    StreamEmitter() = default;

    // Delivers one event; false once the listener has cancelled or the stream has ended.
    bool push(StreamEvent event) const;
    bool isActive() const;
    // Ends the stream normally; later pushes are ignored.
    void end() const;
    // Ends the stream with an exception raised out of it.
    void fail(std::exception_ptr raised) const;
    // Runs once when the listener cancels before the end (never from inside a listener callback).
    void onCancel(std::function<void()> hook) const;

private:
    friend class EventStream; // hands the producer its side when the stream is listened to
    explicit StreamEmitter(std::shared_ptr<detail::StreamState> state) : _state(std::move(state)) {}

    std::shared_ptr<detail::StreamState> _state;
};

// The listener's handle.
class StreamSubscription {
public:
    StreamSubscription() = default;

    void cancel();
    // Still listening: neither cancelled nor ended.
    bool isActive() const;

private:
    friend class EventStream; // hands the listener its handle
    explicit StreamSubscription(std::shared_ptr<detail::StreamState> state) : _state(std::move(state)) {}

    std::shared_ptr<detail::StreamState> _state;
};

class EventStream {
public:
    using Producer = std::function<void(StreamEmitter out)>;

    EventStream() = default;
    explicit EventStream(Producer producer);

    // Throws std::logic_error when the stream was already listened to (or is empty).
    StreamSubscription listen(StreamEventSink onEvent, StreamEndHandler onEnd = nullptr);

private:
    std::shared_ptr<detail::StreamState> _state;
};

namespace detail {
struct StreamState {
    EventStream::Producer producer;
    StreamEventSink sink;
    StreamEndHandler onEnd;
    std::function<void()> cancelHook;
    std::deque<StreamEvent> queued;
    std::exception_ptr raised;
    bool started = false;
    bool cancelled = false; // the listener left
    bool ended = false;     // the producer finished
    bool endDelivered = false;
    bool delivering = false;

    void deliver(StreamEvent event);
    void afterDelivery();
    void deliverEnd();
    void runCancelHook();
};
} // namespace detail
