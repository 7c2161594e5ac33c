/*
 * Validates and decodes UTF-8, either whole or in chunks that may split a character anywhere.
 * scanUtf8 does all the checking and reports whether the input is complete, ends inside a
 * character or is malformed. The stream decoder builds on it: an unfinished character is held in
 * _pending and completed by the next chunk, and malformed bytes either fail with their offset or
 * become U+FFFD. After the last chunk, finish must be called to settle bytes still held.
 */
#include <solvane_base/utf8_decoder.h>

#include <solvane_base/app_exception.h>

#include <QStringDecoder>

#include <cstring>

namespace {

constexpr char kBom[] = "\xEF\xBB\xBF";
constexpr char kReplacement[] = "\xEF\xBF\xBD"; // U+FFFD

enum class Scan { complete, partial, invalid };

struct Stop {
    qsizetype at = 0;          // the input's end, the start of an unfinished last character, or the offending byte
    qsizetype sequence = 0;    // invalid: where the malformed sequence starts
    const char *why = nullptr; // invalid: what is wrong
};

// Walks complete characters from the start.
Scan scanUtf8(const uchar *p, qsizetype n, Stop &stop)
{
    qsizetype i = 0;
    while (i < n) {
        // Skips ASCII eight bytes at a time: a byte of 0x80 or more sets its top bit in the mask.
        // memcpy is used because p + i may not be aligned for a 64-bit read.
        while (i + 8 <= n) {
            quint64 word;
            std::memcpy(&word, p + i, 8);
            if (word & 0x8080808080808080ULL)
                break;
            i += 8;
        }
        if (i >= n)
            break;
        const uchar c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len = 0;
        // Limits for the second byte only. E0 and F0 raise the lower one to shut out overlong
        // forms, ED lowers the upper one to exclude surrogates, and F4 to stay within U+10FFFF.
        uchar lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0)
                lo = 0xA0;
            else if (c == 0xED)
                hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0)
                lo = 0x90;
            else if (c == 0xF4)
                hi = 0x8F;
        } else {
            stop = {i, i,
                    c <= 0xBF ? "Unexpected extension byte" : (c <= 0xC1 ? "Overlong encoding" : "Invalid UTF-8 byte")};
            return Scan::invalid;
        }
        for (int k = 1; k < len; ++k) {
            // The bytes seen so far have passed their checks, so a partial result is always a
            // valid beginning. E2 82 stops here, and AC in the next chunk completes the euro sign.
            if (i + k >= n) {
                stop.at = i;
                return Scan::partial;
            }
            const uchar d = p[i + k];
            const uchar l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
            if (d < l || d > h) {
                // Right for a second byte in the continuation range but below lo, which only E0
                // and F0 can cause; the other cases replace it.
                const char *why = "Overlong encoding";
                if (d < 0x80 || d > 0xBF)
                    why = "Missing extension byte";
                else if (c == 0xED)
                    why = "Encoded surrogate";
                else if (c == 0xF4)
                    why = "Out of unicode range";
                stop = {i + k, i, why};
                return Scan::invalid;
            }
        }
        i += len;
    }
    stop.at = n;
    return Scan::complete;
}

// Expects a lead byte that scanUtf8 has accepted; it does no checking of its own.
int sequenceLength(uchar lead) { return lead >= 0xF0 ? 4 : (lead >= 0xE0 ? 3 : 2); }

const uchar *bytesOf(QByteArrayView bytes) { return reinterpret_cast<const uchar *>(bytes.data()); }

// Valid UTF-8 as text, every U+FEFF kept (QString::fromUtf8 would drop a leading one).
QString textOf(QByteArrayView valid)
{
    if (!valid.startsWith(QByteArrayView(kBom, 3)))
        return QString::fromUtf8(valid);
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(valid);
}

QByteArrayView withoutBom(QByteArrayView bytes, Utf8Bom bom)
{
    return bom == Utf8Bom::strip && bytes.startsWith(QByteArrayView(kBom, 3)) ? bytes.sliced(3) : bytes;
}

} // namespace

bool isValidUtf8(QByteArrayView bytes)
{
    Stop stop;
    return scanUtf8(bytesOf(bytes), bytes.size(), stop) == Scan::complete;
}

// An unfinished last character also gives nullopt, since only a complete scan counts as valid.
std::optional<QString> decodeUtf8(QByteArrayView bytes, Utf8Bom bom)
{
    if (!isValidUtf8(bytes))
        return std::nullopt;
    return textOf(withoutBom(bytes, bom));
}

QString decodeUtf8Replacing(QByteArrayView bytes, Utf8Bom bom)
{
    if (isValidUtf8(bytes))
        return textOf(withoutBom(bytes, bom));
    // The scan is repeated by a one-shot stream decoder, so replacement follows the same rules as
    // for chunks. finish adds the characters for a sequence cut off at the end.
    Utf8StreamDecoder decoder(bom, Utf8Malformed::replace);
    QByteArray complete;
    decoder._decode(bytes, nullptr, complete);
    QString text = textOf(complete);
    decoder.finish(text);
    return text;
}

