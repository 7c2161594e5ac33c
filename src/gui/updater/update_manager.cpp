/*
 * Decides whether an automatic update check is due, runs it after a delay and opens the update
 * dialog when it finds something. init() must come first, since without settings nothing is
 * scheduled. The timer leads to the service's check, a usable answer has its time stored in the
 * settings, and only after that write succeeds is the dialog shown.
 */
#include "updater/update_manager.h"
#include "updater/update_manager_p.h"

#include "controllers/settings_provider.h"
#include "services/update_service.h"
#include "updater/update_dialog.h"

#include <QWidget>

UpdateManager &UpdateManager::instance()
{
    // Created on first use and never deleted, so the callbacks below can capture `this` without a
    // guard.
    static auto *manager = new UpdateManager;
    return *manager;
}

UpdateManager::UpdateManager() : _now([] { return QDateTime::currentDateTimeUtc(); })
{
    _timer.setSingleShot(true);
    connect(&_timer, &QTimer::timeout, this, &UpdateManager::_runAutoCheck);
}

void UpdateManager::init(SettingsProvider *settings, std::function<QWidget *()> rootView)
{
    _settings = settings;
    _rootView = std::move(rootView);
    _scheduleAutoCheck();
}

void UpdateManager::_scheduleAutoCheck()
{
    // Stopped before the early returns, so a repeated init() leaves no check waiting from the
    // earlier one.
    _timer.stop();
    // A build without an update service makes no automatic check.
    if (!_settings || !UpdateService::instance().isConfigured())
        return;
    if (const auto last = _settings->lastUpdateCheckAt()) {
        // A time in the future (a clock set back) counts as due, or no check would come for long.
        const qint64 days = last->secsTo(_now()) / 86400;
        // Whole days count: 29 days and 23 hours give 29 and no check, exactly 30 days give 30 and
        // a check.
        if (*last <= _now() && days < kCheckEveryDays)
            return;
    }
    _timer.start(_delayMs);
}

void UpdateManager::_runAutoCheck()
{
    if (!_settings)
        return;
    // The settings may be destroyed before the answer arrives, so each callback tests this guarded
    // copy again.
    QPointer<SettingsProvider> settings = _settings;
    UpdateService::instance()
        .checkForUpdate(settings->firstInstallAt(), settings->ignoredVersions(), settings->installId(), false)
        .then([this, settings](const UpdateCheckResult &result) {
            // A failed check is not recorded: an offline start must not silence checks for a month.
            if (!settings || result == UpdateCheckResult::error || result == UpdateCheckResult::notConfigured)
                return;
            settings->setLastUpdateCheckAt(_now()).then(
                [this, settings, result](const Unit &) {
                    const auto info = UpdateService::instance().latestInfo();
                    // The root view is asked for only now, because the window may have been closed
                    // or hidden during the check. The time stays recorded even if no dialog opens.
                    QWidget *root = _rootView ? _rootView() : nullptr;
                    if (result != UpdateCheckResult::available || !info || !settings || !root || !root->isVisible())
                        return;
                    showUpdateDialog(root, *info, settings);
                },
                [](std::exception_ptr) {});
        });
}

// The delay is read when a check is scheduled, so set it before init(); a timer already running
// keeps its old one.
void UpdateManagerTestSeam::setDelayMs(int ms) { UpdateManager::instance()._delayMs = ms; }

void UpdateManagerTestSeam::setClock(std::function<QDateTime()> now) { UpdateManager::instance()._now = std::move(now); }

bool UpdateManagerTestSeam::isCheckScheduled() { return UpdateManager::instance()._timer.isActive(); }
