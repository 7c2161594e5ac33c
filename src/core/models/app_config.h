#pragma once

#include "models/conversation.h"
#include "utils/enum_names.h"
#include "utils/json_utils.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

enum class ThemeMode { light, dark, system };

template <> struct EnumNames<ThemeMode> {
    static constexpr std::array<const char *, 3> names{"light", "dark", "system"};
};

// The application settings as app_config.dat keeps them (before encryption).
struct AppConfig {
    QString workspacePath;
    ThemeMode themeMode = ThemeMode::light;
    QString installId;
    QString firstInstallAt;
    ConversationMode conversationMode = ConversationMode::ask;
    std::optional<QDateTime> lastUpdateCheckAt;
    QStringList ignoredVersions;

    Json toJson() const;
    // Reads the object's keys into this record one after the other; throws JsonReadError at the
    // first value of a wrong type, the keys read before it keeping their new values.
    void readJson(const Json &object);
};
