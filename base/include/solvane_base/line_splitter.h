#pragma once

#include <solvane_base/stream_buffer.h>

#include <QList>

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

// Cuts streamed text into lines.
class LineSplitter : public StreamBuffer {
public:
    explicit LineSplitter(LineEnds ends = LineEnds::lf) : _ends(ends) {}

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
            return std::nullopt;
        }
        if (_buffer.at(end) == '\n')
            return take(end, end + 1);
        if (end + 1 < _buffer.size())
            return take(end, _buffer.at(end + 1) == '\n' ? end + 2 : end + 1);
        _skipLf = true; // the "\n" of a "\r\n" may still come
        return take(end, end + 1);
    }

    // Appends the chunk and returns the lines it completed.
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
            rest = pending().toByteArray();
        _buffer.clear();
        _start = _scan = 0;
        return rest;
    }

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
    template<typename Fn>
    static void forEachLine(QByteArrayView text, LineEnds ends, Fn &&line)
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
    LineEnds _ends;
    bool _skipLf = false;
};
