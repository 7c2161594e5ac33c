#include "platform/native_file_dialogs.h"

#include "utils/file_dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>

namespace {

std::optional<QString> _chosen(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

class NativeFileDialogs : public FileDialogs {
public:
    Future<std::optional<QString>> chooseFolder(const QString &title) override
    {
        return Future<std::optional<QString>>::resolved(
            _chosen(QFileDialog::getExistingDirectory(QApplication::activeWindow(), title)));
    }

    Future<std::optional<QString>> openFile(const QString &title, const QStringList &extensions) override
    {
        QStringList patterns;
        for (const QString &ext : extensions)
            patterns << QStringLiteral("*.") + ext;
        const QString filter = patterns.isEmpty() ? QString() : patterns.join(QLatin1Char(' '));
        return Future<std::optional<QString>>::resolved(
            _chosen(QFileDialog::getOpenFileName(QApplication::activeWindow(), title, QString(), filter)));
    }

    Future<std::optional<QString>> saveFile(const QString &title, const QString &suggestedName) override
    {
        return Future<std::optional<QString>>::resolved(_chosen(QFileDialog::getSaveFileName(
            QApplication::activeWindow(), title, QDir::home().filePath(suggestedName))));
    }
};

} // namespace

void installNativeFileDialogs() { FileDialogs::setInstance(std::make_unique<NativeFileDialogs>()); }
