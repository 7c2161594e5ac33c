#pragma once

#include "services/update_service.h"
#include "controls/overlay_dialog.h"

#include <optional>

class DialogButton;
class QProgressBar;
class SettingsProvider;
class ThemedLabel;
class QWidget;

// A found update: version, date and notes with the choices to skip it, to be reminded later or to
// update now (in the browser, or by downloading the installer with a progress bar). A forced
// update offers only the update, and after a failed download also leaving the application.
class UpdateDialog : public OverlayDialog {
    Q_OBJECT
public:
    UpdateDialog(QWidget *context, UpdateInfo info, SettingsProvider *settings);

    const UpdateInfo &info() const { return _info; }
    bool isDownloading() const { return _downloading; }
    double progress() const { return _progress; }
    std::optional<QString> error() const { return _error; }

    // The update dialog on screen, or none.
    static UpdateDialog *current();

private:
    void _build();
    void _refresh();
    void _startUpdate();
    void _ignore();
    void _cancelDownload();

    UpdateInfo _info;
    SettingsProvider *_settings;
    bool _downloading = false;
    bool _cancelled = false;
    double _progress = 0;
    std::optional<QString> _error;

    QWidget *_infoView = nullptr;
    QWidget *_downloadView = nullptr;
    ThemedLabel *_errorLabel = nullptr;
    DialogButton *_quit = nullptr;
    QWidget *_bar = nullptr;
    ThemedLabel *_percent = nullptr;
};

// Opens the update dialog over `context`, unless one is already open (that one is returned).
UpdateDialog *showUpdateDialog(QWidget *context, const UpdateInfo &info, SettingsProvider *settings);
