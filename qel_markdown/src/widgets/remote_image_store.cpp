/*
 * Downloads pictures over HTTP and keeps their bytes in memory, one entry per URL. load() opens a
 * fetch with a single timer and hands it to _request(), whose reply signals lead to _finish() or
 * _fail(); a redirect goes from _finish() back to _request() with the same fetch. Both endings
 * call _stop(), which drops the fetch and its reply, before they write the entry and emit
 * changed(). Entries outlive their fetches, until _evict() or clear() removes them.
 */
#include "widgets/remote_image_store.h"

#include <qel_markdown/picture_decoder.h>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QUrl>

namespace {

// Fetched pictures kept for views made anew; the oldest go first.
constexpr qint64 kKeptBytes = 256LL * 1024 * 1024;
constexpr int kTickMs = 100;

} // namespace

RemoteImageStore &RemoteImageStore::instance()
{
    static RemoteImageStore *store = new RemoteImageStore; // lives as long as the process
    return *store;
}

QNetworkAccessManager &RemoteImageStore::network()
{
    // Replies are not deleted by the manager, so each one must get its deleteLater() here: in
    // _finish() when a redirect replaces it, otherwise in _stop().
    static QNetworkAccessManager *manager = [] {
        auto *m = new QNetworkAccessManager(&instance());
        m->setAutoDeleteReplies(false);
        return m;
    }();
    return *manager;
}

RemoteImageStore::RemoteImageStore()
{
    _ticker.setInterval(kTickMs);
    connect(&_ticker, &QTimer::timeout, this, &RemoteImageStore::tick);
}

void RemoteImageStore::load(const QString &url)
{
    Entry &entry = _entries[url];
    // Only an idle entry starts a fetch, so repeated calls share the one under way. A failed URL
    // stays failed until its entry is removed, as clear() does.
    if (entry.status != Status::idle)
        return;
    const QUrl target(url, QUrl::StrictMode);
    const QString scheme = target.scheme().toLower();
    if (!target.isValid() || target.host().isEmpty() || (scheme != u"http" && scheme != u"https")) {
        _fail(url);
        return;
    }
    entry = Entry{Status::loading, 0, -1, {}, {}};
    Fetch &fetch = _fetches[url];
    // One limit for the whole load, redirects included.
    fetch.timer = new QTimer(this);
    fetch.timer->setSingleShot(true);
    connect(fetch.timer, &QTimer::timeout, this, [this, url] { _fail(url); });
    fetch.timer->start(_limits.timeoutMs);
    _ticker.start();
    _request(url, target);
    emit changed(url);
}

void RemoteImageStore::_request(const QString &url, const QUrl &target)
{
    QNetworkRequest request(target);
    // Redirects are followed here, one request per hop, so that each target is checked first.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QSslConfiguration ssl = request.sslConfiguration();
    ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // A non-empty list replaces the default authorities for this request instead of adding to
    // them.
    if (!_authorities.isEmpty())
        ssl.setCaCertificates(_authorities);
    request.setSslConfiguration(ssl);

    Fetch &fetch = _fetches[url];
    fetch.body.clear();
    fetch.reply = network().get(request);
    QNetworkReply *reply = fetch.reply;
    // Tells whether this reply still belongs to the URL's fetch; a redirect or _stop() makes it
    // stale. The pointer holds only until _fetches changes, so it must not be used after _fail().
    const auto current = [this, url, reply] {
        auto it = _fetches.find(url);
        return it != _fetches.end() && it->reply == reply ? &*it : nullptr;
    };
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, url, reply, current] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (current() && length.isValid() && length.toLongLong() > _limits.maxBytes)
            _fail(url);
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, url, reply, current] {
        Fetch *f = current();
        if (!f)
            return;
        // Read no more than the limit allows: the rest is never taken in.
        f->body += reply->read(_limits.maxBytes + 1 - f->body.size());
        // The one byte asked for beyond the limit reveals an oversized body: with a limit of 10
        // and 8 bytes held, at most 3 are read, and 11 fails.
        if (f->body.size() > _limits.maxBytes)
            _fail(url);
    });
    connect(reply, &QNetworkReply::downloadProgress, this, [this, url, current](qint64 received, qint64 total) {
        if (!current())
            return;
        Entry &e = _entries[url];
        e.received = received;
        // An unknown length is stored as -1, the same value a new entry starts with.
        e.total = total > 0 ? total : -1;
        emit changed(url);
    });
    connect(reply, &QNetworkReply::finished, this, [this, url, current] {
        if (current())
            _finish(url);
    });
}

