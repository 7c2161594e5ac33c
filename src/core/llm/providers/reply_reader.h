#pragma once

#include "llm/providers/provider_errors.h"
#include "llm/stream_event.h"

#include <QString>

#include <functional>

// What the request frame knows of a status-200 reply when its head arrives.
struct ReplyHead {
    int status = 200;
    QString contentType; // "" when the reply has none
};

// The protocol's reading of a status-200 reply body, made fresh for every request. The frame
// hands it the body chunk by chunk after strict UTF-8 checking: every chunk is valid UTF-8 and
// ends on a character boundary (QString::fromUtf8 gives its text). Everything it pushes goes out
// on the request's stream.
class ReplyReader {
public:
    using Output = std::function<bool(StreamEvent event)>;

    virtual ~ReplyReader() = default;

    void setOutput(Output output) { _output = std::move(output); }
    // Runs once when the reader ends the reply itself (after its last event went out).
    void setEndHandler(std::function<void()> end) { _end = std::move(end); }
    virtual void begin(const ReplyHead &head) { (void)head; }
    // One checked chunk (never empty). Return early once push() gives false.
    virtual void read(const QByteArray &utf8Chunk) = 0;
    // The bytes held for a unit (event block, line, object) whose end has not come yet.
    virtual qint64 pendingBytes() const { return 0; }
    // The body ended; pending text not yet made into events is dropped unless the protocol says otherwise.
    virtual void finish() {}
    // The protocol's own end of the answer was read; a body that ends without it was cut.
    bool endSeen() const { return _endSeen; }

protected:
    // False once the listener is gone, the request has ended or the reader ended it: stop reading.
    bool push(StreamEvent event)
    {
        if (_halted)
            return false;
        if (event.type == StreamEventType::toolCall && ++_toolCalls > inputlimits::kReplyToolCalls) {
            endWithError(ProviderErrors::tooManyToolCalls());
            return false;
        }
        if (!_output || !_output(std::move(event)))
            _halted = true;
        return !_halted;
    }
    bool active() const { return !_halted; }
    void markEnd() { _endSeen = true; }
    // A failure the service reported inside the reply: its error is the last event of the request,
    // which ends at once (a later done must not turn it into a finished answer).
    void endWithError(const QString &message)
    {
        if (_halted)
            return;
        push(StreamEvent::makeError(message));
        _halted = true;
        if (_end)
            _end();
    }

private:
    Output _output;
    std::function<void()> _end;
    bool _halted = false;
    bool _endSeen = false;
    int _toolCalls = 0;
};
