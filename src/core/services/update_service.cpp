/*
 * Asks the update service whether a newer version exists, and fetches the installer it names. A
 * check goes through one CheckExchange to a parsed UpdateInfo, which is compared with the local
 * version and the ignored list. A download goes through one DownloadExchange into a temporary
 * file, whose path is handed to the desktop. Both exchanges are children of the service, settle
 * their promise when the reply finishes and then delete themselves. A time limit or a cancel
 * stores a reason and aborts the reply, so the finish step alone decides the result.
 */
#include "services/update_service.h"

#include "build_config.h"
#include "utils/app_exception.h"
#include "utils/config_crypto.h"
#include "utils/desktop_launcher.h"
#include "utils/network_rules.h"

#include <solvane_base/utf8_decoder.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSysInfo>
#include <QTemporaryFile>
#include <QTimer>

#include <memory>

namespace {

const char kCheckPath[] = "/v1/checkUpdate";

// A non-empty list replaces the default authorities instead of adding to them; an empty one leaves
// Qt's defaults in place.
QSslConfiguration _sslConfiguration(const QList<QSslCertificate> &authorities)
{
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    if (!authorities.isEmpty())
        ssl.setCaCertificates(authorities);
    // Set here because the default configuration can be changed for the whole process.
    ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return ssl;
}

// Both exchanges build their requests here, so they share the same trust settings.
QNetworkRequest _request(const QUrl &url, const QList<QSslCertificate> &authorities)
{
    QNetworkRequest request(url);
    request.setSslConfiguration(_sslConfiguration(authorities));
    // Qt 6 offers HTTP/2 by default; this keeps both exchanges on HTTP/1.1.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    return request;
}

// A missing member becomes an empty string, so callers test with isEmpty().
QString _optText(const Json &object, const char *key) { return json::optString(object, key).value_or(QString()); }

// One check: the connect limit runs until the connection is up, the head limit from the request
// sent until the reply's head, the body limit from the head to the body's end; the body may hold
// no more than the reply limit.
class CheckExchange : public QObject {
public:
    // Sends the request at once. One timer serves the three limits in turn, restarted as each
    // phase begins.
    CheckExchange(const UpdateService::Options &options, const QByteArray &body,
                  Promise<std::optional<UpdateInfo>> promise, QObject *parent)
        : QObject(parent), _promise(std::move(promise))
    {
        _client = new QNetworkAccessManager(this);
        QUrl url = options.serviceUrl;
        // One trailing slash is dropped before joining, so the bases "/api/" and "/api" both give
        // "/api/v1/checkUpdate", and an empty path gives "/v1/checkUpdate".
        url.setPath(url.path().chopped(url.path().endsWith(QLatin1Char('/')) ? 1 : 0) + QLatin1String(kCheckPath));
        QNetworkRequest request = _request(url, options.caCertificates);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json; charset=utf-8"));
        // A redirect comes back as the reply itself. Its status is not 200, so the check ends
        // without a result and the body is not sent on to another place.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        _reply = _client->post(request, body);
        _body = CappedBody::collect(_reply, inputlimits::kUpdateReplyBytes);

        _timer.setSingleShot(true);
        _timer.setInterval(options.connectTimeoutMs);
        connect(&_timer, &QTimer::timeout, this, [this] {
            // _headArrived is tested first because _waitingForHead stays true once the head has
            // come.
            _failure = _headArrived      ? QStringLiteral("reply body not complete in time")
                       : _waitingForHead ? QStringLiteral("no reply head in time")
                                         : QStringLiteral("connection timed out");
            // Aborting makes the reply finish and so leads to _finish, which is why the reason is
            // stored before this.
            _reply->abort();
        });
        _timer.start();
        // Either of two signals can report the connection first; the guard keeps the second from
        // restarting the head limit. With the default limits, a connection up after 4 s gets a
        // fresh 10 s for the head, so it times out at 14 s.
        auto connected = [this, headMs = options.headTimeoutMs] {
            if (_waitingForHead || _headArrived)
                return;
            _waitingForHead = true;
            _timer.start(headMs);
        };
        connect(_reply, &QNetworkReply::encrypted, this, connected);
        connect(_reply, &QNetworkReply::requestSent, this, connected);
        // This signal can come more than once, and only the first starts the body limit. Arriving
        // data does not restart it, so a slow trickle still ends in time.
        connect(_reply, &QNetworkReply::metaDataChanged, this, [this, bodyMs = options.bodyTimeoutMs] {
            if (_headArrived)
                return;
            _headArrived = true;
            _timer.start(bodyMs);
        });
        connect(_reply, &QNetworkReply::finished, this, &CheckExchange::_finish);
    }

private:
    // Resolves the promise in success and failure alike: with the parsed reply for status 200,
    // otherwise with nullopt.
    void _finish()
    {
        _timer.stop();
        std::optional<UpdateInfo> info;
        try {
            // Our own reason comes first, as an abort also leaves a general error on the reply
            // that would hide it.
            if (!_failure.isEmpty())
                throw AppException(_failure);
            if (_body->overflowed())
                throw AppException(QStringLiteral("reply larger than %1 bytes").arg(inputlimits::kUpdateReplyBytes));
            const int status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            // Qt reports an error for HTTP error statuses too. Status 0 means no HTTP answer came
            // at all; a 404 passes this test, skips the parsing below and ends as nullopt without
            // a log line.
            if (_reply->error() != QNetworkReply::NoError && status == 0)
                throw AppException(_reply->errorString());
            if (status == 200) {
                const QByteArray bytes = _body->take();
                const std::optional<QString> text = decodeUtf8(bytes, Utf8Bom::strip);
                if (!text)
                    throw AppException(QStringLiteral("reply is not UTF-8"));
                info = UpdateInfo::fromJson(json::requireObject(json::parse(*text), "reply"));
            }
        } catch (const std::exception &e) {
            qDebug().noquote() << QStringLiteral("UpdateService: fetch error ") + QString::fromUtf8(e.what());
            info.reset();
        }
        // Deletion is only scheduled, because this runs inside a signal of the reply, which is
        // still on the call stack.
        _reply->deleteLater();
        deleteLater();
        _promise.resolve(info);
    }

