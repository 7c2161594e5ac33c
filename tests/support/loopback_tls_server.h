#pragma once

#include "utils/desktop_launcher.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

namespace testsupport {

// A certificate authority and a leaf certificate for 127.0.0.1, made by the openssl command in
// `folder`; trusted only by clients given `ca`.
struct TestCertificates {
    QSslCertificate ca;
    QSslCertificate leaf;
    QSslKey leafKey;
    bool isNull() const { return ca.isNull() || leaf.isNull() || leafKey.isNull(); }
    static TestCertificates make(const QString &folder);
};

struct TlsRequest {
    QByteArray method;
    QByteArray target;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QByteArray header(const QByteArray &name) const;
};

struct TlsReply {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    qint64 announced = -2; // -2: the body's size; -1: no length (the close ends the body)
    bool stall = false;    // read the request, never answer
    bool hold = false;     // write the reply, then keep the connection open
    int delayMs = 0;       // wait before answering

    static TlsReply make(int status, const QByteArray &body = {}, qint64 announced = -2,
                         const QList<QPair<QByteArray, QByteArray>> &headers = {});
    static TlsReply json(const QByteArray &body);
};

// HTTPS/1.1 on the loopback interface; every reply closes its connection unless held.
class LoopbackTlsServer : public QObject {
    Q_OBJECT
public:
    std::function<TlsReply(const TlsRequest &)> handler;
    QList<TlsRequest> requests;

    bool listen(const TestCertificates &certificates);
    // "https://127.0.0.1:<port>" followed by `path`.
    QString url(const QString &path = QString()) const;

private:
    void _serve(QTcpSocket *socket);
    QSslServer _server;
};

// Records what would have been opened; never opens anything.
class RecordingLauncher : public DesktopLauncher {
public:
    bool installers = true;
    bool accept = true;
    QStringList openedFiles;
    QByteArray openedContent;
    QList<QUrl> openedUrls;

    bool canOpenInstaller() const override { return installers; }
    bool openInstaller(const QString &path) override;
    bool openInBrowser(const QUrl &url) override;
};

// The update key the tests' update service shares with its client.
inline const QByteArray kTestUpdateKey = "0123456789abcdefghijABCDEFGHIJ!?";

// Makes the process's update service talk to `server`, trusting only `ca`; without `configured`
// it has no update key.
void installUpdateService(const LoopbackTlsServer &server, const QSslCertificate &ca, bool configured = true);

} // namespace testsupport
