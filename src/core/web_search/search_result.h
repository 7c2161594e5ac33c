#pragma once

#include <QList>
#include <QString>

// One hit of a web search.
struct SearchResult {
    QString title;
    QString url;
    QString snippet;

    bool operator==(const SearchResult &) const = default;
};

using SearchResultList = QList<SearchResult>;
