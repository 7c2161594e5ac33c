/*
 * Builds the web search settings form and keeps a draft configuration in step with its widgets.
 * Each user edit sets _edited and produces a new draft that goes through _setDraft(), which
 * updates the switch, the chips and the visible credential field; field texts are written
 * separately by _showDraft() and _onProviderChanged(). Manager notifications arrive at
 * _onManagerChanged() and replace the draft only while it is unedited. Saving and testing finish
 * asynchronously, so their callbacks hold QPointers and check _gone before touching the dialog.
 * The widgets must exist before anything is shown or styled, hence _build() runs first in the
 * constructor.
 */
#include "management/web_search_manager_dialog.h"

#include "theme/app_theme.h"
#include "web_search/web_search_manager.h"
#include "controls/app_icon.h"
#include "controls/dialog_button.h"
#include "controls/plain_tool_tip.h"
#include "controls/tile_layout.h"
#include "management/model_card.h"
#include "management/skill_card.h"
#include "controls/themed_label.h"
#include "controls/toast.h"
#include "controls/view_style.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// Looked up on each call rather than cached, so that painting and restyling after a theme change
// pick up the scheme then in force.
const ColorScheme &colors() { return AppTheme::instance().colors(); }
using viewstyle::withAlpha;

// save() compares the manager's status with this text to tell success from failure. It must match
// the manager's wording exactly: with any difference, a successful save would leave the dialog
// open.
const QString kSaved = QStringLiteral("配置已保存");

} // namespace

// ---- chip ----

WebSearchProviderChip::WebSearchProviderChip(WebSearchProvider provider, QWidget *parent)
    : QAbstractButton(parent), _provider(provider)
{
    setObjectName(QStringLiteral("providerChip"));
    setText(WebSearchManagerDialog::providerLabel(provider));
    setCursor(Qt::PointingHandCursor);
    setFont(AppTheme::font(13));
    // The chip paints straight from the current scheme and stores no colours, so a repaint is
    // enough when the theme changes.
    connect(&AppTheme::instance(), &AppTheme::changed, this, qOverload<>(&QWidget::update));
}

// Changes only the chip's look and emits nothing, so _setDraft() can call it on every chip after
// each edit without setting off another provider change.
void WebSearchProviderChip::setActive(bool active)
{
    _active = active;
    QFont f = font();
    f.setWeight(active ? QFont::DemiBold : QFont::Normal);
    setFont(f);
    updateGeometry();
    update();
}

// Measures in the demi-bold weight even for an inactive chip. Selecting one therefore doesn't
// change its width, and the chips after it don't shift or wrap differently. The 32 pixels leave 16
// on either side of the text.
QSize WebSearchProviderChip::sizeHint() const
{
    QFont f = font();
    f.setWeight(QFont::DemiBold);
    return QSize(QFontMetrics(f).horizontalAdvance(text()) + 32, 34);
}

void WebSearchProviderChip::paintEvent(QPaintEvent *)
{
    const ColorScheme &c = colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal border = _active ? 1.6 : 1.0;
    // A pen draws centred on the outline, so the box is inset by half its width to keep the stroke
    // inside the widget: 0.8 on each side for the active 1.6 border, 0.5 for the normal one.
    const QRectF box = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
    p.setPen(QPen(_active ? c.primary : c.outlineVariant, border));
    QColor fill = _active ? withAlpha(c.primary, 0.12) : QColor(Qt::transparent);
    if (underMouse() && !_active)
        fill = withAlpha(c.onSurface, 0.05);
    p.setBrush(fill);
    p.drawRoundedRect(box, 10, 10);
    p.setPen(_active ? c.primary : c.onSurfaceVariant);
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}

// ---- dialog ----

