#pragma once

#include <QByteArray>

// How much one read from outside may bring in. Each limit is checked while the data arrives,
// so nothing past it is ever held whole.
namespace inputlimits {

// Model replies: one event block, line or JSON object still being assembled; one reply body;
// what an error reply's body shows of itself.
inline constexpr qint64 kModelEventBytes = qint64(8) << 20;
inline constexpr qint64 kModelReplyBytes = qint64(32) << 20;
inline constexpr qint64 kErrorBodyBytes = qint64(64) << 10;
// The tool calls one model reply may hold (services make a few dozen at most).
inline constexpr int kReplyToolCalls = 1000;

// A web search reply, as received and after decompression.
inline constexpr qint64 kSearchReplyBytes = qint64(4) << 20;

// An update check: the reply body, and the time from the head to its end.
inline constexpr qint64 kUpdateReplyBytes = qint64(1) << 20;
inline constexpr int kUpdateBodyMs = 20000;

// One file tool call: the bytes read_file reads of a file, those a search reads of each file and
// of all files together, the largest file edit_file changes; the entries a walk or listing looks
// at, how deep a walk goes and for how long; the characters of one result's texts.
inline constexpr qint64 kFileReadBytes = qint64(256) << 10;
inline constexpr qint64 kSearchFileBytes = qint64(4) << 20;
inline constexpr qint64 kCallReadBytes = qint64(64) << 20;
inline constexpr qint64 kEditFileBytes = qint64(16) << 20;
inline constexpr qint64 kWalkEntries = 200000;
inline constexpr int kWalkDepth = 256;
inline constexpr qint64 kWalkMs = 20000;
inline constexpr qint64 kToolResultChars = 512000;

// The head of a skill manifest that is read: its front matter or header lines stand at the start.
inline constexpr qint64 kSkillManifestBytes = qint64(1) << 20;

// The first maxBytes of UTF-8 text (all of it when shorter); a character the cut splits is
// left out whole.
inline QByteArray utf8Prefix(const QByteArray &bytes, qint64 maxBytes)
{
    if (bytes.size() <= maxBytes)
        return bytes;
    qsizetype end = qsizetype(maxBytes);
    qsizetype lead = end; // back to the first byte of the character at the cut
    while (lead > 0 && end - lead < 3 && (uchar(bytes[lead]) & 0xC0) == 0x80)
        --lead;
    if ((uchar(bytes[lead]) & 0xC0) == 0x80 || lead < end)
        end = lead;
    return bytes.first(end);
}

} // namespace inputlimits
