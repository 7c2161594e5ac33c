/*
 * Lets tests run UpdateService against a local HTTPS server. The openssl tool makes a short-lived
 * CA and a leaf certificate signed by it, the server presents the leaf, and installUpdateService
 * makes the service trust that CA. Requests are recorded and then passed to a handler, whose reply
 * may be delayed, held open, stalled or given a false length. The launcher notes what it is asked
 * to open. Certificates come first, then listen, then installUpdateService, which needs the port.
 */
#include "loopback_tls_server.h"

#include "services/update_service.h"

#include <QFile>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include <memory>

namespace testsupport {

namespace {

// True only when openssl ended by itself within 30 seconds with status 0; if it cannot be started,
// waitForFinished fails and this is false too.
bool _openssl(const QString &dir, const QStringList &args)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(QStringLiteral("openssl"), args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

// Makes a self-signed CA, then a leaf key with its signing request, then the leaf signed by that
// CA, all as files in `d`. If a step fails, the later ones are skipped and no certificate or key
// is filled in.
TestCertificates TestCertificates::make(const QString &d)
{
    TestCertificates out;
    QFile ext(d + QStringLiteral("/leaf.ext"));
    if (!ext.open(QIODevice::WriteOnly))
        return out;
    // url() names the server by its IP address, so the certificate lists that address for the
    // client's host check.
    ext.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    // Closing flushes the text to disk before openssl reads the file.
    ext.close();
    const QStringList ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    if (!_openssl(d, QStringList{"req", "-x509"} + ec +
                         QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Update Test CA",
                                     "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                                     "keyUsage=critical,keyCertSign"}) ||
        !_openssl(d, QStringList{"req"} + ec +
                         QStringList{"-keyout", "leaf.key", "-out", "leaf.csr", "-subj", "/CN=127.0.0.1"}) ||
        !_openssl(d, {"x509", "-req", "-in", "leaf.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
                      "leaf.pem", "-days", "2", "-extfile", "leaf.ext"}))
        return out;
    out.ca = QSslCertificate::fromPath(d + QStringLiteral("/ca.pem")).value(0);
    out.leaf = QSslCertificate::fromPath(d + QStringLiteral("/leaf.pem")).value(0);
    QFile key(d + QStringLiteral("/leaf.key"));
    if (key.open(QIODevice::ReadOnly))
        out.leafKey = QSslKey(key.readAll(), QSsl::Ec);
    return out;
}

QByteArray TlsRequest::header(const QByteArray &name) const
{
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

// `announced` is the Content-Length to claim: -2 stands for the real body size, other negative
// values leave the header out. Announcing 100 with a 10-byte body looks like a download that broke
// off.
TlsReply TlsReply::make(int status, const QByteArray &body, qint64 announced,
                        const QList<QPair<QByteArray, QByteArray>> &headers)
{
    TlsReply r;
    r.status = status;
    r.body = body;
    r.announced = announced;
    r.headers = headers;
    return r;
}

TlsReply TlsReply::json(const QByteArray &body) { return make(200, body, -2, {{"Content-Type", "application/json"}}); }

bool LoopbackTlsServer::listen(const TestCertificates &certificates)
{
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setLocalCertificate(certificates.leaf);
    ssl.setPrivateKey(certificates.leafKey);
    ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
    _server.setSslConfiguration(ssl);
    // This signal comes once a socket is in the pending queue, while newConnection can come before
    // that and find nothing to take.
    connect(&_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket *socket = _server.nextPendingConnection())
            _serve(socket);
    });
    return _server.listen(QHostAddress::LocalHost);
}

QString LoopbackTlsServer::url(const QString &path) const
{
    return QStringLiteral("https://127.0.0.1:%1%2").arg(_server.serverPort()).arg(path);
}

void LoopbackTlsServer::_serve(QTcpSocket *socket)
{
    // Shared with the lambda below, which outlives this call and gathers a request over several
    // reads.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
        buffer->append(socket->readAll());
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0)
            return;
        TlsRequest request;
        const QList<QByteArray> lines = buffer->left(end).split('\n');
        const QList<QByteArray> first = lines[0].trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            const QByteArray name = lines[i].left(colon).trimmed();
            const QByteArray value = lines[i].mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (name.compare("content-length", Qt::CaseInsensitive) == 0)
                length = value.toLongLong();
        }
        // The head is parsed again on each read until the whole body is there; the 4 is the blank
        // line that ends the head.
        if (buffer->size() < end + 4 + length)
            return;
        request.body = buffer->mid(end + 4, length);
        buffer->clear();
        requests.append(request);
        const TlsReply reply = handler ? handler(request) : TlsReply::make(500);
        if (reply.stall)
            return;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " X\r\n";
        for (const auto &h : reply.headers)
            head += h.first + ": " + h.second + "\r\n";
        const qint64 announced = reply.announced == -2 ? reply.body.size() : reply.announced;
        if (announced >= 0)
            head += "Content-Length: " + QByteArray::number(announced) + "\r\n";
        head += "Connection: close\r\n\r\n";
        // Holds copies of all it needs, since it may run after this handler has returned.
        auto answer = [socket, bytes = head + reply.body, hold = reply.hold] {
            socket->write(bytes);
            if (!hold)
                socket->disconnectFromHost();
        };
        // With the socket as context, the timer's call is dropped if the socket is deleted first.
        if (reply.delayMs > 0)
            QTimer::singleShot(reply.delayMs, socket, answer);
        else
            answer();
    });
}

bool RecordingLauncher::openInstaller(const QString &path)
{
    openedFiles << path;
    QFile f(path);
    // Keeps the content as it is at the moment of the call; if the file cannot be read,
    // openedContent keeps its former value.
    if (f.open(QIODevice::ReadOnly))
        openedContent = f.readAll();
    return accept;
}

bool RecordingLauncher::openInBrowser(const QUrl &url)
{
    openedUrls << url;
    return accept;
}

void installUpdateService(const LoopbackTlsServer &server, const QSslCertificate &ca, bool configured)
{
    UpdateService::Options o;
    o.serviceUrl = QUrl(server.url());
    o.updateKey = configured ? kTestUpdateKey : QByteArray();
    o.caCertificates = {ca};
    UpdateService::setInstance(std::make_unique<UpdateService>(o));
}

} // namespace testsupport