Utf8StreamDecoder::Utf8StreamDecoder(Utf8Bom bom, Utf8Malformed malformed) : _bom(bom), _malformed(malformed) {}

// Returns to the start of a stream, where a byte order mark is looked for again; the chosen modes
// stay.
void Utf8StreamDecoder::reset()
{
    _pending.clear();
    _offset = 0;
    _begun = false;
    _error.clear();
}

bool Utf8StreamDecoder::_fail(const char *why, qint64 offset)
{
    _error =
        AppException::textOf(QStringLiteral("%1 (at offset %2)").arg(QLatin1String(why)).arg(offset), ErrorKind::format);
    _pending.clear();
    return false;
}

void Utf8StreamDecoder::_started(QByteArray &complete)
{
    // An empty result does not count as the start. A mark split over chunks is held in _pending
    // until whole, so it still arrives here in one piece.
    if (_begun || complete.isEmpty())
        return;
    _begun = true;
    if (_bom == Utf8Bom::strip && complete.startsWith(QByteArrayView(kBom, 3)))
        complete.remove(0, 3);
}

bool Utf8StreamDecoder::decode(const QByteArray &bytes, QByteArray &complete) { return _decode(bytes, &bytes, complete); }

// shared is the array behind bytes, or null when there is only a view. complete must be a
// different array from the input, because it is cleared before the input is read.
bool Utf8StreamDecoder::_decode(QByteArrayView bytes, const QByteArray *shared, QByteArray &complete)
{
    complete.clear();
    if (hasFailed())
        return false;
    const uchar *p = bytesOf(bytes);
    const qsizetype n = bytes.size();
    qsizetype start = 0;
    Stop stop;

    if (!_pending.isEmpty()) {
        // Finish the character left over from the previous chunk first.
        const qsizetype missing = sequenceLength(uchar(_pending[0])) - _pending.size();
        const qsizetype take = qMin(missing, n);
        const qsizetype pendingBefore = _pending.size();
        _pending.append(bytes.data(), take);
        const Scan s = scanUtf8(bytesOf(_pending), _pending.size(), stop);
        // Still unfinished means the chunk was shorter than the missing part, so all of it is now
        // in _pending.
        if (s == Scan::partial) {
            _offset += n;
            return true;
        }
        if (s == Scan::invalid) {
            if (_malformed == Utf8Malformed::fail)
                return _fail(stop.why, _offset - pendingBefore + stop.at);
            // The held bytes were a valid beginning, so the offending byte is in this chunk:
            // each held byte is replaced, and the chunk is read from its start.
            for (qsizetype k = 0; k < pendingBefore; ++k)
                complete += kReplacement;
        } else {
            complete = _pending;
            start = take;
        }
        _pending.clear();
    }

    for (;;) {
        const Scan s = scanUtf8(p + start, n - start, stop);
        if (s == Scan::invalid) {
            if (_malformed == Utf8Malformed::fail)
                return _fail(stop.why, _offset + start + stop.at);
            complete.append(bytes.data() + start, stop.sequence);
            complete += kReplacement;
            // Steps over one byte, not the whole sequence, so E2 82 41 becomes two U+FFFD and "A".
            // The held-bytes branch above gives the same result when the chunk boundary falls
            // inside the sequence.
            start += stop.sequence + 1;
            continue;
        }
        // start can be 0 with replacements for held bytes already in complete, so emptiness is
        // checked too; assigning then would lose them.
        if (start == 0 && s == Scan::complete && shared && complete.isEmpty())
            complete = *shared; // the common case: no copy
        else
            complete.append(bytes.data() + start, stop.at);
        // A copy of at most three bytes, since the caller's chunk may be gone by the next call.
        if (s == Scan::partial)
            _pending = QByteArray(bytes.data() + start + stop.at, n - start - stop.at);
        break;
    }
    _offset += n;
    _started(complete);
    return true;
}

bool Utf8StreamDecoder::decode(const QByteArray &bytes, QString &out)
{
    // Decoding into a separate array leaves out untouched when the chunk fails.
    QByteArray complete;
    if (!decode(bytes, complete))
        return false;
    out += textOf(complete);
    return true;
}

bool Utf8StreamDecoder::finish()
{
    QString ignored;
    return finish(ignored);
}

bool Utf8StreamDecoder::finish(QString &out)
{
    if (hasFailed())
        return false;
    if (_pending.isEmpty())
        return true;
    // The offset reported is that of the first held byte, where the unfinished character starts.
    if (_malformed == Utf8Malformed::fail)
        return _fail("Unfinished UTF-8 octet sequence", _offset - _pending.size());
    // One U+FFFD for each held byte, as in _decode. With _pending cleared afterwards, a second
    // finish adds nothing.
    out += QString(_pending.size(), QChar::ReplacementCharacter);
    _pending.clear();
    _begun = true;
    return true;
}
