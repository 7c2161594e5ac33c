#pragma once

#include "llm/providers/reply_reader.h"
#include <solvane_base/sse_framer.h>
#include "utils/json_utils.h"

// Event-stream replies whose blocks carry JSON objects (Chat Completions, Responses): framing,
// the block's data payload, JSON decoding and the per-reply parse-failure limit.
class SseReplyReader : public ReplyReader {
public:
    static constexpr int kParseFailureLimit = 20;

    void read(const QByteArray &utf8Chunk) override;
    qint64 pendingBytes() const override { return _framer.pending().size(); }

protected:
    // The payload "[DONE]".
    virtual void readDone() = 0;
    // Any other payload that decoded to an object. A field of the wrong JSON type throws
    // JsonReadError, which ends this block and counts one parse failure.
    virtual void readObject(const Json &object) = 0;

private:
    void countParseFailure();

    SseFramer _framer;
    QByteArray _joined;
    int _parseFailures = 0;
};
