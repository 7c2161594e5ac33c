#pragma once

#include "utils/future.h"
#include "web_search/web_search_config.h"

#include <QString>

// Reads and writes web_search_config.json in the data folder: the encrypted JSON text, with
// plain JSON accepted when the file does not decrypt.
class WebSearchStore {
public:
    // The stored configuration, or the defaults when there is no file. Read and decode
    // failures are passed on.
    Future<WebSearchConfig> load() const;
    // Replaces the file with the encrypted configuration (atomically, owner-only). Fails with
    // FileSystemError.
    Future<Unit> save(const WebSearchConfig &config) const;

private:
    friend class WebSearchStoreTestSeam; // web_search_store_p.h

    // The file's path; the data folder is made when missing.
    Future<QString> _configFile() const;
};
