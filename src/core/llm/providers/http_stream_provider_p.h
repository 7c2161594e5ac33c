#pragma once

#include "llm/providers/http_stream_provider.h"

// The tests' way to see that a request's HTTP client was closed when its stream ended.
class HttpStreamProviderTestSeam {
public:
    static bool hasCurrentClient(const HttpStreamProvider &provider);
};

inline bool HttpStreamProviderTestSeam::hasCurrentClient(const HttpStreamProvider &provider)
{
    return provider.hasCurrentClient();
}
