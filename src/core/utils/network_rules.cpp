/*
 * Vets what goes out in a request and caps what comes back. The header and host tests depend on
 * their arguments alone, while CappedBody holds state. The reply's readyRead signal drives _read,
 * which gathers chunks until the limit trips, and take drains the rest and hands the bytes over.
 */
#include "utils/network_rules.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <cstring>

void refuseRedirects(QNetworkAccessManager &client) { client.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy); }

void refuseRedirects(QNetworkRequest &request)
{
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
}

bool isSendableHeader(const QByteArray &name, const QByteArray &value)
{
    static constexpr char kTokenMarks[] = "!#$%&'*+-.^_`|~";
    if (name.isEmpty())
        return false;
    for (const char c : name) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        // strchr also finds the terminator of the list, so a zero byte has to be refused first.
        if (!alnum && (c == 0 || !std::strchr(kTokenMarks, c)))
            return false;
    }
    for (const char c : value) {
        // Where char is signed, the bytes of UTF-8 text are negative and would count as below
        // 0x20; unsigned, they pass.
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7F)
            return false;
    }
    return true;
}

QString unsendableHeaderText(const QString &name)
{
    return QStringLiteral("请求头 %1 含有换行或控制字符，未发送").arg(name);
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
    // A body of exactly the limit is kept: with limit 10 and 8 bytes held, 2 more fit and 3
    // overflow.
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

bool isLoopbackHost(const QString &host)
{
    const QString h = host.toLower();
    if (h == QLatin1String("localhost"))
        return true;
    // Text that is no address literal gives a null address; no name is looked up here.
    const QHostAddress address(h);
    return !address.isNull() && address.isLoopback();
}
