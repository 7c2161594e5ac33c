#pragma once

#include <solvane_base/line_splitter.h>
#include <solvane_base/stream_buffer.h>

#include <optional>
#include <type_traits>

// Cuts event-stream text into event blocks at blank lines: an empty line that follows another
// line of the block (an empty first line belongs to the block). Line ends are "\n" or "\r\n"
// (LineEnds::lf), or also a lone "\r" (LineEnds::any). The search resumes where it stopped, so a
// block arriving in many small pieces is framed in linear time. Working on the UTF-8 form keeps a
// big block at half the memory of UTF-16 and lets JSON be read in place.
class SseFramer : public StreamBuffer {
public:
    explicit SseFramer(LineEnds ends = LineEnds::lf) : _ends(ends) {}

    // The next complete block without the end of its last line and without the blank line; the
    // view stays valid until the next append. pending() is the text not yet closed by a blank line
    // (dropped when the reply ends). The lines of a block are read with
    // LineSplitter::forEachLine under the same line ends.
    std::optional<QByteArrayView> nextBlock() { return _next(nullptr, nullptr); }
    // The same, calling `onLine` with each line of the block as soon as its end has come (for
    // readers that act on every line: a line stays pending no longer than its own end).
    template <typename Fn> std::optional<QByteArrayView> nextBlock(Fn &&onLine)
    {
        return _next([](void *fn, QByteArrayView line) { (*static_cast<std::remove_reference_t<Fn> *>(fn))(line); },
                     const_cast<void *>(static_cast<const void *>(&onLine)));
    }

    // The payload as the model protocols read it: the block's "data:" lines (each stripped of
    // white space at its end, one space after the colon dropped), joined with "\n" and trimmed;
    // nullopt when there is no data line or the payload is empty. Every other field and comment
    // is passed over. A single data line comes back as a view into `block`; joined lines are kept
    // in `storage`.
    static std::optional<QByteArrayView> blockPayload(QByteArrayView block, QByteArray &storage);
    // Unicode white space (as QChar::isSpace) trimmed from UTF-8 text.
    static QByteArrayView trimmedEnd(QByteArrayView text);
    static QByteArrayView trimmed(QByteArrayView text);

private:
    std::optional<QByteArrayView> _next(void (*onLine)(void *, QByteArrayView), void *fn);

    LineEnds _ends;
    // Relative to _start, so that they survive the buffer dropping what was handed out.
    qsizetype _lineOffset = 0; // start of the line being searched
    qsizetype _blockEnd = 0;   // end of the text of the block's last line so far
    bool _skipLf = false;      // a "\r" ended the last line; a "\n" right after it is part of that end
};
