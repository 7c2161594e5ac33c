/*
 * Keeps the search configuration in one encrypted file, whose path both load() and save() take
 * from _configFile(). Loading decrypts the text before decoding it, and saving encodes before it
 * encrypts. A failed path lookup reaches the caller through the returned Future, as the results
 * do.
 */
#include "web_search/web_search_store.h"

#include "utils/app_directories.h"
#include "utils/config_crypto.h"
#include "utils/file_access.h"
#include "utils/private_files.h"

#include <QFileInfo>

Future<QString> WebSearchStore::_configFile() const
{
    // A throw from the directory lookup becomes a rejected Future, so callers have one way of
    // failing to handle.
    try {
        return Future<QString>::resolved(AppDirectories::getAppSupportDirectory() +
                                         QStringLiteral("/web_search_config.json"));
    } catch (...) {
        return Future<QString>::rejected(std::current_exception());
    }
}

Future<WebSearchConfig> WebSearchStore::load() const
{
    return _configFile().map<WebSearchConfig>([](const QString &path) {
        if (!QFileInfo::exists(path))
            return WebSearchConfig::defaults();
        try {
            const QString text = PrivateFiles::readText(path);
            QString plain;
            // Only an AppException lets the text be taken as plain JSON; if that does not decode
            // either, the outer handler runs and rethrows.
            try {
                plain = ConfigCrypto::decrypt(text);
            } catch (const AppException &) {
                plain = text; // written before the file was encrypted
            }
            return WebSearchConfig::decode(plain);
        } catch (...) {
            // The next save would replace what the user set up with the defaults: keep it.
            if (QFileInfo(path).isFile())
                PrivateFiles::keepAside(path);
            throw;
        }
    });
}

Future<Unit> WebSearchStore::save(const WebSearchConfig &config) const
{
    return _configFile().map<Unit>([config](const QString &path) {
        try {
            PrivateFiles::makeFolder(QFileInfo(path).absolutePath());
            PrivateFiles::writeAtomically(path, ConfigCrypto::encrypt(config.encode()).toUtf8());
        } catch (const FileError &e) {
            // Shown as "保存失败: FileSystemException: ...", or in the words of a full disk.
            throw FileError(QString::fromUtf8(FileSystemError(e.action(), e.path(), e.reason()).what()), e);
        }
        return Unit{};
    });
}
