/*
 * Holds the settings of one model endpoint, converts them to and from JSON and settles which
 * context size applies. Values change only by making a copy, so a holder of an older value does
 * not see the change.
 */
#include "models/model_config.h"

#include "constants/model_context.h"
#include "utils/enum_names.h"

using namespace json;

ModelConfig::ModelConfig(QString id, QString name, QString baseUrl, QString apiKey, QString model, bool enabled,
                         ApiProvider provider, std::optional<qint64> maxContextTokens)
    : _id(std::move(id)), _name(std::move(name)), _baseUrl(std::move(baseUrl)), _apiKey(std::move(apiKey)),
      _model(std::move(model)), _enabled(enabled), _provider(provider), _maxContextTokens(maxContextTokens)
{
}

qint64 ModelConfig::effectiveMaxContextTokens() const
{
    // Only an unset limit is inferred from the model id; an entered 0 is returned as 0.
    return _maxContextTokens ? *_maxContextTokens : qint64(inferMaxContextTokens(_model));
}

ModelConfig ModelConfig::copyWith(bool enabled) const
{
    // The id is copied too, so the result stands for the same model.
    ModelConfig copy = *this;
    copy._enabled = enabled;
    return copy;
}

Json ModelConfig::toJson() const
{
    Json o = Json::object();
    o["id"] = utf8(_id);
    o["name"] = utf8(_name);
    o["base_url"] = utf8(_baseUrl);
    o["api_key"] = utf8(_apiKey);
    o["model"] = utf8(_model);
    o["enabled"] = _enabled;
    o["provider"] = utf8(enumName(_provider));
    // Stores the entered limit rather than the effective one: null stays null, and the size is
    // inferred again after loading.
    o["max_context_tokens"] = orNull(_maxContextTokens);
    return o;
}

ModelConfig ModelConfig::fromJson(const Json &object)
{
    requireObject(object, "model");
    ApiProvider provider = ApiProvider::proxy;
    // A provider that is not text, such as 3, also reads as proxy, while a wrong type in the other
    // fields goes through the opt readers.
    if (const Json *p = field(object, "provider"); p && p->is_string())
        provider = tryEnumFromName<ApiProvider>(text(p->get_ref<const std::string &>())).value_or(ApiProvider::proxy);
    return ModelConfig(optString(object, "id").value_or(QString()), optString(object, "name").value_or(QString()),
                       optString(object, "base_url").value_or(QString()),
                       optString(object, "api_key").value_or(QString()), optString(object, "model").value_or(QString()),
                       optBool(object, "enabled").value_or(true), provider, optInt(object, "max_context_tokens"));
}
