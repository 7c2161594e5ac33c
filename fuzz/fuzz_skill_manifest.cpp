// Feeds arbitrary bytes through the SKILL.md decoder and both manifest readers.
#include "services/skill_manifest_parser.h"
#include "services/skill_manifest_parser_p.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QString text;
    try {
        text = SkillManifestParserInternals::decodeUtf8(bytes);
    } catch (const std::exception &) {
        // Not UTF-8: read the bytes as Latin-1 so the parsers still see them.
        text = QString::fromLatin1(bytes);
    }
    const auto manifest = SkillManifestParser::parseText(text);
    if (manifest && manifest->name.isEmpty())
        __builtin_trap(); // a manifest always has a name
    SkillManifestParserInternals::parseKeyValueHeader(text);
    return 0;
}
