/*
 * Shows the form that adds or changes a model, and implements the modal placement that holds it in
 * the window. open() picks dialog or sheet from the window's width and passes the editor to
 * ModalPlacement, which inserts it over a barrier, sizes it, and is found again as the editor's
 * child when it has to close. The constructor builds and fills the fields before it connects their
 * signals, then records the form's texts, so that later edits can be told from starting values.
 * Edits, protocol tiles and presets feed the URL hint, the warning and the guessed context size.
 * save() turns the fields into a configuration and dismisses the editor only after the settings
 * report success.
 */
#include "management/model_editor_dialog.h"

#include "constants/model_context.h"
#include "controllers/settings_provider.h"
#include "theme/app_theme.h"
#include "utils/unique_id.h"
#include "controls/app_icon.h"
#include "controls/context_menu.h"
#include "controls/tile_layout.h"
#include "controls/model_icon.h"
#include "controls/overlay.h"
#include "controls/overlay_dialog.h"
#include "controls/plain_tool_tip.h"
#include "controls/toast.h"
#include "controls/view_style.h"
#include "utils/network_rules.h"
#include "utils/private_files.h"

#include <QAbstractButton>
#include <QAction>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

namespace {

// These addresses serve as base URL hint, as preset value and as the key for a protocol tile's
// brand icon.
const QString kOpenAiUrl = QStringLiteral("https://api.openai.com/v1");
const QString kAnthropicUrl = QStringLiteral("https://api.anthropic.com/v1");
const QString kGeminiUrl = QStringLiteral("https://generativelanguage.googleapis.com/v1beta");

const ColorScheme &colors() { return AppTheme::instance().colors(); }
using viewstyle::withAlpha;

// The address a protocol's vendor serves, shown as the base URL hint.
QString vendorUrl(ApiProvider provider)
{
    // `proxy` has no vendor of its own and shares the OpenAI address. Without a default label, a
    // compiler that checks switches can point out an enum value added later; until it is handled,
    // it gets the OpenAI address too.
    switch (provider) {
    case ApiProvider::anthropic:
        return kAnthropicUrl;
    case ApiProvider::gemini:
        return kGeminiUrl;
    case ApiProvider::proxy:
    case ApiProvider::openai:
        break;
    }
    return kOpenAiUrl;
}

// Any name not listed, "proxy" included, means the general protocol.
ApiProvider providerFromPreset(const QString &name)
{
    if (name == QLatin1String("anthropic"))
        return ApiProvider::anthropic;
    if (name == QLatin1String("gemini"))
        return ApiProvider::gemini;
    if (name == QLatin1String("openai"))
        return ApiProvider::openai;
    return ApiProvider::proxy;
}

} // namespace

// One protocol tile: icon, label, the description as tooltip; a click chooses it.
class ProviderOption : public QAbstractButton {
public:
    ProviderOption(ApiProvider provider, QString label, const QString &description, std::optional<QString> brandUrl,
                   std::function<void()> onTap, QWidget *parent)
        : QAbstractButton(parent), _label(std::move(label))
    {
        setText(_label); // its accessible name
        connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
            if (onTap)
                onTap();
        });
        setObjectName(QStringLiteral("providerOption"));
        // setProvider finds the tile to highlight by comparing this name with the chosen
        // protocol's.
        setProperty("provider", enumName(provider));
        setProperty("description", description);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setProperty("focusRingRadius", 18);
        // Without a brand, `_brand` stays null and paintEvent draws a settings icon in its place.
        if (brandUrl) {
            _brand = buildModelIcon(*brandUrl, 21, colors().primary, this);
            // Otherwise a press on the icon would go to the child widget instead of the tile.
            _brand->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        PlainToolTip::attach(this, [description] { return description; });
    }

    void setSelected(bool selected)
    {
        _selected = selected;
        // Painting reads the member; the property shows the same state to the outside.
        setProperty("selected", selected);
        update();
    }

    QSize sizeHint() const override
    {
        const int text = QFontMetrics(viewstyle::font(14, QFont::DemiBold)).horizontalAdvance(_label);
        // Padding, icon and gaps take 16 + 12 + 22 + 10 = 60 pixels. A label 80 wide gives 140;
        // one 40 wide would give 100 and is raised to 130.
        return QSize(std::max(130, kPad * 2 + 12 + 22 + 10 + text), 44);
    }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        // Matches the slot paintEvent leaves free for the icon: x = 14, and in a tile 44 high y =
        // (44 - 21) / 2 = 11.
        if (_brand)
            _brand->move(kPad + 6 + (22 - 21) / 2, (height() - 21) / 2);
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ColorScheme &c = colors();
        if (_selected) {
            p.setBrush(withAlpha(c.primary, 0.10));
            p.setPen(QPen(c.primary, 1.6));
            // Inset by half the pen's width, as in the other branch, so the border is not clipped
            // at the tile's edge.
            p.drawRoundedRect(QRectF(rect()).adjusted(0.8, 0.8, -0.8, -0.8), 16, 16);
        } else {
            p.setBrush(withAlpha(c.surfaceContainerHighest, 0.25));
            p.setPen(QPen(withAlpha(c.outlineVariant, 0.45), 1));
            p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
        }
        const QColor ink = _selected ? c.primary : c.onSurfaceVariant;
        const int iconX = kPad + 6;
        if (!_brand)
            AppIcon::material(QStringLiteral("settings"), AppIcon::Style::outlined)
                .paint(&p, QRectF(iconX, (height() - 22) / 2.0, 22, 22), ink);
        p.setPen(_selected ? c.primary : c.onSurface);
        p.setFont(viewstyle::font(14, QFont::DemiBold));
        // The label starts at 46 and ends one padding before the right edge: 130 - 14 - 32 - 8 =
        // 76 pixels in the narrowest hinted tile. It is not shortened, so a tile narrower than its
        // hint cuts it off.
        p.drawText(QRect(iconX + 22 + 10, 0, width() - iconX - 32 - kPad, height()), Qt::AlignVCenter | Qt::AlignLeft,
                   _label);
    }

