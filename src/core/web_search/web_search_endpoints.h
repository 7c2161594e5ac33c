#pragma once

#include <QString>

// Where the fixed-host search services live, and how long one search request may take.
// The product uses the services' public hosts; tests point them at a local server.
struct WebSearchEndpoints {
    QString tavily; // scheme and host, no trailing "/"
    QString serper;
    QString serpApi;
    QString brave;
    int timeoutMs = 30000;

    static WebSearchEndpoints defaults();
    static const WebSearchEndpoints &current();
    static void setCurrent(const WebSearchEndpoints &endpoints);
};
