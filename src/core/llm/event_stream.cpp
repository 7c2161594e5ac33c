/*
 * Connects one producer to one listener through a StreamState that emitter, subscription and
 * stream share. push() calls the listener directly or, when a callback is already running, queues
 * the event for the outer deliver() to drain. Ending and cancelling set a flag at once but leave
 * the end handler or cancel hook to afterDelivery() while a delivery runs. Nothing here locks, so
 * all calls on one stream belong on one thread.
 */
#include "llm/event_stream.h"

#include <stdexcept>

namespace detail {

void StreamState::deliver(StreamEvent event)
{
    delivering = true;
    if (sink)
        sink(event);
    while (!cancelled && !queued.empty()) {
        StreamEvent next = std::move(queued.front());
        queued.pop_front();
        if (sink)
            sink(next);
    }
    // Only a cancelled stream still has events here; they are dropped unseen.
    queued.clear();
    delivering = false;
    afterDelivery();
}

void StreamState::afterDelivery()
{
    if (cancelled)
        runCancelHook();
    else if (ended && !endDelivered)
        deliverEnd();
}

void StreamState::deliverEnd()
{
    // Set before the handler runs, so a cancel() from inside it returns early.
    endDelivered = true;
    StreamEndHandler handler = std::move(onEnd);
    onEnd = nullptr;
    sink = nullptr;
    cancelHook = nullptr;
    if (handler)
        handler(raised);
}

void StreamState::runCancelHook()
{
    sink = nullptr;
    onEnd = nullptr;
    std::function<void()> hook = std::move(cancelHook);
    cancelHook = nullptr;
    // A producer that has already ended has nothing left to close, even if its end was not
    // delivered yet.
    if (hook && !ended)
        hook();
}

} // namespace detail

bool StreamEmitter::push(StreamEvent event) const
{
    auto s = _state; // the listener may drop every other reference
    if (!s || s->cancelled || s->ended)
        return false;
    if (s->delivering) {
        // True here means accepted; the listener sees the event after its current callback
        // returns.
        s->queued.push_back(std::move(event));
        return true;
    }
    s->deliver(std::move(event));
    return !s->cancelled && !s->ended;
}

bool StreamEmitter::isActive() const { return _state && !_state->cancelled && !_state->ended; }

void StreamEmitter::end() const { fail(nullptr); }

void StreamEmitter::fail(std::exception_ptr raised) const
{
    auto s = _state;
    if (!s || s->cancelled || s->ended)
        return;
    s->ended = true;
    s->raised = std::move(raised);
    if (!s->delivering)
        s->deliverEnd();
}

void StreamEmitter::onCancel(std::function<void()> hook) const
{
    if (_state && !_state->cancelled && !_state->ended)
        _state->cancelHook = std::move(hook);
}

void StreamSubscription::cancel()
{
    auto s = _state;
    if (!s || s->cancelled || s->endDelivered)
        return;
    s->cancelled = true;
    if (!s->delivering)
        s->runCancelHook();
}

bool StreamSubscription::isActive() const { return _state && !_state->cancelled && !_state->endDelivered; }

EventStream::EventStream(Producer producer) : _state(std::make_shared<detail::StreamState>())
{
    _state->producer = std::move(producer);
}

StreamSubscription EventStream::listen(StreamEventSink onEvent, StreamEndHandler onEnd)
{
    auto s = _state;
    if (!s || s->started)
        throw std::logic_error("EventStream: already listened to");
    s->started = true;
    s->sink = std::move(onEvent);
    s->onEnd = std::move(onEnd);
    // Moved to a local, so whatever the producer captured is released when listen() returns.
    Producer producer = std::move(s->producer);
    s->producer = nullptr;
    StreamEmitter out(s);
    try {
        producer(out);
    } catch (...) {
        // Has no effect if the producer had already ended the stream or the listener had
        // cancelled.
        out.fail(std::current_exception());
    }
    return StreamSubscription(s);
}