private:
    static constexpr int kPad = 8;
    QString _label;
    QWidget *_brand = nullptr;
    bool _selected = false;
};

// Turns a token count into a short label with at most one decimal. 128000 gives "128k Tokens",
// 1500 gives "1.5k Tokens", and 1048576 is rounded to 1.0 and shown as "1M Tokens". Empty,
// non-numeric, zero, negative or overflowing input gives an empty string.
QString formatTokens(const QString &text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    if (!ok || value <= 0)
        return QString();
    const auto scaled = [value](qint64 unit, const QString &suffix) {
        // Exact multiples stay in integer arithmetic; only the rest is rounded through a double.
        if (value % unit == 0)
            return QString::number(value / unit) + suffix;
        QString number = QString::number(std::round(double(value) / double(unit) * 10.0) / 10.0, 'f', 1);
        if (number.endsWith(QLatin1String(".0")))
            number.chop(2);
        return number + suffix;
    };
    if (value >= 1000000)
        return scaled(1000000, QStringLiteral("M Tokens"));
    if (value >= 1000)
        return scaled(1000, QStringLiteral("k Tokens"));
    return QString::number(value) + QStringLiteral(" Tokens");
}

const QList<ModelPreset> &modelPresets()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const QList<ModelPreset> presets{
        {QStringLiteral("OpenAI"), kOpenAiUrl, QStringLiteral("gpt-4o"), QStringLiteral("openai")},
        {QStringLiteral("Claude"), kAnthropicUrl, QStringLiteral("claude-sonnet-4-20250514"),
         QStringLiteral("anthropic")},
        {QStringLiteral("DeepSeek"), QStringLiteral("https://api.deepseek.com/v1"), QStringLiteral("deepseek-chat"),
         QStringLiteral("proxy")},
        {QStringLiteral("Grok"), QStringLiteral("https://api.x.ai/v1"), QStringLiteral("grok-3"),
         QStringLiteral("proxy")},
        {QStringLiteral("OpenRouter"), QStringLiteral("https://openrouter.ai/api/v1"), QStringLiteral("openai/gpt-4o"),
         QStringLiteral("proxy")},
        {QStringLiteral("本地模型"), QStringLiteral("http://localhost:11434/v1"), QStringLiteral("llama3"),
         QStringLiteral("proxy")},
    };
    return presets;
}

bool isCleartextRemoteUrl(const QString &baseUrl)
{
    const QUrl url(baseUrl.trimmed());
    if (url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) != 0)
        return false;
    return !url.host().isEmpty() && !isLoopbackHost(url.host());
}

// ---- modal placement ----

ModalPlacement::ModalPlacement(Overlay *overlay, QWidget *entry, OverlayBarrier *barrier, Kind kind, QSize maxSize)
    : QObject(entry), _overlay(overlay), _entry(entry), _barrier(barrier), _kind(kind), _maxSize(maxSize)
{
    // The entry is the parent: close() can find the placement with only the widget in hand, and it
    // is destroyed together with the entry.
    setObjectName(QStringLiteral("modalPlacement"));
    connect(overlay, &Overlay::windowResized, this, [this] { _place(); });
}

// With a null overlay or entry nothing is inserted, and the entry stays the caller's. `maxSize` is
// an upper limit; the window and the entry's own wish can make it smaller.
void ModalPlacement::show(Overlay *overlay, QWidget *entry, Kind kind, QSize maxSize)
{
    if (!overlay || !entry)
        return;
    // Inserted before the entry, which has to lie above it to be usable.
    auto *barrier = new OverlayBarrier(QColor(0, 0, 0, 0x8A));
    overlay->insert(barrier);
    overlay->insert(entry, OverlayShadow{kind == Kind::dialog ? 20.0 : 0.0, kind == Kind::dialog ? 16.0 : 0.0,
                                         QPoint(0, 6), QColor(0, 0, 0, 70)});
    // Not kept in a variable elsewhere, as the entry owns it.
    auto *placement = new ModalPlacement(overlay, entry, barrier, kind, maxSize);
    // Style sheets change the children's sizes once polished: measure after that, and again
    // once the entry has been laid out on screen.
    entry->ensurePolished();
    placement->_place();
    // With the placement as context object, the delayed call is dropped if the entry is destroyed
    // before it is due.
    QTimer::singleShot(0, placement, [placement] { placement->_place(); });
    // Key events go to the focused widget, so without this Escape would not reach the entry's key
    // handling.
    entry->setFocus();
}

