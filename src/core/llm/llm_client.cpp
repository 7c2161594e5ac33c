/*
 * Builds the protocol adapter that a config asks for and forwards requests to it. Client and
 * adapter are both constructed from the same config, and the event streams the adapter returns are
 * passed on unchanged. Choosing the protocol happens once, in create(); after that the client only
 * knows the LLMProvider interface.
 */
#include "llm/llm_client.h"

#include "llm/providers/anthropic_provider.h"
#include "llm/providers/gemini_provider.h"
#include "llm/providers/openai_provider.h"
#include "llm/providers/proxy_provider.h"

LLMConfig LLMClient::makeConfig(const QString &apiKey, const QString &baseUrl, const QString &model, ApiProvider provider)
{
    LLMConfig config;
    config.provider = provider;
    config.apiKey = apiKey;
    config.baseUrl = baseUrl;
    config.model = model;
    // For the other protocols maxTokens stays empty; the Gemini adapter, for one, then sends no
    // output limit.
    if (provider == ApiProvider::anthropic)
        config.maxTokens = AnthropicProvider::kDefaultMaxTokens;
    return config;
}

std::shared_ptr<LLMClient> LLMClient::create(const QString &apiKey, const QString &baseUrl, const QString &model,
                                             ApiProvider provider)
{
    return create(makeConfig(apiKey, baseUrl, model, provider));
}

std::shared_ptr<LLMClient> LLMClient::create(const LLMConfig &config)
{
    // A new ApiProvider value needs its own case: without one the pointer stays null, and chat()
    // and stop() dereference it. The adapter must be owned by a shared_ptr, because
    // chatWithTools() of the Anthropic and Gemini adapters calls shared_from_this().
    std::shared_ptr<LLMProvider> adapter;
    switch (config.provider) {
    case ApiProvider::proxy:
        adapter = std::make_shared<ProxyProvider>(config);
        break;
    case ApiProvider::openai:
        adapter = std::make_shared<OpenAIProvider>(config);
        break;
    case ApiProvider::anthropic:
        adapter = std::make_shared<AnthropicProvider>(config);
        break;
    case ApiProvider::gemini:
        adapter = std::make_shared<GeminiProvider>(config);
        break;
    }
    return std::make_shared<LLMClient>(config, std::move(adapter));
}

LLMClient::LLMClient(LLMConfig config, std::shared_ptr<LLMProvider> provider)
    : _config(std::move(config)), _provider(std::move(provider))
{
}

EventStream LLMClient::chat(const ChatMessageList &messages, const std::optional<QString> &systemPrompt,
                            const StopControllerPtr &stopController)
{
    return _provider->chat(messages, systemPrompt, stopController);
}

EventStream LLMClient::chatWithTools(const ChatMessageList &messages, const QList<Tool> &tools,
                                     const ToolCallHandler &onToolCall, const std::optional<QString> &systemPrompt,
                                     const StopControllerPtr &stopController)
{
    return _provider->chatWithTools(messages, tools, onToolCall, systemPrompt, stopController);
}

void LLMClient::stop() { _provider->stop(); }