    Promise<std::optional<UpdateInfo>> _promise;
    QNetworkAccessManager *_client = nullptr;
    QNetworkReply *_reply = nullptr;
    CappedBody *_body = nullptr;
    QTimer _timer;
    // Set by the timer alone; while it is empty, the reply decides the outcome.
    QString _failure;
    // This flag and the next only go from false to true, in that order when both are set by the
    // normal course of a request.
    bool _waitingForHead = false;
    bool _headArrived = false;
};

// One installer download into a fresh private temporary file, checked before it is kept.
class DownloadExchange : public QObject {
public:
    // The first URL is not checked here: downloadAndInstall does that before it makes the object.
    // `allowed` is asked for redirect targets. The checksum is lower-cased to match what toHex()
    // gives.
    DownloadExchange(const UpdateService::Options &options, std::function<bool(const QUrl &)> allowed,
                     const UpdateInfo &info, std::function<void(double)> onProgress, Promise<QString> promise,
                     QObject *parent)
        : QObject(parent), _options(options), _allowed(std::move(allowed)), _expectedSha(info.downloadSha256.toLower()),
          _onProgress(std::move(onProgress)), _promise(std::move(promise)), _hash(QCryptographicHash::Sha256)
    {
        _client = new QNetworkAccessManager(this);
        QNetworkRequest request = _request(QUrl(info.downloadUrl), options.caCertificates);
        // With this policy Qt stops at each redirect until redirectAllowed() is emitted, which
        // gives the handler below its say.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
        // The length check counts the bytes as sent.
        request.setRawHeader(QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity"));
        _reply = _client->get(request);
        // Each chunk goes to the file as it comes; the rest waits in the socket.
        _reply->setReadBufferSize(1 << 20);
        _timer.setSingleShot(true);
        // Restarted by each redirect and each chunk, so it limits silence and not the whole
        // download: at the default, 30 s without data ends it, while a slow but steady transfer
        // goes on.
        _timer.setInterval(options.downloadInactivityMs);
        connect(&_timer, &QTimer::timeout, this, [this] { _fail(QStringLiteral("download stalled")); });
        _timer.start();
        connect(_reply, &QNetworkReply::redirected, this, [this](const QUrl &target) {
            if (!_allowed(target))
                return _fail(QStringLiteral("redirect to a location that is not allowed"));
            _timer.start();
            emit _reply->redirectAllowed();
        });
        connect(_reply, &QNetworkReply::readyRead, this, &DownloadExchange::_read);
        connect(_reply, &QNetworkReply::finished, this, &DownloadExchange::_finish);
    }

    // Takes the same way as other failures: the promise is rejected later, from _finish, not
    // inside this call.
    void cancel() { _fail(QStringLiteral("download cancelled")); }

private:
    // Keeps the first reason, since the abort that follows would bring a vaguer one. It returns
    // normally, so the caller must stop by itself.
    void _fail(const QString &why)
    {
        if (_failure.isEmpty())
            _failure = why;
        // Not from inside the reply's own error report (an error status), which it must finish first.
        QTimer::singleShot(0, _reply, &QNetworkReply::abort);
    }

    // Judges status and length once, before the first byte is stored. An existing _file is the
    // mark that the head has passed. On false, _failure is already set.
    bool _checkHead()
    {
        if (_file)
            return true;
        const int status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status != 200) {
            _fail(QStringLiteral("download failed with status %1").arg(status));
            return false;
        }
        const QVariant length = _reply->header(QNetworkRequest::ContentLengthHeader);
        // Without a length header _announced stays -1.
        if (length.isValid())
            _announced = length.toLongLong();
        // The default limit is 1 << 30, or 1073741824 bytes: a length of exactly that passes, one
        // byte more is refused.
        if (_announced > _options.maxDownloadBytes) {
            _fail(QStringLiteral("download too large"));
            return false;
        }
        // With neither a length nor a checksum, a transfer cut short could not be told from a
        // complete one. A length of 0 counts as none.
        if (_announced <= 0 && _expectedSha.isEmpty()) {
            _fail(QStringLiteral("download announces no length"));
            return false;
        }
        // QTemporaryFile fills in the X's with random characters and deletes the file when
        // destroyed, unless _finish turns that off.
        _file = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/solvane_update-XXXXXX.dmg"));
        if (!_file->open()) {
            _fail(QStringLiteral("cannot create the download file: ") + _file->errorString());
            return false;
        }
        return true;
    }

