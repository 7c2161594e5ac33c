#include "utils/config_crypto.h"

#include "build_config.h"
#include "utils/app_directories.h"
#include "utils/future.h"
#include "utils/private_files.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace {

constexpr int kIvSize = 16;
constexpr int kKeySize = 32;
constexpr char kBuildKey[] = SOLVANE_CONFIG_KEY;
constexpr int kBuildKeySize = int(sizeof(kBuildKey)) - 1;
static_assert(kBuildKeySize == 0 || kBuildKeySize == kKeySize, "the configuration key must be 32 bytes or empty");

QByteArray _cachedKey;
// A first start's key, made on a worker: the first seal or open waits for it there.
std::mutex _newKeyMutex;
std::condition_variable _newKeyMade;
bool _newKeyComing = false;
bool _newKeyFailed = false;
QByteArray _newKey;
// The key prepareKey took from config.key, until it has been offered to the store.
QByteArray _fileKeyToMove;

bool _isKeyText(const QByteArray &key)
{
    if (key.size() != kKeySize)
        return false;
    for (char c : key) {
        if (c < 0x20 || c > 0x7E)
            return false;
    }
    return true;
}

// 32 printable characters without the space, drawn without bias from the secure source.
QByteArray _newKeyText()
{
    QByteArray key;
    while (key.size() < kKeySize) {
        unsigned char random[64];
        if (RAND_bytes(random, sizeof random) != 1)
            throw AppException(QStringLiteral("secure random source failed"));
        for (unsigned char b : random) {
            if (b < 188 && key.size() < kKeySize)
                key.append(char(0x21 + b % 94));
        }
    }
    return key;
}

// The desktop's secret store answers asynchronously. Waiting here runs a local event loop of
// the calling thread (start-up asks on a worker); a store that does not answer in time is
// treated as absent.
constexpr int kStoreTimeoutMs = 5000;
constexpr int kLockedStoreTimeoutMs = 120000;
const QString kStoreService = QStringLiteral("Solvane");
// Earlier versions kept one entry for every data folder, so a second folder replaced the key of
// the first. It is still read once, to move an installation's key to its own entry.
const QString kSharedStoreEntry = QStringLiteral("config.key");
// The files sealed with the key; none of them holds a conversation.
const char *const kSealedFiles[] = {"app_config.dat", "models_config.dat", "mcp_config.json", "web_search_config.json"};

QString _storeEntry(const QString &folder) { return kSharedStoreEntry + QLatin1Char(':') + QDir::cleanPath(folder); }

// Whether the job ended before the deadline. A job given up on deletes itself when it ends.
bool _finish(QKeychain::Job *job, const QDeadlineTimer &deadline)
{
    job->setAutoDelete(false);
    bool done = false;
    {
        QEventLoop loop;
        QObject::connect(job, &QKeychain::Job::finished, &loop, [&] {
            done = true;
            loop.quit();
        });
        QTimer::singleShot(std::chrono::milliseconds(qMax<qint64>(0, deadline.remainingTime())), &loop,
                           &QEventLoop::quit);
        job->start();
        if (!done)
            loop.exec();
    }
    if (!done)
        job->setAutoDelete(true);
    return done;
}

// The key the store holds; empty when it holds none or cannot be asked.
struct StoreReading {
    bool answered = false; // false: no store, or no answer in time
    QByteArray key;
};

StoreReading _readStore(const QString &entry, const QDeadlineTimer &deadline)
{
    auto *job = new QKeychain::ReadPasswordJob(kStoreService);
    job->setKey(entry);
    if (!_finish(job, deadline))
        return {};
    std::unique_ptr<QKeychain::ReadPasswordJob> owned(job);
    if (job->error() == QKeychain::EntryNotFound)
        return {true, {}};
    if (job->error() != QKeychain::NoError)
        return {};
    const QByteArray key = job->textData().toLatin1();
    return {true, _isKeyText(key) ? key : QByteArray()};
}

