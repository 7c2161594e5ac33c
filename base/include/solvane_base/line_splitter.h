#pragma once

#include <solvane_base/stream_buffer.h>

#include <QList>

#include <algorithm>
#include <optional>

// Where a line of streamed text ends.
enum class LineEnds {
    // At "\n" (so "\r\n" too): a line keeps the "\r" of "\r\n" for its reader to trim; the
    // event framer still counts it as part of the line end (for blank lines and a block's end).
    // A lone "\r" is text.
    lf,
    // At "\n", "\r\n" or "\r" (the event-stream rule), also when the "\r" and the "\n" of one
    // line end arrive in different chunks.
    any,
};

// Cuts streamed text into lines, optionally holding no more than a given length of any line.
class LineSplitter : public StreamBuffer {
public:
    static constexpr qsizetype kNoLimit = -1;
    // How much of the end of a cut line is kept (a reader may look for what the line ends with).
    static constexpr qsizetype kCutTailBytes = 256;

    // With maxLineBytes, a longer line is handed out as its first maxLineBytes bytes, and the rest
    // of it is dropped as it arrives instead of being held: lastLineCut() then says so.
    explicit LineSplitter(LineEnds ends = LineEnds::lf, qsizetype maxLineBytes = kNoLimit)
        : _ends(ends), _maxLineBytes(maxLineBytes)
    {
    }

    // Appends a chunk; while a line is being cut, only what follows its end is kept.
    void append(const QByteArray &chunk)
    {
        if (!_cut.dropping) {
            StreamBuffer::append(chunk);
            return;
        }
        const qsizetype end = lineEnd(chunk, 0, _ends);
        _drop(end < 0 ? QByteArrayView(chunk) : QByteArrayView(chunk).first(end));
        if (end >= 0) {
            _cut.dropping = false;
            StreamBuffer::append(chunk.sliced(end));
        }
    }

    // The next complete line without its end; pending() is the text after the last line end.
    std::optional<QByteArrayView> nextLine()
    {
        if (_skipLf) {
            if (_start >= _buffer.size())
                return std::nullopt;
            if (_buffer.at(_start) == '\n')
                _scan = ++_start;
            _skipLf = false;
        }
        const qsizetype end = lineEnd(_buffer, _scan, _ends);
        if (end < 0) {
            _scan = _buffer.size();
            _cutIfLong();
            return std::nullopt;
        }
        qsizetype next = end + 1;
        if (_buffer.at(end) == '\r') {
            if (next < _buffer.size())
                next += _buffer.at(next) == '\n' ? 1 : 0;
            else
                _skipLf = true; // the "\n" of a "\r\n" may still come
        }
        return take(_keep(end), next);
    }

    // Appends the chunk and returns the lines it completed (cut ones as they are handed out).
    QList<QByteArray> feed(const QByteArray &chunk)
    {
        append(chunk);
        QList<QByteArray> lines;
        while (const auto line = nextLine())
            lines.append(line->toByteArray());
        return lines;
    }

    // The input has ended: the piece after the last line end, if there is one.
    std::optional<QByteArray> finish()
    {
        _skipLf = false;
        std::optional<QByteArray> rest;
        if (!pending().isEmpty())
            rest = QByteArrayView(_buffer).sliced(_start, _keep(_buffer.size()) - _start).toByteArray();
        _buffer.clear();
        _start = _scan = 0;
        _cut = {};
        return rest;
    }

    // About the line handed out last (by nextLine() or finish()): whether it was cut to the
    // limit, its whole length in bytes (without its end), and for a cut line the last bytes of
    // what was dropped (up to kCutTailBytes).
    bool lastLineCut() const { return _last.cut; }
    qint64 lastLineBytes() const { return _last.bytes; }
    QByteArrayView lastLineTail() const { return _last.tail; }

    // The first "\n" (or, with LineEnds::any, "\r") at or after `from`; -1 when there is none.
    static qsizetype lineEnd(QByteArrayView text, qsizetype from, LineEnds ends)
    {
        if (ends == LineEnds::lf)
            return text.indexOf('\n', from);
        const char *p = text.data();
        for (qsizetype i = from; i < text.size(); ++i) {
            if (p[i] == '\n' || p[i] == '\r')
                return i;
        }
        return -1;
    }

    // Calls `line` with each line of a whole text (the piece after the last line end included,
    // an empty one too), each without its end.
    template <typename Fn> static void forEachLine(QByteArrayView text, LineEnds ends, Fn &&line)
    {
        qsizetype pos = 0;
        for (;;) {
            const qsizetype end = lineEnd(text, pos, ends);
            if (end < 0) {
                line(text.sliced(pos));
                return;
            }
            line(text.sliced(pos, end - pos));
            pos = end + 1;
            if (text[end] == '\r' && pos < text.size() && text[pos] == '\n')
                ++pos;
        }
    }

private:
    struct Cut {
        bool pending = false;  // the unfinished line at _start has been cut
        bool dropping = false; // and its end has not come yet
        qint64 bytes = 0;
        QByteArray tail;
    };
    struct Last {
        bool cut = false;
        qint64 bytes = 0;
        QByteArray tail;
    };

    void _cutIfLong()
    {
        if (_maxLineBytes < 0 || _cut.pending || _buffer.size() - _start <= _maxLineBytes)
            return;
        _cut.pending = _cut.dropping = true;
        _cut.bytes = _maxLineBytes;
        _cut.tail.clear();
        _drop(QByteArrayView(_buffer).sliced(_start + _maxLineBytes));
        _buffer.truncate(_start + _maxLineBytes);
        _scan = _buffer.size();
    }

    void _drop(QByteArrayView bytes)
    {
        _cut.bytes += bytes.size();
        if (bytes.size() >= kCutTailBytes) {
            _cut.tail = bytes.last(kCutTailBytes).toByteArray();
            return;
        }
        _cut.tail.append(bytes);
        if (_cut.tail.size() > kCutTailBytes)
            _cut.tail.remove(0, _cut.tail.size() - kCutTailBytes);
    }

    // The line [_start, end) is handed out: where its kept text ends.
    qsizetype _keep(qsizetype end)
    {
        const qsizetype length = end - _start;
        if (!_cut.pending && _maxLineBytes >= 0 && length > _maxLineBytes) {
            // Its end came in the same chunk as the bytes past the limit.
            _cut.pending = true;
            _cut.bytes = _maxLineBytes;
            _cut.tail.clear();
            _drop(QByteArrayView(_buffer).sliced(_start + _maxLineBytes, length - _maxLineBytes));
        }
        if (_cut.pending)
            _last = {true, _cut.bytes, std::move(_cut.tail)};
        else
            _last = {false, length, {}};
        _cut = {};
        return _last.cut ? _start + std::min(length, _maxLineBytes) : end;
    }

    LineEnds _ends;
    qsizetype _maxLineBytes;
    bool _skipLf = false;
    Cut _cut;
    Last _last;
};
