#pragma once

#include "models/api_provider.h"
#include "utils/json_utils.h"

#include <QString>

#include <optional>

// One model endpoint the user registered. Immutable: a change is a new value.
class ModelConfig {
public:
    ModelConfig(QString id, QString name, QString baseUrl, QString apiKey, QString model, bool enabled = true,
                ApiProvider provider = ApiProvider::proxy, std::optional<qint64> maxContextTokens = std::nullopt);

    const QString &id() const { return _id; }
    const QString &name() const { return _name; }
    const QString &baseUrl() const { return _baseUrl; }
    const QString &apiKey() const { return _apiKey; }
    const QString &model() const { return _model; }
    bool enabled() const { return _enabled; }
    ApiProvider provider() const { return _provider; }
    std::optional<qint64> maxContextTokens() const { return _maxContextTokens; }

    // The context size the user entered, else the one guessed from the model id.
    qint64 effectiveMaxContextTokens() const;
    ModelConfig copyWith(bool enabled) const;

    Json toJson() const;
    // Throws JsonReadError on a value of the wrong type; an unknown "provider" reads as proxy.
    static ModelConfig fromJson(const Json &object);

private:
    QString _id;
    QString _name;
    QString _baseUrl;
    QString _apiKey;
    QString _model;
    bool _enabled;
    ApiProvider _provider;
    std::optional<qint64> _maxContextTokens;
};
