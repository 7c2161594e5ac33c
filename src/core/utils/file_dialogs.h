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

    // The dialogs in use: the ones installed last (the GUI installs the native ones); without any,
    // every dialog is cancelled.
    static FileDialogs &instance();
    // Replaces the dialogs; nullptr leaves none (every dialog cancelled).
    static void setInstance(std::unique_ptr<FileDialogs> dialogs);
};
