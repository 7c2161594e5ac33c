#pragma once

#include "models/app_config.h"
#include "controls/overlay_dialog.h"

#include <QPointer>

class DialogButton;
class SettingsProvider;
class ThemedLabel;
class ThemeCard;

// The settings window: the theme (light, dark or following the system), the application's
// version and a button that checks for updates at once.
class SettingsDialog : public OverlayDialog {
    Q_OBJECT
public:
    enum class CheckState { idle, checking, upToDate, error };

    SettingsDialog(QWidget *context, SettingsProvider *settings);

    QString version() const { return _version; }

    static constexpr int kUpToDateMs = 2000;
    static constexpr int kErrorMs = 3000;

private:
    friend class ManagementTestSeam;

    void _build();
    void _loadVersion();
    void _syncCards();
    void _setCheckState(CheckState state);
    void _checkUpdate();
    // Back to idle after `ms`, if the dialog is still open and nothing changed meanwhile.
    void _resetLater(int ms);

    QPointer<SettingsProvider> _settings;
    CheckState _checkState = CheckState::idle;
    QString _version;
    int _stateGeneration = 0;
    QList<ThemeCard *> _cards;
    ThemedLabel *_versionLine = nullptr;
    DialogButton *_checkButton = nullptr;
};

// Opens the settings dialog over `context` (a press outside closes it).
SettingsDialog *showSettingsDialog(QWidget *context, SettingsProvider *settings);
