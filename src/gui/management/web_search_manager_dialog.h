#pragma once

#include "web_search/web_search_config.h"
#include "controls/overlay_dialog.h"

#include <QAbstractButton>
#include <QList>
#include <QPointer>

class DialogButton;
class ModelSwitch;
class QAction;
class QLineEdit;
class QStackedWidget;
class ThemedLabel;
class WebSearchManager;

// One search service to choose in the dialog.
class WebSearchProviderChip : public QAbstractButton {
    Q_OBJECT
public:
    WebSearchProviderChip(WebSearchProvider provider, QWidget *parent = nullptr);
    WebSearchProvider provider() const { return _provider; }
    void setActive(bool active);
    bool isActive() const { return _active; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    WebSearchProvider _provider;
    bool _active = false;
};

// The web search settings: on or off, the service, its API key (or the SearXNG address) and the
// number of results; it tests a connection and saves. It edits a draft: the manager's settings
// change only when the user saves, and a test runs on a manager of its own made from the draft,
// so a chat that searches meanwhile keeps the settings in force.
class WebSearchManagerDialog : public OverlayDialog {
    Q_OBJECT
public:
    WebSearchManagerDialog(QWidget *context, WebSearchManager *manager);
    ~WebSearchManagerDialog() override;

    const WebSearchConfig &draft() const { return _draft; }
    // The user changed something since the draft was last taken from the manager.
    bool isTesting() const;

    // Checks the draft and saves it; closes after a successful save.
    void save();
    // Searches once with the draft; the outcome is a toast.
    void testConnection();

    // "Tavily", "Serper", "SerpAPI", "SearXNG", "Brave".
    static QString providerLabel(WebSearchProvider provider);

    static constexpr QSize kSize{560, 480};

private:
    friend class ManagementTestSeam;

    void _build();
    QWidget *_buildForm();
    QLineEdit *_labeledField(QWidget **box, const QString &label, const QString &hint);
    void _onManagerChanged();
    void _refreshBusy();
    void _takeConfig(const WebSearchConfig &config);
    void _showDraft();
    void _setDraft(const WebSearchConfig &config);
    void _onProviderChanged(WebSearchProvider provider);
    void _onApiKeyChanged(const QString &text);
    void _onBaseUrlChanged(const QString &text);
    void _onResultLimitChanged(const QString &text);
    void _setStatus(const std::optional<QString> &status);
    void _restyle();
    void _stopTest();

    QPointer<WebSearchManager> _manager;
    // The manager of the running connection test (made from the draft), or none.
    QPointer<WebSearchManager> _tester;
    WebSearchConfig _draft;
    bool _edited = false;
    bool _showApiKey = false;
    // Closed (or being destroyed): outcomes that arrive now are not shown.
    bool _gone = false;

    QStackedWidget *_stack = nullptr;
    QWidget *_loading = nullptr;
    QWidget *_form = nullptr;
    ModelSwitch *_enabledSwitch = nullptr;
    QList<WebSearchProviderChip *> _chips;
    QWidget *_apiKeyBox = nullptr;
    QWidget *_baseUrlBox = nullptr;
    QLineEdit *_apiKeyController = nullptr;
    QLineEdit *_baseUrlController = nullptr;
    QLineEdit *_resultLimitController = nullptr;
    QAction *_eye = nullptr;
    ThemedLabel *_status = nullptr;
    DialogButton *_testButton = nullptr;
    DialogButton *_saveButton = nullptr;
};

// Opens the dialog over the window of `context` and returns it at once (none without an overlay).
WebSearchManagerDialog *showWebSearchManagerDialog(QWidget *context, WebSearchManager *manager);
