/*
 * Turns the settings record into one JSON object and back. Enums travel as their names, and
 * readJson falls back to the light theme and the ask mode for a name it does not know. It writes
 * straight into the record it is called on, so what is already there matters for the list of
 * ignored versions.
 */
#include "models/app_config.h"

#include "utils/time_text.h"

using namespace json;

Json AppConfig::toJson() const
{
    Json config = Json::object();
    config["workspace_path"] = utf8(workspacePath);
    config["theme_mode"] = utf8(enumName(themeMode));
    config["install_id"] = utf8(installId);
    config["first_install_at"] = utf8(firstInstallAt);
    // The key is left out while no check has been recorded; the time is written in UTC.
    if (lastUpdateCheckAt)
        config["last_update_check_at"] = utf8(formatUtcTime(*lastUpdateCheckAt));
    Json versions = Json::array();
    for (const QString &v : ignoredVersions)
        versions.push_back(utf8(v));
    config["ignored_versions"] = std::move(versions);
    config["conversation_mode"] = utf8(enumName(conversationMode));
    return config;
}

void AppConfig::readJson(const Json &config)
{
    requireObject(config, "app config");
    workspacePath = optString(config, "workspace_path").value_or(QString());
    const QString theme = optString(config, "theme_mode").value_or(QString());
    themeMode = theme == QLatin1String("dark")     ? ThemeMode::dark
                : theme == QLatin1String("system") ? ThemeMode::system
                                                   : ThemeMode::light;
    installId = optString(config, "install_id").value_or(QString());
    firstInstallAt = optString(config, "first_install_at").value_or(QString());
    conversationMode = optString(config, "conversation_mode").value_or(QString()) == QLatin1String("agent")
                           ? ConversationMode::agent
                           : ConversationMode::ask;
    const auto lastCheck = optString(config, "last_update_check_at");
    lastUpdateCheckAt = lastCheck ? parseTime(*lastCheck) : std::nullopt;
    // Without this array the record keeps the list it had, whereas the text settings above fall
    // back to a default when absent.
    if (const Json *versions = optArray(config, "ignored_versions")) {
        // Cleared before the elements are checked: with "1.0", "1.1", 7 the list holds the first
        // two when the 7 throws.
        ignoredVersions.clear();
        for (const Json &v : *versions) {
            if (!v.is_string())
                throw JsonReadError(QStringLiteral("ignored_versions holds a value that is no text"));
            ignoredVersions.append(json::text(v.get_ref<const std::string &>()));
        }
    }
}
