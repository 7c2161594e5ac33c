#pragma once

#include "models/model_config.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class Overlay;
class OverlayBarrier;
class SettingsProvider;
class ProviderOption;

// The context size in words: "128k Tokens", "1M Tokens", "500 Tokens"; empty for a text that is
// no whole number above 0.
QString formatTokens(const QString &text);

// Below this a context size is no real window (the gauge would divide by it): saved as none.
constexpr qint64 kMinContextTokens = 1024;

// One preset of the editor's menu.
struct ModelPreset {
    QString name;
    QString url;
    QString model;
    QString provider;
};
const QList<ModelPreset> &modelPresets();

// True when the base URL sends over plain http to a host other than this machine.
bool isCleartextRemoteUrl(const QString &baseUrl);

// Places a modal entry in an overlay above a barrier and keeps it inside the window as the window
// changes size: a centred dialog, or a sheet along the bottom edge. The entry scrolls what does
// not fit; removing the entry removes the barrier.
class ModalPlacement : public QObject {
    Q_OBJECT
public:
    enum class Kind { dialog, sheet };
    // Inserts the barrier and the entry into `overlay`; nothing without an overlay.
    static void show(Overlay *overlay, QWidget *entry, Kind kind, QSize maxSize);
    // Takes the entry (and its barrier) out of its overlay.
    static void close(QWidget *entry);

private:
    ModalPlacement(Overlay *overlay, QWidget *entry, OverlayBarrier *barrier, Kind kind, QSize maxSize);
    void _place();

    QPointer<Overlay> _overlay;
    QPointer<QWidget> _entry;
    QPointer<OverlayBarrier> _barrier;
    Kind _kind;
    QSize _maxSize;
};

// The form that adds a model or changes one: name, model id, protocol, base URL, API key and
// context size, saved through the settings. Shown as a dialog (isDialog) or a bottom sheet.
class ModelEditorDialog : public QWidget {
    Q_OBJECT
public:
    ModelEditorDialog(SettingsProvider *settings, std::optional<ModelConfig> model, bool isDialog,
                      QWidget *parent = nullptr);
    ~ModelEditorDialog() override;

    // Opens the editor over the window of `context`: a dialog when the window is at least 600 px
    // wide, else a bottom sheet. Returns the editor, or none without an overlay.
    static ModelEditorDialog *open(QWidget *context, SettingsProvider *settings,
                                   std::optional<ModelConfig> model = std::nullopt);
    static constexpr int kDialogMinWindowWidth = 600;
    static constexpr QSize kDialogMaxSize{760, 860};

    bool isDialog() const { return _isDialog; }
    bool isEditing() const { return _model.has_value(); }
    ApiProvider provider() const { return _provider; }
    QString contextLabel() const { return _contextLabelText; }

    void applyPreset(const ModelPreset &preset);
    void setProvider(ApiProvider provider);
    // Checks the form and saves it; closes on success.
    void save();
    // Closes without saving.
    void dismiss();

    // The height the whole form wants at a width (the placement shrinks it and the body scrolls).
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

signals:
    void closed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    friend class ManagementTestSeam;

    void _build();
    QWidget *_buildHeader();
    QWidget *_buildBody();
    QLineEdit *_buildField(QVBoxLayout *column, const QString &label, const QString &icon, const QString &hint,
                           const QString &note = QString(), QLabel **noteLabel = nullptr);
    QLabel *_buildLabel(const QString &text);
    void _restyle();
    void _onContextTokensChanged();
    void _onModelChanged();
    void _updateContextLabel();
    void _updateUrlHints();
    void _setContextText(const QString &text);
    void _layoutNameRow();
    void _showPresetMenu();
    // What the form holds, to tell whether the user has typed anything.
    QStringList _formText() const;

    SettingsProvider *_settings;
    std::optional<ModelConfig> _model;
    bool _isDialog;
    // After an add whose save failed the model is in the list already: later saves update it.
    std::optional<QString> _addedId;

    QLineEdit *_name = nullptr;
    QLineEdit *_baseUrl = nullptr;
    QLineEdit *_apiKey = nullptr;
    QLineEdit *_modelId = nullptr;
    QLineEdit *_contextTokens = nullptr;
    QLabel *_contextLabel = nullptr;
    QLabel *_urlWarning = nullptr;
    QWidget *_nameRow = nullptr;
    QWidget *_presetButton = nullptr;
    QPushButton *_saveButton = nullptr;
    QScrollArea *_scroll = nullptr;
    QList<ProviderOption *> _options;
    ApiProvider _provider = ApiProvider::proxy;
    bool _showApiKey = false;
    QString _contextLabelText;
    bool _contextTokensSet = false;
    bool _writingContext = false;
    bool _sideBySide = false;
    QStringList _opened;
};
