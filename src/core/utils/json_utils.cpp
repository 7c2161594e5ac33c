/*
 * Converts between text and Json values and reads typed fields out of objects. Writing goes
 * through _dump(), where the indent alone separates the pretty form from the compact one. Reading
 * goes through _read(), whose builder counts nesting while the library parses; parse() turns a
 * failure into an exception, tryParse() into an empty result. The opt readers start from field(),
 * so they share its handling of absent and null, and check the type before converting. No state is
 * kept between calls.
 */
#include "utils/json_utils.h"

#include <solvane_base/utf8_decoder.h>

namespace json {

std::string utf8(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), size_t(bytes.size()));
}

QString text(const std::string &utf8Text)
{
    // A leading U+FEFF of a JSON string is text, not a byte order mark.
    return decodeUtf8Replacing(QByteArrayView(utf8Text.data(), qsizetype(utf8Text.size())), Utf8Bom::keep);
}

QString toPretty(const Json &value) { return QString::fromUtf8(toPrettyBytes(value)); }
QString toCompact(const Json &value) { return QString::fromUtf8(toCompactBytes(value)); }

namespace {

// Writes the serializer's output straight into a QByteArray (no second copy of big texts).
class ByteArrayOutput : public nlohmann::detail::output_adapter_protocol<char> {
public:
    explicit ByteArrayOutput(QByteArray &out) : _out(out) {}
    void write_character(char c) override { _out.append(c); }
    void write_characters(const char *s, std::size_t length) override { _out.append(s, qsizetype(length)); }

private:
    // Not owned: the array must outlive the adapter, which holds in _dump() because both are
    // locals and the array is declared first.
    QByteArray &_out;
};

// A negative indent selects the compact form, and is replaced by 0 before the unsigned cast.
QByteArray _dump(const Json &value, int indent)
{
    QByteArray out;
    nlohmann::detail::output_adapter_t<char> adapter = std::make_shared<ByteArrayOutput>(out);
    // With "replace", invalid UTF-8 inside a string is written as U+FFFD; the library's default
    // handler would throw.
    nlohmann::detail::serializer<Json> serializer(adapter, ' ', Json::error_handler_t::replace);
    serializer.dump(value, indent >= 0, false, unsigned(indent >= 0 ? indent : 0));
    return out;
}

} // namespace

QByteArray toPrettyBytes(const Json &value) { return _dump(value, 2); }

QByteArray toCompactBytes(const Json &value) { return _dump(value, -1); }

QString tooDeepMessage(int maxDepth) { return QStringLiteral("JSON nested deeper than %1 levels").arg(maxDepth); }

namespace {

// The document builder of the library with a depth check in front: a text nested too deep
// stops the parse at its first level past the limit, before anything deeper is built.
class DepthLimitedBuilder {
public:
    using Dom = nlohmann::detail::json_sax_dom_parser<Json>;
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    // The false turns off the library builder's own exceptions, since failures are reported
    // through return values and parse_error() here.
    DepthLimitedBuilder(Json &root, int maxDepth) : _dom(root, false), _maxDepth(maxDepth) {}

    bool null() { return _dom.null(); }
    bool boolean(bool v) { return _dom.boolean(v); }
    bool number_integer(number_integer_t v) { return _dom.number_integer(v); }
    bool number_unsigned(number_unsigned_t v) { return _dom.number_unsigned(v); }
    bool number_float(number_float_t v, const string_t &s) { return _dom.number_float(v, s); }
    bool string(string_t &v) { return _dom.string(v); }
    bool binary(binary_t &v) { return _dom.binary(v); }
    // _enter() comes first, so at the limit the short circuit keeps the container from being
    // created.
    bool start_object(std::size_t n) { return _enter() && _dom.start_object(n); }
    bool key(string_t &v) { return _dom.key(v); }
    bool end_object()
    {
        // Leaving a container gives its level back, so siblings do not add up: "[[],[]]" reaches
        // depth 2, not 3.
        --_depth;
        return _dom.end_object();
    }
    bool start_array(std::size_t n) { return _enter() && _dom.start_array(n); }
    bool end_array()
    {
        --_depth;
        return _dom.end_array();
    }
    // Called for malformed text only. A stop at the depth limit comes from a callback returning
    // false, which leaves _error empty and tooDeep set.
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &e)
    {
        _error = e.what();
        return false;
    }

    bool tooDeep = false;
    const std::string &error() const { return _error; }

private:
    bool _enter()
    {
        // With a limit of 2, "[[1]]" passes at depths 1 and 2, while the third bracket of
        // "[[[1]]]" makes 3 and stops the parse.
        if (++_depth <= _maxDepth)
            return true;
        tooDeep = true;
        return false;
    }

    Dom _dom;
    int _maxDepth;
    int _depth = 0;
    std::string _error;
};