QString WebSearchManagerDialog::providerLabel(WebSearchProvider provider)
{
    switch (provider) {
    case WebSearchProvider::tavily:
        return QStringLiteral("Tavily");
    case WebSearchProvider::serper:
        return QStringLiteral("Serper");
    case WebSearchProvider::serpApi:
        return QStringLiteral("SerpAPI");
    case WebSearchProvider::searxng:
        return QStringLiteral("SearXNG");
    case WebSearchProvider::brave:
        return QStringLiteral("Brave");
    }
    // Reached only for a value outside the enumerators. With no default label, a compiler that
    // checks enum switches can point out a provider added without a name here.
    return QString();
}

WebSearchManagerDialog::WebSearchManagerDialog(QWidget *context, WebSearchManager *manager)
    : OverlayDialog(context), _manager(manager)
{
    setObjectName(QStringLiteral("webSearchDialog"));
    setCardSize(kSize, QMargins(80, 40, 80, 40));
    setCornerRadius(16);
    // Without a manager the draft keeps its default values; the form still works, but
    // _refreshBusy() leaves the save button disabled.
    if (_manager)
        _draft = _manager->config();
    _build();
    _showDraft();
    _refreshBusy();
    if (_manager)
        connect(_manager, &WebSearchManager::changed, this, &WebSearchManagerDialog::_onManagerChanged);
    // The dialog object can outlive its closing, so a test still running is ended here and _gone
    // tells pending callbacks to show nothing. The destructor does the same for a dialog destroyed
    // in another way; a second _stopTest() finds no tester and does nothing.
    connect(this, &OverlayDialog::closed, this, [this] {
        _gone = true;
        _stopTest();
    });
    _restyle();
    // Rebuilding the style sheet restyles the child widgets too, so it is skipped for changes
    // reported while the theme is animating.
    connect(&AppTheme::instance(), &AppTheme::changed, this, [this] {
        if (!AppTheme::instance().isAnimating())
            _restyle();
    });
}

WebSearchManagerDialog::~WebSearchManagerDialog()
{
    _gone = true;
    _stopTest();
}

void WebSearchManagerDialog::_stopTest()
{
    if (WebSearchManager *tester = _tester) {
        // Cleared before dispose(), so that anything dispose() sets off at once already sees no
        // running test, and the callback in testConnection() no longer recognises its tester. The
        // object is deleted later because this also runs from inside that callback, while the
        // tester may still be on the call stack.
        _tester = nullptr;
        tester->dispose(); // its request ends now; the outcome is not shown
        tester->deleteLater();
    }
}

bool WebSearchManagerDialog::isTesting() const { return _tester && _tester->isTesting(); }