    // Called for arriving data and once more from _finish. The count is checked before the write,
    // so the file does not grow past the cap.
    void _read()
    {
        if (!_failure.isEmpty() || !_checkHead())
            return;
        _timer.start();
        const QByteArray chunk = _reply->readAll();
        _received += chunk.size();
        // With 5000 bytes announced, byte 5001 fails the download; without a length the general
        // maximum applies.
        const qint64 cap = _announced > 0 ? _announced : _options.maxDownloadBytes;
        if (_received > cap)
            return _fail(QStringLiteral("download longer than announced"));
        // Hashing the chunks as they pass saves reading the file again at the end.
        _hash.addData(chunk);
        if (_file->write(chunk) != chunk.size())
            return _fail(QStringLiteral("cannot write the download file: ") + _file->errorString());
        // The share lies between 0 and 1, as the cap was checked above: 2500 of 5000 bytes gives
        // 0.5. Without a length there is nothing to divide by, so no progress is reported.
        if (_announced > 0 && _onProgress)
            _onProgress(double(_received) / double(_announced));
    }

    // A chain of tests, each run only while no reason for failure is set, so the first one found
    // is the one reported.
    void _finish()
    {
        _timer.stop();
        if (_failure.isEmpty() && _reply->error() == QNetworkReply::NoError) {
            // Bytes may still be waiting when the reply finishes; they must be taken in before
            // length and checksum are compared.
            _read();
            if (_failure.isEmpty() && !_file && _checkHead())
                _failure = QStringLiteral("empty download");
        }
        if (_failure.isEmpty() && _reply->error() != QNetworkReply::NoError)
            _failure = _reply->errorString();
        // Only the short case is left here, say 4000 of 5000 bytes; _read has already refused a
        // longer one.
        if (_failure.isEmpty() && _announced > 0 && _received != _announced)
            _failure = QStringLiteral("download ended short of its length");
        if (_failure.isEmpty() && !_expectedSha.isEmpty() && QString::fromLatin1(_hash.result().toHex()) != _expectedSha)
            _failure = QStringLiteral("download does not match its checksum");
        // Writes are buffered, so a full disk may show up only now.
        if (_failure.isEmpty() && !_file->flush())
            _failure = QStringLiteral("cannot write the download file: ") + _file->errorString();
        QString path;
        if (_failure.isEmpty()) {
            // From here the file belongs to whoever receives the path. Automatic removal is turned
            // off before the reset below, which would otherwise delete it.
            path = _file->fileName();
            _file->setAutoRemove(false);
        }
        _file.reset(); // closes, and removes a failed download
        _reply->deleteLater();
        deleteLater();
        // The promise is settled last, when the file is already closed and complete.
        if (_failure.isEmpty())
            _promise.resolve(path);
        else
            _promise.rejectWith(AppException(_failure));
    }

