#pragma once

#include <QByteArray>
#include <QByteArrayView>

// The not yet handed out tail of a streamed reply, in UTF-8, for the incremental splitters. A
// splitter keeps how far it has searched, so a unit arriving in many small pieces is found in
// linear time; what it handed out is dropped at the next append.
class StreamBuffer {
public:
    void append(const QByteArray &chunk)
    {
        if (_start > 0) {
            // Everything before _start was handed out already; views into it are no longer used.
            _buffer.remove(0, _start);
            _scan -= _start;
            _start = 0;
        }
        if (_buffer.isEmpty())
            _buffer = chunk; // shares the chunk until it is appended to
        else
            _buffer.append(chunk);
    }
    // Text not yet handed out.
    QByteArrayView pending() const { return QByteArrayView(_buffer).sliced(_start); }

protected:
    // Hands out [_start, end) and goes on at `next`; the view stays valid until the next append.
    QByteArrayView take(qsizetype end, qsizetype next)
    {
        const QByteArrayView unit = QByteArrayView(_buffer).sliced(_start, end - _start);
        _start = next;
        _scan = next;
        return unit;
    }

    QByteArray _buffer;
    qsizetype _start = 0; // start of the first unreturned unit
    qsizetype _scan = 0;  // searched up to here
};
