#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QSize>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QTimer>

class QNetworkAccessManager;
class QNetworkReply;
class QUrl;

// The renderer's only network access: pictures of http(s) URLs, fetched only when the user asks
// for one, under fixed limits, and kept by URL so that a view made anew (a rebuild while the
// answer streams) shows what was already fetched. All on the UI thread; only the header of a
// fetched picture is read here.
class RemoteImageStore : public QObject {
    Q_OBJECT
public:
    struct Limits {
        int timeoutMs = 20000;
        qint64 maxBytes = 20 * 1024 * 1024;
        int maxRedirects = 3; // each to https only
    };
    enum class Status { idle, loading, loaded, failed };
    struct Entry {
        Status status = Status::idle;
        qint64 received = 0;
        qint64 total = -1; // unknown
        // Loaded: the encoded picture and its size (each view decodes it at the size it shows).
        QByteArray bytes;
        QSize size;
    };

    static RemoteImageStore &instance();
    // The one access manager of the library.
    static QNetworkAccessManager &network();

    const Limits &limits() const { return _limits; }
    // Shorter limits for tests.
    void setLimits(const Limits &limits) { _limits = limits; }
    // The authorities TLS peers must chain to; empty: the system's.
    void setCaCertificates(const QList<QSslCertificate> &certificates) { _authorities = certificates; }

    Entry entry(const QString &url) const { return _entries.value(url); }
    // Starts fetching `url` unless it is loading, loaded or failed already.
    void load(const QString &url);
    // Forgets every picture, stops every fetch and closes the open connections.
    void clear();

signals:
    void changed(const QString &url);
    // About ten times a second while a fetch runs: progress indicators turn.
    void tick();

private:
    struct Fetch {
        QNetworkReply *reply = nullptr;
        QByteArray body;
        int redirects = 0;
        QTimer *timer = nullptr; // the whole load's limit
    };

    RemoteImageStore();
    void _request(const QString &url, const QUrl &target);
    void _fail(const QString &url);
    void _finish(const QString &url);
    void _stop(const QString &url);
    void _evict();

    Limits _limits;
    QList<QSslCertificate> _authorities;
    QHash<QString, Entry> _entries;
    QHash<QString, Fetch> _fetches;
    QHash<QString, quint64> _lastUse; // loaded pictures, for eviction
    quint64 _uses = 0;
    QTimer _ticker;
};
