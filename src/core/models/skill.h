#pragma once

#include "utils/enum_names.h"

#include <QDebug>
#include <QList>
#include <QString>

// Name and description read from one SKILL.md.
struct SkillManifest {
    QString name; // never empty
    QString description;

    bool operator==(const SkillManifest &) const = default;
};

// Where a skill was found: the home folder or the workspace folder.
enum class SkillLevel { personal, project };

template <> struct EnumNames<SkillLevel> {
    static constexpr std::array<const char *, 2> names{"personal", "project"};
};

// One discovered skill.
struct SkillMeta {
    QString name;        // trimmed, not empty
    QString description; // trimmed
    QString path;        // the skills folder, "/" and the skill's folder name
    SkillLevel level = SkillLevel::personal;

    bool operator==(const SkillMeta &) const = default;

    // "SkillMeta(<name>, SkillLevel.<level>)"
    QString toString() const;
};

QDebug operator<<(QDebug debug, const SkillMeta &skill);

// Where an import installs a skill.
enum class SkillInstallScope { global, project };

// What an import does when the skill's folder already exists.
enum class SkillConflictStrategy { cancel, overwrite, rename };

template <> struct EnumNames<SkillInstallScope> {
    static constexpr std::array<const char *, 2> names{"global", "project"};
};
template <> struct EnumNames<SkillConflictStrategy> {
    static constexpr std::array<const char *, 3> names{"cancel", "overwrite", "rename"};
};
