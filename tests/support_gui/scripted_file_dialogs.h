/*
 * Gives file dialog calls a preset reply without showing a dialog. Each call is counted and its
 * title noted, then `answer` comes back as a resolved future or, under `hold`, as a pending one
 * the test completes through `held`.
 */
#pragma once

#include "utils/file_dialogs.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace testsupport {

// Answers the file dialogs like a user; `hold` keeps the next answer back until released.
class ScriptedFileDialogs : public FileDialogs {
public:
    std::optional<QString> answer;
    QString title;
    QStringList extensions; // of the last file dialog
    int calls = 0;
    bool hold = false;
    Promise<std::optional<QString>> held;

    Future<std::optional<QString>> chooseFolder(const QString &t) override { return _answer(t); }
    Future<std::optional<QString>> openFile(const QString &t, const QStringList &e) override
    {
        extensions = e;
        return _answer(t);
    }
    Future<std::optional<QString>> saveFile(const QString &t, const QString &) override { return _answer(t); }

    void reset()
    {
        answer.reset();
        title.clear();
        extensions.clear();
        calls = 0;
        hold = false;
    }

private:
    Future<std::optional<QString>> _answer(const QString &t)
    {
        ++calls;
        title = t;
        // The flag isn't cleared here, so later calls are held too until the test or reset()
        // clears it.
        if (hold) {
            // A fresh promise for each held call; it replaces the one from an earlier call.
            held = Promise<std::optional<QString>>();
            return held.future();
        }
        return Future<std::optional<QString>>::resolved(answer);
    }
};

} // namespace testsupport
