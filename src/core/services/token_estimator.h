#pragma once

#include "models/chat_message.h"

#include <QString>

#include <optional>

// Estimates without a tokenizer: weighted code-point counts, rounded up.
int estimateTokens(const QString &text);
// `protocol` is an ApiProvider name ("proxy", "openai", "anthropic", "gemini").
int estimateImageTokens(int width, int height, const QString &protocol);
int estimateInputTokens(const QString &protocol, const ChatMessageList &messages, const QString &systemPrompt,
                        const std::optional<QString> &toolDefinitionsJson = std::nullopt);
