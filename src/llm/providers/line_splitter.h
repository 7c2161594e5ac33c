#pragma once

#include "llm/providers/stream_buffer.h"

#include <optional>

// Cuts streamed text into lines at "\n" (a "\r" before it stays on the line).
class LineSplitter : public StreamBuffer {
public:
    // The next complete line without its "\n"; pending() is the text after the last line end.
    std::optional<QByteArrayView> nextLine()
    {
        const qsizetype lf = _buffer.indexOf('\n', _scan);
        if (lf < 0) {
            _scan = _buffer.size();
            return std::nullopt;
        }
        return take(lf, lf + 1);
    }
};