    // A copy, so later changes to the service's options do not touch a running download.
    UpdateService::Options _options;
    std::function<bool(const QUrl &)> _allowed;
    QString _expectedSha;
    std::function<void(double)> _onProgress;
    Promise<QString> _promise;
    QNetworkAccessManager *_client = nullptr;
    QNetworkReply *_reply = nullptr;
    QTimer _timer;
    QString _failure;
    // Null until the head has been accepted.
    std::unique_ptr<QTemporaryFile> _file;
    QCryptographicHash _hash;
    qint64 _announced = -1;
    qint64 _received = 0;
};

} // namespace

UpdateInfo UpdateInfo::fromJson(const Json &object)
{
    UpdateInfo info;
    info.version = _optText(object, "version");
    info.releaseDate = _optText(object, "release_date");
    info.releaseNotes = _optText(object, "release_notes");
    // Only the number 1 selects the browser; a missing member or another number means in-app.
    info.updateMode = json::optInt(object, "update_mode") == 1 ? UpdateMode::browser : UpdateMode::inApp;
    info.force = json::optBool(object, "force").value_or(false);
    // Without this object the download URL stays empty, and downloadAndInstall then refuses it.
    if (const Json *download = json::optObject(object, "download")) {
        info.downloadUrl = _optText(*download, "macos");
        info.downloadSha256 = _optText(*download, "macos_sha256").toLower();
    }
    info.browserUrl = _optText(object, "browser_url");
    return info;
}

// Timeouts and size limits are not set here and keep the defaults of Options.
UpdateService::Options UpdateService::buildOptions()
{
    Options options;
    options.serviceUrl = QUrl(QStringLiteral(SOLVANE_UPDATE_URL));
    options.updateKey = QByteArray(SOLVANE_UPDATE_KEY);
    // "one, two," gives "one" and "two": the empty last piece is skipped and blanks are trimmed.
    for (const QString &host : QStringLiteral(SOLVANE_UPDATE_DOWNLOAD_HOSTS).split(QLatin1Char(','), Qt::SkipEmptyParts))
        options.downloadHosts << host.trimmed();
    return options;
}

namespace {
// The single slot that instance() and setInstance() share, made on first use.
std::unique_ptr<UpdateService> &_installed()
{
    static std::unique_ptr<UpdateService> service;
    return service;
}
} // namespace

UpdateService &UpdateService::instance()
{
    auto &service = _installed();
    // Nothing locks between this test and the making, so calls must come from one thread.
    if (!service)
        service = std::make_unique<UpdateService>(buildOptions());
    return *service;
}

