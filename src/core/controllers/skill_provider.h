#pragma once

#include "models/skill.h"
#include "services/skill_service.h"
#include "utils/future.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <vector>

// The skills state object: the skills found for the current workspace, their on/off switches
// (kept in skills_config.json in the data folder with the skill folders seen so far: a new one
// starts off), the catalogue text of the agent's system prompt, deletion and import. Views read it
// through the accessors and connect to changed(), emitted after its changes.
class SkillProvider : public QObject {
    Q_OBJECT
public:
    explicit SkillProvider(QObject *parent = nullptr);

    QList<SkillMeta> skills() const { return _skills; }
    // The switched-off names in the order they were switched off.
    QStringList disabledSkills() const { return _disabledSkills; }
    bool isEnabled(const QString &name) const { return !_disabledSkills.contains(name); }
    bool isLoaded() const { return _isLoaded; }
    QString workspacePath() const { return _workspacePath; }

    // Rereads the switches and the skill list on the next turn of the event loop; never fails.
    // When loads overlap only the newest one runs, and every waiting future settles after it.
    Future<Unit> loadSkills();
    // Reloads (not waited for) only when the path differs from the current one.
    void updateWorkspacePath(const QString &path);
    // The model's file tools changed what lies at this real path. A skill folder it lies in
    // counts as never listed, so the skill there now is switched off and, under whatever name
    // it has at the next listing, starts off: a skill switched on cannot be rewritten into
    // instructions that every later agent request follows.
    void noteChangedByTools(const QString &realPath);
    // Flips one switch and writes skills_config.json; throws when the write fails.
    void toggleSkill(const QString &name);
    // Deletes the skill's folder (a link: the link only), forgets its switch unless another
    // skill of that name remains, then reloads.
    Future<Unit> deleteSkill(const SkillMeta &skill);
    // The catalogue of the enabled skills; "" when there is none.
    QString skillCatalogText() const;

    // Both resolve to the message for the user, or fail with the reason (AppException for the
    // import's own messages).
    Future<QString> importSkillFromFolder(SkillConflictStrategy strategy, const QString &folderPath,
                                          SkillInstallScope scope);
    Future<QString> importSkillFromZip(SkillConflictStrategy strategy, SkillInstallScope scope,
                                       const QString &archivePath);

signals:
    void changed();

private:
    // The skill folder inside an unpacked archive: the folder itself or one folder below it.
    QString _resolveUnzippedSkillRoot(const QString &folder) const;
    static QString _getConfigFile();
    // False when the file exists but could not be read whole; it has been kept aside then.
    bool _loadDisabledSetFromFile();
    void _saveDisabledSetToFile() const;
    void _runLoad(quint64 generation);
    // Copies on a worker thread, then switches a new skill off and reloads. `unpacked`, when
    // given, is an unpacked archive removed after the copy.
    Future<QString> _installAndReload(SkillConflictStrategy strategy, SkillInstallScope scope,
                                      const SkillManifest &manifest, const QString &source, const QString &unpacked);

    SkillService &_skillService;
    QList<SkillMeta> _skills;
    QStringList _disabledSkills;
    QStringList _knownFolders;  // every skill folder listed once; one not among them is new: its name starts off
    bool _knownRecorded = true; // false: the file came from a version that kept no such list
    bool _isLoaded = false;
    QString _workspacePath;
    quint64 _loadGeneration = 0;
    std::vector<Promise<Unit>> _waitingLoads;
};