void RemoteImageStore::_finish(const QString &url)
{
    Fetch &fetch = _fetches[url];
    QNetworkReply *reply = fetch.reply;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QUrl location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (status >= 300 && status < 400 && location.isValid()) {
        // Never down to plain http or to another scheme, and only so many hops.
        const QUrl next = reply->url().resolved(location);
        // The count survives each hop because _request() resets only the body. With a limit of 2,
        // the third redirect fails.
        if (++fetch.redirects > _limits.maxRedirects || next.scheme().toLower() != u"https" || next.host().isEmpty()) {
            _fail(url);
            return;
        }
        reply->disconnect(this);
        reply->deleteLater();
        _request(url, next);
        return;
    }
    if (reply->error() != QNetworkReply::NoError || status < 200 || status >= 300) {
        _fail(url);
        return;
    }
    // Takes what is still buffered in the reply, under the same limit as during the transfer.
    fetch.body += reply->read(_limits.maxBytes + 1 - fetch.body.size());
    if (fetch.body.size() > _limits.maxBytes) {
        _fail(url);
        return;
    }
    // Only the size is determined here; a body that yields none counts as a failed load.
    const QSize size = PictureDecoder::sizeOf(PictureSource{fetch.body, {}, {}});
    if (!size.isValid()) {
        _fail(url);
        return;
    }
    // Copied before _stop(), which removes the fetch that the reference points into.
    const QByteArray body = fetch.body;
    _stop(url);
    Entry &entry = _entries[url];
    entry.status = Status::loaded;
    entry.bytes = body;
    entry.size = size;
    _lastUse.insert(url, ++_uses);
    _evict();
    emit changed(url);
}

void RemoteImageStore::_fail(const QString &url)
{
    _stop(url);
    _entries[url] = Entry{Status::failed, 0, -1, {}, {}};
    emit changed(url);
}

void RemoteImageStore::_stop(const QString &url)
{
    const Fetch fetch = _fetches.take(url);
    if (fetch.reply) {
        // Disconnected first, since abort() emits finished and would run the handlers again.
        fetch.reply->disconnect(this);
        fetch.reply->abort();
        fetch.reply->deleteLater();
    }
    if (fetch.timer) {
        fetch.timer->stop();
        fetch.timer->deleteLater();
    }
    if (_fetches.isEmpty())
        _ticker.stop();
}

void RemoteImageStore::_evict()
{
    qint64 bytes = 0;
    for (auto it = _lastUse.cbegin(); it != _lastUse.cend(); ++it)
        bytes += _entries.value(it.key()).bytes.size();
    // The last remaining picture is kept even if it alone exceeds the limit. With 200, 50 and 20
    // MB held, oldest first, the sum of 270 drops to 70 after one removal.
    while (bytes > kKeptBytes && _lastUse.size() > 1) {
        auto oldest = _lastUse.begin();
        for (auto it = _lastUse.begin(); it != _lastUse.end(); ++it) {
            if (it.value() < oldest.value())
                oldest = it;
        }
        const QString url = oldest.key();
        bytes -= _entries.value(url).bytes.size();
        _lastUse.erase(oldest);
        _entries.remove(url); // asks to be loaded again
        emit changed(url);
    }
}

void RemoteImageStore::clear()
{
    // The keys are copied because _stop() removes from _fetches during the loop.
    const QStringList fetching = _fetches.keys();
    for (const QString &url : fetching)
        _stop(url);
    network().clearConnectionCache();
    const QStringList urls = _entries.keys();
    _entries.clear();
    _lastUse.clear();
    // Signalled only once both maps are empty, so a listener that calls load() starts afresh.
    for (const QString &url : urls)
        emit changed(url);
}
