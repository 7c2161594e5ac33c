/*
 * Finds object boundaries by counting braces outside strings. An unfinished object gives nullopt,
 * and the next call resumes at _scan with the depth and string flags left by this one.
 */
#include "llm/providers/json_object_splitter.h"

#include <cstring>

std::optional<QByteArrayView> JsonObjectSplitter::nextObject()
{
    const char *data = _buffer.constData();
    const qsizetype size = _buffer.size();
    qsizetype i = _scan;
    if (_depth == 0) {
        const void *open = i < size ? std::memchr(data + i, '{', size_t(size - i)) : nullptr;
        if (!open) {
            // Nothing between objects is kept.
            _start = _scan = size;
            return std::nullopt;
        }
        i = static_cast<const char *>(open) - data;
        _start = i;
        _depth = 1;
        ++i;
    }
    for (; i < size; ++i) {
        const char c = data[i];
        if (_inString) {
            if (_escaped)
                _escaped = false;
            else if (c == '\\')
                _escaped = true;
            else if (c == '"')
                _inString = false;
            continue;
        }
        if (c == '"') {
            _inString = true;
        } else if (c == '{') {
            ++_depth;
        } else if (c == '}' && --_depth == 0) {
            // In {"a":"}"} the brace at index 6 lies inside a string, so the object ends at index
            // 8 and take gets 9.
            return take(i + 1, i + 1);
        }
    }
    _scan = size;
    return std::nullopt;
}
