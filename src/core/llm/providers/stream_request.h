#pragma once

#include "llm/event_stream.h"
#include "llm/providers/reply_reader.h"
#include "llm/stop_controller.h"

#include <solvane_base/utf8_decoder.h>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <memory>
#include <utility>

class QNetworkAccessManager;
class QNetworkReply;

using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

// One streamed HTTP request: its own HTTP client, the time limits on connecting and on the
// response head (none while the body streams), no redirects, verified certificates, strict UTF-8
// decoding, the stop check on every chunk, the size limits (one reply body, one event still being
// assembled, the part of an error body kept), and the error texts. It deletes itself when it ends.
class StreamRequest : public QObject {
    Q_OBJECT
public:
    struct Spec {
        QUrl url;
        HttpHeaders headers; // set in order; a later value for a name replaces an earlier one
        QByteArray body;
        std::chrono::milliseconds timeout{120000};
        QString secret; // never shown in an error text
    };

    StreamRequest(Spec spec, StopControllerPtr stopController, std::unique_ptr<ReplyReader> reader, StreamEmitter out);
    ~StreamRequest() override;

    void start();
    // Drops the connection at once; the request fails ("已停止" when the stop flag is set).
    void forceClose();
    // The listener left: drop the connection without a further event.
    void abandon();
    bool isClosed() const { return _closed; }

private:
    void onMetaData();
    void onReadyRead();
    void onFinished();
    void onTimeout();
    bool takeHead();
    void readBody(const QByteArray &bytes);
    // Adds to the error body; true once it holds all that is kept of it.
    bool keepErrorBody(const QByteArray &bytes);
    void endWithErrorBody(bool cut);
    bool pushOut(StreamEvent event);
    void endWithError(const QString &message);
    void endNormally();
    void closeConnection();

    Spec _spec;
    StopControllerPtr _stop;
    std::unique_ptr<ReplyReader> _reader;
    StreamEmitter _out;
    QNetworkAccessManager *_client = nullptr;
    QNetworkReply *_reply = nullptr;
    QTimer _limit;
    Utf8StreamDecoder _decoder;
    QByteArray _errorBody;
    qint64 _received = 0; // body bytes of a status-200 reply
    int _status = 0;
    bool _headSeen = false;
    bool _closed = false;
};