void WebSearchManagerDialog::_build()
{
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(24, 18, 24, 18);
    root->setSpacing(0);

    auto *head = new QHBoxLayout;
    head->setContentsMargins(0, 0, 0, 0);
    auto *title = new ThemedLabel(QStringLiteral("网络搜索"), 18, QFont::DemiBold, nullptr);
    title->setObjectName(QStringLiteral("title"));
    head->addWidget(title, 1);
    QAbstractButton *close = makeCloseButton(20);
    close->setFixedSize(32, 32);
    head->addWidget(close);
    root->addLayout(head);
    root->addSpacing(12);

    // The order of the pages matters: the loading page goes in first as index 0, and the scroll
    // area second as index 1, which _refreshBusy() looks up by number.
    _stack = new QStackedWidget(this);
    _loading = new QWidget(_stack);
    auto *loadingColumn = new QVBoxLayout(_loading);
    loadingColumn->addWidget(makeBusyIndicator(32, _loading), 0, Qt::AlignCenter);
    _stack->addWidget(_loading);

    auto *scroll = new QScrollArea(_stack);
    scroll->setObjectName(QStringLiteral("formScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus); // Tab goes to the fields and scrolls them into view
    _form = _buildForm();
    scroll->setWidget(_form);
    _stack->addWidget(scroll);
    root->addWidget(_stack, 1);

    root->addSpacing(8);
    root->addWidget(divider());
    root->addSpacing(14);
    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(0, 0, 0, 0);
    footer->setSpacing(12);
    _testButton = new DialogButton(DialogButton::Kind::outlined, QStringLiteral("测试连接"), this);
    _testButton->setObjectName(QStringLiteral("testButton"));
    connect(_testButton, &QAbstractButton::clicked, this, &WebSearchManagerDialog::testConnection);
    footer->addWidget(_testButton);
    _status = new ThemedLabel(QString(), 12, QFont::Normal, [] { return colors().onSurfaceVariant; });
    _status->setObjectName(QStringLiteral("statusLine"));
    // Ignoring the width hint keeps a long status from widening the dialog. The label takes
    // whatever lies between the two buttons, and the tooltip gives the full text.
    _status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The whole status, a server's words included, as written: never read as rich text.
    PlainToolTip::attach(_status, [this] { return _status->text(); });
    footer->addWidget(_status, 1);
    _saveButton = new DialogButton(DialogButton::Kind::filled, QStringLiteral("保存配置"), this);
    _saveButton->setObjectName(QStringLiteral("saveButton"));
    connect(_saveButton, &QAbstractButton::clicked, this, &WebSearchManagerDialog::save);
    footer->addWidget(_saveButton);
    root->addLayout(footer);
}

// Returns the edit and hands its container back through `box`. The container has no parent yet:
// the caller must add it to a layout, which takes it over. Keeping label and edit in one container
// lets _setDraft() hide both together.
QLineEdit *WebSearchManagerDialog::_labeledField(QWidget **box, const QString &label, const QString &hint)
{
    *box = new QWidget;
    auto *column = new QVBoxLayout(*box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(new ThemedLabel(label, 13, QFont::Medium, nullptr));
    auto *edit = new QLineEdit(*box);
    edit->setPlaceholderText(hint);
    edit->setFont(AppTheme::font(14));
    edit->setFixedHeight(40);
    column->addWidget(edit);
    return edit;
}

QWidget *WebSearchManagerDialog::_buildForm()
{
    auto *form = new QWidget;
    form->setObjectName(QStringLiteral("form"));
    auto *column = new QVBoxLayout(form);
    column->setContentsMargins(0, 4, 0, 8);
    column->setSpacing(0);

    auto *switchRow = new QHBoxLayout;
    switchRow->setSpacing(10);
    auto *icon = new QLabel(form);
    icon->setObjectName(QStringLiteral("switchIcon"));
    icon->setFixedSize(20, 20);
    switchRow->addWidget(icon);
    switchRow->addWidget(new ThemedLabel(QStringLiteral("启用网络搜索"), 14, QFont::Medium, nullptr), 1);
    _enabledSwitch = new ModelSwitch(form);
    // Listens to clicked rather than toggled: the setChecked() call in _setDraft() doesn't emit
    // clicked, so showing a draft never counts as a user's edit.
    connect(_enabledSwitch, &QAbstractButton::clicked, this, [this](bool on) {
        _edited = true;
        _setDraft(_draft.copyWith(on));
    });
    switchRow->addWidget(_enabledSwitch);
    column->addLayout(switchRow);
    column->addSpacing(18);

    column->addWidget(new ThemedLabel(QStringLiteral("搜索引擎"), 13, QFont::Medium, nullptr));
    column->addSpacing(8);
    // The chips wrap on narrow windows rather than widen the form past its card.
    auto *chips = new QWidget(form);
    auto *chipFlow = new TileLayout(8, 8, chips);
    chips->setObjectName(QStringLiteral("providerChips"));
    for (WebSearchProvider provider : kWebSearchProviders) {
        auto *chip = new WebSearchProviderChip(provider, chips);
        connect(chip, &QAbstractButton::clicked, this, [this, provider] { _onProviderChanged(provider); });
        chipFlow->addTile(chip);
        _chips.append(chip);
    }
    column->addWidget(chips);
    column->addSpacing(18);

    _apiKeyController = _labeledField(&_apiKeyBox, QStringLiteral("API Key"), QStringLiteral("输入 API Key"));
    _apiKeyController->setObjectName(QStringLiteral("apiKeyField"));
    _apiKeyController->setEchoMode(QLineEdit::Password);
    // Created with an empty icon; _restyle() sets the real one, since it depends on both the theme
    // and _showApiKey.
    _eye = _apiKeyController->addAction(QIcon(), QLineEdit::TrailingPosition);
    _eye->setObjectName(QStringLiteral("toggleApiKey"));
    connect(_eye, &QAction::triggered, this, [this] {
        _showApiKey = !_showApiKey;
        _apiKeyController->setEchoMode(_showApiKey ? QLineEdit::Normal : QLineEdit::Password);
        _restyle();
    });
    // textEdited is emitted for the user's typing but not for setText(). Filling the fields from a
    // draft therefore neither sets _edited nor writes back into the draft; textChanged would do
    // both.
    connect(_apiKeyController, &QLineEdit::textEdited, this, &WebSearchManagerDialog::_onApiKeyChanged);
    column->addWidget(_apiKeyBox);

    _baseUrlController =
        _labeledField(&_baseUrlBox, QStringLiteral("Base URL"), QStringLiteral("例如：http://localhost:8080"));
    _baseUrlController->setObjectName(QStringLiteral("baseUrlField"));
    connect(_baseUrlController, &QLineEdit::textEdited, this, &WebSearchManagerDialog::_onBaseUrlChanged);
    column->addWidget(_baseUrlBox);
    column->addSpacing(16);

    QWidget *limitBox = nullptr;
    _resultLimitController = _labeledField(&limitBox, QStringLiteral("搜索结果数量"), QStringLiteral("1\u201310"));
    _resultLimitController->setObjectName(QStringLiteral("resultLimitField"));
    _resultLimitController->setInputMethodHints(Qt::ImhDigitsOnly);
    // The pattern also matches an empty text, so the field can be cleared before a new number is
    // typed. The range is not checked here but in _onResultLimitChanged().
    _resultLimitController->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), _resultLimitController));
    connect(_resultLimitController, &QLineEdit::textEdited, this, &WebSearchManagerDialog::_onResultLimitChanged);
    column->addWidget(limitBox);
    column->addStretch(1);
    return form;
}

