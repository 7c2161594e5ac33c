#pragma once

#include "models/app_config.h"
#include "models/conversation.h"
#include "models/model_config.h"
#include "models/quick_input.h"
#include "utils/future.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <memory>
#include <mutex>
#include <optional>

// What one model import did: counts of imported, duplicate and unreadable entries, and the
// message to show when the import as a whole failed or found nothing.
struct ModelImportResult {
    int imported = 0;
    int skipped = 0;
    int failed = 0;
    std::optional<QString> message;
};

// The settings state object: the model list and the model chosen per mode, the workspace
// folder, the theme, the last conversation mode, the quick inputs, the install id and the update
// bookkeeping. Kept in the data folder: app_config.dat and models_config.dat (encrypted) and
// quick_inputs.json.
//
// Listeners connect to changed(); it is emitted after a change has been saved (see each
// operation). The changing operations return futures that fail with the save's error, in which
// case the change stays in memory and nothing is notified.
class SettingsProvider : public QObject {
    Q_OBJECT
public:
    // What loading writes: the first start's install id and quick inputs, and a file it kept
    // aside, written at once, or later by writeWhatLoadingLeft (so a start's first frame does
    // not wait for the disk).
    enum class LoadingWrites { now, later };
    // Loads the three files (making the install id on the first start) and notifies once.
    static Future<std::shared_ptr<SettingsProvider>> create(LoadingWrites writes = LoadingWrites::now);
    ~SettingsProvider() override;

    QList<ModelConfig> models() const { return _models; }
    QList<ModelConfig> enabledModels() const;
    std::optional<ModelConfig> askModel() const;
    std::optional<ModelConfig> agentModel() const;
    // Chosen, enabled, and either local or with an API key.
    bool hasAskModel() const;
    bool hasAgentModel() const;
    ApiProvider askProvider() const;
    ApiProvider agentProvider() const;
    QString askModelName() const;
    QString askBaseUrl() const;
    QString askApiKey() const;
    QString agentModelName() const;
    QString agentBaseUrl() const;
    QString agentApiKey() const;
    QList<QuickInput> quickInputs() const { return _quickInputs; }
    QStringList ignoredVersions() const { return _ignoredVersions; }
    QString workspacePath() const { return _workspacePath; }
    ThemeMode themeMode() const { return _themeMode; }
    ConversationMode conversationMode() const { return _conversationMode; }
    QString installId() const { return _installId; }
    QString firstInstallAt() const { return _firstInstallAt; }
    std::optional<QDateTime> lastUpdateCheckAt() const { return _lastUpdateCheckAt; }
    QString activeAskModelId() const { return _activeAskModelId; }
    QString activeAgentModelId() const { return _activeAgentModelId; }

    // Save both settings files, then notify.
    Future<Unit> setAskModel(const QString &id);
    Future<Unit> setAgentModel(const QString &id);
    Future<Unit> setWorkspacePath(const QString &path);
    Future<Unit> addModel(const ModelConfig &model);
    // Nothing at all (no save, no notice) when no model has the id.
    Future<Unit> updateModel(const QString &id, const ModelConfig &model);
    // A chosen id that named the model moves to the first remaining model. Notifies always.
    Future<Unit> deleteModel(const QString &id);
    // Saves app_config.dat, sets the title bar, notifies.
    Future<Unit> setThemeMode(ThemeMode mode);
    // Save app_config.dat without notice.
    Future<Unit> setConversationMode(ConversationMode mode);
    Future<Unit> setLastUpdateCheckAt(const QDateTime &time);
    // Nothing at all when the version is already ignored.
    Future<Unit> ignoreVersion(const QString &version);
    // Save quick_inputs.json, then notify (update: nothing at all for an unknown id).
    Future<Unit> addQuickInput(const QuickInput &input);
    Future<Unit> updateQuickInput(const QString &id, const QuickInput &input);
    Future<Unit> deleteQuickInput(const QString &id);

    // Writes the model list (API keys included) to a file the user picks; true when written.
    Future<bool> exportModels();
    // Appends the models of a file the user picks, skipping those already present.
    Future<ModelImportResult> importModels();

    // Writes on a worker what a load with LoadingWrites::later left unwritten, as it stands now; a
    // save of the same file made meanwhile supersedes it. Resolves once written (at once when
    // nothing was left); fails with the write's error.
    Future<Unit> writeWhatLoadingLeft();

    // The five quick inputs of a first start.
    static QList<QuickInput> builtInQuickInputs();

signals:
    // Emitted after every notifying change and once when loading has finished.
    void changed();

private:
    SettingsProvider();

    enum File { appConfigFile, modelsFile, quickInputsFile, fileCount };
    // The generation of each file's last write, so a write queued on a worker can tell whether a
    // later save has already replaced what it holds.
    struct Writes {
        std::mutex lock;
        std::array<quint64, fileCount> generation{};
    };

    void _load();
    // A file loading must write: now, or left for writeWhatLoadingLeft.
    void _rewrite(File file);
    static QString _fileName(File file);
    // The file's content as memory holds it now.
    QByteArray _bytesOf(File file) const;
    // Writes the file from memory; throws the write's error.
    void _write(File file);
    // Each returns false when its file must be written anew from memory: it was missing (quick
    // inputs) or could not be read whole and has been kept aside.
    bool _loadAppConfig();
    AppConfig _appConfig() const;
    void _useAppConfig(const AppConfig &config);
    bool _loadModels();
    bool _loadQuickInputs();
    void _save();
    void _saveAppConfigToFile();
    void _saveModelsToFile();
    void _saveQuickInputsToFile();
    void _syncTitleBarBrightness();
    ModelImportResult _importFrom(const QString &path);
    // Runs a change's saves; notifies when asked and the saves succeeded.
    Future<Unit> _commit(void (SettingsProvider::*save)(), bool notify);

    QList<ModelConfig> _models;
    QList<QuickInput> _quickInputs;
    QString _activeAskModelId;
    QString _activeAgentModelId;
    QString _workspacePath;
    ThemeMode _themeMode = ThemeMode::light;
    ConversationMode _conversationMode = ConversationMode::ask;
    QString _installId;
    QString _firstInstallAt;
    std::optional<QDateTime> _lastUpdateCheckAt;
    QStringList _ignoredVersions;
    // In system mode the title bar follows the platform's brightness as it changes.
    int _brightnessListener = 0;
    LoadingWrites _loadingWrites = LoadingWrites::now;
    std::array<bool, fileCount> _left{};
    std::shared_ptr<Writes> _writes = std::make_shared<Writes>();
};
