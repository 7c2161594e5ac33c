/*
 * Turns tool data into JSON and gathers tool output under a fixed cap. Each append measures its
 * chunk in UTF-16 units before decoding, so a chunk that does not fit is decoded only in part,
 * while the total still counts all of it.
 */
#include "llm/tool.h"

#include <solvane_base/utf8_decoder.h>

#include <algorithm>

Json Tool::toJson() const
{
    Json o = Json::object();
    o["name"] = json::utf8(name);
    o["description"] = json::utf8(description);
    o["parameters"] = parameters;
    return o;
}

QString toolFailureText(const QString &error)
{
    Json out = Json::object();
    out["success"] = false;
    out["error"] = json::utf8(error);
    return json::toCompact(out);
}

namespace {

// UTF-16 units of valid UTF-8: one per character, two for a four-byte one.
qint64 _utf16Length(std::string_view utf8)
{
    qint64 units = 0;
    for (const char c : utf8) {
        const auto b = uchar(c);
        // A continuation byte adds nothing, any other byte adds one, and a four-byte lead adds a
        // second for the surrogate pair: C3 A9 gives 1, F0 9F 98 80 gives 2.
        units += (b & 0xC0) != 0x80 ? 1 : 0;
        units += (b & 0xF8) == 0xF0 ? 1 : 0;
    }
    return units;
}

QString _decode(std::string_view utf8)
{
    return decodeUtf8Replacing(QByteArrayView(utf8.data(), qsizetype(utf8.size())), Utf8Bom::keep);
}

} // namespace

void CappedToolText::append(std::string_view utf8)
{
    const qint64 units = _utf16Length(utf8);
    total += units;
    const qsizetype room = kToolOutputCap - text.size();
    if (units <= room) {
        text += _decode(utf8);
        return;
    }
    truncated = true;
    if (room <= 0)
        return;
    // A character is at most three bytes per UTF-16 unit: decode no more than can be kept.
    std::size_t bytes = std::min(utf8.size(), std::size_t(room) * 3);
    // Steps back to the start of a character so the cut splits none. With room 1 and "ab漢" the
    // limit of 3 bytes falls inside 漢, so it drops to 2.
    while (bytes < utf8.size() && (uchar(utf8[bytes]) & 0xC0) == 0x80)
        --bytes;
    QString piece = _decode(utf8.substr(0, bytes));
    if (piece.size() > room) {
        piece.truncate(room);
        // The cut may fall between the halves of a surrogate pair; a lone high half would not be
        // valid text.
        if (piece.back().isHighSurrogate())
            piece.chop(1);
    }
    text += piece;
}

void CappedToolText::addTo(Json &out, const std::string &key) const
{
    out[key] = json::utf8(text);
    if (truncated) {
        out[key + "_truncated"] = true;
        out[key + "_total_bytes"] = total;
    }
}
