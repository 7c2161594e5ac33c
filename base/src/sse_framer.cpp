/*
 * Cuts a growing byte buffer into server-sent event blocks and extracts the data of a block. _next
 * resumes where the last call stopped, reports lines as it meets them, and yields a block once a
 * blank line closes it. blockPayload then works on one block by itself, joining its data lines and
 * trimming white space around the result. The results are views, so the bytes behind them must
 * outlive their use.
 */
#include <solvane_base/sse_framer.h>

namespace {

bool isAsciiSpace(uchar c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// Multi-byte white space: U+0085, U+00A0, U+1680, U+2000..200A, U+2028, U+2029, U+202F, U+205F, U+3000.
int multiByteSpace(uchar a, uchar b, uchar c, int available)
{
    // b and c are only meaningful as far as available says; callers pass 0 for bytes they do not
    // have.
    if (available >= 2 && a == 0xC2 && (b == 0x85 || b == 0xA0))
        return 2;
    if (available < 3)
        return 0;
    if ((a == 0xE1 && b == 0x9A && c == 0x80) || (a == 0xE2 && b == 0x81 && c == 0x9F) ||
        (a == 0xE3 && b == 0x80 && c == 0x80))
        return 3;
    if (a == 0xE2 && b == 0x80 && ((c >= 0x80 && c <= 0x8A) || c == 0xA8 || c == 0xA9 || c == 0xAF))
        return 3;
    return 0;
}

} // namespace

QByteArrayView SseFramer::trimmedEnd(QByteArrayView text)
{
    const auto *p = reinterpret_cast<const uchar *>(text.data());
    qsizetype n = text.size();
    while (n > 0) {
        if (isAsciiSpace(p[n - 1])) {
            --n;
            continue;
        }
        // Lead bytes never occur as continuations, so a match ending here is a whole character.
        int len = 0;
        if (n >= 2 && multiByteSpace(p[n - 2], p[n - 1], 0, 2) == 2)
            len = 2;
        else if (n >= 3 && multiByteSpace(p[n - 3], p[n - 2], p[n - 1], 3) == 3)
            len = 3;
        if (len == 0)
            break;
        n -= len;
    }
    return text.first(n);
}

QByteArrayView SseFramer::trimmed(QByteArrayView text)
{
    // The end goes first, so text that is all white space is already empty here and the loop below
    // does not run.
    text = trimmedEnd(text);
    const auto *p = reinterpret_cast<const uchar *>(text.data());
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        if (isAsciiSpace(p[i])) {
            ++i;
            continue;
        }
        // Limits the lookahead to the bytes left, so a character cut off at the end is not read
        // past the view.
        const int available = int(qMin<qsizetype>(3, n - i));
        const int len = multiByteSpace(p[i], available > 1 ? p[i + 1] : 0, available > 2 ? p[i + 2] : 0, available);
        if (len == 0)
            break;
        i += len;
    }
    return text.sliced(i);
}

// _lineOffset and _blockEnd are relative to _start, while _scan is a position in _buffer. With
// _start at 0, "data: a\n\n" first sets _blockEnd to 7 and _lineOffset to 8; the blank line at 8
// then calls take(7, 9).
std::optional<QByteArrayView> SseFramer::_next(void (*onLine)(void *, QByteArrayView), void *fn)
{
    const char *data = _buffer.constData();
    const qsizetype size = _buffer.size();
    for (;;) {
        // The last call ended on a '\r' that was the final byte, so a '\n' arriving now belongs to
        // that line end and must not count as another blank line.
        if (_skipLf) {
            if (_scan >= size)
                return std::nullopt;
            if (data[_scan] == '\n') {
                if (_scan == _start)
                    ++_start; // the end of the previous block's blank line
                else
                    _lineOffset = _scan + 1 - _start;
                ++_scan;
            }
            _skipLf = false;
        }
        const qsizetype end = LineSplitter::lineEnd(_buffer, _scan, _ends);
        if (end < 0) {
            // The unfinished line has been searched; the next call looks only at new bytes, while
            // _lineOffset still remembers where the line began.
            _scan = size;
            return std::nullopt;
        }
        const qsizetype lineStart = _start + _lineOffset;
        qsizetype textEnd = end;
        qsizetype next = end + 1;
        bool lfMayFollow = false;
        if (data[end] == '\r') {
            if (next < size)
                next += data[next] == '\n' ? 1 : 0;
            else
                lfMayFollow = true;
        } else if (end > lineStart && data[end - 1] == '\r' && _ends == LineEnds::lf) {
            // Without this the '\r' would make a blank "\r\n" line look non-empty, and the block
            // would never close.
            textEnd = end - 1;
        }
        _skipLf = lfMayFollow;
        // An empty line closes a block only after an earlier line; as the first line it is
        // recorded like any other.
        if (textEnd == lineStart && _lineOffset > 0) {
            const qsizetype blockEnd = _start + _blockEnd;
            _lineOffset = 0;
            _blockEnd = 0;
            return take(blockEnd, next);
        }
        _blockEnd = textEnd - _start;
        _lineOffset = next - _start;
        _scan = next;
        if (onLine)
            onLine(fn, QByteArrayView(data + lineStart, end - lineStart)); // as LineSplitter cuts it
    }
}

std::optional<QByteArrayView> SseFramer::blockPayload(QByteArrayView block, QByteArray &joined)
{
    joined.clear();
    int parts = 0;
    QByteArrayView single;
    LineSplitter::forEachLine(block, LineEnds::lf, [&](QByteArrayView line) {
        line = trimmedEnd(line); // also drops the "\r" of "\r\n"
        if (!line.startsWith("data:"))
            return; // empty, "event:", comments and every other field
        const QByteArrayView value = line.sliced(line.startsWith("data: ") ? 6 : 5);
        if (parts == 0) {
            // One data line needs no copy. The bytes go into joined only when a second line
            // arrives: "data: a" and "data: b" give "a\nb".
            single = value;
        } else {
            if (parts == 1)
                joined = single.toByteArray();
            joined += '\n';
            joined += value;
        }
        ++parts;
    });
    if (parts == 0)
        return std::nullopt;
    // The returned view points into block for a single part and into joined otherwise, so both
    // must stay unchanged while it is used.
    const QByteArrayView payload = trimmed(parts == 1 ? single : QByteArrayView(joined));
    if (payload.isEmpty())
        return std::nullopt;
    return payload;
}
