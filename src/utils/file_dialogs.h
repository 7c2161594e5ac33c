#pragma once

#include "utils/future.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// The platform's file dialogs behind one replaceable object: native dialogs cannot run
// offscreen, so tests install their own answers with setInstance. Each call settles with the
// chosen path, or nullopt when the user cancels.
class FileDialogs {
public:
    virtual ~FileDialogs() = default;

    virtual Future<std::optional<QString>> chooseFolder(const QString &title) = 0;
    // One existing file whose name ends in one of the extensions (given without the dot).
    virtual Future<std::optional<QString>> openFile(const QString &title, const QStringList &extensions) = 0;
    virtual Future<std::optional<QString>> saveFile(const QString &title, const QString &suggestedName) = 0;

    // The dialogs in use: the native ones unless replaced.
    static FileDialogs &instance();
    // Replaces the dialogs; nullptr restores the native ones.
    static void setInstance(std::unique_ptr<FileDialogs> dialogs);
};