// Whether the store took the key and gives the same key back.
bool _keepInStore(const QString &entry, const QByteArray &key, const QDeadlineTimer &deadline)
{
    auto *job = new QKeychain::WritePasswordJob(kStoreService);
    job->setKey(entry);
    job->setTextData(QString::fromLatin1(key));
    if (!_finish(job, deadline))
        return false;
    const bool written = job->error() == QKeychain::NoError;
    delete job;
    return written && _readStore(entry, deadline).key == key;
}

// Whether the key opens this folder's sealed files (true when there are none to try).
bool _opensSealedFiles(const QString &folder, const QByteArray &key)
{
    bool tried = false;
    for (const char *name : kSealedFiles) {
        QByteArray text;
        try {
            text = PrivateFiles::readAll(QDir(folder).filePath(QLatin1String(name))).trimmed();
        } catch (const FileError &) {
            continue;
        }
        if (text.isEmpty())
            continue;
        tried = true;
        try {
            ConfigCrypto::decryptWithKey(QString::fromLatin1(text), key);
            return true;
        } catch (const std::exception &) {
        }
    }
    return !tried;
}

// config.key's key; none when there is no such file. An unreadable one is kept aside.
std::optional<QByteArray> _readKeyFile(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return std::nullopt;
    try {
        QByteArray key = PrivateFiles::readAll(path);
        while (key.endsWith('\n') || key.endsWith('\r'))
            key.chop(1);
        if (_isKeyText(key))
            return key;
    } catch (const FileError &) {
    }
    PrivateFiles::keepAside(path);
    return std::nullopt;
}

struct KeyPlaces {
    QString folder;
    QString file;   // config.key
    QString entry;  // the store's entry
    QString marker; // says the key went into the store
};

KeyPlaces _keyPlaces()
{
    KeyPlaces places;
    places.folder = AppDirectories::getAppSupportDirectory();
    places.file = QDir(places.folder).filePath(QStringLiteral("config.key"));
    places.entry = _storeEntry(places.folder);
    places.marker = places.file + QStringLiteral(".in_store");
    return places;
}

// A new key goes into the store when it answers, else into the key file.
void _keepNew(const QByteArray &key, bool storeAnswers, const QDeadlineTimer &deadline)
{
    const KeyPlaces places = _keyPlaces();
    if (storeAnswers && _keepInStore(places.entry, key, deadline))
        PrivateFiles::writeAtomically(places.marker, QByteArray());
    else
        PrivateFiles::writeAtomically(places.file, key);
    qDebug().noquote() << QStringLiteral("[ConfigCrypto] made a new installation key");
}

// A build without a key of its own gives each data folder one, made once and kept in the
// desktop's secret store, or where there is none beside the data it protects. A key file is
// moved into the store once: it is removed only when the store gives the key back.
QByteArray _installationKey()
{
    const KeyPlaces places = _keyPlaces();
    const QString &folder = places.folder;
    const QString &path = places.file;
    const QString &entry = places.entry;
    // The marker says the key went into the store, so a store that is slow or gone never leads to
    // a new key, which would leave everything the old one sealed unreadable and, moved into the
    // store on a later start, replace the old one there.
    const QString &marker = places.marker;
    const QDeadlineTimer deadline(kStoreTimeoutMs);
    if (const std::optional<QByteArray> fileKey = _readKeyFile(path)) {
        const std::lock_guard<std::mutex> hold(_newKeyMutex);
        _fileKeyToMove = *fileKey;
        return *fileKey;
    }
    const bool keyInStore = QFileInfo::exists(marker);
    // A locked keyring asks for its password first: wait for the user then.
    const StoreReading stored = _readStore(entry, keyInStore ? QDeadlineTimer(kLockedStoreTimeoutMs) : deadline);
    if (!stored.key.isEmpty())
        return stored.key;
    if (keyInStore && stored.answered) {
        // Kept under the shared entry by an earlier version: taken only when it opens this
        // folder's files, as another folder may have replaced it. The shared entry stays for
        // the folders that still read it.
        // Fresh deadlines: the user may have taken long to unlock the keyring.
        const StoreReading shared = _readStore(kSharedStoreEntry, QDeadlineTimer(kStoreTimeoutMs));
        if (!shared.key.isEmpty() && _opensSealedFiles(folder, shared.key)) {
            if (!_keepInStore(entry, shared.key, QDeadlineTimer(kStoreTimeoutMs)))
                qDebug().noquote() << QStringLiteral("[ConfigCrypto] the key stays under the shared entry for now");
            return shared.key;
        }
        throw KeyGoneError(QStringLiteral("系统密钥环中已没有保存设置所用的密钥"));
    }
    if (keyInStore)
        throw AppException(QStringLiteral("无法从系统密钥环读取设置的密钥"));
    const QByteArray key = _newKeyText();
    _keepNew(key, stored.answered, deadline);
    return key;
}

