/*
 * Collects streamed text and cuts it into event blocks at blank lines, then extracts the data of a
 * block. append() adds a chunk, and nextBlock() is called until it gives nothing. Between calls,
 * _start marks the text not yet handed out and _scan the place where the search goes on. Blocks
 * are views into the buffer, so finish with them before the next append().
 */
#include "llm/providers/sse_framer.h"

#include <QStringList>

void SseFramer::append(QStringView chunk)
{
    if (_start > 0) {
        // Everything before _start was handed out already; views into it are no longer used.
        _buffer.remove(0, _start);
        _scan -= _start;
        _start = 0;
    }
    _buffer.append(chunk);
}

// For "data: a\r\n\r\ndata: b" the first "\n" is at 8 and "\r\n" follows, so `end` is 11. The "\r"
// at 7 belongs to the separator, which leaves "data: a" as the block and the next one starting at
// 11.
std::optional<QStringView> SseFramer::nextBlock()
{
    const qsizetype size = _buffer.size();
    const QChar *data = _buffer.constData();
    while (_scan < size) {
        const qsizetype lf = _buffer.indexOf(QLatin1Char('\n'), _scan);
        if (lf < 0) {
            _scan = size;
            return std::nullopt;
        }
        qsizetype end = -1;
        if (lf + 1 >= size) {
            _scan = lf; // the next character decides
            return std::nullopt;
        }
        if (data[lf + 1] == QLatin1Char('\n')) {
            end = lf + 2;
        } else if (data[lf + 1] == QLatin1Char('\r')) {
            // The text ends in "\n\r", which may still become a blank line. The search stays at
            // this "\n" so the next chunk can complete it.
            if (lf + 2 >= size) {
                _scan = lf;
                return std::nullopt;
            }
            if (data[lf + 2] == QLatin1Char('\n'))
                end = lf + 3;
        }
        if (end < 0) {
            // A single line end inside a block; the search goes on behind it.
            _scan = lf + 1;
            continue;
        }
        // The test against _start keeps the look back from reaching into the block before.
        const qsizetype matchStart = (lf > _start && data[lf - 1] == QLatin1Char('\r')) ? lf - 1 : lf;
        const QStringView block = QStringView(_buffer).mid(_start, matchStart - _start);
        _start = end;
        _scan = end;
        return block;
    }
    return std::nullopt;
}

static QStringView trimmedEnd(QStringView line)
{
    qsizetype n = line.size();
    while (n > 0 && line[n - 1].isSpace())
        --n;
    return line.first(n);
}

std::optional<QString> SseFramer::blockPayload(QStringView block)
{
    QString joined;
    int parts = 0;
    QStringView single;
    qsizetype pos = 0;
    const qsizetype size = block.size();
    // `<=` lets the last line, which has no line end, be read; after it pos is size + 1 and the
    // loop ends.
    while (pos <= size) {
        qsizetype lf = block.indexOf(QLatin1Char('\n'), pos);
        if (lf < 0)
            lf = size;
        const QStringView line = trimmedEnd(block.mid(pos, lf - pos)); // also drops the "\r" of "\r\n"
        pos = lf + 1;
        if (!line.startsWith(QLatin1String("data:")))
            continue; // empty, "event:" and every other field
        // The line has lost its trailing white space, so a bare "data: " arrives as "data:" and
        // gives an empty value.
        const QStringView value = line.mid(line.startsWith(QLatin1String("data: ")) ? 6 : 5);
        if (parts == 0) {
            single = value;
        } else {
            // The text is copied together only from the second data line on: "data: a" and "data:
            // b" become "a\nb".
            if (parts == 1)
                joined = single.toString();
            joined += QLatin1Char('\n');
            joined += value;
        }
        ++parts;
    }
    if (parts == 0)
        return std::nullopt;
    QString payload = parts == 1 ? single.trimmed().toString() : joined.trimmed();
    if (payload.isEmpty())
        return std::nullopt;
    return payload;
}
