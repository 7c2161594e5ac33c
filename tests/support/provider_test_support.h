#pragma once

#include "llm/llm_config.h"
#include "llm/providers/reply_reader.h"
#include "llm/tool.h"
#include "loopback_http_server.h"

#include <QList>
#include <QStringList>

#include <functional>
#include <memory>

// Shared pieces of the protocol adapter tests.
namespace testsupport {

// A tool handler that answers every call 20 ms later on the event loop with
// {"success":true,"for":"<tool name>"} and remembers the calls it got.
struct RecordingHandler {
    QList<ToolCallPtr> calls;
    std::function<void(const ToolCallPtr &)> onCall;
    ToolCallHandler handler();
};

// get_weather with a "city" string argument.
Tool weatherTool();

ChatMessageList oneUserMessage(const QString &text = QStringLiteral("Hi"));
// A user message "Hi 你好" with one picture whose bytes are "PNG" (Base64 "UE5H").
ChatMessagePtr userWithPicture(const QString &mimeType = QStringLiteral("image/png"));

// The settings of a model served by the loopback server under `basePath`.
LLMConfig loopbackConfig(const LoopbackHttpServer &server, ApiProvider provider, const QString &apiKey,
                         const QString &basePath, const QString &model, std::optional<qint64> maxTokens = std::nullopt);

// "Name: value" of the named headers, in the order they were sent.
QStringList headerLines(const RecordedRequest &request, const QList<QByteArray> &names);

// A recorded body sent in the ways a network delivers it. addReplyVariants() adds the column
// "variant" and one row per way; replyVariant() applies it to a reply whose body is one piece.
void addReplyVariants();
ScriptedReply replyVariant(ScriptedReply reply, const QString &variant);

// The events a reply reader makes of a body fed in these pieces through the strict UTF-8
// decoder, one line each ("text:...", "toolCall:<id> <name> <arguments>", "done:<in>/<out>",
// "error:...", "raw:<json>", "end" when the reader ended the reply itself).
QStringList readEvents(std::unique_ptr<ReplyReader> reader, const QList<QByteArray> &pieces,
                       const ReplyHead &head = {200, QStringLiteral("text/event-stream")}, bool withIds = true);
// The body in one-byte pieces: every byte boundary is a cut.
QList<QByteArray> bytewise(const QByteArray &body);

} // namespace testsupport
