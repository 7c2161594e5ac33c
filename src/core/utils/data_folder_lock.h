#pragma once

#include <QString>

#include <memory>

class QLockFile;

// One instance per data folder: two running side by side would each save its own view of the
// settings and conversations, and the last to save would win. The lock is a file in the folder,
// held while the process runs; one left by a process that has ended is taken over.
class DataFolderLock {
public:
    // The lock of `folder`, held until the returned object goes; none when another running
    // instance holds it. Throws FileError when the folder cannot hold the lock file.
    static std::unique_ptr<DataFolderLock> acquire(const QString &folder);
    // The lock file's name in the folder.
    static QString fileName();

    ~DataFolderLock();
    DataFolderLock(const DataFolderLock &) = delete;
    DataFolderLock &operator=(const DataFolderLock &) = delete;

private:
    DataFolderLock() = default;

#ifdef _WIN32
    std::unique_ptr<QLockFile> _file;
#else
    int _descriptor = -1;
#endif
};
