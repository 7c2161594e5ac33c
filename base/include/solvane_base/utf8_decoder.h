#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

// Valid UTF-8 has no lone or surplus continuation byte, no overlong form, no encoded surrogate,
// nothing above U+10FFFF and no sequence left unfinished at the end (noncharacters are valid).

// A byte order mark at the start of the input: kept as U+FEFF, or dropped. Only the first is
// one; a second U+FEFF is text.
enum class Utf8Bom { keep, strip };
// Malformed input fails the decode, or each of its bytes becomes U+FFFD (the rule of QString's
// own decoder, so texts read the same as before wherever replacement was the rule).
enum class Utf8Malformed { fail, replace };

bool isValidUtf8(QByteArrayView bytes);
// One whole input; nullopt when it is malformed.
std::optional<QString> decodeUtf8(QByteArrayView bytes, Utf8Bom bom);
// One whole input, malformed bytes replaced.
QString decodeUtf8Replacing(QByteArrayView bytes, Utf8Bom bom);

// Incremental UTF-8 for chunked input: a character split between two chunks is joined; the byte
// order mark rule applies to the start of the whole stream.
class Utf8StreamDecoder {
public:
    explicit Utf8StreamDecoder(Utf8Bom bom = Utf8Bom::keep, Utf8Malformed malformed = Utf8Malformed::fail);

    // Sets `complete` to the bytes of every character completed by `bytes` (valid UTF-8, never a
    // split character; shares `bytes` when it ends on a character boundary). False on a malformed
    // sequence under the fail rule, after which the decoder stays failed.
    bool decode(const QByteArray &bytes, QByteArray &complete);
    // The same, appending the text to `out`.
    bool decode(const QByteArray &bytes, QString &out);
    // The input has ended: false when a sequence was left unfinished under the fail rule; under
    // the replace rule its bytes are appended to `out` as U+FFFD.
    bool finish();
    bool finish(QString &out);
    // Back to the start of a new stream.
    void reset();

    bool hasFailed() const { return !_error.isEmpty(); }
    // "FormatException: " + why + " (at offset N)", N counted over the whole input.
    QString error() const { return _error; }

private:
    friend QString decodeUtf8Replacing(QByteArrayView bytes, Utf8Bom bom);

    bool _decode(QByteArrayView bytes, const QByteArray *shared, QByteArray &complete);
    void _started(QByteArray &complete);
    bool _fail(const char *why, qint64 offset);

    Utf8Bom _bom;
    Utf8Malformed _malformed;
    QByteArray _pending; // the start of a character whose remaining bytes have not come yet
    qint64 _offset = 0;  // bytes consumed before the current chunk
    bool _begun = false; // a character was passed on
    QString _error;
};
