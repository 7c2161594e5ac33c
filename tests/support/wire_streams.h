#pragma once

#include "utils/json_utils.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

// Reply bodies in each model service's streamed wire form, built piece by piece.
namespace testsupport {

namespace chatwire {
QByteArray sse(const Json &object);
QByteArray sseDone();
// {"choices":[{"index":0,"delta":...,"finish_reason":...}]}; a null delta is left out.
Json choice(const Json &delta, const char *finish = nullptr);
QByteArray textChunk(const QString &text);
// A tool-call delta; a null id, name or arguments is left out.
QByteArray toolChunk(int index, const char *id, const char *name, const char *arguments);
QByteArray finishChunk(const char *reason);
QByteArray usageChunk(int prompt, int completion);
} // namespace chatwire

namespace anthropicwire {
QByteArray sseEvent(const QByteArray &type, const QByteArray &data);
QByteArray messageStart(int input, int output);
QByteArray textDelta(const QString &text);
QByteArray toolStart(const char *id, const char *name, const char *input = "{}");
QByteArray jsonDelta(const char *piece);
QByteArray blockStop();
QByteArray messageDelta(const QByteArray &usage);
QByteArray messageStop();
} // namespace anthropicwire

namespace responseswire {
QByteArray event(const Json &object);
QByteArray textDelta(const QString &text);
QByteArray callAdded(const char *itemId, const char *callId, const char *name);
QByteArray argsDelta(const char *itemId, const char *delta);
QByteArray callDone(const char *itemId, const char *callId, const char *name, const char *arguments);
QByteArray completed(std::optional<std::pair<int, int>> usage);
} // namespace responseswire

namespace geminiwire {
// The reply the adapter asks for: a JSON array, as the service pretty-prints it.
QByteArray prettyArray(const QList<QByteArray> &objects);
// "[", one object per line each followed by a line ",", then "]".
QByteArray lineArray(const QList<QByteArray> &objects, const QByteArray &eol = "\n");
// Each object ends its candidate with `finishReason` ("STOP"); nullptr leaves it out, as in a
// reply cut before its last object.
QByteArray textObject(const QString &text, std::optional<std::pair<int, int>> usage = std::nullopt,
                      const char *finishReason = "STOP");
QByteArray callObject(const char *name, const char *args);
} // namespace geminiwire

} // namespace testsupport
