#pragma once

#include "web_search/web_search_store.h"

// The tests' way to the file's path, to spoil or remove the file under the store.
class WebSearchStoreTestSeam {
public:
    static Future<QString> configFile(const WebSearchStore &store);
};

inline Future<QString> WebSearchStoreTestSeam::configFile(const WebSearchStore &store) { return store._configFile(); }