void ModalPlacement::close(QWidget *entry)
{
    if (!entry)
        return;
    // Only direct children count, so a placement belonging to some widget deeper inside is not
    // taken for this one.
    if (auto *placement = entry->findChild<ModalPlacement *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (placement->_overlay && placement->_barrier)
            placement->_overlay->remove(placement->_barrier);
        if (placement->_overlay)
            placement->_overlay->remove(entry);
        return;
    }
    // An entry that did not go through show() has no placement and is simply deleted. Deletion
    // waits for the event loop, so a handler of the entry itself may call this.
    entry->deleteLater();
}

void ModalPlacement::_place()
{
    if (!_overlay || !_entry)
        return;
    const QRect area = _overlay->rect();
    // The window's edges stay visible around a dialog; a sheet leaves a strip of the page above it.
    const int margin = _kind == Kind::dialog ? 24 : 0;
    const int top = _kind == Kind::dialog ? 24 : 48;
    // The width comes first because the height may depend on it. A dialog limited to 400 x 600 in
    // a 1000 x 700 window gets min(400, 952) = 400 pixels.
    const int width = std::max(0, std::min(_maxSize.width(), area.width() - 2 * margin));
    const int wanted = _entry->hasHeightForWidth() ? _entry->heightForWidth(width) : _entry->sizeHint().height();
    // In that window the height is the least of the wanted one, 600 and 700 - 24 - 24 = 652. A
    // sheet without its own limit in a window 800 high gets at most 800 - 48 = 752. The outer max
    // keeps tiny windows from giving a negative size.
    const int height = std::max(0, std::min({wanted, _maxSize.height(), area.height() - top - margin}));
    // A dialog is centred both ways; a sheet is centred across and rests on the lower edge.
    if (_kind == Kind::dialog)
        _entry->setGeometry((area.width() - width) / 2, (area.height() - height) / 2, width, height);
    else
        _entry->setGeometry((area.width() - width) / 2, area.height() - height, width, height);
}

// ---- the editor ----

ModelEditorDialog::ModelEditorDialog(SettingsProvider *settings, std::optional<ModelConfig> model, bool isDialog,
                                     QWidget *parent)
    : QWidget(parent), _settings(settings), _model(std::move(model)), _isDialog(isDialog)
{
    setObjectName(QStringLiteral("modelEditor"));
    setAttribute(Qt::WA_NoSystemBackground);
    // Creates the fields that everything below writes to.
    _build();

    // The form starts from the model; these writes are not the user's.
    if (_model) {
        _name->setText(_model->name());
        _baseUrl->setText(_model->baseUrl());
        _apiKey->setText(_model->apiKey());
        _modelId->setText(_model->model());
        _provider = _model->provider();
        // A stored size counts as given and survives a change of model id. A size inferred just
        // below is only shown, so it still follows the id.
        _contextTokensSet = _model->maxContextTokens().has_value();
        if (_model->maxContextTokens())
            _contextTokens->setText(QString::number(*_model->maxContextTokens()));
        else if (!_model->model().isEmpty())
            _contextTokens->setText(QString::number(inferMaxContextTokens(_model->model())));
    }
    // Also needed for a new model: it highlights the tile of the starting protocol.
    setProvider(_provider);
    _contextLabelText = formatTokens(_contextTokens->text());
    _contextLabel->setText(_contextLabelText);
    _updateUrlHints();
    // Connected only after the form is filled. Earlier, writing the starting size would have run
    // _onContextTokensChanged and marked a guess as the user's choice.
    connect(_contextTokens, &QLineEdit::textChanged, this, [this] { _onContextTokensChanged(); });
    connect(_modelId, &QLineEdit::textChanged, this, [this] { _onModelChanged(); });
    connect(_baseUrl, &QLineEdit::textChanged, this, [this] { _updateUrlHints(); });
    // Taken last, when every starting value is in place; Escape compares against it.
    _opened = _formText();

    _restyle();
    connect(&AppTheme::instance(), &AppTheme::changed, this, [this] {
        update();
        // The style sheet follows once the change settles; painting follows every step.
        if (!AppTheme::instance().isAnimating())
            _restyle();
    });
}

ModelEditorDialog::~ModelEditorDialog() = default;

