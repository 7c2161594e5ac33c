/*
 * Guesses a model's context window from known fragments of its id. The table is sorted once by
 * falling fragment length and then scanned from the front, so the first fragment found is also a
 * longest one. An id that contains none of them gets kDefaultContextTokens.
 */
#include "constants/model_context.h"

#include <QList>
#include <QPair>

#include <algorithm>

namespace {

const QList<QPair<QString, int>> &_sortedTable()
{
    static const QList<QPair<QString, int>> sorted = [] {
        // Fragments must be in lower case, because the id is lower-cased before the search.
        QList<QPair<QString, int>> table{
            {"claude-mythos-5-0", 1000000},
            {"claude-opus-4-6", 1000000},
            {"claude-sonnet-4-6", 1000000},
            {"claude-sonnet-4-5", 1000000},
            {"claude-opus-4-5", 200000},
            {"claude-opus-4.6", 1000000},
            {"claude-sonnet-4.6", 1000000},
            {"claude-sonnet-4.5", 1000000},
            {"claude-opus-4.5", 200000},
            {"claude-haiku-4.5", 200000},
            {"gpt-5.4", 1000000},
            {"gpt-5.3", 1000000},
            {"gpt-5.3-codex", 400000},
            {"gpt-5.3-chat", 128000},
            {"gpt-5.2-codex", 400000},
            {"gpt-5.2-pro", 400000},
            {"gpt-5.2-chat", 128000},
            {"gpt-5.2", 400000},
            {"gpt-5.1-codex", 400000},
            {"gpt-audio", 128000},
            {"gemini-3.1", 1048576},
            {"gemini-3", 1048576},
            {"gemini-2.5", 1048576},
            {"gemini-2.0", 1048576},
            {"deepseek-v3.2", 128000},
            {"deepseek-v3.1", 128000},
            {"deepseek", 128000},
            {"qwen3.5-plus", 1000000},
            {"qwen3.5-flash", 1000000},
            {"qwen3.5", 262144},
            {"qwen3", 262144},
            {"grok-4", 2000000},
            {"seed-2.0", 262144},
            {"seed-1.6", 262144},
            {"kimi-k2.5", 256000},
            {"glm-5.1", 200000},
            {"glm-5", 200000},
            {"glm-4.7", 200000},
            {"glm-4.6", 200000},
            {"mistral-large", 262144},
            {"devstral", 262144},
            {"minimax-m2.7", 200000},
            {"minimax-m2.5", 200000},
            {"minimax-m2.1", 200000},
            {"minimax-m2", 65536},
        };
        // Puts special entries before the families they extend: "gpt-5.3-codex" also contains
        // "gpt-5.3" and has to give 400000, not 1000000. Equal lengths keep their order in the
        // table.
        std::stable_sort(table.begin(), table.end(),
                         [](const auto &a, const auto &b) { return a.first.size() > b.first.size(); });
        return table;
    }();
    return sorted;
}

} // namespace

int inferMaxContextTokens(const QString &modelId)
{
    const QString id = modelId.toLower();
    for (const auto &entry : _sortedTable()) {
        // The fragment may stand anywhere, so a prefix does no harm: "qwen/Qwen3.5-Plus" meets
        // "qwen3.5-plus" and gives 1000000 before the shorter "qwen3.5" with 262144 is tried.
        if (id.contains(entry.first))
            return entry.second;
    }
    return kDefaultContextTokens;
}
