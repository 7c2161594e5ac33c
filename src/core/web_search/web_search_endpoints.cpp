/*
 * Holds one process-wide set of search hosts and the request timeout, starting with the public
 * hosts and replaced as a whole.
 */
#include "web_search/web_search_endpoints.h"

WebSearchEndpoints WebSearchEndpoints::defaults()
{
    WebSearchEndpoints e;
    e.tavily = QStringLiteral("https://api.tavily.com");
    e.serper = QStringLiteral("https://google.serper.dev");
    e.serpApi = QStringLiteral("https://serpapi.com");
    e.brave = QStringLiteral("https://api.search.brave.com");
    return e;
}

static WebSearchEndpoints &_current()
{
    // Built on first use; setCurrent assigns into this object, so references from current() see
    // new values.
    static WebSearchEndpoints endpoints = WebSearchEndpoints::defaults();
    return endpoints;
}

const WebSearchEndpoints &WebSearchEndpoints::current() { return _current(); }

void WebSearchEndpoints::setCurrent(const WebSearchEndpoints &endpoints) { _current() = endpoints; }
