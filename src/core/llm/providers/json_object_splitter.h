#pragma once

#include <solvane_base/stream_buffer.h>

#include <optional>

// Cuts a streamed JSON array of objects into its top-level objects, whatever the layout: one
// object per line or pretty-printed across many. Braces inside strings are no boundaries;
// everything between objects ("[", ",", "]", white space, anything else) is skipped. The scan
// state survives between chunks, so a big object is found in linear time.
class JsonObjectSplitter : public StreamBuffer {
public:
    // The text of the next complete object, from "{" to its matching "}".
    std::optional<QByteArrayView> nextObject();

private:
    int _depth = 0;
    bool _inString = false;
    bool _escaped = false;
};
