#pragma once

#include "models/api_provider.h"

#include <QString>

#include <chrono>
#include <optional>

// The connection settings of one configured model, fixed for the life of its client.
struct LLMConfig {
    ApiProvider provider = ApiProvider::proxy;
    QString apiKey;
    // Exactly as the user entered it; each adapter appends its path as plain text.
    QString baseUrl;
    QString model;
    std::optional<qint64> maxTokens;
    // Limits connecting, and separately sending the body and receiving the response head.
    std::chrono::milliseconds timeout = std::chrono::seconds(120);
};
