#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

// The one redirect rule of every request that carries a key or token (the model protocols and
// web search): no redirect is followed, to another host, port or scheme or to the same one. The
// redirect reply itself is the answer and fails as its HTTP status, so the key reaches only the
// address the user configured.
void refuseRedirects(QNetworkAccessManager &client);
void refuseRedirects(QNetworkRequest &request);

// Whether a header may go out as given: a name of HTTP token characters and a value without a
// line break or another control character but tab. Qt writes raw headers unchecked, so a key or a
// configured value holding CR or LF would otherwise add headers, or a request, of its own.
bool isSendableHeader(const QByteArray &name, const QByteArray &value);
// The refusal of such a header, naming it but never its value (it may be a key).
QString unsendableHeaderText(const QString &name);

// Whether a URL's host is this machine: `localhost` itself or a loopback address. A name below it
// (a.localhost) goes to DNS on many systems, which may answer with any address.
bool isLoopbackHost(const QString &host);

// A reply's body collected while it arrives, up to a limit. Past the limit the reply is aborted
// (from the event loop, not from inside its own signal) and what came is dropped; the reply
// then finishes with overflowed() set. Lives as long as the reply.
class CappedBody : public QObject {
public:
    static CappedBody *collect(QNetworkReply *reply, qint64 limit);

    bool overflowed() const { return _overflowed; }
    // All of the body when it did not overflow; takes what was not read yet first.
    QByteArray take();

private:
    CappedBody(QNetworkReply *reply, qint64 limit);
    void _read();

    QNetworkReply *_reply;
    qint64 _limit;
    QByteArray _bytes;
    bool _overflowed = false;
};
