#pragma once

#include "llm/event_stream.h"
#include "llm/llm_config.h"
#include "llm/llm_provider.h"

#include <memory>
#include <optional>

// The facade the chat engine talks to: one configured model and its protocol adapter.
// One client serves one request at a time (its adapter keeps one current HTTP client).
class LLMClient {
public:
    // The adapter of the protocol; maxTokens 4096 for anthropic only, timeout 120 s.
    static std::shared_ptr<LLMClient> create(const QString &apiKey, const QString &baseUrl, const QString &model,
                                             ApiProvider provider);
    // The client of the config's protocol with exactly these settings.
    static std::shared_ptr<LLMClient> create(const LLMConfig &config);

    // The settings create() uses.
    static LLMConfig makeConfig(const QString &apiKey, const QString &baseUrl, const QString &model,
                                ApiProvider provider);

    LLMClient(LLMConfig config, std::shared_ptr<LLMProvider> provider);

    const LLMConfig &config() const { return _config; }

    EventStream chat(const ChatMessageList &messages, const std::optional<QString> &systemPrompt = std::nullopt,
                     const StopControllerPtr &stopController = nullptr);
    EventStream chatWithTools(const ChatMessageList &messages, const QList<Tool> &tools,
                              const ToolCallHandler &onToolCall,
                              const std::optional<QString> &systemPrompt = std::nullopt,
                              const StopControllerPtr &stopController = nullptr);
    // Force-closes the adapter's current HTTP client (the request in flight fails); does not set
    // the stop flag. Nothing happens without a running request.
    void stop();

private:
    LLMConfig _config;
    std::shared_ptr<LLMProvider> _provider;
};
