/*
 * Cuts a byte stream at character boundaries while checking it as strict UTF-8. Each decode first
 * completes the character held back from the previous chunk, then scans the rest, hands out the
 * whole characters and holds back an unfinished tail of at most three bytes. The text overload
 * converts what the byte overload returns, so it never sees half a character. Call finish after
 * the last chunk to catch a tail that stayed open. The error text doubles as the failed state,
 * which later calls report again.
 */
#include "utils/utf8_stream_decoder.h"

#include <QStringDecoder>

#include <cstring>

namespace {

enum class Scan { complete, partial, invalid };

// Walks complete characters from the start. `stop` is where the scan ended: the input's end,
// the start of an unfinished last character, or the offending byte.
Scan scanUtf8(const uchar *p, qsizetype n, qsizetype &stop, const char *&why)
{
    qsizetype i = 0;
    while (i < n) {
        // Skips ASCII eight bytes at a time; a high bit in the word means some byte needs the slow
        // path. memcpy avoids an unaligned read.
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
        // Bounds for the second byte only. Narrowing them by lead byte rules out bad values early:
        // E0 80 fails because 80 is below A0.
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
            stop = i;
            why = c <= 0xBF ? "Unexpected extension byte" : (c <= 0xC1 ? "Overlong encoding" : "Invalid UTF-8 byte");
            return Scan::invalid;
        }
        for (int k = 1; k < len; ++k) {
            if (i + k >= n) {
                stop = i;
                return Scan::partial;
            }
            const uchar d = p[i + k];
            const uchar l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
            if (d < l || d > h) {
                stop = i + k;
                // A byte inside 80 to BF can fail only as a second byte outside the narrowed
                // bounds, so the lead tells the reason.
                if (d < 0x80 || d > 0xBF)
                    why = "Missing extension byte";
                else if (c == 0xED)
                    why = "Encoded surrogate";
                else if (c == 0xF4)
                    why = "Out of unicode range";
                else
                    why = "Overlong encoding";
                return Scan::invalid;
            }
        }
        i += len;
    }
    stop = n;
    return Scan::complete;
}

// Expects a multi-byte lead, which _pending starts with: the scan reports partial only after
// accepting one.
int sequenceLength(uchar lead) { return lead >= 0xF0 ? 4 : (lead >= 0xE0 ? 3 : 2); }

} // namespace

bool Utf8StreamDecoder::fail(const char *why, qint64 offset)
{
    _error = QStringLiteral("FormatException: %1 (at offset %2)").arg(QLatin1String(why)).arg(offset);
    _pending.clear();
    return false;
}

bool Utf8StreamDecoder::decode(const QByteArray &bytes, QByteArray &complete)
{
    complete.clear();
    if (hasFailed())
        return false;
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype start = 0;
    qsizetype stop = 0;
    const char *why = nullptr;

    if (!_pending.isEmpty()) {
        // Finish the character left over from the previous chunk first.
        const qsizetype missing = sequenceLength(uchar(_pending[0])) - _pending.size();
        const qsizetype take = qMin(missing, n);
        const qsizetype pendingBefore = _pending.size();
        _pending.append(bytes.constData(), take);
        const Scan s = scanUtf8(reinterpret_cast<const uchar *>(_pending.constData()), _pending.size(), stop, why);
        // _offset already counts the held bytes. With E2 held from offset 9, _offset is 10; a
        // following 41 gives stop 1 and error offset 10 - 1 + 1 = 10.
        if (s == Scan::invalid)
            return fail(why, _offset - pendingBefore + stop);
        // Still partial means the chunk was shorter than the missing part and went into _pending
        // whole.
        if (s == Scan::partial) {
            _offset += n;
            return true;
        }
        complete = _pending;
        _pending.clear();
        start = take;
    }

    const Scan s = scanUtf8(p + start, n - start, stop, why);
    if (s == Scan::invalid)
        return fail(why, _offset + start + stop);
    if (start == 0 && s == Scan::complete)
        complete = bytes; // the common case: no copy
    else
        complete.append(bytes.constData() + start, stop);
    if (s == Scan::partial)
        _pending = QByteArray(bytes.constData() + start + stop, n - start - stop);
    _offset += n;
    return true;
}

QString utf8ToText(QByteArrayView bytes)
{
    static constexpr char kBom[] = "\xEF\xBB\xBF";
    if (!bytes.startsWith(QByteArrayView(kBom, 3)))
        return QString::fromUtf8(bytes);
    // ConvertInitialBom makes the decoder keep a leading mark as U+FEFF.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

bool Utf8StreamDecoder::decode(const QByteArray &bytes, QString &out)
{
    QByteArray complete;
    if (!decode(bytes, complete))
        return false;
    out += utf8ToText(complete);
    return true;
}

bool Utf8StreamDecoder::finish()
{
    if (hasFailed())
        return false;
    // Reports where the unfinished character began, not where the input ended.
    if (!_pending.isEmpty())
        return fail("Unfinished UTF-8 octet sequence", _offset - _pending.size());
    return true;
}
