#pragma once

#include "web_search/web_search_manager.h"

// The tests' way to the hand-made form encoding, beside the requests that carry it.
class WebSearchManagerTestSeam {
public:
    static QByteArray formQuery(const QList<std::pair<QString, QString>> &parameters);
};

inline QByteArray WebSearchManagerTestSeam::formQuery(const QList<std::pair<QString, QString>> &parameters)
{
    return WebSearchManager::_formQuery(parameters);
}