// Returns null, and shows nothing, when `context` is null or has no overlay.
ModelEditorDialog *ModelEditorDialog::open(QWidget *context, SettingsProvider *settings, std::optional<ModelConfig> model)
{
    Overlay *overlay = context ? Overlay::of(context) : nullptr;
    if (!overlay)
        return nullptr;
    // The whole window decides, not the page that asks.
    const bool dialog = overlay->width() >= kDialogMinWindowWidth;
    auto *editor = new ModelEditorDialog(settings, std::move(model), dialog);
    // The sheet passes no limit of its own, so the window's size alone bounds it in _place().
    ModalPlacement::show(overlay, editor, dialog ? ModalPlacement::Kind::dialog : ModalPlacement::Kind::sheet,
                         dialog ? kDialogMaxSize : QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    return editor;
}

void ModelEditorDialog::_build()
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The header stays outside the scroll area, so title and close button remain in view while the
    // fields scroll.
    column->addWidget(_buildHeader());
    auto *divider = new QFrame(this);
    divider->setObjectName(QStringLiteral("divider"));
    divider->setFixedHeight(1);
    column->addWidget(divider);

    _scroll = new QScrollArea(this);
    _scroll->setObjectName(QStringLiteral("editorScroll"));
    _scroll->setFrameShape(QFrame::NoFrame);
    // The body takes the viewport's width. Since horizontal scrolling is off, it could not be
    // reached otherwise.
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setFocusPolicy(Qt::NoFocus); // Tab goes to the fields and scrolls them into view
    _scroll->setWidget(_buildBody());
    column->addWidget(_scroll, 1);
}

QWidget *ModelEditorDialog::_buildHeader()
{
    const int side = _isDialog ? 28 : 20;
    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("editorHeader"));
    auto *row = new QHBoxLayout(header);
    // A sheet's larger top margin leaves room for the grip painted at its upper edge. The right
    // side is 8 less because the 40 pixel close button has (40 - 24) / 2 = 8 pixels of empty space
    // around its icon, which brings the icon itself to the margin.
    row->setContentsMargins(side, _isDialog ? 22 : 26, side - 8, 16);
    row->setSpacing(0);

    auto *icon = new QLabel(header);
    // Left empty here; _restyle finds it by this name and draws the icon in the theme's colour.
    // The close button gets its icon the same way.
    icon->setObjectName(QStringLiteral("headerIcon"));
    icon->setFixedSize(26, 26);
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addSpacing(12);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(6);
    auto *title = new QLabel(isEditing() ? QStringLiteral("修改模型") : QStringLiteral("添加模型"), header);
    title->setObjectName(QStringLiteral("title"));
    title->setFont(viewstyle::font(22, QFont::Bold));
    texts->addWidget(title);
    auto *subtitleRow = new QHBoxLayout;
    subtitleRow->setSpacing(8);
    auto *subtitle = new QLabel(
        isEditing() ? QStringLiteral("修改当前 AI 模型配置") : QStringLiteral("添加一个新的 AI 模型配置"), header);
    subtitle->setObjectName(QStringLiteral("subtitle"));
    subtitle->setFont(AppTheme::font(14));
    subtitleRow->addWidget(subtitle, 0);
    // Presets would overwrite a stored model's fields, so only the form for a new one offers them.
    if (!isEditing()) {
        auto *preset = new QToolButton(header);
        preset->setObjectName(QStringLiteral("presetButton"));
        preset->setText(QStringLiteral("选择预设"));
        preset->setFont(AppTheme::font(12));
        preset->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        preset->setIconSize(QSize(18, 18));
        preset->setFixedHeight(28);
        preset->setCursor(Qt::PointingHandCursor);
        connect(preset, &QToolButton::clicked, this, [this] { _showPresetMenu(); });
        _presetButton = preset;
        subtitleRow->addWidget(preset);
    }
    subtitleRow->addStretch();
    texts->addLayout(subtitleRow);
    row->addLayout(texts, 1);

    auto *close = new QToolButton(header);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setIconSize(QSize(24, 24));
    close->setFixedSize(40, 40);
    close->setCursor(Qt::PointingHandCursor);
    connect(close, &QToolButton::clicked, this, [this] { dismiss(); });
    row->addWidget(close, 0, Qt::AlignTop);
    return header;
}

QLabel *ModelEditorDialog::_buildLabel(const QString &text)
{
    // Made without a parent; the widget whose layout it joins takes ownership.
    auto *label = new QLabel(text);
    label->setObjectName(QStringLiteral("fieldLabel"));
    label->setTextFormat(Qt::PlainText);
    label->setFont(viewstyle::font(14, QFont::DemiBold));
    return label;
}

// Adds label, field and optional note to `column`, followed by the group's space of 12.
// `noteLabel` is written only when there is a note, so a caller that needs it must pass a text.
// The object name is left for the caller to set.
QLineEdit *ModelEditorDialog::_buildField(QVBoxLayout *column, const QString &label, const QString &icon,
                                          const QString &hint, const QString &note, QLabel **noteLabel)
{
    column->addWidget(_buildLabel(label));
    column->addSpacing(7);
    auto *edit = new QLineEdit;
    edit->setPlaceholderText(hint);
    edit->setFont(AppTheme::font(14));
    // The action starts with an empty icon and carries the icon's name; _restyle draws it in the
    // current colour and again after a theme change.
    auto *prefix = edit->addAction(QIcon(), QLineEdit::LeadingPosition);
    prefix->setProperty("iconName", icon);
    column->addWidget(edit);
    if (!note.isEmpty()) {
        column->addSpacing(6);
        auto *noteView = new QLabel(note);
        noteView->setObjectName(QStringLiteral("note"));
        noteView->setTextFormat(Qt::PlainText);
        noteView->setWordWrap(true);
        noteView->setFont(AppTheme::font(12));
        column->addWidget(noteView);
        if (noteLabel)
            *noteLabel = noteView;
    }
    column->addSpacing(12);
    return edit;
}