// A key the store could not give stays missing for the session: asking again would wait again.
bool _keyUnavailable = false;

// The key beginWithNewKey promised; empty when none was promised.
QByteArray _awaitNewKey()
{
    std::unique_lock<std::mutex> hold(_newKeyMutex);
    if (!_newKeyComing)
        return {};
    _newKeyMade.wait(hold, [] { return !_newKey.isEmpty() || _newKeyFailed; });
    if (_newKeyFailed)
        throw AppException(QStringLiteral("secure random source failed"));
    return _newKey;
}

const QByteArray &_key()
{
    if (_keyUnavailable)
        throw AppException(QStringLiteral("无法从系统密钥环读取设置的密钥"));
    if (_cachedKey.isEmpty())
        _cachedKey = _awaitNewKey();
    if (_cachedKey.isEmpty()) {
        try {
            _cachedKey = kBuildKeySize == kKeySize ? QByteArray(kBuildKey, kKeySize) : _installationKey();
        } catch (const AppException &) {
            _keyUnavailable = true;
            throw;
        }
    }
    return _cachedKey;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

QByteArray _run(const QByteArray &keyBytes, bool encrypting, const QByteArray &iv, const QByteArray &input)
{
    if (keyBytes.size() != kKeySize)
        throw AppException(QStringLiteral("cipher key must be 32 bytes"));
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx)
        throw AppException(QStringLiteral("cipher unavailable"));
    const auto *key = reinterpret_cast<const unsigned char *>(keyBytes.constData());
    const auto *ivp = reinterpret_cast<const unsigned char *>(iv.constData());
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key, ivp, encrypting ? 1 : 0) != 1)
        throw AppException(QStringLiteral("cipher init failed"));
    QByteArray out(input.size() + kIvSize, Qt::Uninitialized);
    int len = 0, total = 0;
    if (EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &len,
                         reinterpret_cast<const unsigned char *>(input.constData()), int(input.size())) != 1)
        throw AppException(QStringLiteral("Invalid or corrupted pad block"));
    total = len;
    if (EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(out.data()) + total, &len) != 1)
        throw AppException(QStringLiteral("Invalid or corrupted pad block"));
    total += len;
    out.resize(total);
    return out;
}

// The crypto library sets itself up on its first cipher (its configuration and providers, some
// milliseconds): the key's worker does that, rather than the first settings read or write.
void _setUpCipher()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const QByteArray zero(kKeySize, '\0');
        try {
            _run(zero, true, zero.left(kIvSize), QByteArray());
        } catch (const AppException &) {
            // The first real use reports what fails.
        }
    });
}

} // namespace

QString ConfigCrypto::encrypt(const QString &text) { return encryptWithKey(text, _key()); }

QString ConfigCrypto::decrypt(const QString &text) { return decryptWithKey(text, _key()); }

QString ConfigCrypto::encryptWithKey(const QString &text, const QByteArray &key)
{
    QByteArray iv(kIvSize, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(iv.data()), kIvSize) != 1)
        throw AppException(QStringLiteral("secure random source failed"));
    return QString::fromLatin1((iv + _run(key, true, iv, text.toUtf8())).toBase64());
}

