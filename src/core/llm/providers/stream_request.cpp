/*
 * Carries one HTTP request from posting to its single end. Network signals lead to takeHead(),
 * which settles the status: a 200 body is size-checked, decoded and passed to the reader, whose
 * events return through pushOut(), while any other status has its body collected as error text.
 * The endings share closeConnection(), and its _closed flag makes later signals harmless. Reader
 * and listener can end the request from inside a call, so the flag is tested again after them.
 */
#include "llm/providers/stream_request.h"

#include "llm/providers/provider_errors.h"
#include "utils/input_limits.h"
#include "utils/network_rules.h"
#include "utils/secret_text.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

StreamRequest::StreamRequest(Spec spec, StopControllerPtr stopController, std::unique_ptr<ReplyReader> reader,
                             StreamEmitter out)
    : _spec(std::move(spec)), _stop(std::move(stopController)), _reader(std::move(reader)), _out(std::move(out))
{
    _limit.setSingleShot(true);
    connect(&_limit, &QTimer::timeout, this, &StreamRequest::onTimeout);
    _reader->setOutput([this](StreamEvent event) { return pushOut(std::move(event)); });
    // A reader that ends the reply has already pushed its error, so the stream only needs closing,
    // without a second error.
    _reader->setEndHandler([this] { endNormally(); });
}

StreamRequest::~StreamRequest() { closeConnection(); }

void StreamRequest::start()
{
    _client = new QNetworkAccessManager(this);
    refuseRedirects(*_client);

    QNetworkRequest request(_spec.url);
    refuseRedirects(request);
    for (const auto &[name, value] : _spec.headers)
        request.setRawHeader(name, value);

    // This first period covers connecting and sending; requestSent starts a new full one for the
    // head. With 120 seconds each, a head may arrive well after 120 seconds in total.
    _limit.start(_spec.timeout);
    _reply = _client->post(request, _spec.body);
    // What is not read yet waits in the socket, not in memory.
    _reply->setReadBufferSize(1 << 20);
    connect(_reply, &QNetworkReply::requestSent, this, [this] {
        // Connected and the body written: the head now gets its own time limit.
        if (!_headSeen && !_closed)
            _limit.start(_spec.timeout);
    });
    connect(_reply, &QNetworkReply::metaDataChanged, this, &StreamRequest::onMetaData);
    connect(_reply, &QNetworkReply::readyRead, this, &StreamRequest::onReadyRead);
    connect(_reply, &QNetworkReply::finished, this, &StreamRequest::onFinished);
}

bool StreamRequest::takeHead()
{
    if (_headSeen)
        return true;
    const QVariant status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status yet: the caller leaves the bytes unread, and a later signal tries again.
    if (!status.isValid())
        return false;
    // Set before begin(), so the reader is told of the head once, whichever signal brings it.
    _headSeen = true;
    _limit.stop();
    _status = status.toInt();
    if (_status == 200) {
        ReplyHead head;
        head.status = _status;
        head.contentType = QString::fromLatin1(_reply->rawHeader("Content-Type"));
        _reader->begin(head);
    }
    return true;
}

void StreamRequest::onMetaData()
{
    if (!_closed)
        takeHead();
}

void StreamRequest::onReadyRead()
{
    if (_closed || !takeHead())
        return;
    const QByteArray bytes = _reply->readAll();
    if (_status == 200)
        readBody(bytes);
    else if (keepErrorBody(bytes))
        endWithErrorBody(true); // the rest is not waited for
}

bool StreamRequest::keepErrorBody(const QByteArray &bytes)
{
    // One byte more than the limit is kept, to tell a full body from a cut one. With a limit of
    // 100, a body of 100 bytes counts as whole; one of 101 or more stops at 101 and counts as cut.
    const qint64 room = inputlimits::kErrorBodyBytes + 1 - _errorBody.size();
    _errorBody += bytes.first(std::min<qint64>(room, bytes.size()));
    return _errorBody.size() > inputlimits::kErrorBodyBytes;
}

void StreamRequest::endWithErrorBody(bool cut)
{
    if (cut) {
        // A cut can fall inside a character, so the excerpt does not go through the strict decoder
        // below.
        endWithError(ProviderErrors::httpStatus(_status, ProviderErrors::bodyExcerpt(_errorBody)));
        return;
    }
    Utf8StreamDecoder decoder;
    QString body;
    if (!decoder.decode(_errorBody, body) || !decoder.finish())
        endWithError(ProviderErrors::requestFailed(decoder.error()));
    else
        endWithError(ProviderErrors::httpStatus(_status, body));
}

