/*
 * Keeps the dialogs in use in one static slot, created on first use and shared by instance() and
 * setInstance(). An empty slot gets a fallback whose answers are already settled.
 */
#include "utils/file_dialogs.h"

namespace {

// Without a desktop every dialog is cancelled; the GUI installs the native dialogs at start.
class NoFileDialogs : public FileDialogs {
public:
    Future<std::optional<QString>> chooseFolder(const QString &) override { return none(); }
    Future<std::optional<QString>> openFile(const QString &, const QStringList &) override { return none(); }
    Future<std::optional<QString>> saveFile(const QString &, const QString &) override { return none(); }

private:
    // Already resolved, so a continuation attached to it runs inside then(), before the caller's
    // next statement.
    static Future<std::optional<QString>> none() { return Future<std::optional<QString>>::resolved(std::nullopt); }
};

std::unique_ptr<FileDialogs> &_current()
{
    static std::unique_ptr<FileDialogs> dialogs;
    return dialogs;
}

} // namespace

FileDialogs &FileDialogs::instance()
{
    auto &dialogs = _current();
    if (!dialogs)
        dialogs = std::make_unique<NoFileDialogs>();
    return *dialogs;
}

// The replaced object is destroyed here, so fetch instance() for each use rather than keeping the
// reference.
void FileDialogs::setInstance(std::unique_ptr<FileDialogs> dialogs) { _current() = std::move(dialogs); }