QWidget *ModelEditorDialog::_buildBody()
{
    const int side = _isDialog ? 28 : 20;
    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("editorBody"));
    auto *column = new QVBoxLayout(body);
    // Below the last row as much room as at the sides: the scroll ends there.
    column->setContentsMargins(side, 18, side, side);
    column->setSpacing(0);

    // Name and model id: side by side in a dialog on a wide window.
    _nameRow = new QWidget(body);
    // Starts stacked; _layoutNameRow turns the direction once the window's width is known.
    auto *nameRow = new QBoxLayout(QBoxLayout::TopToBottom, _nameRow);
    nameRow->setContentsMargins(0, 0, 0, 0);
    nameRow->setSpacing(0);
    auto *nameColumn = new QVBoxLayout;
    nameColumn->setSpacing(0);
    _name = _buildField(nameColumn, QStringLiteral("显示名称"), QStringLiteral("label"), QStringLiteral("My GPT-4o"));
    _name->setObjectName(QStringLiteral("nameField"));
    auto *modelColumn = new QVBoxLayout;
    modelColumn->setSpacing(0);
    _modelId = _buildField(modelColumn, QStringLiteral("模型 ID"), QStringLiteral("smart_toy"), QStringLiteral("gpt-4o"));
    _modelId->setObjectName(QStringLiteral("modelField"));
    // Equal stretch gives both columns the same share when they stand side by side.
    nameRow->addLayout(nameColumn, 1);
    nameRow->addLayout(modelColumn, 1);
    column->addWidget(_nameRow);

    column->addSpacing(2);
    column->addWidget(_buildLabel(QStringLiteral("API 接口规范")));
    column->addSpacing(12);
    auto *tiles = new QWidget(body);
    auto *tileFlow = new TileLayout(10, 10, tiles);
    tiles->setObjectName(QStringLiteral("providerOptions"));
    struct Option {
        ApiProvider provider;
        QString label;
        QString description;
        std::optional<QString> brand;
    };
    // The tiles appear in this order. An entry without a brand gets the settings icon.
    const Option options[] = {
        {ApiProvider::proxy, QStringLiteral("默认"), QStringLiteral("通用接口 Chat Completions API"), std::nullopt},
        {ApiProvider::openai, QStringLiteral("OpenAI"), QStringLiteral("OpenAI Responses API"), kOpenAiUrl},
        {ApiProvider::anthropic, QStringLiteral("Anthropic"), QStringLiteral("Claude Messages API"), kAnthropicUrl},
        {ApiProvider::gemini, QStringLiteral("Gemini"), QStringLiteral("Google Gemini API"), kGeminiUrl},
    };
    for (const Option &o : options) {
        // The protocol is captured by value, since `o` no longer exists when the tile is clicked.
        auto *tile = new ProviderOption(
            o.provider, o.label, o.description, o.brand, [this, p = o.provider] { setProvider(p); }, tiles);
        tileFlow->addTile(tile);
        _options.append(tile);
    }
    column->addWidget(tiles);
    column->addSpacing(14);

    // Filled by _buildField; the warning's position is derived from it.
    QLabel *urlNote = nullptr;
    _baseUrl = _buildField(column, QStringLiteral("API 地址"), QStringLiteral("link"), kOpenAiUrl,
                           QStringLiteral("Base URL 需要包含版本号，例如 /v1"), &urlNote);
    _baseUrl->setObjectName(QStringLiteral("baseUrlField"));
    // The clear-text warning sits under the note, before the group's trailing space.
    _urlWarning = new QLabel(QStringLiteral("此地址使用未加密的 http 连接非本机服务，API Key 将以明文传输"));
    _urlWarning->setObjectName(QStringLiteral("urlWarning"));
    _urlWarning->setTextFormat(Qt::PlainText);
    _urlWarning->setWordWrap(true);
    _urlWarning->setFont(AppTheme::font(12));
    _urlWarning->setContentsMargins(0, 4, 0, 0);
    // _updateUrlHints decides when it shows.
    _urlWarning->hide();
    // _buildField has already added its trailing space, so appending would put the warning below
    // that gap. The index right after the note puts it in between.
    column->insertWidget(column->indexOf(urlNote) + 1, _urlWarning);

    column->addWidget(_buildLabel(QStringLiteral("API Key")));
    column->addSpacing(7);
    _apiKey = new QLineEdit(body);
    _apiKey->setObjectName(QStringLiteral("apiKeyField"));
    _apiKey->setPlaceholderText(QStringLiteral("sk-..."));
    _apiKey->setFont(AppTheme::font(14));
    _apiKey->setEchoMode(QLineEdit::Password);
    _apiKey->addAction(QIcon(), QLineEdit::LeadingPosition)->setProperty("iconName", QStringLiteral("key"));
    auto *eye = _apiKey->addAction(QIcon(), QLineEdit::TrailingPosition);
    eye->setObjectName(QStringLiteral("apiKeyToggle"));
    // Each click flips between dots and readable text. _restyle must run as well, because the
    // eye's icon depends on `_showApiKey`.
    connect(eye, &QAction::triggered, this, [this] {
        _showApiKey = !_showApiKey;
        _apiKey->setEchoMode(_showApiKey ? QLineEdit::Normal : QLineEdit::Password);
        _restyle();
    });
    column->addWidget(_apiKey);

    column->addSpacing(8 + 12);
    column->addWidget(_buildLabel(QStringLiteral("上下文窗口")));
    column->addSpacing(7);
    auto *contextRow = new QHBoxLayout;
    contextRow->setSpacing(0);
    _contextTokens = new QLineEdit(body);
    _contextTokens->setObjectName(QStringLiteral("contextField"));
    _contextTokens->setPlaceholderText(QStringLiteral("128000"));
    _contextTokens->setFont(AppTheme::font(14));
    _contextTokens->setInputMethodHints(Qt::ImhDigitsOnly);
    // Accepts digits only, so no sign, separator or unit can be typed. An empty field is allowed
    // and means that no size is stored.
    _contextTokens->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), _contextTokens));
    _contextTokens->addAction(QIcon(), QLineEdit::LeadingPosition)->setProperty("iconName", QStringLiteral("memory"));
    _contextTokens->setMinimumWidth(110);
    contextRow->addWidget(_contextTokens, 2);
    contextRow->addSpacing(10);
    _contextLabel = new QLabel(body);
    _contextLabel->setObjectName(QStringLiteral("contextLabel"));
    _contextLabel->setTextFormat(Qt::PlainText);
    _contextLabel->setFont(viewstyle::font(14, QFont::DemiBold));
    // The label keeps its whole text; the field gives way on narrow windows.
    _contextLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    contextRow->addWidget(_contextLabel, 1);
    contextRow->addStretch(1);
    _saveButton = new QPushButton(isEditing() ? QStringLiteral("保存更改") : QStringLiteral("添加模型"), body);
    _saveButton->setObjectName(QStringLiteral("saveButton"));
    _saveButton->setFont(viewstyle::font(14, QFont::DemiBold));
    _saveButton->setCursor(Qt::PointingHandCursor);
    connect(_saveButton, &QPushButton::clicked, this, [this] { save(); });
    contextRow->addWidget(_saveButton);
    column->addLayout(contextRow);
    column->addStretch(1); // a taller body keeps the fields packed at the top
    return body;
}

