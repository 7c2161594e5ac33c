/*
 * Reports decoding and folder-creation failures as FileSystemError, whose whole text is put
 * together in its constructor. Both FileAccess methods either complete or throw.
 */
#include "utils/file_access.h"

#include <solvane_base/utf8_decoder.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

// With an empty osError the bracketed part is left out, as for decoding failures, which have no
// system error behind them.
FileSystemError::FileSystemError(const QString &message, const QString &path, const QString &osError)
    : std::runtime_error((QStringLiteral("FileSystemException: ") + message + QStringLiteral(", path = '") + path +
                          QLatin1Char('\'') +
                          (osError.isEmpty() ? QString() : QStringLiteral(" (OS Error: ") + osError + QLatin1Char(')')))
                             .toStdString())
{
}

static QString _osError() { return QString::fromLocal8Bit(std::strerror(errno)); }

QString FileAccess::decodeUtf8(const QByteArray &bytes, const QString &path, bool *hadBom)
{
    // The leading "::" selects the free function; the plain name would find this member instead.
    std::optional<QString> text = ::decodeUtf8(bytes, Utf8Bom::strip);
    if (!text)
        throw FileSystemError(QStringLiteral("Failed to decode data using encoding 'utf-8'"), path);
    if (hadBom)
        *hadBom = bytes.startsWith("\xEF\xBB\xBF");
    return *std::move(text);
}

void FileAccess::makePath(const QString &path)
{
    if (QFileInfo(path).isDir())
        return;
    // Cleared so that a code left by an earlier call cannot end up in the message.
    errno = 0;
    if (!QDir().mkpath(path))
        throw FileSystemError(QStringLiteral("Creation failed"), path, _osError());
}
