#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include "utils/app_exception.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>

// Every JSON text of the app goes through ordered_json so stored files and wire bodies keep
// their key order, and integers stay apart from doubles (2 and 2.0 are written differently).
using Json = nlohmann::ordered_json;

// A record that cannot be read: wrong JSON type, a missing required key, an unknown enum name,
// bad Base64 or a bad time text. Readers throw it and leave nothing half-built behind.
// Its text is the message alone, or "FormatException: " + message for text that is no JSON.
class JsonReadError : public AppException {
public:
    explicit JsonReadError(const QString &message, ErrorKind kind = ErrorKind::read) : AppException(message, kind) {}
};

namespace json {

std::string utf8(const QString &text);
QString text(const std::string &utf8Text);

// Files: two-space indentation. Wire and tool texts: compact. Non-ASCII is written raw.
QString toPretty(const Json &value);
QString toCompact(const Json &value);
QByteArray toPrettyBytes(const Json &value);
QByteArray toCompactBytes(const Json &value);

// How deep a text from outside may nest (the top-level value is level 1). Copying, comparing and
// writing a value recurse once per level, so every reader refuses deeper texts before anything
// walks them, and nothing read can overflow the stack later.
inline constexpr int kMaxDepth = 512;
// "JSON nested deeper than 512 levels"
QString tooDeepMessage(int maxDepth = kMaxDepth);

enum class ParseFailure { malformed, tooDeep };

// Throws JsonReadError on malformed input and on input nested deeper than maxDepth. A value
// that the app stores further down in a record of its own is read with a smaller maxDepth, so
// that the record reads back.
Json parse(QByteArrayView utf8Text, int maxDepth = kMaxDepth);
Json parse(const QByteArray &utf8Text, int maxDepth = kMaxDepth);
Json parse(const QString &text, int maxDepth = kMaxDepth);
// nullopt on malformed or too deep input; `why` (when given) tells which.
std::optional<Json> tryParse(QByteArrayView utf8Text, ParseFailure *why = nullptr);

// Checked readers over an object: an absent key and a null value are alike (nullopt or
// nullptr); a value of another type throws JsonReadError naming the key.
const Json *field(const Json &object, const char *key);
std::optional<QString> optString(const Json &object, const char *key);
// The same without decoding: the UTF-8 text in place, nullptr when absent or null.
const std::string *optStringUtf8(const Json &object, const char *key);
QString requireString(const Json &object, const char *key);
std::optional<qint64> optInt(const Json &object, const char *key);
std::optional<double> optNumber(const Json &object, const char *key);
std::optional<bool> optBool(const Json &object, const char *key);
const Json *optObject(const Json &object, const char *key);
const Json *optArray(const Json &object, const char *key);
// The value must itself be an object (throws otherwise).
const Json &requireObject(const Json &value, const char *what);

// Optional values into JSON: nullopt becomes null.
Json orNull(const std::optional<QString> &value);
Json orNull(const std::optional<qint64> &value);

} // namespace json
