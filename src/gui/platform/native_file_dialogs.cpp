#include "platform/native_file_dialogs.h"

#include "utils/file_dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTimer>

namespace {

// Opens the dialog without a nested event loop: the static QFileDialog functions run one, inside
// which the view that asked (a message row, a dialog) may be deleted while the picker is open.
// The future settles once the dialog is done (nullopt when cancelled or destroyed), after the
// dialog's own signal has returned.
Future<std::optional<QString>> _ask(QFileDialog *dialog)
{
    Promise<std::optional<QString>> chosen;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const auto settle = [chosen](std::optional<QString> path) {
        QTimer::singleShot(0, qApp, [chosen, path] { chosen.resolve(path); });
    };
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, settle](int result) {
        const QStringList files = dialog->selectedFiles();
        if (result == QDialog::Accepted && !files.isEmpty() && !files.first().isEmpty())
            settle(files.first());
        else
            settle(std::nullopt);
    });
    QObject::connect(dialog, &QObject::destroyed, qApp, [settle] { settle(std::nullopt); });
    dialog->open();
    return chosen.future();
}

class NativeFileDialogs : public FileDialogs {
public:
    Future<std::optional<QString>> chooseFolder(const QString &title) override
    {
        auto *dialog = new QFileDialog(QApplication::activeWindow(), title);
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
        return _ask(dialog);
    }

    Future<std::optional<QString>> openFile(const QString &title, const QStringList &extensions) override
    {
        QStringList patterns;
        for (const QString &ext : extensions)
            patterns << QStringLiteral("*.") + ext;
        auto *dialog = new QFileDialog(QApplication::activeWindow(), title);
        dialog->setFileMode(QFileDialog::ExistingFile);
        if (!patterns.isEmpty())
            dialog->setNameFilter(patterns.join(QLatin1Char(' ')));
        return _ask(dialog);
    }

    Future<std::optional<QString>> saveFile(const QString &title, const QString &suggestedName) override
    {
        auto *dialog = new QFileDialog(QApplication::activeWindow(), title, QDir::homePath());
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        dialog->selectFile(QDir::home().filePath(suggestedName));
        return _ask(dialog);
    }
};

} // namespace

void installNativeFileDialogs() { FileDialogs::setInstance(std::make_unique<NativeFileDialogs>()); }
