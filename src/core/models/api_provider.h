#pragma once

#include "utils/enum_names.h"

// The wire protocol of a model; its name is the stored "provider" text and the protocol
// name handed to the token estimate.
enum class ApiProvider { proxy, openai, anthropic, gemini };

template <> struct EnumNames<ApiProvider> {
    static constexpr std::array<const char *, 4> names{"proxy", "openai", "anthropic", "gemini"};
};