void StreamRequest::readBody(const QByteArray &bytes)
{
    if (bytes.isEmpty() || _closed)
        return;
    if (isStopped(_stop)) {
        endWithError(ProviderErrors::stopped());
        return;
    }
    // Counts bytes as received, before decoding, and the chunk that crosses the limit is not read
    // at all.
    _received += bytes.size();
    if (_received > inputlimits::kModelReplyBytes) {
        endWithError(ProviderErrors::replyTooLarge());
        return;
    }
    QByteArray text;
    if (!_decoder.decode(bytes, text)) {
        endWithError(ProviderErrors::requestFailed(_decoder.error()));
        return;
    }
    if (!text.isEmpty())
        _reader->read(text);
    // Measured after the reader took out its complete events, so only an unfinished one counts,
    // however long the reply is.
    if (!_closed && _out.isActive() && _reader->pendingBytes() > inputlimits::kModelEventBytes) {
        endWithError(ProviderErrors::eventTooLarge());
        return;
    }
    if (!_closed && !_out.isActive())
        abandon(); // the listener left while the reader was pushing
}

void StreamRequest::onFinished()
{
    if (_closed)
        return;
    _limit.stop();
    takeHead();
    // Must come before the error() check: Qt also reports HTTP error statuses there, and the
    // service's own message would be lost.
    if (_headSeen && _status != 200) {
        endWithErrorBody(keepErrorBody(_reply->readAll()));
        return;
    }
    if (_reply->error() != QNetworkReply::NoError || !_headSeen) {
        endWithError(ProviderErrors::requestFailed(_reply->errorString()));
        return;
    }
    readBody(_reply->readAll());
    if (_closed)
        return;
    // Fails when the body stops in the middle of a character.
    if (!_decoder.finish()) {
        endWithError(ProviderErrors::requestFailed(_decoder.error()));
        return;
    }
    _reader->finish();
    if (_closed)
        return;
    // A connection can close cleanly with half an answer sent; only the protocol's own end mark
    // tells the two apart.
    if (!_reader->endSeen())
        endWithError(ProviderErrors::endedEarly());
    else
        endNormally();
}

void StreamRequest::onTimeout()
{
    if (!_closed && !_headSeen)
        endWithError(ProviderErrors::timeout());
}

void StreamRequest::forceClose()
{
    if (_closed)
        return;
    QString why;
    if (_reply) {
        // Disconnected first because abort() emits finished, which would otherwise run
        // onFinished() and end the request with a different error.
        _reply->disconnect(this);
        _reply->abort();
        why = _reply->errorString();
    }
    endWithError(isStopped(_stop) ? ProviderErrors::stopped() : ProviderErrors::requestFailed(why));
}

void StreamRequest::abandon()
{
    closeConnection();
    deleteLater();
}

bool StreamRequest::pushOut(StreamEvent event)
{
    if (_closed)
        return false;
    // Errors pushed by the reader may quote the service, so the secret is removed here as well as
    // in endWithError().
    if (event.type == StreamEventType::error)
        event.message = secrettext::redactCut(event.message, _spec.secret, ProviderErrors::cutMark());
    return _out.push(std::move(event));
}

void StreamRequest::endWithError(const QString &message)
{
    // Closing comes before the push: a listener that reacts by calling back in finds the request
    // closed and cannot end it twice. The message goes directly to _out, since pushOut() refuses
    // once closed.
    closeConnection();
    _out.push(StreamEvent::makeError(secrettext::redactCut(message, _spec.secret, ProviderErrors::cutMark())));
    _out.end();
    deleteLater();
}

void StreamRequest::endNormally()
{
    closeConnection();
    _out.end();
    deleteLater();
}

void StreamRequest::closeConnection()
{
    if (_closed)
        return;
    _closed = true;
    _limit.stop();
    if (_reply) {
        _reply->disconnect(this);
        _reply->abort();
        // Deleted later, not at once, because this may be running inside one of the reply's own
        // signals.
        _reply->deleteLater();
        _reply = nullptr;
    }
    if (_client) {
        _client->deleteLater();
        _client = nullptr;
    }
}
