#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

class SettingsProvider;
class QWidget;

// The automatic update check: once per start, 5 seconds after init, when the last check is 30
// days old or more (or none was made); a found update opens the update dialog over the root view.
class UpdateManager : public QObject {
    Q_OBJECT
public:
    static UpdateManager &instance();

    // `rootView` gives the view a dialog opens over (none: no dialog). Returns at once.
    void init(SettingsProvider *settings, std::function<QWidget *()> rootView);

    static constexpr int kCheckEveryDays = 30;

private:
    friend class UpdateManagerTestSeam;

    UpdateManager();
    void _scheduleAutoCheck();
    void _runAutoCheck();

    QPointer<SettingsProvider> _settings;
    std::function<QWidget *()> _rootView;
    std::function<QDateTime()> _now;
    int _delayMs = 5000;
    QTimer _timer;
};
