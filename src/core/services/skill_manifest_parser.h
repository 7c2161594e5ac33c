#pragma once

#include "models/skill.h"

#include <QByteArray>
#include <QString>

#include <optional>

// Reads the name and description of a skill from its SKILL.md: YAML front matter first,
// else "name:" / "description:" lines among the first 30 lines.
class SkillManifestParser {
public:
    static SkillManifestParser &instance();

    // None when the file is missing, unreadable, not UTF-8 or yields no name; never throws.
    std::optional<SkillManifest> parseFromFile(const QString &file) const;
    // parseFromFile of folder + "/SKILL.md".
    std::optional<SkillManifest> parseFromSkillDir(const QString &folder) const;
    // Front matter, then header lines; never throws.
    static std::optional<SkillManifest> parseText(const QString &text);

private:
    friend class SkillManifestParserInternals; // skill_manifest_parser_p.h

    // Whole file as text: strict UTF-8, one leading BOM dropped, CR LF and CR turned into LF.
    // Throws AppException ("SKILL.md must be UTF-8 encoded") or std::runtime_error when unreadable.
    static QString _readFileUtf8(const QString &file);
    static QString _decodeUtf8(const QByteArray &bytes);
    // Throws YAML::Exception on a syntax error.
    static std::optional<SkillManifest> _parseYamlFrontmatter(const QString &text);
    static std::optional<SkillManifest> _parseKeyValueHeader(const QString &text);
};
