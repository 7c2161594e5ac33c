#pragma once

#include "test_helpers.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace testsupport {

// One entry of a test archive. A symlink entry carries its link target as data and the Unix
// link mode in its external attributes, as zip tools write it.
struct ZipEntry {
    enum Kind { File, Folder, Symlink };
    QString name;
    QByteArray data;
    Kind kind = File;
};

// Writes a real ZIP archive with libzip (fails the process on a libzip error).
void writeZip(const QString &path, const QList<ZipEntry> &entries);

// Every path below `root` (relative, sorted, folders with a trailing "/", links marked "@"):
// a snapshot to prove an operation wrote nothing.
QStringList treeSnapshot(const QString &root);

// A skill folder whose SKILL.md front matter gives the name and description.
void writeSkill(const QString &folder, const QString &name, const QString &description = QString());

} // namespace testsupport