// The previous service is destroyed here together with its running exchanges, and references
// obtained from instance() before end with it.
void UpdateService::setInstance(std::unique_ptr<UpdateService> service) { _installed() = std::move(service); }

UpdateService::UpdateService(Options options, QObject *parent) : QObject(parent), _options(std::move(options)) {}

// The key must have exactly 32 bytes: a key of 31 counts as none.
bool UpdateService::isConfigured() const
{
    return _options.updateKey.size() == 32 && _options.serviceUrl.scheme() == QLatin1String("https") &&
           !_options.serviceUrl.host().isEmpty();
}

// Takes effect for exchanges started afterwards; a running one keeps the settings it began with.
void UpdateService::setCaCertificates(const QList<QSslCertificate> &certificates)
{
    _options.caCertificates = certificates;
}

Future<UpdateCheckResult> UpdateService::checkForUpdate(const QString &firstInstallAt, const QStringList &ignoredVersions,
                                                        const QString &installId, bool manual)
{
    if (!isConfigured())
        return Future<UpdateCheckResult>::resolved(UpdateCheckResult::notConfigured);
    return _fetchManifest(firstInstallAt, installId)
        .flatMap<UpdateCheckResult>([this, ignoredVersions, manual](const std::optional<UpdateInfo> &info) {
            // A reply that names no version is as useless as a failed exchange.
            if (!info || info->version.isEmpty())
                return Future<UpdateCheckResult>::resolved(UpdateCheckResult::error);
            return getLocalVersion().map<UpdateCheckResult>([this, info, ignoredVersions, manual](const QString &local) {
                if (!isNewer(local, info->version))
                    return UpdateCheckResult::upToDate;
                // A check the user asked for reports an ignored version as well.
                if (!manual && ignoredVersions.contains(info->version))
                    return UpdateCheckResult::ignored;
                // Stored only for an available update, so the other results leave the earlier
                // value in place.
                _latestInfo = *info;
                return UpdateCheckResult::available;
            });
        });
}

// Compares the first three pieces as numbers: local 1.9.3 against remote 1.10.0 is decided at 9 <
// 10, where a text comparison would say the opposite. A fourth piece is not looked at.
bool UpdateService::isNewer(const QString &local, const QString &remote)
{
    const QStringList a = local.split(QLatin1Char('.'));
    const QStringList b = remote.split(QLatin1Char('.'));
    // A missing piece or one that is no number counts as 0, so "1.2" equals "1.2.0".
    auto piece = [](const QStringList &pieces, int i) {
        bool ok = false;
        const qlonglong n = i < pieces.size() ? pieces[i].toLongLong(&ok, 10) : 0;
        return ok ? n : 0;
    };
    for (int i = 0; i < 3; ++i) {
        if (piece(a, i) < piece(b, i))
            return true;
        if (piece(a, i) > piece(b, i))
            return false;
    }
    return false;
}

Future<QString> UpdateService::getLocalVersion()
{
    if (!_localVersion)
        _localVersion = QStringLiteral(SOLVANE_VERSION);
    return Future<QString>::resolved(*_localVersion);
}

// Only the token is encrypted; version and system travel as plain members of the body.
QByteArray UpdateService::_requestBody(const QString &version, const QString &firstInstallAt, const QString &installId,
                                       qint64 nowSeconds) const
{
    Json token = Json::object();
    // The first eight characters without hyphens: "12ab-34cd-56ef" gives "12ab34cd".
    token["sid"] = json::utf8(QString(installId).remove(QLatin1Char('-')).left(8));
    token["install_time"] = json::utf8(firstInstallAt.size() > 9 ? firstInstallAt.left(10) : firstInstallAt);
    token["ts"] = nowSeconds;
    Json body = Json::object();
    body["version"] = json::utf8(version);
    body["os"] = "macos";
    body["os_version"] = json::utf8(QSysInfo::productVersion());
    body["token"] = json::utf8(ConfigCrypto::encryptWithKey(json::toCompact(token), _options.updateKey));
    return json::toCompactBytes(body);
}