// Needs the widgets from _build(), because it uses _eye and the three edits without checking them.
// It also runs when the key is shown or hidden, to swap the eye icon.
void WebSearchManagerDialog::_restyle()
{
    const ColorScheme &c = colors();
    setStyleSheet(QStringLiteral("QScrollArea#formScroll, QWidget#form { background: transparent; }"
                                 "QLineEdit { background: %1; color: %2; border: 1px solid transparent;"
                                 " border-radius: 10px; padding: 0 12px; selection-background-color: %3;"
                                 " lineedit-password-character: 8226; }"
                                 "QLineEdit:focus { border: 1px solid %4; }")
                      .arg(viewstyle::css(withAlpha(c.onSurface, AppTheme::instance().isDark() ? 0.08 : 0.05)),
                           viewstyle::css(c.onSurface), viewstyle::css(withAlpha(c.primary, 0.3)),
                           viewstyle::css(c.primary)) +
                  viewstyle::scrollBarSheet(c));
    // The transparent rule names the scroll area and the form but not the viewport between them,
    // which would otherwise fill its own background.
    if (auto *scroll = findChild<QScrollArea *>(QStringLiteral("formScroll")))
        scroll->viewport()->setAutoFillBackground(false);
    // The sheet sets no placeholder colour, so it goes in through each field's palette.
    for (QLineEdit *edit : {_apiKeyController, _baseUrlController, _resultLimitController}) {
        QPalette pal = edit->palette();
        pal.setColor(QPalette::PlaceholderText, c.outline);
        edit->setPalette(pal);
    }
    _eye->setIcon(AppIcon::material(_showApiKey ? QStringLiteral("visibility_off") : QStringLiteral("visibility"))
                      .toIcon(c.onSurfaceVariant, 20));
    if (auto *icon = findChild<QLabel *>(QStringLiteral("switchIcon")))
        icon->setPixmap(AppIcon::iconfont(0xE6DC).pixmap(20, c.primary, icon->devicePixelRatioF()));
}

