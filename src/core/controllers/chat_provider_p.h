/*
 * Forwards to private members of ChatProvider for the tests, which works because ChatProvider
 * names this class a friend. Each static function takes the provider to look into, or just a text
 * where the function behind it is static as well. The bodies are inline, so several test sources
 * can include the header without clashing definitions.
 */
#pragma once

#include "controllers/chat_provider.h"

// The tests' way to what ChatProvider keeps to itself: the pure texts its operations are built
// from, and the parts it was wired with or built.
class ChatProviderTestSeam {
public:
    static QString systemPrompt(const ChatProvider &provider);
    static ErrorType classifyError(const QString &text);
    static QString titleFrom(const QString &content);

    static bool modeInitialized(const ChatProvider &provider);
    // The returned pointer shares ownership, so the client stays alive for the test even if the
    // provider swaps in another; const keeps the test to inspecting it.
    static std::shared_ptr<const LLMClient> llmClient(const ChatProvider &provider);
    static std::shared_ptr<const ToolService> toolService(const ChatProvider &provider);
    static std::shared_ptr<SettingsProvider> settingsProvider(const ChatProvider &provider);
};

inline QString ChatProviderTestSeam::systemPrompt(const ChatProvider &provider) { return provider._systemPrompt(); }
inline ErrorType ChatProviderTestSeam::classifyError(const QString &text) { return ChatProvider::_classifyError(text); }
inline QString ChatProviderTestSeam::titleFrom(const QString &content) { return ChatProvider::_titleFrom(content); }
inline bool ChatProviderTestSeam::modeInitialized(const ChatProvider &provider) { return provider.modeInitialized(); }
inline std::shared_ptr<const LLMClient> ChatProviderTestSeam::llmClient(const ChatProvider &provider)
{
    return provider.llmClient();
}
inline std::shared_ptr<const ToolService> ChatProviderTestSeam::toolService(const ChatProvider &provider)
{
    return provider.toolService();
}
inline std::shared_ptr<SettingsProvider> ChatProviderTestSeam::settingsProvider(const ChatProvider &provider)
{
    return provider.settingsProvider();
}