Future<std::optional<UpdateInfo>> UpdateService::_fetchManifest(const QString &firstInstallAt, const QString &installId)
{
    return getLocalVersion().flatMap<std::optional<UpdateInfo>>(
        [this, firstInstallAt, installId](const QString &version) {
            Promise<std::optional<UpdateInfo>> promise;
            QByteArray body;
            // Building the body may throw; that becomes nullopt like the failures of the exchange
            // itself.
            try {
                body = _requestBody(version, firstInstallAt, installId, QDateTime::currentSecsSinceEpoch());
            } catch (const std::exception &e) {
                qDebug().noquote() << QStringLiteral("UpdateService: fetch error ") + QString::fromUtf8(e.what());
                return Future<std::optional<UpdateInfo>>::resolved(std::nullopt);
            }
            // No pointer is kept: the service is the parent, and the exchange deletes itself when
            // it is done.
            new CheckExchange(_options, body, promise, this);
            return promise.future();
        });
}

// Applied to the first URL and to each redirect target. Hosts are compared whole and without
// regard to case, so a listed host does not admit its subdomains.
bool UpdateService::_isAllowedDownloadUrl(const QUrl &url) const
{
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return false;
    const QString host = url.host().toLower();
    if (host == _options.serviceUrl.host().toLower())
        return true;
    for (const QString &allowed : _options.downloadHosts) {
        if (host == allowed.toLower())
            return true;
    }
    return false;
}

// In-app needs both the reply's wish and a desktop that can open the installer; otherwise the
// browser is used.
UpdateMode UpdateService::effectiveMode(const UpdateInfo &info) const
{
    if (info.updateMode == UpdateMode::inApp && DesktopLauncher::instance().canOpenInstaller())
        return UpdateMode::inApp;
    return UpdateMode::browser;
}

Future<Unit> UpdateService::downloadAndInstall(const UpdateInfo &info, std::function<void(double)> onProgress)
{
    const QUrl url(info.downloadUrl);
    if (!_isAllowedDownloadUrl(url))
        return Future<Unit>::rejected(
            std::make_exception_ptr(AppException(QStringLiteral("download URL is not allowed"))));
    if (_download)
        return Future<Unit>::rejected(
            std::make_exception_ptr(AppException(QStringLiteral("a download is already running"))));
    Promise<QString> promise;
    _download = new DownloadExchange(
        _options, [this](const QUrl &target) { return _isAllowedDownloadUrl(target); }, info, std::move(onProgress),
        promise, this);
    const Future<QString> downloaded = promise.future();
    // Cleared on both outcomes, because the exchange is deleted only in a later turn of the event
    // loop; until then a new attempt would be refused as already running.
    downloaded.then([this](const QString &) { _download.clear(); }, [this](std::exception_ptr) { _download.clear(); });
    return downloaded.map<Unit>([](const QString &path) {
        if (!DesktopLauncher::instance().openInstaller(path)) {
            // The exchange has given up the file by now, so it must be removed here when the
            // opener refuses it.
            QFile::remove(path);
            throw AppException(QStringLiteral("the installer could not be opened"));
        }
        return Unit{};
    });
}

void UpdateService::cancelDownload()
{
    // The cast holds because downloadAndInstall is the only place that assigns _download, and it
    // stores a DownloadExchange.
    if (auto *download = static_cast<DownloadExchange *>(_download.data()))
        download->cancel();
}

std::optional<QUrl> UpdateService::browserPage(const UpdateInfo &info)
{
    // Strict mode makes a malformed address invalid, where the default mode would try to repair
    // it.
    const QUrl url(info.browserUrl, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return std::nullopt;
    return url;
}

bool UpdateService::openBrowserPage(const UpdateInfo &info) const
{
    const auto url = browserPage(info);
    return url && DesktopLauncher::instance().openInBrowser(*url);
}
