#pragma once

#include "llm/tool.h"
#include "utils/input_limits.h"
#include "utils/json_utils.h"

#include <QString>

#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

// A call's arguments are stored five levels down in its conversation (the conversation, its
// messages, the message, its calls, the call); deeper arguments would save but not read back.
inline constexpr int kToolArgumentsMaxDepth = json::kMaxDepth - 5;

// The argument map of a streamed tool call: {} for empty text, the object for a JSON object, and
// otherwise (also for arguments nested deeper than kToolArgumentsMaxDepth) the parse-failure
// marker {"_parse_error": why, "_raw_arguments": the text}.
Json decodeToolArguments(const QString &text);

// One tool call being streamed: what has arrived of its id, name and argument text.
struct ToolCallAccum {
    std::optional<QString> id;
    std::optional<QString> name;
    QString arguments;

    // The finished call: "" for a missing id or name, the decoded arguments, not running, successful.
    ToolCallPtr toToolCall() const;

private:
    static Json _parseJson(const QString &text) { return decodeToolArguments(text); }
};

// A reply that starts more tool calls than one reply may hold.
class ToolCallLimitError : public std::runtime_error {
public:
    ToolCallLimitError() : std::runtime_error("too many tool calls") {}
};

// The calls of one reply under the protocol's key, in the order they were first seen.
template <class Key> class ToolCallAccums {
public:
    // The accumulator under `key`, made empty on first use; ToolCallLimitError for one more
    // than a reply may hold, before anything is kept of it.
    ToolCallAccum &at(const Key &key)
    {
        for (auto &[k, accum] : _items) {
            if (k == key)
                return accum;
        }
        if (qsizetype(_items.size()) >= inputlimits::kReplyToolCalls)
            throw ToolCallLimitError();
        _items.emplace_back(key, ToolCallAccum{});
        return _items.back().second;
    }
    ToolCallAccum *find(const Key &key)
    {
        for (auto &[k, accum] : _items) {
            if (k == key)
                return &accum;
        }
        return nullptr;
    }
    // A later accumulator under the same key replaces the earlier one in its place.
    void put(const Key &key, ToolCallAccum accum) { at(key) = std::move(accum); }
    void remove(const Key &key)
    {
        for (auto it = _items.begin(); it != _items.end(); ++it) {
            if (it->first == key) {
                _items.erase(it);
                return;
            }
        }
    }
    // Every accumulator in first-use order; none is left behind.
    std::vector<std::pair<Key, ToolCallAccum>> takeAll() { return std::exchange(_items, {}); }
    bool empty() const { return _items.empty(); }

private:
    std::vector<std::pair<Key, ToolCallAccum>> _items;
};