// Applies the current theme to everything that is not painted in paintEvent. It can be called
// again at any time and relies on the object names given while building.
void ModelEditorDialog::_restyle()
{
    const ColorScheme &c = colors();
    const QColor muted = c.onSurfaceVariant;
    // The first arg call fills the nine lowest markers, %1 to %9, and leaves %10 for the second. A
    // focused field has a border 1 pixel wider and padding 1 pixel smaller, 2 + 8 instead of 1 +
    // 9, so its text does not jump.
    setStyleSheet(
        QStringLiteral(
            "QLineEdit { border: 1px solid %1; border-radius: 16px; padding: 9px 10px; background: transparent;"
            " color: %2; selection-background-color: %3; selection-color: %4; lineedit-password-character: 8226; }"
            "QLineEdit:focus { border: 2px solid %3; padding: 8px 9px; }"
            "QPushButton#saveButton { background: %3; color: %4; border: none; border-radius: 20px;"
            " padding: 10px 22px; }"
            "QPushButton#saveButton:hover { background: %9; }"
            "QToolButton { border: none; background: transparent; color: %5; border-radius: 14px; padding: 0 6px; }"
            "QToolButton:hover { background: %6; }"
            "QToolButton#closeButton { border-radius: 20px; padding: 0; }"
            "QFrame#divider { background: %7; }"
            "QScrollArea#editorScroll, QWidget#editorBody { background: transparent; }"
            "QLabel { color: %2; background: transparent; }"
            "QLabel#fieldLabel, QLabel#subtitle { color: %5; }"
            "QLabel#note { color: %8; }"
            "QLabel#contextLabel { color: %3; }"
            "QLabel#urlWarning { color: %10; }")
            .arg(viewstyle::css(c.outline), viewstyle::css(c.onSurface), viewstyle::css(c.primary),
                 viewstyle::css(c.onPrimary), viewstyle::css(muted), viewstyle::css(withAlpha(c.onSurface, 0.08)),
                 viewstyle::css(withAlpha(c.outlineVariant, 0.6)), viewstyle::css(withAlpha(muted, 0.75)),
                 viewstyle::css(withAlpha(c.primary, 0.88)))
            .arg(viewstyle::css(c.error)) +
        viewstyle::scrollBarSheet(c));
    // The viewport would otherwise cover the dialog's own painted background.
    _scroll->viewport()->setAutoFillBackground(false);

    // Placeholder colour and action icons are set per field, here through the palette and the
    // stored icon names.
    for (QLineEdit *edit : findChildren<QLineEdit *>()) {
        QPalette pal = edit->palette();
        pal.setColor(QPalette::PlaceholderText, withAlpha(muted, 0.55));
        edit->setPalette(pal);
        for (QAction *action : edit->actions()) {
            // The eye carries no icon name. Its icon shows what a click will do: "visibility_off"
            // while the key is readable.
            QString name = action->property("iconName").toString();
            if (action->objectName() == QLatin1String("apiKeyToggle"))
                name = _showApiKey ? QStringLiteral("visibility_off") : QStringLiteral("visibility");
            if (!name.isEmpty())
                action->setIcon(AppIcon::material(name, AppIcon::Style::outlined).toIcon(muted, 20));
        }
    }
    // Rendered for the screen's pixel ratio, so the icon stays sharp on scaled displays.
    if (auto *icon = findChild<QLabel *>(QStringLiteral("headerIcon")))
        icon->setPixmap(AppIcon::material(isEditing() ? QStringLiteral("edit") : QStringLiteral("add_circle_outline"),
                                          AppIcon::Style::outlined)
                            .pixmap(26, c.primary, devicePixelRatioF()));
    if (auto *close = findChild<QToolButton *>(QStringLiteral("closeButton")))
        close->setIcon(AppIcon::material(QStringLiteral("close")).toIcon(muted, 24));
    // Absent when a stored model is being edited.
    if (_presetButton)
        static_cast<QToolButton *>(_presetButton)
            ->setIcon(AppIcon::material(QStringLiteral("arrow_drop_down")).toIcon(muted, 18));
}

