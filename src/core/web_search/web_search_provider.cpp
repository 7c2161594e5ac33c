/*
 * Resolves a stored service name without failing: whatever does not match becomes tavily.
 */
#include "web_search/web_search_provider.h"

WebSearchProvider webSearchProviderFromName(const std::optional<QString> &name)
{
    if (!name)
        return WebSearchProvider::tavily;
    return tryEnumFromName<WebSearchProvider>(*name).value_or(WebSearchProvider::tavily);
}
