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

    // For tests: the delay before the check and the clock.
    void setDelayMs(int ms) { _delayMs = ms; }
    void setClock(std::function<QDateTime()> now) { _now = std::move(now); }
    bool isCheckScheduled() const { return _timer.isActive(); }

    static constexpr int kCheckEveryDays = 30;

    void _scheduleAutoCheck();
    void _runAutoCheck();

private:
    UpdateManager();

    QPointer<SettingsProvider> _settings;
    std::function<QWidget *()> _rootView;
    std::function<QDateTime()> _now;
    int _delayMs = 5000;
    QTimer _timer;
};
