#pragma once

#include "services/workspace_paths.h"
#include "utils/future.h"

#include <QString>

#include <atomic>
#include <functional>
#include <optional>

// The file and search tools of an agent request, confined to the workspace folder and the
// personal skills folder by the path rules. Each returns its result text and never fails.
class FileTools {
public:
    explicit FileTools(QString workspacePath);

    // The path rules of the file tools.
    const WorkspacePaths &paths() const { return _paths; }
    // Called on the calling thread with the real path of what a tool has written, created or
    // deleted, once the call has succeeded.
    using ChangeListener = std::function<void(const QString &realPath)>;
    void setChangeListener(ChangeListener listener) { _changeListener = std::move(listener); }

    Future<QString> readFile(const QString &path) const;
    Future<QString> writeFile(const QString &path, const QString &content) const;
    Future<QString> editFile(const QString &path, const QString &oldText, const QString &newText) const;
    Future<QString> createFile(const QString &path, const QString &content) const;
    Future<QString> deleteFile(const QString &path) const;
    Future<QString> createDirectory(const QString &path) const;
    Future<QString> getFileInfo(const QString &path) const;
    Future<QString> listDirectory(const QString &path) const;
    Future<QString> searchFiles(const QString &pattern, const std::optional<QString> &directory) const;
    Future<QString> grepSearch(const QString &query, bool caseSensitive, qint64 contextLines,
                               const std::optional<QString> &directory, const std::optional<QString> &includePattern,
                               qint64 maxResults) const;

private:
    friend class FileToolsTestSeam;

    // How long one call may walk and match, in ms (the tests shorten it).
    static std::atomic<qint64> _timeLimitMs;

    // Runs a file tool on a worker thread of its own with a copy of the path rules, so a large
    // read or walk never holds the event loop; what it throws becomes the failure result.
    Future<QString> _onWorker(std::function<QString(const WorkspacePaths &)> work) const;
    // The same for a tool that changes something: `work` sets the real path it changed.
    Future<QString> _changeOnWorker(std::function<QString(const WorkspacePaths &, QString &changed)> work) const;

    WorkspacePaths _paths;
    ChangeListener _changeListener;
};