// A notification changes the busy labels and the status line; it replaces the draft only
// while the user has changed nothing, so edits in progress are never lost.
void WebSearchManagerDialog::_onManagerChanged()
{
    _refreshBusy();
    if (!_manager)
        return;
    // With no message from the manager the line keeps its text, so a test's outcome isn't wiped by
    // an unrelated notification.
    if (_manager->statusMessage())
        _setStatus(_manager->statusMessage());
    // During a save the draft is left alone too; the callback in save() takes the manager's
    // configuration once the outcome is known.
    if (!_edited && !_manager->isSaving())
        _takeConfig(_manager->config());
}

// Derives the page, button labels and enabled states afresh from the managers' flags, so it can be
// called at any time after _build(). A test may be started while a save is running, but not while
// the settings load.
void WebSearchManagerDialog::_refreshBusy()
{
    const bool loading = _manager && _manager->isLoading();
    _stack->setCurrentWidget(loading ? _loading : _stack->widget(1));
    const bool saving = _manager && _manager->isSaving();
    _saveButton->setText(saving ? QStringLiteral("保存中...") : QStringLiteral("保存配置"));
    _saveButton->setEnabled(!saving && !loading && _manager);
    const bool testing = isTesting();
    _testButton->setText(testing ? QStringLiteral("测试中...") : QStringLiteral("测试连接"));
    _testButton->setEnabled(!testing && !loading);
}

void WebSearchManagerDialog::_setStatus(const std::optional<QString> &status)
{
    _status->setText(status.value_or(QString()));
}

void WebSearchManagerDialog::_takeConfig(const WebSearchConfig &config)
{
    // An equal configuration leaves the widgets untouched, so repeated notifications cost nothing.
    if (config == _draft)
        return;
    _draft = config;
    _showDraft();
}

void WebSearchManagerDialog::_showDraft()
{
    const ProviderConfig active = _draft.activeProviderConfig();
    // setText() moves the cursor to the end and drops the selection and undo history, so a field
    // that already shows the right text is skipped.
    const auto setIfDifferent = [](QLineEdit *edit, const QString &text) {
        if (edit->text() != text)
            edit->setText(text);
    };
    setIfDifferent(_apiKeyController, active.apiKey());
    setIfDifferent(_baseUrlController, active.baseUrl());
    setIfDifferent(_resultLimitController, QString::number(_draft.resultLimit()));
    _setDraft(_draft);
}

// Shows what depends on the draft besides the fields' texts.
void WebSearchManagerDialog::_setDraft(const WebSearchConfig &config)
{
    // `config` may be _draft itself, as when _showDraft() calls this, so the assignment has to
    // tolerate self-assignment.
    _draft = config;
    _enabledSwitch->setChecked(_draft.enabled());
    for (WebSearchProviderChip *chip : std::as_const(_chips))
        chip->setActive(chip->provider() == _draft.activeProvider());
    const bool searxng = _draft.activeProvider() == WebSearchProvider::searxng;
    _apiKeyBox->setVisible(!searxng);
    _baseUrlBox->setVisible(searxng);
}

// Credentials belong to a provider, so both fields are reloaded from the new provider's entry. A
// key typed for Tavily stays in the draft while Brave is selected and reappears on switching back.
// The fields are set while _draft still names the old provider; this is harmless only because
// setText() doesn't trigger the textEdited handlers, which would store the new key under the old
// provider.
void WebSearchManagerDialog::_onProviderChanged(WebSearchProvider provider)
{
    _edited = true;
    const WebSearchConfig next = _draft.copyWith(std::nullopt, provider);
    _apiKeyController->setText(next.activeProviderConfig().apiKey());
    _baseUrlController->setText(next.activeProviderConfig().baseUrl());
    _setDraft(next);
}

void WebSearchManagerDialog::_onApiKeyChanged(const QString &text)
{
    _edited = true;
    _setDraft(_draft.updateProviderConfig(_draft.activeProvider(), _draft.activeProviderConfig().copyWith(text)));
}