QString ConfigCrypto::decryptWithKey(const QString &text, const QByteArray &key)
{
    const QByteArray latin = text.trimmed().toLatin1();
    auto decoded = QByteArray::fromBase64Encoding(latin, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || latin.size() % 4 != 0)
        throw AppException(QStringLiteral("Invalid Base64 text"));
    const QByteArray data = *decoded;
    if (data.size() < kIvSize)
        throw AppException(QStringLiteral("Encrypted data too short"));
    const QByteArray cipher = data.mid(kIvSize);
    if (cipher.isEmpty() || cipher.size() % kIvSize != 0)
        throw AppException(QStringLiteral("Invalid or corrupted pad block"));
    const QByteArray plain = _run(key, false, data.left(kIvSize), cipher);
    return QString::fromUtf8(plain);
}

void ConfigCrypto::prepareKey()
{
    _setUpCipher();
    _key();
}

bool ConfigCrypto::beginWithNewKey()
{
    if (kBuildKeySize == kKeySize || !_cachedKey.isEmpty() || _keyUnavailable)
        return false;
    const KeyPlaces places = _keyPlaces();
    const auto present = [](const QString &path) {
        const QFileInfo info(path);
        return info.exists() || info.isSymLink();
    };
    if (present(places.file) || present(places.marker))
        return false;
    for (const char *name : kSealedFiles) {
        if (present(QDir(places.folder).filePath(QLatin1String(name))))
            return false;
    }
    const std::lock_guard<std::mutex> hold(_newKeyMutex);
    _newKeyComing = true;
    _newKeyFailed = false;
    _newKey.clear();
    return true;
}

void ConfigCrypto::makeNewKey()
{
    _setUpCipher();
    std::unique_lock<std::mutex> hold(_newKeyMutex);
    if (!_newKeyComing || !_newKey.isEmpty())
        return;
    try {
        _newKey = _newKeyText();
    } catch (...) {
        _newKeyFailed = true;
        hold.unlock();
        _newKeyMade.notify_all();
        throw;
    }
    hold.unlock();
    _newKeyMade.notify_all();
}

void ConfigCrypto::keepNewKey()
{
    makeNewKey();
    QByteArray key;
    {
        const std::lock_guard<std::mutex> hold(_newKeyMutex);
        key = _newKey;
    }
    if (key.isEmpty())
        return;
    // Nothing is read from the store: with no marker any entry it holds for this folder's path
    // sealed nothing that is still here.
    _keepNew(key, true, QDeadlineTimer(kStoreTimeoutMs));
}

void ConfigCrypto::moveKeyFileToStore()
{
    QByteArray key;
    {
        const std::lock_guard<std::mutex> hold(_newKeyMutex);
        key.swap(_fileKeyToMove);
    }
    if (key.isEmpty())
        return;
    const KeyPlaces places = _keyPlaces();
    // Only the file that gave this key goes, and only once the store holds it.
    if (_readKeyFile(places.file) != key || !_keepInStore(places.entry, key, QDeadlineTimer(kStoreTimeoutMs)))
        return;
    PrivateFiles::writeAtomically(places.marker, QByteArray());
    QFile::remove(places.file);
}

void ConfigCrypto::startAfresh()
{
    const QString folder = AppDirectories::getAppSupportDirectory();
    for (const char *name : kSealedFiles) {
        const QString path = QDir(folder).filePath(QLatin1String(name));
        if (QFileInfo::exists(path) && PrivateFiles::keepAside(path).isEmpty())
            throw FileError(QStringLiteral("Cannot keep the unreadable file aside"), path,
                            QStringLiteral("rename failed"));
    }
    const QString marker = QDir(folder).filePath(QStringLiteral("config.key.in_store"));
    if (QFileInfo::exists(marker) && !QFile::remove(marker))
        throw FileError(QStringLiteral("Cannot remove file"), marker, QStringLiteral("remove failed"));
    resetKey();
    prepareKey();
}

void ConfigCrypto::resetKey()
{
    {
        const std::lock_guard<std::mutex> hold(_newKeyMutex);
        _newKeyComing = false;
        _newKeyFailed = false;
        _newKey.clear();
        _fileKeyToMove.clear();
    }
    _cachedKey.clear();
    _keyUnavailable = false;
}