void ModelEditorDialog::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme &c = colors();
    const bool dark = AppTheme::instance().isDark();
    const qreal radius = _isDialog ? 20 : 16;
    QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (!_isDialog)
        box.adjust(0, 0, 0, radius); // a sheet's lower corners sit below the window's edge
    QPainterPath path;
    path.addRoundedRect(box, radius, radius);
    p.fillPath(path, dark ? c.surfaceContainerHigh : QColor(Qt::white));
    // In the dark theme a black veil of 66 / 255, about a quarter, deepens the surface colour.
    if (dark)
        p.fillPath(path, QColor(0, 0, 0, 66));
    p.setPen(QPen(withAlpha(c.outlineVariant, dark ? 0.7 : 0.9), 1));
    p.drawPath(path);
    // The grip of a sheet: 40 x 4 pixels, centred, 10 below the upper edge.
    if (!_isDialog) {
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(c.onSurfaceVariant, 0.4));
        p.drawRoundedRect(QRectF((width() - 40) / 2.0, 10, 40, 4), 2, 2);
    }
}

// Sums header, divider and the full form, so that a window with enough room shows it without
// scrolling. The scrolled widget is asked rather than the scroll area, whose own hint does not
// stand for the whole content. If _place() grants less, the body scrolls.
int ModelEditorDialog::heightForWidth(int width) const
{
    const QWidget *header = findChild<QWidget *>(QStringLiteral("editorHeader"));
    const QWidget *body = _scroll->widget();
    const int headerHeight = header->hasHeightForWidth() ? header->heightForWidth(width) : header->sizeHint().height();
    const int bodyHeight = body->hasHeightForWidth() ? body->heightForWidth(width) : body->sizeHint().height();
    return headerHeight + 1 + bodyHeight;
}

void ModelEditorDialog::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _layoutNameRow();
}

