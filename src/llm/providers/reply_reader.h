#pragma once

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
    virtual void begin(const ReplyHead &head) { (void)head; }
    // One checked chunk (never empty). Return early once push() gives false.
    virtual void read(const QByteArray &utf8Chunk) = 0;
    // The body ended; pending text not yet made into events is dropped unless the protocol says otherwise.
    virtual void finish() {}

protected:
    // False once the listener is gone or the request has ended: stop reading.
    bool push(StreamEvent event) { return _output && _output(std::move(event)); }

private:
    Output _output;
};
