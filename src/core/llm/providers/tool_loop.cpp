/*
 * Runs a conversation in which the model may call tools. Each cycle sends the history's body,
 * passes answer text on at once and collects the calls; when the reply ends, the calls run one
 * after another, their results join the history and the next cycle starts. A reply without calls
 * ends the run. The _over flag marks that end, and callbacks test it first because they may still
 * fire afterwards.
 */
#include "llm/providers/tool_loop.h"

#include "llm/providers/provider_errors.h"

#include <stdexcept>

namespace {

// Nobody owns a run for its whole life: the callbacks of the current cycle or pending tool result
// hold it through shared pointers.
class ToolLoopRun : public std::enable_shared_from_this<ToolLoopRun> {
public:
    ToolLoopRun(std::shared_ptr<ToolLoopHistory> history, CycleRequest request, ToolCallHandler onToolCall,
                StopControllerPtr stop, StreamEmitter out)
        : _history(std::move(history)), _request(std::move(request)), _onToolCall(std::move(onToolCall)),
          _stop(std::move(stop)), _out(std::move(out))
    {
    }

    void start()
    {
        // Weak, because the run itself holds the emitter; a strong pointer in its cancel callback
        // could keep both alive in a circle.
        std::weak_ptr<ToolLoopRun> weak = weak_from_this();
        _out.onCancel([weak] {
            if (auto self = weak.lock()) {
                self->_over = true;
                self->_cycle.cancel();
            }
        });
        startCycle();
    }

private:
    void startCycle()
    {
        if (_over)
            return;
        if (isStopped(_stop)) {
            endWith(StreamEvent::makeError(ProviderErrors::stopped()));
            return;
        }
        // Calls and raw items belong to one reply; left in place, they would run and be recorded
        // again in the next cycle.
        _calls.clear();
        _rawItems.clear();
        _history->beginCycle();
        EventStream reply = _request(_history->cycleBody());
        auto self = shared_from_this();
        _cycle = reply.listen([self](const StreamEvent &event) { self->onCycleEvent(event); },
                              [self](std::exception_ptr raised) { self->onCycleEnd(raised); });
    }

    void onCycleEvent(const StreamEvent &event)
    {
        if (_over)
            return;
        switch (event.type) {
        case StreamEventType::text:
            _history->observe(event);
            _out.push(event);
            break;
        case StreamEventType::toolCall:
            _history->observe(event);
            // Only collected here. The listener hears of a call in runCall(), just before it runs,
            // and no tool starts while the reply is still streaming.
            _calls.append(event.toolCall);
            break;
        case StreamEventType::rawFunctionCall:
            _history->observe(event);
            _rawItems.append(event.rawFunctionCall);
            break;
        case StreamEventType::done:
            // The end of one cycle is not the end of the run, so done goes to the history and is
            // not passed on.
            _history->observe(event);
            break;
        case StreamEventType::error:
            endWith(event);
            break;
        }
    }

    void onCycleEnd(std::exception_ptr raised)
    {
        if (_over)
            return;
        if (raised) {
            _over = true;
            _out.fail(raised);
            return;
        }
        if (_calls.isEmpty()) {
            _over = true;
            // The history may supply the closing event, as only it has seen all cycles.
            if (std::optional<StreamEvent> last = _history->finalEvent())
                _out.push(*last);
            _out.end();
            return;
        }
        // The model's turn must be recorded before the first result is appended, so that results
        // follow the calls they answer.
        _history->appendModelTurn(_calls, _rawItems);
        runCall(0);
    }

    // Runs the calls from `index` on. A result that settles at once (a refused name) goes on in
    // this loop, not from inside its continuation, so a reply of many calls never deepens the stack.
    void runCall(qsizetype index)
    {
        for (;; ++index) {
            if (_over)
                return;
            if (index >= _calls.size()) {
                startCycle();
                return;
            }
            const ToolCallPtr call = _calls[index];
            // The listener may cancel while handling this event, hence the second look at _over
            // before the tool runs.
            if (!_out.push(StreamEvent::makeToolCall(call)) || _over)
                return;
            if (isStopped(_stop)) {
                endWith(StreamEvent::makeError(ProviderErrors::stopped()));
                return;
            }
            // A missing handler and one that throws take the same path: the stream fails with that
            // exception and later calls are not run.
            Future<ToolResult> result;
            try {
                if (!_onToolCall)
                    throw std::invalid_argument("chatWithTools: no tool handler");
                result = _onToolCall(call);
            } catch (...) {
                _over = true;
                _out.fail(std::current_exception());
                return;
            }
            // Shared by the loop and the continuation to decide which of them goes on. If the
            // result is ready at once, settled is true and the loop takes index + 1; otherwise
            // waiting is set and the continuation calls runCall(index + 1). Exactly one of them
            // advances.
            struct Step {
                bool waiting = false; // this loop has returned: the continuation goes on
                bool settled = false;
            };
            auto step = std::make_shared<Step>();
            auto self = shared_from_this();
            result.then(
                [self, call, index, step](const ToolResult &r) {
                    if (self->_over)
                        return;
                    self->_history->appendToolResult(*call, r);
                    step->settled = true;
                    if (step->waiting)
                        self->runCall(index + 1);
                },
                [self](std::exception_ptr error) {
                    if (self->_over)
                        return;
                    self->_over = true;
                    self->_out.fail(error);
                });
            // Also reached when the result failed at once; the run is then over and simply
            // returns.
            if (!step->settled) {
                step->waiting = true;
                return;
            }
        }
    }

    void endWith(const StreamEvent &last)
    {
        // Set before cancel() and push(), so that anything they trigger finds the run finished.
        _over = true;
        _cycle.cancel();
        _out.push(last);
        _out.end();
    }

    std::shared_ptr<ToolLoopHistory> _history;
    CycleRequest _request;
    ToolCallHandler _onToolCall;
    StopControllerPtr _stop;
    StreamEmitter _out;
    StreamSubscription _cycle;
    QList<ToolCallPtr> _calls;
    QList<Json> _rawItems;
    bool _over = false;
};

} // namespace

EventStream runToolLoop(std::shared_ptr<ToolLoopHistory> history, CycleRequest request, ToolCallHandler onToolCall,
                        StopControllerPtr stopController)
{
    return EventStream([history = std::move(history), request = std::move(request), onToolCall = std::move(onToolCall),
                        stopController](StreamEmitter out) {
        // The local pointer ends with this function; by then start() has handed shared ones to the
        // cycle's callbacks.
        auto run = std::make_shared<ToolLoopRun>(history, request, onToolCall, stopController, out);
        run->start();
    });
}
