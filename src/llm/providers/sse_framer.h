#pragma once

#include <QString>
#include <QStringView>

#include <optional>

// Cuts decoded event-stream text into event blocks at blank lines (two line ends in a row, each
// "\n" or "\r\n"). The search resumes where it stopped, so a block arriving in many small pieces
// is framed in linear time.
class SseFramer {
public:
    void append(QStringView chunk);
    // The next complete block without its separator; the view stays valid until the next append.
    std::optional<QStringView> nextBlock();
    // Text not yet closed by a blank line (dropped when the reply ends).
    QStringView pending() const { return QStringView(_buffer).mid(_start); }

    // The payload of one block: its "data:" lines (one space after the colon dropped), joined with
    // "\n" and trimmed; nullopt when there is no data line or the payload is empty.
    static std::optional<QString> blockPayload(QStringView block);

private:
    QString _buffer;
    qsizetype _start = 0; // start of the first unreturned block
    qsizetype _scan = 0;  // no separator begins with a line end before this position
};
