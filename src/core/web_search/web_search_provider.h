#pragma once

#include "utils/enum_names.h"

#include <QString>

#include <optional>

// The search services, stored by name. The index order is the dispatch order of the manager.
enum class WebSearchProvider { tavily, serper, serpApi, searxng, brave };

template <> struct EnumNames<WebSearchProvider> {
    static constexpr std::array<const char *, 5> names{"tavily", "serper", "serpApi", "searxng", "brave"};
};

constexpr std::array<WebSearchProvider, 5> kWebSearchProviders{WebSearchProvider::tavily, WebSearchProvider::serper,
                                                               WebSearchProvider::serpApi, WebSearchProvider::searxng,
                                                               WebSearchProvider::brave};

// The service named exactly (case matters); tavily for no name or an unknown one.
WebSearchProvider webSearchProviderFromName(const std::optional<QString> &name);