// The value, or why there is none (the parser's message for malformed text).
std::optional<Json> _read(QByteArrayView text, int maxDepth, ParseFailure &why, std::string &message)
{
    Json root;
    DepthLimitedBuilder builder(root, maxDepth);
    // A null view is parsed as an empty range, which the parser reports as malformed.
    const char *begin = text.data() ? text.data() : "";
    // Text left over after the first value also fails, and the partly or fully built root is then
    // dropped.
    if (Json::sax_parse(begin, begin + text.size(), &builder))
        return root;
    why = builder.tooDeep ? ParseFailure::tooDeep : ParseFailure::malformed;
    message = builder.error();
    return std::nullopt;
}

} // namespace

Json parse(QByteArrayView utf8Text, int maxDepth)
{
    ParseFailure why = ParseFailure::malformed;
    std::string message;
    std::optional<Json> value = _read(utf8Text, maxDepth, why, message);
    if (value)
        return std::move(*value);
    // A depth failure has no parser message, so its text is made from the limit that applied to
    // this call.
    throw JsonReadError(why == ParseFailure::tooDeep ? tooDeepMessage(maxDepth) : QString::fromUtf8(message),
                        ErrorKind::format);
}

Json parse(const QByteArray &utf8Text, int maxDepth) { return parse(QByteArrayView(utf8Text), maxDepth); }

// The temporary byte array lives until the full expression ends, so the view stays valid
// throughout the parse.
Json parse(const QString &text, int maxDepth) { return parse(QByteArrayView(text.toUtf8()), maxDepth); }

std::optional<Json> tryParse(QByteArrayView utf8Text, ParseFailure *why)
{
    ParseFailure failure = ParseFailure::malformed;
    std::string message;
    std::optional<Json> value = _read(utf8Text, kMaxDepth, failure, message);
    // `why` is written on failure only; after a success it keeps whatever the caller had in it.
    if (!value && why)
        *why = failure;
    return value;
}

static JsonReadError typeError(const char *key, const char *expected, const Json &value)
{
    // Reading the text "5" as an integer from "n" gives: type 'string' is not a subtype of type
    // 'int' in key "n". The three-argument arg() fills all places in one pass, so a "%1" within a
    // key stays as it is.
    return JsonReadError(
        QStringLiteral("type '%1' is not a subtype of type '%2' in key \"%3\"")
            .arg(QString::fromUtf8(value.type_name()), QString::fromUtf8(expected), QString::fromUtf8(key)));
}

const Json *field(const Json &object, const char *key)
{
    if (!object.is_object())
        throw JsonReadError(QStringLiteral("expected an object when reading \"%1\"").arg(QString::fromUtf8(key)));
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    // Points into the object, so it holds only while the object lives and is not changed.
    return &*it;
}

std::optional<QString> optString(const Json &object, const char *key)
{
    // The type check happens on the stored text; only a string that is present gets decoded.
    const std::string *v = optStringUtf8(object, key);
    if (!v)
        return std::nullopt;
    return text(*v);
}

const std::string *optStringUtf8(const Json &object, const char *key)
{
    const Json *v = field(object, key);
    if (!v)
        return nullptr;
    if (!v->is_string())
        throw typeError(key, "String", *v);
    return &v->get_ref<const std::string &>();
}

QString requireString(const Json &object, const char *key)
{
    auto v = optString(object, key);
    if (!v)
        throw JsonReadError(QStringLiteral("missing required key \"%1\"").arg(QString::fromUtf8(key)));
    return *v;
}

std::optional<qint64> optInt(const Json &object, const char *key)
{
    const Json *v = field(object, key);
    if (!v)
        return std::nullopt;
    // Judged by the stored type, not the value: 2 passes but 2.0 is a double and throws.
    if (!v->is_number_integer())
        throw typeError(key, "int", *v);
    return v->get<qint64>();
}

std::optional<double> optNumber(const Json &object, const char *key)
{
    const Json *v = field(object, key);
    if (!v)
        return std::nullopt;
    // Accepts integers as well, so 2 reads as 2.0.
    if (!v->is_number())
        throw typeError(key, "num", *v);
    return v->get<double>();
}

std::optional<bool> optBool(const Json &object, const char *key)
{
    const Json *v = field(object, key);
    if (!v)
        return std::nullopt;
    if (!v->is_boolean())
        throw typeError(key, "bool", *v);
    return v->get<bool>();
}

const Json *optObject(const Json &object, const char *key)
{
    const Json *v = field(object, key);
    // A nullptr from field() skips the check and is returned as it is; an empty object is returned
    // as a real pointer.
    if (v && !v->is_object())
        throw typeError(key, "Map", *v);
    return v;
}

const Json *optArray(const Json &object, const char *key)
{
    const Json *v = field(object, key);
    if (v && !v->is_array())
        throw typeError(key, "List", *v);
    return v;
}

const Json &requireObject(const Json &value, const char *what)
{
    // Unlike the opt readers this tests the value itself, so null throws too; `what` only fills
    // the key's place in the message.
    if (!value.is_object())
        throw typeError(what, "Map", value);
    return value;
}

// An empty but present text becomes "", which keeps it apart from null when read back.
Json orNull(const std::optional<QString> &value) { return value ? Json(utf8(*value)) : Json(nullptr); }
Json orNull(const std::optional<qint64> &value) { return value ? Json(*value) : Json(nullptr); }

} // namespace json
