#include "utils/network_rules.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

void refuseRedirects(QNetworkAccessManager &client) { client.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy); }

void refuseRedirects(QNetworkRequest &request)
{
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
}

CappedBody *CappedBody::collect(QNetworkReply *reply, qint64 limit) { return new CappedBody(reply, limit); }

CappedBody::CappedBody(QNetworkReply *reply, qint64 limit) : QObject(reply), _reply(reply), _limit(limit)
{
    // What is not read yet waits in the socket, not in memory.
    reply->setReadBufferSize(256 << 10);
    connect(reply, &QNetworkReply::readyRead, this, &CappedBody::_read);
}

void CappedBody::_read()
{
    const QByteArray chunk = _reply->readAll();
    if (_overflowed)
        return;
    if (_bytes.size() + chunk.size() > _limit) {
        _overflowed = true;
        _bytes = QByteArray();
        QTimer::singleShot(0, _reply, &QNetworkReply::abort);
        return;
    }
    _bytes += chunk;
}

QByteArray CappedBody::take()
{
    _read();
    return _overflowed ? QByteArray() : std::exchange(_bytes, QByteArray());
}
