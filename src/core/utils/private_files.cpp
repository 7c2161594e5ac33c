#include "utils/private_files.h"

#include <solvane_base/utf8_decoder.h>

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDirIterator>
#include <QRegularExpression>
#include <QSaveFile>

namespace {

constexpr QFileDevice::Permissions kOwnerFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kOwnerFolder = kOwnerFile | QFileDevice::ExeOwner;

} // namespace

FileError::FileError(const QString &action, const QString &path, const QString &reason)
    : std::runtime_error(
        (action + QStringLiteral(", path = '") + path + QStringLiteral("' (") + reason + QLatin1Char(')')).toStdString()),
      _action(action), _path(path), _reason(reason)
{
}

void PrivateFiles::makeFolder(const QString &path)
{
    QFileInfo info(path);
    if (!info.isDir()) {
        if (info.exists() || !QDir().mkpath(path))
            throw FileError(QStringLiteral("Cannot create directory"), path, QStringLiteral("mkpath failed"));
    }
    if (!QFile::setPermissions(path, kOwnerFolder))
        throw FileError(QStringLiteral("Cannot restrict directory"), path, QStringLiteral("chmod failed"));
}

void PrivateFiles::writeAtomically(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw FileError(QStringLiteral("Cannot open file"), path, file.errorString());
    // QSaveFile copies the permissions of the file it replaces; ours are always owner-only.
    if (!file.setPermissions(kOwnerFile)) {
        file.cancelWriting();
        throw FileError(QStringLiteral("Cannot restrict file"), path, file.errorString());
    }
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw FileError(QStringLiteral("Cannot write file"), path, reason);
    }
    if (!file.commit())
        throw FileError(QStringLiteral("Cannot write file"), path, file.errorString());
}

QByteArray PrivateFiles::readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(QStringLiteral("Cannot open file"), path, file.errorString());
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw FileError(QStringLiteral("Cannot read file"), path, file.errorString());
    return bytes;
}

QString PrivateFiles::readText(const QString &path)
{
    std::optional<QString> text = decodeUtf8(readAll(path), Utf8Bom::strip);
    if (!text)
        throw FileError(QStringLiteral("Failed to decode data using encoding 'utf-8'"), path, QStringLiteral("bad UTF-8"));
    return *std::move(text);
}

QString PrivateFiles::keepAside(const QString &path)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (qint64 ms = now; ms < now + 100; ++ms) {
        const QString target = path + QStringLiteral(".unreadable-") + QString::number(ms);
        if (QFileInfo::exists(target))
            continue;
        if (QFile::rename(path, target)) {
            qDebug().noquote() << QStringLiteral("[Storage] kept unreadable file aside:") << target;
            return target;
        }
        break;
    }
    qDebug().noquote() << QStringLiteral("[Storage] could not keep unreadable file aside:") << path;
    return QString();
}

int PrivateFiles::removeStaleTemporaries(const QString &folder, int minAgeSecs)
{
    // QSaveFile's temporary name: the target's name, a dot and six random letters or digits.
    static const QRegularExpression temporary(
        QStringLiteral("^[^.].*\\.(json|dat|key|png|jpe?g|gif|webp|bmp)\\.[A-Za-z0-9]{6}$"),
        QRegularExpression::CaseInsensitiveOption);
    const QDateTime oldest = QDateTime::currentDateTimeUtc().addSecs(-minAgeSecs);
    int removed = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (!temporary.match(info.fileName()).hasMatch() || info.lastModified().toUTC() > oldest)
            continue;
        if (QFile::remove(info.filePath())) {
            ++removed;
            qDebug().noquote() << QStringLiteral("[Storage] removed a temporary file left by an interrupted save:") << info.fileName();
        }
    }
    return removed;
}

bool PrivateFiles::isPlainName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}
