#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Valid UTF-8 as text, a leading U+FEFF included (QString::fromUtf8 drops it as a byte order mark,
// which would lose a character of a text cut at that place).
QString utf8ToText(QByteArrayView bytes);

// Strict incremental UTF-8: a character split between two network chunks is joined, and any
// malformed sequence (bad lead or continuation byte, overlong form, surrogate, above U+10FFFF,
// or an unfinished sequence at the end) is an error.
class Utf8StreamDecoder {
public:
    // Sets `complete` to the bytes of every character completed by `bytes` (valid UTF-8, never a
    // split character; shares `bytes` when it ends on a character boundary). False on a malformed
    // sequence, after which the decoder stays failed.
    bool decode(const QByteArray &bytes, QByteArray &complete);
    // The same, appending the text to `out`.
    bool decode(const QByteArray &bytes, QString &out);
    // The input has ended: false when a sequence was left unfinished.
    bool finish();
    bool hasFailed() const { return !_error.isEmpty(); }
    // "FormatException: " + why + " (at offset N)", N counted over the whole input.
    QString error() const { return _error; }

private:
    bool fail(const char *why, qint64 offset);

    QByteArray _pending; // the start of a character whose remaining bytes have not come yet
    qint64 _offset = 0;  // bytes consumed before the current chunk
    QString _error;
};
