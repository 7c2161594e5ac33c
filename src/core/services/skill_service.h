#pragma once

#include "models/skill.h"
#include "utils/background_work.h"
#include "utils/future.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QThread>

#include <functional>
#include <memory>
#include <optional>

// The file work of skills: discovery in the personal and the project skills folder, the
// catalogue text, deletion, and installing a skill from a folder or a ZIP archive.
// Failures are exceptions: AppException for the messages shown to the user, std::runtime_error
// with the system's text for file system and archive errors.
class SkillService {
public:
    // Archive limits; beyond them an archive is refused before it fills the disk.
    static constexpr qint64 kMaxArchiveEntries = 10000;
    static constexpr qint64 kMaxArchiveBytes = 512LL * 1024 * 1024;
    static constexpr qint64 kMaxEntryBytes = 128LL * 1024 * 1024;

    static SkillService &instance();

    // Personal skills, then project skills (when the workspace is set); a later skill of the same
    // name replaces an earlier one in its place. Throws when a skills folder cannot be listed.
    QList<SkillMeta> loadSkills(const QString &workspacePath) const;
    // Every skill folder found, personal then project, before names are merged.
    QList<SkillMeta> findSkills(const QString &workspacePath) const;
    // One skill per name: a later one replaces an earlier one in its place.
    static QList<SkillMeta> mergeByName(const QList<SkillMeta> &found);

    // The "## Available Skills" section of the agent's system prompt; "" for no skills.
    static QString buildSkillCatalog(const QList<SkillMeta> &skills);

    // Deletes a skill's folder (a link: the link only). Only a direct child of the personal or
    // the workspace's skills folder is deleted; anything else throws.
    void deleteSkillDir(const SkillMeta &skill, const QString &workspacePath) const;

    // The first 4 bytes look like a ZIP local header, end of central directory or spanning mark.
    bool isZipContainer(const QString &file) const;
    // Unpacks into a fresh private temporary folder and returns it; on failure the folder is
    // already removed.
    QString unzipToTempDir(const QString &file) const;
    QString resolveTargetSkillsDir(SkillInstallScope scope, const QString &workspacePath) const;
    // Copies `source` into the target skills folder as `name` (or "name (n)" for rename) and
    // returns the folder name used. The target side goes through folder handles, so a folder
    // swapped for a link meanwhile is refused, never followed out; a symbolic link in the source
    // is refused.
    QString installSkillFromDir(SkillConflictStrategy strategy, SkillInstallScope scope, const QString &name,
                                const QString &source, const QString &workspacePath) const;
    // Best effort: a failure is only written to the debug output.
    void tryDeleteDir(const QString &folder) const;

    // Runs file work of an import (unpacking, copying, deleting thousands of files) on a worker
    // thread of its own, so the event loop keeps turning. `work` may use only what it owns and
    // the service's file functions; the future settles on the calling thread.
    template <class T> static Future<T> inBackground(std::function<T()> work);

private:
    friend class SkillServiceTestSeam; // skill_service_p.h

    // $HOME (else $USERPROFILE, else "") joined with ".solvane/skills".
    QString _personalSkillsPath() const;
    QList<SkillMeta> _scanDirectory(const QString &folder, SkillLevel level) const;
};

template <class T> Future<T> SkillService::inBackground(std::function<T()> work)
{
    return ::inBackground<T>(std::move(work));
}
