#pragma once

#include "llm/providers/stream_buffer.h"

#include <optional>

// Cuts event-stream text (valid UTF-8, as the strict decoder passes it on) into event blocks at
// blank lines (two line ends in a row, each "\n" or "\r\n"). The search resumes where it
// stopped, so a block arriving in many small pieces is framed in linear time. Working on the
// UTF-8 form keeps a big block at half the memory of UTF-16 and lets JSON be read in place.
class SseFramer : public StreamBuffer {
public:
    // The next complete block without its separator; the view stays valid until the next append.
    // pending() is the text not yet closed by a blank line (dropped when the reply ends).
    std::optional<QByteArrayView> nextBlock();

    // The payload of one block: its "data:" lines (each stripped of white space at its end, one
    // space after the colon dropped), joined with "\n" and trimmed; nullopt when there is no data
    // line or the payload is empty. A single data line comes back as a view into `block`; joined
    // lines are kept in `storage`.
    static std::optional<QByteArrayView> blockPayload(QByteArrayView block, QByteArray &storage);
    // Unicode white space (as QChar::isSpace) trimmed from UTF-8 text.
    static QByteArrayView trimmedEnd(QByteArrayView text);
    static QByteArrayView trimmed(QByteArrayView text);
};