void ModelEditorDialog::_layoutNameRow()
{
    // The parent's width is used because a dialog's own width is capped and says little about the
    // window. From 720 pixels on, name and model id share a row; a sheet keeps them stacked.
    const QWidget *window = parentWidget() ? parentWidget() : this;
    const bool sideBySide = _isDialog && window->width() >= 720;
    auto *row = static_cast<QBoxLayout *>(_nameRow->layout());
    // Most resizes change nothing here, and returning early avoids a needless new layout during a
    // resize.
    if (sideBySide == _sideBySide && row->direction() == (sideBySide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom))
        return;
    _sideBySide = sideBySide;
    row->setDirection(sideBySide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    // Stacked groups already end with the space _buildField adds; only the side-by-side form needs
    // a gap.
    row->setSpacing(sideBySide ? 14 : 0);
}

// Used by the tiles, the presets and the constructor alike. Each tile is set, so the former choice
// is cleared in the same pass.
void ModelEditorDialog::setProvider(ApiProvider provider)
{
    _provider = provider;
    for (ProviderOption *option : _options)
        option->setSelected(option->property("provider").toString() == enumName(provider));
    _updateUrlHints();
}

void ModelEditorDialog::_updateUrlHints()
{
    // Only a hint: save() refuses an empty address and does not fall back to the placeholder.
    _baseUrl->setPlaceholderText(vendorUrl(_provider));
    _urlWarning->setVisible(isCleartextRemoteUrl(_baseUrl->text()));
}

void ModelEditorDialog::_setContextText(const QString &text)
{
    // Our own write: it must not count as the user's choice of a size.
    _writingContext = true;
    // setText sends textChanged before it returns, so the flag is up exactly while
    // _onContextTokensChanged runs.
    _contextTokens->setText(text);
    _writingContext = false;
    // The handler returned early because of the flag, so the label has to be brought up to date
    // here.
    _updateContextLabel();
}

void ModelEditorDialog::_updateContextLabel()
{
    const QString label = formatTokens(_contextTokens->text());
    // Different texts can give the same label, as "128000" and "0128000" do; the widget is then
    // left alone.
    if (label == _contextLabelText)
        return;
    _contextLabelText = label;
    _contextLabel->setText(label);
}

void ModelEditorDialog::_onContextTokensChanged()
{
    if (_writingContext)
        return;
    // Clearing the field counts as a choice too. From then on a new model id no longer fills in a
    // guess.
    _contextTokensSet = true;
    _updateContextLabel();
}

void ModelEditorDialog::_onModelChanged()
{
    // A size the user gave (or the model was stored with) stays; only a guessed one follows the id.
    const QString id = _modelId->text();
    // While the id is empty, the last guess stays in the field.
    if (id.isEmpty() || _contextTokensSet)
        return;
    _setContextText(QString::number(inferMaxContextTokens(id)));
}

// Replaces name, address, model id and protocol, and leaves the API key as it is. Setting the id
// runs _onModelChanged, so the context size is guessed anew unless the user has given one.
void ModelEditorDialog::applyPreset(const ModelPreset &preset)
{
    _name->setText(preset.name);
    _baseUrl->setText(preset.url);
    _modelId->setText(preset.model);
    setProvider(providerFromPreset(preset.provider));
}

void ModelEditorDialog::_showPresetMenu()
{
    ContextMenuEntries entries;
    // Each entry copies its preset and holds the editor weakly, so a choice made after the editor
    // is gone does nothing.
    for (const ModelPreset &preset : modelPresets())
        entries.push_back(
            ContextMenuItem{.label = preset.name,
                            .iconWidget = [url = preset.url] { return buildModelIcon(url, 16, colors().primary); },
                            .onTap =
                                [self = QPointer<ModelEditorDialog>(this), preset] {
                                    if (self)
                                        self->applyPreset(preset);
                                }});
    // Opens 4 pixels below the preset button, aligned with its left edge.
    showContextMenu(this, std::move(entries), _presetButton->mapToGlobal(QPoint(0, _presetButton->height() + 4)));
}

void ModelEditorDialog::save()
{
    const QString name = _name->text().trimmed();
    const QString baseUrl = _baseUrl->text().trimmed();
    const QString apiKey = _apiKey->text().trimmed();
    const QString modelId = _modelId->text().trimmed();
    // The API key may stay empty; a local server, for instance, may not need one.
    if (name.isEmpty() || baseUrl.isEmpty() || modelId.isEmpty()) {
        Toast::show(this, QStringLiteral("请填写名称、API 地址和模型 ID"));
        return;
    }
    bool ok = false;
    const qint64 tokens = _contextTokens->text().trimmed().toLongLong(&ok);
    // Text that is no number, or a number below kMinContextTokens, is not reported; the model is
    // saved without a size.
    const std::optional<qint64> contextSize =
        ok && tokens >= kMinContextTokens ? std::optional<qint64>(tokens) : std::nullopt;
    // Also true after an earlier attempt of this form has added the model. As `_addedId` is set
    // before the result is known, a second press while the first save is running becomes an update
    // as well.
    const bool updating = _model.has_value() || _addedId.has_value();
    const QString id = _model ? _model->id() : _addedId ? *_addedId : generateUniqueId();
    // Editing keeps the enabled state, which the form does not show; a new model starts enabled.
    const ModelConfig config(id, name, baseUrl, apiKey, modelId, _model ? _model->enabled() : true, _provider,
                             contextSize);
    if (!updating)
        _addedId = id; // a failed save keeps the new model in the list: a retry must not add it twice
    const Future<Unit> saved = updating ? _settings->updateModel(id, config) : _settings->addModel(config);
    // The result may come after the user has closed the editor, and then neither callback does
    // anything. On failure the form stays open with its contents, ready for another try.
    QPointer<ModelEditorDialog> self(this);
    saved.then(
        [self](const Unit &) {
            if (self)
                self->dismiss();
        },
        [self](std::exception_ptr error) {
            if (self)
                Toast::show(self, saveFailureText(error));
        });
}

// The order matters only in that both snapshots use the same one. The protocol is part of it, so
// choosing another tile counts as a change.
QStringList ModelEditorDialog::_formText() const
{
    return {_name->text(),   _modelId->text(),       _baseUrl->text(),
            _apiKey->text(), _contextTokens->text(), enumName(_provider)};
}

void ModelEditorDialog::keyPressEvent(QKeyEvent *event)
{
    // Escape leaves only a form the user has not touched; the close button leaves any.
    const auto escape = [this] {
        // Compares contents, not edits: text that was typed and then taken back counts as
        // untouched.
        if (_formText() == _opened)
            dismiss();
    };
    if (!handleDialogKey(this, event, _saveButton, escape))
        QWidget::keyPressEvent(event);
}

void ModelEditorDialog::dismiss()
{
    // Sent before the editor is taken down, so a directly connected listener can still use it.
    // Nothing is saved here.
    emit closed();
    ModalPlacement::close(this);
}
