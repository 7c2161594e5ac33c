/*
 * Keeps the application's settings, model list and quick inputs in memory and mirrors them in
 * three files of the application support folder, two of them encrypted. Loading fills the members
 * file by file, sets an unreadable file aside, and then writes its replacement at once or marks it
 * for writeWhatLoadingLeft. Setters change the member first and save through _commit, which turns
 * an exception into a rejected future. Writes to these files share one lock and a generation count
 * per file, so a delayed write from loading cannot replace a later save.
 */
#include "controllers/settings_provider.h"

#include "services/workspace_paths.h"
#include "utils/app_directories.h"
#include "utils/background_work.h"
#include "utils/config_crypto.h"
#include "utils/file_dialogs.h"
#include "utils/private_files.h"
#include "utils/time_text.h"
#include "utils/title_bar.h"
#include "utils/unique_id.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QPointer>

using namespace json;

namespace {

const QString kAppConfigFile = QStringLiteral("app_config.dat");
const QString kModelsFile = QStringLiteral("models_config.dat");
const QString kQuickInputsFile = QStringLiteral("quick_inputs.json");

QString _dataFile(const QString &name) { return QDir(AppDirectories::getAppSupportDirectory()).filePath(name); }

// Decides whether a model may do without an API key. The whole address is searched, so scheme,
// port and path make no difference; the match is case-sensitive and knows just these two
// spellings.
bool _isLocalUrl(const QString &url)
{
    return url.contains(QLatin1String("localhost")) || url.contains(QLatin1String("127.0.0.1"));
}

// QFileInfo::exists follows a symbolic link and is false when its target is missing. The second
// test lets such a link count as present, so loading goes on to read it rather than taking the
// file for never created.
bool _exists(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// A file that exists but could not be read whole is moved out of the way before any save
// replaces it: a wrong key or a damaged file must not silently cost the user their data.
bool _keepAside(const QString &name)
{
    qDebug().noquote() << QStringLiteral("[SettingsProvider] %1 could not be read").arg(name);
    PrivateFiles::keepAside(_dataFile(name));
    // The loaders return this value directly; false tells _load that the file has to be written
    // anew.
    return false;
}

// Returns a copy of the first match, so later changes to the list do not reach the caller.
std::optional<ModelConfig> _find(const QList<ModelConfig> &models, const QString &id)
{
    for (const ModelConfig &m : models) {
        if (m.id() == id)
            return m;
    }
    return std::nullopt;
}

// One body for several accessors: `get` selects the ModelConfig getter to call. The text is
// returned by value because the getter's reference points into the caller's temporary copy of the
// model. Without a model the result is empty.
QString _field(const std::optional<ModelConfig> &model, const QString &(ModelConfig::*get)() const)
{
    return model ? ((*model).*get)() : QString();
}

// Replaces the first entry with that id; false when none has it.
template <class T> bool _replaceFirst(QList<T> &list, const QString &id, const T &value)
{
    for (T &entry : list) {
        if (entry.id() == id) {
            // The whole entry is overwritten, its id included. The new value must carry the same
            // id if the active model ids are to go on finding it.
            entry = value;
            return true;
        }
    }
    return false;
}

// An enabled local model passes with an empty key, an enabled remote one needs a key, and a
// disabled one never passes.
bool _usable(const std::optional<ModelConfig> &model)
{
    return model && model->enabled() && (_isLocalUrl(model->baseUrl()) || !model->apiKey().isEmpty());
}

} // namespace

SettingsProvider::SettingsProvider()
    : _brightnessListener(TitleBar::addPlatformBrightnessListener([this] {
          // A fixed light or dark theme does not follow the platform, so a platform change matters
          // only in system mode.
          if (_themeMode == ThemeMode::system)
              _syncTitleBarBrightness();
      }))
{
}

// The listener captured a raw `this`, so it has to be removed before the object is gone.
SettingsProvider::~SettingsProvider() { TitleBar::removePlatformBrightnessListener(_brightnessListener); }

Future<std::shared_ptr<SettingsProvider>> SettingsProvider::create(LoadingWrites writes)
{
    std::shared_ptr<SettingsProvider> settings(new SettingsProvider());
    settings->_loadingWrites = writes;
    // The lambda captures locals by reference and so has to run before create returns.
    // _loadingWrites is set beforehand because _load consults it.
    return Future<std::shared_ptr<SettingsProvider>>::attempt([&] {
        settings->_load();
        return settings;
    });
}

// The ids are fixed, so the entries can be found again after a restart. Each prompt ends in a
// blank line, so that text appended to it starts its own paragraph.
QList<QuickInput> SettingsProvider::builtInQuickInputs()
{
    return {
        QuickInput(QStringLiteral("default_translate"), QStringLiteral("翻译"),
                   QStringLiteral("请将以下内容翻译为英文：\n\n")),
        QuickInput(QStringLiteral("default_summarize"), QStringLiteral("总结"),
                   QStringLiteral("请总结以下内容的要点：\n\n")),
        QuickInput(QStringLiteral("default_rewrite"), QStringLiteral("改写"),
                   QStringLiteral("请改写以下内容，使其更加简洁清晰：\n\n")),
        QuickInput(QStringLiteral("default_explain_code"), QStringLiteral("解释代码"),
                   QStringLiteral("请解释以下代码的功能和逻辑：\n\n")),
        QuickInput(QStringLiteral("default_continue"), QStringLiteral("续写"),
                   QStringLiteral("请根据以下内容继续续写：\n\n")),
    };
}

// ---- reading ----

QList<ModelConfig> SettingsProvider::enabledModels() const
{
    QList<ModelConfig> enabled;
    for (const ModelConfig &m : _models) {
        if (m.enabled())
            enabled.append(m);
    }
    return enabled;
}

// The id is looked up on each call, so an edited model takes effect at once, and an id that no
// model carries gives an empty result.
std::optional<ModelConfig> SettingsProvider::askModel() const { return _find(_models, _activeAskModelId); }
std::optional<ModelConfig> SettingsProvider::agentModel() const { return _find(_models, _activeAgentModelId); }
bool SettingsProvider::hasAskModel() const { return _usable(askModel()); }
bool SettingsProvider::hasAgentModel() const { return _usable(agentModel()); }

// Without a model the answer is proxy, the same default a fresh ModeConnection has.
ApiProvider SettingsProvider::askProvider() const
{
    const auto m = askModel();
    return m ? m->provider() : ApiProvider::proxy;
}

ApiProvider SettingsProvider::agentProvider() const
{
    const auto m = agentModel();
    return m ? m->provider() : ApiProvider::proxy;
}

QString SettingsProvider::askModelName() const { return _field(askModel(), &ModelConfig::model); }
QString SettingsProvider::askBaseUrl() const { return _field(askModel(), &ModelConfig::baseUrl); }
QString SettingsProvider::askApiKey() const { return _field(askModel(), &ModelConfig::apiKey); }
QString SettingsProvider::agentModelName() const { return _field(agentModel(), &ModelConfig::model); }
QString SettingsProvider::agentBaseUrl() const { return _field(agentModel(), &ModelConfig::baseUrl); }
QString SettingsProvider::agentApiKey() const { return _field(agentModel(), &ModelConfig::apiKey); }

// ---- loading ----

void SettingsProvider::_load()
{
    // A damaged config may still have yielded its install id, and then it is rewritten here.
    // Without an id the next block writes the file anyway, so testing for it avoids a second
    // write.
    if (!_loadAppConfig() && !_installId.isEmpty())
        _rewrite(appConfigFile);
    // No id after reading means a first start or a config that yielded none; both get a new id and
    // a new install time.
    if (_installId.isEmpty()) {
        _installId = generateUuid();
        _firstInstallAt = formatUtcTime(QDateTime::currentDateTimeUtc());
        // Written at once this fails the start, as a data folder that takes no file would.
        if (_loadingWrites == LoadingWrites::now)
            _saveAppConfigToFile();
        else
            _left[appConfigFile] = true;
    }
    if (!_loadModels())
        _rewrite(modelsFile);
    // This has to follow _loadModels, which reads the ids and fills the list the fallback is taken
    // from. Only an empty id is replaced; one that matches no model is kept.
    if (_activeAskModelId.isEmpty() && !_models.isEmpty())
        _activeAskModelId = _models.first().id();
    if (_activeAgentModelId.isEmpty() && !_models.isEmpty())
        _activeAgentModelId = _models.first().id();
    if (!_loadQuickInputs())
        _rewrite(quickInputsFile);
    _syncTitleBarBrightness();
    emit changed();
}

// Best effort: a failed replacement is logged and loading goes on, unlike the write of a new
// install id in _load, whose exception ends the load. In the later mode only a mark is set, and
// the content is taken from memory when writeWhatLoadingLeft runs.
void SettingsProvider::_rewrite(File file)
{
    if (_loadingWrites == LoadingWrites::later) {
        _left[file] = true;
        return;
    }
    try {
        _write(file);
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("[SettingsProvider] rewrite failed:") << e.what();
    }
}

bool SettingsProvider::_loadAppConfig()
{
    const QString path = _dataFile(kAppConfigFile);
    if (!_exists(path))
        return true;
    // Reading starts from the current members, so a setting the read does not reach keeps the
    // value it had.
    AppConfig config = _appConfig();
    try {
        const QString text = PrivateFiles::readText(path);
        if (text.trimmed().isEmpty())
            return _keepAside(kAppConfigFile); // never written so: cut short by a full disk
        QString plain;
        // The inner try keeps a failed decryption from counting as damage by itself; whether the
        // text is usable is left to parse. The models file has no such second chance.
        try {
            plain = ConfigCrypto::decrypt(text);
        } catch (const std::exception &) {
            plain = text; // older files were plain JSON
        }
        config.readJson(parse(plain));
    } catch (const std::exception &) {
        _useAppConfig(config); // what was read before the failure
        return _keepAside(kAppConfigFile);
    }
    _useAppConfig(config);
    return true;
}

AppConfig SettingsProvider::_appConfig() const
{
    // The values are matched by position, so their order must follow AppConfig's. Two swapped
    // strings, such as the workspace path and the install id, would still compile.
    return {_workspacePath,    _themeMode,         _installId,      _firstInstallAt,
            _conversationMode, _lastUpdateCheckAt, _ignoredVersions};
}

// The counterpart of _appConfig. A new setting needs an entry in both: missing here it is never
// loaded, missing there it is never saved.
void SettingsProvider::_useAppConfig(const AppConfig &config)
{
    _workspacePath = config.workspacePath;
    _themeMode = config.themeMode;
    _installId = config.installId;
    _firstInstallAt = config.firstInstallAt;
    _conversationMode = config.conversationMode;
    _lastUpdateCheckAt = config.lastUpdateCheckAt;
    _ignoredVersions = config.ignoredVersions;
}

bool SettingsProvider::_loadModels()
{
    _models.clear();
    const QString path = _dataFile(kModelsFile);
    if (!_exists(path))
        return true;
    try {
        const QString text = PrivateFiles::readText(path);
        if (text.trimmed().isEmpty())
            return _keepAside(kModelsFile); // never written so: cut short by a full disk
        const Json config = parse(ConfigCrypto::decrypt(text));
        requireObject(config, "models config");
        // Entries go straight into the member, so those before a broken one survive. With the
        // second of three unreadable, the first stays, the ids below are not reached, and _load
        // picks the first model for any id still empty.
        if (const Json *models = optArray(config, "models")) {
            for (const Json &m : *models)
                _models.append(ModelConfig::fromJson(m));
        }
        _activeAskModelId = optString(config, "active_ask_model").value_or(QString());
        _activeAgentModelId = optString(config, "active_agent_model").value_or(QString());
        return true;
    } catch (const std::exception &) {
        // The error text may quote decrypted content (API keys): it is not logged.
        return _keepAside(kModelsFile);
    }
}

bool SettingsProvider::_loadQuickInputs()
{
    _quickInputs.clear();
    const QString path = _dataFile(kQuickInputsFile);
    if (!_exists(path)) {
        _quickInputs = builtInQuickInputs();
        return false; // written like a file that was kept aside
    }
    try {
        const QString text = PrivateFiles::readText(path);
        if (text.trimmed().isEmpty())
            return _keepAside(kQuickInputsFile); // an empty list is written "[]": this one was cut short
        const Json inputs = parse(text);
        if (!inputs.is_array())
            throw JsonReadError(QStringLiteral("quick inputs are no list"));
        for (const Json &q : inputs)
            _quickInputs.append(QuickInput::fromJson(q));
        // An empty list is a valid result: a user who deleted every entry does not get the
        // built-in ones back.
        return true;
    } catch (const std::exception &) {
        // Entries read before the failure are kept, and the built-in ones step in only when there
        // are none.
        if (_quickInputs.isEmpty())
            _quickInputs = builtInQuickInputs();
        return _keepAside(kQuickInputsFile);
    }
}

void SettingsProvider::_syncTitleBarBrightness()
{
    const Brightness brightness = _themeMode == ThemeMode::system ? TitleBar::platformBrightness()
                                  : _themeMode == ThemeMode::dark ? Brightness::dark
                                                                  : Brightness::light;
    TitleBar::setBrightness(brightness);
}

// ---- saving ----

void SettingsProvider::_save()
{
    // Two files because the model ids live in one and the workspace path in the other. If the
    // first write throws, the models file is left untouched.
    _saveAppConfigToFile();
    _saveModelsToFile();
}

void SettingsProvider::_saveAppConfigToFile() { _write(appConfigFile); }

void SettingsProvider::_saveModelsToFile() { _write(modelsFile); }

void SettingsProvider::_saveQuickInputsToFile() { _write(quickInputsFile); }

QString SettingsProvider::_fileName(File file)
{
    switch (file) {
    case appConfigFile:
        return kAppConfigFile;
    case modelsFile:
        return kModelsFile;
    case quickInputsFile:
    // fileCount is the number of files and not a file itself. It is listed, with no default
    // branch, so that a compiler can warn when a new file is not handled.
    case fileCount:
        break;
    }
    return kQuickInputsFile;
}

QByteArray SettingsProvider::_bytesOf(File file) const
{
    switch (file) {
    case appConfigFile:
        // The conversion to Latin-1 keeps the text intact only while encrypt returns characters of
        // that range.
        return ConfigCrypto::encrypt(toPretty(_appConfig().toJson())).toLatin1();
    case modelsFile: {
        Json models = Json::array();
        for (const ModelConfig &m : _models)
            models.push_back(m.toJson());
        Json config = Json::object();
        config["models"] = std::move(models);
        config["active_ask_model"] = utf8(_activeAskModelId);
        config["active_agent_model"] = utf8(_activeAgentModelId);
        return ConfigCrypto::encrypt(toPretty(config)).toLatin1();
    }
    case quickInputsFile:
    case fileCount:
        break;
    }
    Json inputs = Json::array();
    for (const QuickInput &q : _quickInputs)
        inputs.push_back(q.toJson());
    return toPrettyBytes(inputs);
}

void SettingsProvider::_write(File file)
{
    const QByteArray bytes = _bytesOf(file);
    const std::lock_guard<std::mutex> hold(_writes->lock);
    // The count goes up before the write, so a background write prepared earlier is dropped even
    // if this one throws. The mark is cleared too, since a save from memory covers what loading
    // had left.
    ++_writes->generation[file];
    _left[file] = false;
    PrivateFiles::writeAtomically(_dataFile(_fileName(file)), bytes);
}

Future<Unit> SettingsProvider::writeWhatLoadingLeft()
{
    struct Write {
        File file;
        QString path;
        QByteArray bytes;
        quint64 generation;
    };
    QList<Write> writes;
    try {
        for (int f = 0; f < fileCount; ++f) {
            const File file = File(f);
            if (!_left[file])
                continue;
            // The content is built here, on the caller's side, so the background job never reads
            // members that a setter may be changing. The generation noted with it tells later
            // whether a save came in between.
            QByteArray bytes = _bytesOf(file);
            const std::lock_guard<std::mutex> hold(_writes->lock);
            writes.append({file, _dataFile(_fileName(file)), std::move(bytes), _writes->generation[file]});
            _left[file] = false;
        }
    } catch (...) {
        return Future<Unit>::rejected(std::current_exception());
    }
    if (writes.isEmpty())
        return Future<Unit>::resolved(Unit{});
    // The job holds copies and the shared write state but not `this`. It takes the lock anew for
    // each file, which lets a save in between two of them.
    return inBackground<Unit>([state = _writes, writes] {
        for (const Write &write : writes) {
            const std::lock_guard<std::mutex> hold(state->lock);
            // Suppose the models file was noted at generation 0. If addModel saves before the job
            // gets here, the count is 1 and the older content is skipped; otherwise 0 matches, the
            // count becomes 1 and the content is written.
            if (state->generation[write.file] != write.generation)
                continue; // a save since has written what is in memory
            ++state->generation[write.file];
            PrivateFiles::writeAtomically(write.path, write.bytes);
        }
        return Unit{};
    });
}

// The save runs before this returns, so the future is already settled. When it throws, the member
// keeps its new value, the future carries the error and changed() is not emitted.
Future<Unit> SettingsProvider::_commit(void (SettingsProvider::*save)(), bool notify)
{
    try {
        (this->*save)();
    } catch (...) {
        return Future<Unit>::rejected(std::current_exception());
    }
    if (notify)
        emit changed();
    return Future<Unit>::resolved(Unit{});
}

// ---- changing ----

Future<Unit> SettingsProvider::setAskModel(const QString &id)
{
    _activeAskModelId = id;
    return _commit(&SettingsProvider::_save, true);
}

Future<Unit> SettingsProvider::setAgentModel(const QString &id)
{
    _activeAgentModelId = id;
    return _commit(&SettingsProvider::_save, true);
}

Future<Unit> SettingsProvider::setWorkspacePath(const QString &path)
{
    _workspacePath = path;
    if (!path.isEmpty())
        WorkspacePaths::pinRoot(path); // the folder chosen now is the one the tools may use
    return _commit(&SettingsProvider::_save, true);
}

Future<Unit> SettingsProvider::setConversationMode(ConversationMode mode)
{
    _conversationMode = mode;
    // Saved without changed(), so a view that shows the mode has to learn of it another way.
    return _commit(&SettingsProvider::_saveAppConfigToFile, false);
}

Future<Unit> SettingsProvider::setThemeMode(ThemeMode mode)
{
    _themeMode = mode;
    // Done before the save, so the title bar follows the choice even when writing fails.
    _syncTitleBarBrightness();
    return _commit(&SettingsProvider::_saveAppConfigToFile, true);
}

Future<Unit> SettingsProvider::setLastUpdateCheckAt(const QDateTime &time)
{
    _lastUpdateCheckAt = time;
    return _commit(&SettingsProvider::_saveAppConfigToFile, false);
}

Future<Unit> SettingsProvider::ignoreVersion(const QString &version)
{
    // A version already on the list costs no write, and the future still succeeds.
    if (_ignoredVersions.contains(version))
        return Future<Unit>::resolved(Unit{});
    _ignoredVersions.append(version);
    return _commit(&SettingsProvider::_saveAppConfigToFile, false);
}

Future<Unit> SettingsProvider::addModel(const ModelConfig &model)
{
    _models.append(model);
    return _commit(&SettingsProvider::_save, true);
}

Future<Unit> SettingsProvider::updateModel(const QString &id, const ModelConfig &model)
{
    // An unknown id is no error: nothing is written, changed() is not emitted and the future
    // succeeds.
    if (!_replaceFirst(_models, id, model))
        return Future<Unit>::resolved(Unit{});
    return _commit(&SettingsProvider::_save, true);
}

Future<Unit> SettingsProvider::deleteModel(const QString &id)
{
    _models.removeIf([&](const ModelConfig &m) { return m.id() == id; });
    // Taken after the removal, so the deleted model cannot be chosen again. With models A, B and
    // C, ask on A and agent on B, deleting A moves ask to B and leaves agent alone; deleting the
    // last model leaves an empty id.
    const QString fallback = _models.isEmpty() ? QString() : _models.first().id();
    if (_activeAskModelId == id)
        _activeAskModelId = fallback;
    if (_activeAgentModelId == id)
        _activeAgentModelId = fallback;
    return _commit(&SettingsProvider::_save, true);
}

Future<Unit> SettingsProvider::addQuickInput(const QuickInput &input)
{
    _quickInputs.append(input);
    return _commit(&SettingsProvider::_saveQuickInputsToFile, true);
}

Future<Unit> SettingsProvider::updateQuickInput(const QString &id, const QuickInput &input)
{
    if (!_replaceFirst(_quickInputs, id, input))
        return Future<Unit>::resolved(Unit{});
    return _commit(&SettingsProvider::_saveQuickInputsToFile, true);
}

Future<Unit> SettingsProvider::deleteQuickInput(const QString &id)
{
    // Unlike an update, deleting an unknown id still writes the file and emits changed().
    _quickInputs.removeIf([&](const QuickInput &q) { return q.id() == id; });
    return _commit(&SettingsProvider::_saveQuickInputsToFile, true);
}

// ---- export and import ----

Future<bool> SettingsProvider::exportModels()
{
    if (_models.isEmpty())
        return Future<bool>::resolved(false);
    // The content is built before the dialog opens, so the file shows the list as it was at the
    // call, and the handlers below do not need the provider to be alive.
    QByteArray bytes;
    try {
        Json models = Json::array();
        for (const ModelConfig &m : _models)
            models.push_back(m.toJson());
        Json file = Json::object();
        file["version"] = 1;
        file["exported_at"] = utf8(formatLocalTime(QDateTime::currentDateTime()));
        file["models"] = std::move(models);
        bytes = toPrettyBytes(file);
    } catch (...) {
        qDebug().noquote() << QStringLiteral("Export error: ") + errorText(std::current_exception());
        return Future<bool>::resolved(false);
    }
    // Both handlers hold a copy of the promise, and whichever runs settles it. Callers see false
    // for a cancelled dialog as well as for a failure; the difference shows only in the log.
    Promise<bool> done;
    const QString suggested =
        QStringLiteral("models_config_") + QString::number(QDateTime::currentMSecsSinceEpoch()) + QStringLiteral(".json");
    // The file carries every API key in clear: the dialog says so.
    FileDialogs::instance()
        .saveFile(QStringLiteral("导出模型配置（包含 API Key）"), suggested)
        .then(
            [done, bytes](const std::optional<QString> &path) {
                if (!path) {
                    done.resolve(false);
                    return;
                }
                try {
                    // The export carries the API keys: owner-only like the data folder.
                    PrivateFiles::writeAtomically(*path, bytes);
                    done.resolve(true);
                } catch (...) {
                    qDebug().noquote() << QStringLiteral("Export error: ") + errorText(std::current_exception());
                    done.resolve(false);
                }
            },
            [done](std::exception_ptr error) {
                qDebug().noquote() << QStringLiteral("Export error: ") + errorText(error);
                done.resolve(false);
            });
    return done.future();
}

Future<ModelImportResult> SettingsProvider::importModels()
{
    Promise<ModelImportResult> done;
    // The provider may be destroyed while the dialog is open. The handler needs it to add the
    // models, so it checks this guarded pointer and otherwise reports the same default result as
    // for a cancelled dialog.
    QPointer<SettingsProvider> self(this);
    FileDialogs::instance()
        .openFile(QString(), {QStringLiteral("json")})
        .then(
            [done, self](const std::optional<QString> &path) {
                if (!self || !path || path->isEmpty()) {
                    done.resolve(ModelImportResult{});
                    return;
                }
                done.resolve(self->_importFrom(*path));
            },
            [done](std::exception_ptr error) {
                done.resolve(ModelImportResult{0, 0, 0, QStringLiteral("导入失败: ") + errorText(error)});
            });
    return done.future();
}

ModelImportResult SettingsProvider::_importFrom(const QString &path)
{
    try {
        const Json file = parse(PrivateFiles::readText(path));
        requireObject(file, "import file");
        const Json *models = optArray(file, "models");
        // A missing list and an empty one are answered alike, with a message rather than zero
        // counts alone. The version number that the export writes is not checked.
        if (!models || models->empty())
            return ModelImportResult{0, 0, 0, QStringLiteral("配置文件中没有模型数据")};
        ModelImportResult result;
        for (const Json &entry : *models) {
            std::optional<ModelConfig> read;
            // An entry that cannot be read is counted and passed over, so one bad entry does not
            // cost the others. An exception of another type goes to the outer catch and ends the
            // import.
            try {
                read = ModelConfig::fromJson(entry);
            } catch (const JsonReadError &) {
                ++result.failed;
                continue;
            }
            // Key, address and model name decide; the display name and the other fields do not.
            // The list grows during the loop, so repeats within the file are caught too: a new
            // entry given twice plus one unreadable gives imported 1, skipped 1, failed 1.
            const bool duplicate = std::any_of(_models.cbegin(), _models.cend(), [&](const ModelConfig &m) {
                return m.apiKey() == read->apiKey() && m.baseUrl() == read->baseUrl() && m.model() == read->model();
            });
            if (duplicate) {
                ++result.skipped;
                continue;
            }
            // The id in the file is replaced by a new one, as it may already belong to a model
            // here, for instance when an export is read back after its models were edited.
            _models.append(ModelConfig(generateUniqueId(), read->name(), read->baseUrl(), read->apiKey(), read->model(),
                                       read->enabled(), read->provider(), read->maxContextTokens()));
            ++result.imported;
        }
        // One save and one signal cover the whole import, and none happen when every entry was
        // skipped or failed.
        if (result.imported > 0) {
            _save();
            emit changed();
        }
        return result;
    } catch (...) {
        return ModelImportResult{0, 0, 0, QStringLiteral("导入失败: ") + errorText(std::current_exception())};
    }
}
