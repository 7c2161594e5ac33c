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
    QByteArray &_out;
};

QByteArray _dump(const Json &value, int indent)
{
    QByteArray out;
    nlohmann::detail::output_adapter_t<char> adapter = std::make_shared<ByteArrayOutput>(out);
    nlohmann::detail::serializer<Json> serializer(adapter, ' ', Json::error_handler_t::replace);
    serializer.dump(value, indent >= 0, false, unsigned(indent >= 0 ? indent : 0));
    return out;
}

} // namespace

QByteArray toPrettyBytes(const Json &value) { return _dump(value, 2); }

QByteArray toCompactBytes(const Json &value) { return _dump(value, -1); }

Json parse(const QByteArray &utf8Text)
{
    try {
        return Json::parse(utf8Text.constBegin(), utf8Text.constEnd());
    } catch (const Json::exception &e) {
        throw JsonReadError(QString::fromUtf8(e.what()), ErrorKind::format);
    }
}

Json parse(const QString &text) { return parse(text.toUtf8()); }

std::optional<Json> tryParse(const QByteArray &utf8Text)
{
    Json value = Json::parse(utf8Text.constBegin(), utf8Text.constEnd(), nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

static JsonReadError typeError(const char *key, const char *expected, const Json &value)
{
    return JsonReadError(QStringLiteral("type '%1' is not a subtype of type '%2' in key \"%3\"")
                             .arg(QString::fromUtf8(value.type_name()), QString::fromUtf8(expected),
                                  QString::fromUtf8(key)));
}

const Json *field(const Json &object, const char *key)
{
    if (!object.is_object())
        throw JsonReadError(QStringLiteral("expected an object when reading \"%1\"").arg(QString::fromUtf8(key)));
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

std::optional<QString> optString(const Json &object, const char *key)
{
    const Json *v = field(object, key);
    if (!v)
        return std::nullopt;
    if (!v->is_string())
        throw typeError(key, "String", *v);
    return text(v->get_ref<const std::string &>());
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
    if (!v->is_number_integer())
        throw typeError(key, "int", *v);
    return v->get<qint64>();
}

std::optional<double> optNumber(const Json &object, const char *key)
{
    const Json *v = field(object, key);
    if (!v)
        return std::nullopt;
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
    if (!value.is_object())
        throw typeError(what, "Map", value);
    return value;
}

Json orNull(const std::optional<QString> &value) { return value ? Json(utf8(*value)) : Json(nullptr); }
Json orNull(const std::optional<qint64> &value) { return value ? Json(*value) : Json(nullptr); }

} // namespace json
