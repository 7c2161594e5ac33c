/*
 * Inflates gzip data held in memory through a fixed buffer, appending each piece to the result.
 * The final value of rc decides the outcome: only Z_STREAM_END returns the bytes.
 */
#include "utils/gzip.h"

#include <zlib.h>

std::optional<QByteArray> gunzip(const QByteArray &data, qint64 maxBytes, bool *tooLarge)
{
    if (tooLarge)
        *tooLarge = false;
    // A gzip member has at least a 10-byte header and an 8-byte trailer, and starts with these two
    // bytes.
    if (data.size() < 18 || uchar(data[0]) != 0x1f || uchar(data[1]) != 0x8b)
        return std::nullopt;
    z_stream s{};
    // 16 + MAX_WBITS: gzip framing only.
    if (inflateInit2(&s, 16 + MAX_WBITS) != Z_OK)
        return std::nullopt;
    QByteArray out;
    char buffer[16384];
    s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    s.avail_in = uInt(data.size());
    int rc = Z_OK;
    while (true) {
        s.next_out = reinterpret_cast<Bytef *>(buffer);
        s.avail_out = sizeof buffer;
        rc = inflate(&s, Z_NO_FLUSH);
        // Truncated input ends here too: with nothing left to read, inflate() reports Z_BUF_ERROR.
        if (rc != Z_OK && rc != Z_STREAM_END)
            break;
        const qsizetype produced = qsizetype(sizeof buffer - s.avail_out);
        // Tested before appending, so the result never grows past maxBytes; exactly maxBytes still
        // passes.
        if (out.size() + produced > maxBytes) {
            if (tooLarge)
                *tooLarge = true;
            rc = Z_BUF_ERROR;
            break;
        }
        out.append(buffer, produced);
        if (rc == Z_STREAM_END) {
            if (s.avail_in == 0)
                break;
            // A further member follows.
            if (inflateReset(&s) != Z_OK) {
                rc = Z_DATA_ERROR;
                break;
            }
        }
    }
    inflateEnd(&s);
    if (rc != Z_STREAM_END)
        return std::nullopt;
    return out;
}
