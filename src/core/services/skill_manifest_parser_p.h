#pragma once

#include "services/skill_manifest_parser.h"

// The steps of a read for the rest of the library and its tests: the decoder (the skill import
// renames a manifest it reads through a folder handle) with its error, and the header lines read
// on their own (tests and the fuzz target).
class SkillManifestParserInternals {
public:
    static QString readFileUtf8(const QString &file);
    static QString decodeUtf8(const QByteArray &bytes);
    static std::optional<SkillManifest> parseKeyValueHeader(const QString &text);
};

inline QString SkillManifestParserInternals::readFileUtf8(const QString &file)
{
    return SkillManifestParser::_readFileUtf8(file);
}
inline QString SkillManifestParserInternals::decodeUtf8(const QByteArray &bytes)
{
    return SkillManifestParser::_decodeUtf8(bytes);
}
inline std::optional<SkillManifest> SkillManifestParserInternals::parseKeyValueHeader(const QString &text)
{
    return SkillManifestParser::_parseKeyValueHeader(text);
}
