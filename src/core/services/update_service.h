#pragma once

#include "utils/future.h"
#include "utils/input_limits.h"
#include "utils/json_utils.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

enum class UpdateMode { browser, inApp };

// notConfigured: this build has no update key, so no check is made at all.
enum class UpdateCheckResult { available, upToDate, ignored, error, notConfigured };

// The update service's reply.
struct UpdateInfo {
    QString version;
    QString releaseDate;
    QString releaseNotes;
    UpdateMode updateMode = UpdateMode::inApp;
    bool force = false;
    QString downloadUrl;
    QString browserUrl;
    // Lower-case hex SHA-256 of the installer, "" when the reply gives none.
    QString downloadSha256;

    // Throws JsonReadError when a member it reads has the wrong type; others are ignored.
    static UpdateInfo fromJson(const Json &object);
};

// The client of the update service: the check request, the reply, and the installer download.
class UpdateService : public QObject {
    Q_OBJECT
public:
    struct Options {
        QUrl serviceUrl;                                // https base; the check goes to /v1/checkUpdate below it
        QByteArray updateKey;                           // 32 bytes, or empty: no checks
        QStringList downloadHosts;                      // hosts besides the service's own that may serve installers
        int connectTimeoutMs = 10000;                   // until the connection (TLS included) is up
        int headTimeoutMs = 10000;                      // from the request sent to the reply's head
        int bodyTimeoutMs = inputlimits::kUpdateBodyMs; // from the check reply's head to its end
        int downloadInactivityMs = 30000;
        qint64 maxDownloadBytes = qint64(1) << 30;
        QList<QSslCertificate> caCertificates; // empty: the system's
    };

    // The build's settings (update URL, update key, download hosts).
    static Options buildOptions();
    // The process's service: the one installed last, else one made from the build's settings.
    static UpdateService &instance();
    // Replaces the process's service (tests talk to a loopback one); nullptr restores the build's.
    static void setInstance(std::unique_ptr<UpdateService> service);

    explicit UpdateService(Options options, QObject *parent = nullptr);

    bool isConfigured() const;
    // The reply of the latest check that found an update.
    std::optional<UpdateInfo> latestInfo() const { return _latestInfo; }
    // Trust only these authorities from now on (empty: the system's).
    void setCaCertificates(const QList<QSslCertificate> &certificates);

    // Never fails: every failure of the exchange is the result error.
    Future<UpdateCheckResult> checkForUpdate(const QString &firstInstallAt, const QStringList &ignoredVersions,
                                             const QString &installId, bool manual);
    static bool isNewer(const QString &local, const QString &remote);
    Future<QString> getLocalVersion();

    // The update path this platform takes: in-app only where the desktop can open the installer.
    UpdateMode effectiveMode(const UpdateInfo &info) const;
    // Downloads the installer into a fresh private temporary file, checks it and hands it to the
    // desktop's opener. Fails with AppException; nothing is opened then. One download at a time:
    // a second call while one runs fails at once.
    Future<Unit> downloadAndInstall(const UpdateInfo &info, std::function<void(double)> onProgress);
    bool isDownloading() const { return _download != nullptr; }
    // Stops the running download, which then fails; its file is removed.
    void cancelDownload();
    // The release page when it is an https URL; nothing else is ever opened in the browser.
    static std::optional<QUrl> browserPage(const UpdateInfo &info);
    // Opens the release page in the browser. False when it is no https URL or was not opened.
    bool openBrowserPage(const UpdateInfo &info) const;

private:
    // One check request; nullopt on any failure.
    Future<std::optional<UpdateInfo>> _fetchManifest(const QString &firstInstallAt, const QString &installId);

    // The request body, for the given version and time (seconds since 1970).
    QByteArray _requestBody(const QString &version, const QString &firstInstallAt, const QString &installId,
                            qint64 nowSeconds) const;
    bool _isAllowedDownloadUrl(const QUrl &url) const;

    Options _options;
    std::optional<UpdateInfo> _latestInfo;
    std::optional<QString> _localVersion;
    QPointer<QObject> _download;
};