void WebSearchManagerDialog::_onBaseUrlChanged(const QString &text)
{
    _edited = true;
    _setDraft(
        _draft.updateProviderConfig(_draft.activeProvider(), _draft.activeProviderConfig().copyWith(std::nullopt, text)));
}

// Turns the typed text into a limit from 1 to 10: "7" gives 7, "0" gives 1, "25" gives 10, and
// twenty digits overflow the conversion and give 10. An empty field keeps the previous limit. The
// field's own text isn't corrected, since rewriting it would disturb the typing.
void WebSearchManagerDialog::_onResultLimitChanged(const QString &text)
{
    _edited = true;
    bool ok = false;
    const qlonglong typed = text.toLongLong(&ok);
    // Only digits come in: a number too long to read is above the limit.
    const qlonglong n = ok ? typed : (text.isEmpty() ? _draft.resultLimit() : 10);
    _setDraft(_draft.copyWith(std::nullopt, std::nullopt, std::nullopt, int(std::clamp<qlonglong>(n, 1, 10))));
}

void WebSearchManagerDialog::save()
{
    if (!_manager || _manager->isSaving())
        return;
    // Credentials are required only when search is switched on, so it can be turned off and saved
    // with an empty key. Text made only of spaces counts as empty.
    if (_draft.enabled()) {
        const ProviderConfig active = _draft.activeProviderConfig();
        if (_draft.activeProvider() == WebSearchProvider::searxng) {
            if (active.baseUrl().trimmed().isEmpty()) {
                Toast::show(this, QStringLiteral("请先配置 Base URL"));
                return;
            }
        } else if (active.apiKey().trimmed().isEmpty()) {
            Toast::show(this, QStringLiteral("请先配置 API Key"));
            return;
        }
    }
    // The write finishes later, when the dialog or the manager may already be destroyed; the
    // callback checks both before using either.
    QPointer<WebSearchManagerDialog> self(this);
    QPointer<WebSearchManager> manager(_manager);
    _manager->save(_draft).then([self, manager](const Unit &) {
        if (!self || self->_gone || !manager)
            return;
        const QString status = manager->statusMessage().value_or(QString());
        if (!status.isEmpty())
            Toast::show(self, status);
        if (status != kSaved)
            return; // the file was not written: the dialog stays with the user's edits
        self->_edited = false;
        self->_takeConfig(manager->config());
        self->close();
    });
}

void WebSearchManagerDialog::testConnection()
{
    if (isTesting() || _gone)
        return;
    _stopTest();
    // A manager of the test's own: the configuration in force and its flags stay untouched.
    _tester = WebSearchManager::fromConfig(_draft).release();
    // Only the busy state follows the tester's notifications. Its status is shown once, by the
    // callback below, and its configuration never reaches the draft.
    connect(_tester, &WebSearchManager::changed, this, &WebSearchManagerDialog::_refreshBusy);
    QPointer<WebSearchManagerDialog> self(this);
    QPointer<WebSearchManager> tester(_tester);
    _tester->testConnection(_draft).then([self, tester](const Unit &) {
        // The last comparison drops the result of a test that was stopped or replaced by a newer
        // one while it ran.
        if (!self || self->_gone || !tester || self->_tester != tester)
            return;
        // Copied out first, because _stopTest() disposes of the tester that holds it. The test
        // must be stopped before _refreshBusy() so that the button becomes available again.
        const std::optional<QString> status = tester->statusMessage();
        self->_stopTest();
        self->_refreshBusy();
        if (status) {
            self->_setStatus(status);
            Toast::show(self, *status);
        }
    });
    _refreshBusy();
}

// Returns null when the dialog could not be opened, after closing it, so callers must check the
// result before using it.
WebSearchManagerDialog *showWebSearchManagerDialog(QWidget *context, WebSearchManager *manager)
{
    auto *dialog = new WebSearchManagerDialog(context, manager);
    dialog->open();
    if (!dialog->isOpen()) {
        dialog->close();
        return nullptr;
    }
    return dialog;
}
