/*
 * Builds the message box of the chat: pending pictures above, the text field in the middle, a row
 * of buttons below. The state lives in the chat, settings and search objects; user actions change
 * those, their changed signals lead to _refresh(), and that sets the widgets from what it reads.
 * Sending goes from the field or the button to send(), which checks model, key and folder before
 * it hands the text on. File dialogs and saves end later and hold the composer by QPointer, since
 * it may be gone by then.
 */
#include "chat/chat_composer.h"

#include "controllers/chat_provider.h"
#include "controllers/settings_provider.h"
#include "theme/app_theme.h"
#include "utils/file_dialogs.h"
#include "web_search/web_search_manager.h"
#include "controls/app_icon.h"
#include "chat/chat_selectors.h"
#include "chat/context_circular_indicator.h"
#include "controls/context_menu.h"
#include "controls/model_icon.h"
#include "controls/overlay.h"
#include "chat/picture_attachment.h"
#include "chat/quick_input.h"
#include "controls/toast.h"
#include "controls/view_style.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr int kThumb = 64;
constexpr int kMaxLines = 6;
// The size the gauge assumes while no usable model is chosen.
constexpr qint64 kDefaultContext = 128000;

// One pending picture: the thumbnail from its bytes (else its file), with a close button. The
// thumbnail is decoded on the pictures worker; the tile stays empty until it arrives.
class PictureThumb : public QWidget {
public:
    PictureThumb(const ImageAttachment &image, std::function<void()> onRemove)
    {
        setObjectName(QStringLiteral("pendingPicture"));
        setFixedSize(kThumb, kThumb);
        // Asks for 128 by 128, twice the side of the tile. The callback may use this because the
        // ticket in _decoding goes when the tile goes.
        _decoding = PictureDecoder::decode({pictures::sourceOf(image), QSize(kThumb * 2, kThumb * 2), true, true},
                                           [this](const DecodedPicture &picture) {
                                               _decoding.reset();
                                               if (!picture.image.isNull())
                                                   _pixmap = QPixmap::fromImage(picture.image);
                                               update();
                                           });
        auto *close = new ComposerIconButton(AppIcon::material(QStringLiteral("close")), 12, this);
        close->setObjectName(QStringLiteral("removePicture"));
        close->setTip(QStringLiteral("移除"));
        close->setColor([] { return QColor(Qt::white); });
        close->setFixedSize(20, 20);
        // The button carries just the cross; its disc is painted by paintEvent() with the same
        // numbers, x = 64 - 22 = 42, y = 2 and 20 wide, so both must move together.
        close->move(kThumb - 22, 2);
        connect(close, &QAbstractButton::clicked, this, [onRemove] { onRemove(); });
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ColorScheme &c = AppTheme::instance().colors();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 8, 8);
        p.setClipPath(shape);
        p.fillRect(rect(), c.surfaceContainerHighest);
        if (!_pixmap.isNull()) {
            // Fills the tile and lets the clip cut the overhang: a 128 by 96 picture scales to 85
            // by 64 and starts at x = (64 - 85) / 2 = -10.
            const QSize s = _pixmap.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
            p.drawPixmap(QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s), _pixmap);
        }
        // The close button's dark disc.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 140));
        p.drawEllipse(QRectF(kThumb - 22, 2, 20, 20));
    }

private:
    QPixmap _pixmap;
    PictureDecoder::Ticket _decoding; // the thumbnail's decode; dropped with the tile
};

// Qt marks the Enter of the number pad with KeypadModifier; it is left out here, so it does not
// send and goes to the field as an ordinary key.
bool _isMainEnter(const QKeyEvent *event)
{
    return (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
           !(event->modifiers() & Qt::KeypadModifier);
}

} // namespace

ComposerTextEdit::ComposerTextEdit(QWidget *parent) : QPlainTextEdit(parent)
{
    setObjectName(QStringLiteral("composerField"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setTabChangesFocus(true);
    setFont(AppTheme::font(14));
    document()->setDocumentMargin(2);
    viewport()->setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(document(), &QTextDocument::contentsChanged, this, &ComposerTextEdit::_fitHeight);
    _fitHeight();
}

// Counts lines as shown, not paragraphs: a wrapped paragraph adds one for each of its rows. One
// single row and one paragraph wrapped to three make 4; with a line spacing of 17, a document
// margin of 2 and no contents margins the height is 4 * 17 + 4 + 2 = 74. From kMaxLines on it
// stays the same and the field scrolls.
QSize ComposerTextEdit::sizeHint() const
{
    const int line = fontMetrics().lineSpacing();
    int lines = 0;
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next())
        lines += std::max(1, b.layout() ? b.layout()->lineCount() : 1);
    lines = std::clamp(lines, 1, kMaxLines);
    const int margins = int(2 * document()->documentMargin()) + contentsMargins().top() + contentsMargins().bottom();
    return QSize(200, lines * line + margins + 2);
}

void ComposerTextEdit::_fitHeight()
{
    const int h = sizeHint().height();
    if (h != height())
        setFixedHeight(h);
}

// Three takers in order: the hook that serves the quick inputs, then Enter as the send key, then
// the plain field. A hook that returns true ends it there, which is why Enter picks a quick input
// and does not send. During a composition the hook is not asked, as those keys belong to the input
// method.
void ComposerTextEdit::keyPressEvent(QKeyEvent *event)
{
    if (_keysFirst && !_composing && _keysFirst(event)) {
        event->accept();
        return;
    }
    if (_isMainEnter(event) && !event->isAutoRepeat()) {
        // The Enter that ends a composition belongs to the input method.
        if (_composing || _justCommitted) {
            event->accept();
            return;
        }
        // With Shift, or while _canSend refuses, the key falls through and breaks the line. No
        // _canSend set means sending is allowed.
        if (!(event->modifiers() & Qt::ShiftModifier) && (!_canSend || _canSend())) {
            event->accept();
            emit sendRequested();
            return;
        }
    }
    QPlainTextEdit::keyPressEvent(event);
    // Measured once more when the event loop is reached again, when the row count of the layout
    // has followed the edit.
    QTimer::singleShot(0, this, &ComposerTextEdit::_fitHeight);
}

void ComposerTextEdit::inputMethodEvent(QInputMethodEvent *event)
{
    const bool wasComposing = _composing;
    _composing = !event->preeditString().isEmpty();
    // A composition ends when the preedit text goes from filled to empty. An Enter that follows in
    // the same turn of the event loop is swallowed by the flag; the zero timer then clears it, so
    // the next Enter sends.
    if (wasComposing && !_composing) {
        _justCommitted = true;
        QTimer::singleShot(0, this, [this] { _justCommitted = false; });
    }
    QPlainTextEdit::inputMethodEvent(event);
}

ChatComposer::ChatComposer(ChatProvider *chat, std::shared_ptr<SettingsProvider> settings, WebSearchManager *webSearch,
                           QWidget *parent)
    : QWidget(parent), _chat(chat), _settings(std::move(settings)), _webSearchManager(webSearch)
{
    setObjectName(QStringLiteral("composer"));
    setAcceptDrops(true);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(12, 10, 12, 8);
    root->setSpacing(6);

    _strip = new QWidget;
    _strip->setObjectName(QStringLiteral("pictureStrip"));
    _stripLayout = new QHBoxLayout(_strip);
    _stripLayout->setContentsMargins(0, 2, 0, 2);
    _stripLayout->setSpacing(8);
    // Stays the last item: it pushes the pictures to the left, and _rebuildStrip() relies on it by
    // deleting until one item is left.
    _stripLayout->addStretch(1);
    _strip->hide();
    root->addWidget(_strip);

    _edit = new ComposerTextEdit;
    _edit->setAcceptDrops(false); // files dropped on the field go to the composer
    // Reached by Tab, the field shows the ring round the whole box it sits in.
    _edit->setProperty("focusRingTarget", QVariant::fromValue<QObject *>(this));
    // 16 is the corner radius paintEvent() gives the box, so the two change together.
    setProperty("focusRingRadius", 16 + 3);
    _edit->setCanSend([this] { return !_chat->isProcessing(); });
    connect(_edit, &ComposerTextEdit::sendRequested, this, &ChatComposer::send);
    // While the quick inputs are shown, the arrows and Enter choose among them.
    _edit->setKeysFirst([this](QKeyEvent *event) {
        // Plain keys only: Shift+Enter still breaks the line while the popup is open.
        // KeypadModifier is let through because Qt sets it on arrow keys on some systems. Nothing
        // highlighted, shown by a negative index, leaves the keys to the field.
        if (!_popup || _popup->highlighted() < 0 || (event->modifiers() & ~Qt::KeypadModifier))
            return false;
        if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
            _popup->moveHighlight(event->key() == Qt::Key_Down ? 1 : -1);
            return true;
        }
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
            return _popup->activateHighlighted();
        return false;
    });
    connect(_edit, &QPlainTextEdit::textChanged, this, &ChatComposer::_onTextChanged);
    connect(_edit, &QPlainTextEdit::cursorPositionChanged, this, &ChatComposer::_onTextChanged);
    root->addWidget(_edit);

    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(6);
    _addPicture = new ComposerIconButton(AppIcon::iconfont(0xE60E), 20);
    _addPicture->setObjectName(QStringLiteral("addPicture"));
    _addPicture->setTip(QStringLiteral("添加图片"));
    connect(_addPicture, &QAbstractButton::clicked, this, &ChatComposer::addPicture);
    _modelChip = new SelectorChip(120);
    _modelChip->setObjectName(QStringLiteral("modelChip"));
    connect(_modelChip, &QAbstractButton::clicked, this, &ChatComposer::showModelMenu);
    _modeChip = new SelectorChip(120);
    _modeChip->setObjectName(QStringLiteral("modeChip"));
    connect(_modeChip, &QAbstractButton::clicked, this, &ChatComposer::showModeMenu);
    _webSearch = new ComposerIconButton(AppIcon::iconfont(0xE61F), 18);
    _webSearch->setObjectName(QStringLiteral("webSearchToggle"));
    connect(_webSearch, &QAbstractButton::clicked, this, &ChatComposer::toggleWebSearch);
    _gauge = new ContextCircularIndicator;
    _send = new SendButton;
    _send->setObjectName(QStringLiteral("sendButton"));
    connect(_send, &QAbstractButton::clicked, this, &ChatComposer::_onSendClicked);
    bar->addWidget(_addPicture);
    bar->addWidget(_modelChip);
    bar->addWidget(_modeChip);
    bar->addWidget(_webSearch);
    bar->addStretch(1);
    bar->addWidget(_gauge);
    bar->addSpacing(4);
    bar->addWidget(_send);
    root->addLayout(bar);

    connect(_chat, &ChatProvider::changed, this, &ChatComposer::_refresh);
    connect(_settings.get(), &SettingsProvider::changed, this, &ChatComposer::_refresh);
    if (_webSearchManager)
        connect(_webSearchManager, &WebSearchManager::changed, this, &ChatComposer::_refresh);
    // A palette holds fixed colors, so they are copied again at each theme change; the transparent
    // base lets the composer's own box show.
    const auto applyColors = [this] {
        update();
        QPalette pal = _edit->palette();
        const ColorScheme &c = AppTheme::instance().colors();
        pal.setColor(QPalette::Text, c.onSurface);
        pal.setColor(QPalette::PlaceholderText, viewstyle::withAlpha(c.onSurfaceVariant, 0.7));
        pal.setColor(QPalette::Highlight, c.primary);
        pal.setColor(QPalette::HighlightedText, c.onPrimary);
        pal.setColor(QPalette::Base, Qt::transparent);
        _edit->setPalette(pal);
    };
    connect(&AppTheme::instance(), &AppTheme::changed, this, applyColors);
    applyColors();
    _refresh();
}

// The popup may hang in an Overlay and not under the composer, so it would not be deleted along
// with it.
ChatComposer::~ChatComposer() { hideQuickInput(); }

void ChatComposer::takeFocus()
{
    if (!_edit->isEnabled() || !_edit->isVisible())
        return;
    // Text being typed elsewhere in the window keeps its place.
    QWidget *now = QApplication::focusWidget();
    if (now && now != _edit && now->window() == window()) {
        const auto *line = qobject_cast<QLineEdit *>(now);
        const auto *plain = qobject_cast<QPlainTextEdit *>(now);
        const auto *rich = qobject_cast<QTextEdit *>(now);
        if ((line && !line->isReadOnly()) || (plain && !plain->isReadOnly()) || (rich && !rich->isReadOnly()))
            return;
    }
    _edit->setFocus(Qt::OtherFocusReason);
}

// Only the first show asks for the focus, on the next turn of the event loop; later shows leave it
// where it is.
void ChatComposer::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // At start the composer has the keyboard: typing goes into it.
    if (!std::exchange(_shownOnce, true))
        QTimer::singleShot(0, this, &ChatComposer::takeFocus);
}

void ChatComposer::_refresh()
{
    const bool agent = _chat->mode() == ConversationMode::agent;
    const bool processing = _chat->isProcessing();

    // The field is disabled while an answer runs; once it ends, typing goes into it again.
    if (processing && _edit->isEnabled())
        _refocus = true;
    _edit->setEnabled(!processing);
    // After setEnabled(), as takeFocus() passes over a disabled field. The exchange() clears the
    // wish, so a later refresh does not pull the focus back again.
    if (!processing && std::exchange(_refocus, false))
        takeFocus();
    const QString hint = _dragging ? QStringLiteral("把文件拖放到此处，即可将其添加到对话中。")
                         : agent   ? QStringLiteral("描述任务目标… (Enter 发送, Shift+Enter 换行)")
                                   : QStringLiteral("请输入问题… (Enter 发送, Shift+Enter 换行)");
    if (_edit->placeholderText() != hint) {
        _edit->setPlaceholderText(hint);
        // Qt repaints the field only when the hint appears or goes, not when a shown hint
        // changes: the old one would stay on screen until something else repaints it.
        _edit->viewport()->update();
    }
    _addPicture->setEnabled(!processing);
    // Starts only at the change to the stop button, before setStopMode() hides that change;
    // restarted by each chunk, the clock would keep _onSendClicked() from seeing enough time pass.
    if (processing && !_send->isStopMode())
        _stopShown.start();
    _send->setStopMode(processing);

    std::optional<ModelConfig> model = agent ? _settings->agentModel() : _settings->askModel();
    // A switched-off model cannot be sent to: it is not shown as the chosen one.
    if (model && !model->enabled())
        model.reset();
    const QString modelId = model ? model->model() : QString();
    if (modelId != _shownModelId) {
        _shownModelId = modelId;
        _modelChip->setLeading(buildModelIcon(modelId, 14, AppTheme::instance().colors().primary));
    }
    _modelChip->setChipText(model ? model->name() : QStringLiteral("未选择模型"));
    // Every streamed chunk comes here: what did not change is not set (and painted) again.
    if (std::exchange(_shownAgent, agent) != agent) {
        _modeChip->setLeadingIcon(agent ? AppIcon::material(QStringLiteral("auto_awesome"), AppIcon::Style::outlined)
                                        : AppIcon::iconfont(0xE679));
        _modeChip->setChipText(agent ? QStringLiteral("Agent") : QStringLiteral("Ask"));
    }

    const bool webOn = _webSearchManager && _webSearchManager->config().enabled();
    _webSearch->setEnabled(_webSearchManager && !_webSearchManager->isSaving() && !_webSearchBusy);
    if (std::exchange(_shownWebOn, webOn) != webOn)
        _webSearch->setColor([webOn] {
            const ColorScheme &c = AppTheme::instance().colors();
            return webOn ? c.primary : viewstyle::withAlpha(c.onSurfaceVariant, 0.55);
        });
    _webSearch->setTip(webOn ? QStringLiteral("网络搜索已开启") : QStringLiteral("网络搜索已关闭"));

    // The tokens counted for the conversation win; without them the usage ratio is turned back
    // into tokens, so 0.25 of 128000 shows 32000. With neither, used stays 0.
    const qint64 contextSize = model ? model->effectiveMaxContextTokens() : kDefaultContext;
    const double ratio = _chat->contextUsage();
    qint64 used = 0;
    const ConversationPtr current = _chat->currentConversation();
    if (current && current->currentContextTokens())
        used = *current->currentContextTokens();
    else if (ratio > 0)
        used = qint64(std::llround(ratio * double(contextSize)));
    const auto usage = std::make_tuple(ratio, used, contextSize);
    if (std::exchange(_shownUsage, usage) != usage)
        _gauge->setUsage(ratio, used, contextSize);

    _rebuildStrip();
}

// Called at each refresh but builds only when the list differs, as new tiles would start decoding
// again and drop a click half made. Each tile knows its picture by position alone, which holds
// because a change to the list replaces all tiles.
void ChatComposer::_rebuildStrip()
{
    const QList<ImageAttachment> pictures = _chat->pendingImages();
    const auto same = [](const ImageAttachment &a, const ImageAttachment &b) {
        return a.path == b.path && a.bytes == b.bytes;
    };
    if (pictures.size() == _shownPictures.size() &&
        std::equal(pictures.begin(), pictures.end(), _shownPictures.begin(), same))
        return;
    _shownPictures = pictures;
    while (_stripLayout->count() > 1) {
        QLayoutItem *item = _stripLayout->takeAt(0);
        delete item->widget();
        delete item;
    }
    for (int i = 0; i < pictures.size(); ++i)
        _stripLayout->insertWidget(i, new PictureThumb(pictures[i], [this, i] {
                                       // The button that asked is inside the strip being rebuilt: remove after its click.
                                       QTimer::singleShot(0, this, [this, i] { _chat->removePendingImage(i); });
                                   }));
    _strip->setVisible(!pictures.isEmpty());
}

// Each check returns before the field is cleared, so the typed text stays when something is
// missing. Pictures alone are enough to send; blanks alone are not.
void ChatComposer::send()
{
    const QString text = _edit->toPlainText();
    if (text.trimmed().isEmpty() && _chat->pendingImages().isEmpty())
        return;
    const bool agent = _chat->mode() == ConversationMode::agent;
    const std::optional<ModelConfig> model = agent ? _settings->agentModel() : _settings->askModel();
    if (!model || !model->enabled()) {
        Toast::show(this, QStringLiteral("请先选择模型"));
        return;
    }
    // A model can be chosen and switched on and still lack its key, hence the second question
    // about it.
    if (!(agent ? _settings->hasAgentModel() : _settings->hasAskModel())) {
        Toast::show(this, QStringLiteral("请先为当前模型填写 API Key"));
        return;
    }
    if (agent) {
        const QString workspace = _settings->workspacePath();
        if (workspace.isEmpty()) {
            Toast::show(this, QStringLiteral("请先选择工作目录"));
            return;
        }
        if (!QFileInfo(workspace).isDir()) {
            Toast::show(this, QStringLiteral("当前工作目录已不存在，请重新选择"));
            return;
        }
    }
    // The answer's conversation is saved when it ends; a save that fails is shown then.
    Toast::showSaveFailure(this, _chat->sendMessage(text));
    _edit->clear();
    _edit->setFocus();
    // Makes the next _refresh() without a running answer give the field the focus, in case the
    // field was disabled while sendMessage() ran.
    _refocus = true;
}

// In stop mode a click never goes on to send(), even when it comes too soon to stop. With a
// double-click interval of 400 ms, a click 150 ms after the button changed does nothing and one
// after 600 ms stops.
void ChatComposer::_onSendClicked()
{
    if (_send->isStopMode()) {
        // Only a click on the stop button the user has seen stops; the second click of the
        // double click that sent comes too soon.
        if (_stopShown.isValid() && _stopShown.elapsed() >= QApplication::doubleClickInterval())
            _chat->stopGeneration();
        return;
    }
    send();
}

void ChatComposer::_addAttachment(const QString &path)
{
    // Read, checked and maybe scaled on the pictures worker: a large photo does not hold the UI.
    // Results come back in the order asked for, so the first ticket is always the one answered.
    _attaching.append(PictureDecoder::run<pictures::Result>([path] { return pictures::fromFile(path); },
                                                            [this](const pictures::Result &result) {
                                                                // Taken off before the picture is added: the limit
                                                                // is checked against pendingImages() plus
                                                                // _attaching, and the picture must not count in
                                                                // both.
                                                                _attaching.removeFirst();
                                                                if (result.attachment)
                                                                    _chat->addPendingImage(*result.attachment);
                                                                else if (!result.error.isEmpty())
                                                                    Toast::show(this, result.error);
                                                            }));
}

// Takes all the pictures of a drop or none. Two pending, one still being read and three dropped
// make six to hold against kMaxPendingImages; files of other kinds are left out before the count.
void ChatComposer::handlePictureDrop(const QStringList &paths)
{
    QStringList kept;
    for (const QString &path : paths)
        if (pictures::hasPictureExtension(path))
            kept.append(path);
    if (kept.isEmpty())
        return;
    if (_chat->pendingImages().size() + _attaching.size() + kept.size() > ChatProvider::kMaxPendingImages) {
        Toast::show(this, QStringLiteral("最多只能添加 5 张图片"));
        return;
    }
    for (const QString &path : kept)
        _addAttachment(path);
}

void ChatComposer::addPicture()
{
    if (_chat->pendingImages().size() + _attaching.size() >= ChatProvider::kMaxPendingImages) {
        Toast::show(this, QStringLiteral("最多只能添加 5 张图片"));
        return;
    }
    QPointer<ChatComposer> self(this);
    FileDialogs::instance()
        .openFile(QStringLiteral("添加图片"), {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                               QStringLiteral("gif"), QStringLiteral("webp"), QStringLiteral("bmp")})
        .then([self](const std::optional<QString> &path) {
            if (self && path)
                self->_addAttachment(*path);
        });
}

// Finds the top left corner for a menu that opens upwards. Three models give h = 34 * 3 + 14 =
// 116, so the menu starts 109 above the top of the chip and reaches 7 below that edge; nine give
// 320, cut to 300.
QPoint ChatComposer::modelMenuPosition(int modelCount) const
{
    const int h = std::clamp(34 * modelCount + 14, 0, 300);
    const QPoint topLeft = _modelChip->mapToGlobal(QPoint(0, 0));
    return QPoint(topLeft.x(), topLeft.y() - h + 7);
}

// 82 is the height for two entries by the rule of modelMenuPosition(), 34 * 2 + 14, so a third
// mode would need another number.
QPoint ChatComposer::modeMenuPosition() const
{
    const QPoint topLeft = _modeChip->mapToGlobal(QPoint(0, 0));
    return QPoint(topLeft.x(), topLeft.y() - 82 + 3);
}

void ChatComposer::showModelMenu()
{
    const QList<ModelConfig> models = _settings->enabledModels();
    if (models.isEmpty()) {
        Toast::show(this, QStringLiteral("无可用模型，请在模型管理页面进行设置。"));
        return;
    }
    if (!_modelChip->isVisible())
        return;
    const bool agent = _chat->mode() == ConversationMode::agent;
    const QString chosen = agent ? _settings->activeAgentModelId() : _settings->activeAskModelId();
    const std::optional<ModelConfig> chosenModel = agent ? _settings->agentModel() : _settings->askModel();
    ContextMenuEntries entries;
    for (const ModelConfig &model : models) {
        ContextMenuItem item{.label = model.name()};
        if (const std::optional<QString> asset = getModelIconPath(model.model()))
            item.iconWidget = [asset = *asset] { return buildModelSvgIcon(asset); };
        else
            item.icon = AppIcon::material(QStringLiteral("smart_toy"), AppIcon::Style::outlined);
        item.checked = chosenModel.has_value() && model.id() == chosen;
        // Holds the settings by shared pointer and the mode and id by value, so the item works
        // without the composer and changes the model of the mode in which the menu was opened.
        item.onTap = [settings = _settings, id = model.id(), agent] {
            if (agent)
                settings->setAgentModel(id);
            else
                settings->setAskModel(id);
        };
        entries.push_back(std::move(item));
    }
    showContextMenu(this, std::move(entries), modelMenuPosition(int(models.size())));
}

void ChatComposer::showModeMenu()
{
    if (!_modeChip->isVisible())
        return;
    const bool agent = _chat->mode() == ConversationMode::agent;
    QPointer<ChatComposer> self(this);
    // The menu can outlive the chat, so it is held by QPointer and looked at when the entry is
    // chosen.
    QPointer<ChatProvider> chat(_chat);
    ContextMenuEntries entries;
    entries.push_back(ContextMenuItem{.label = QStringLiteral("Ask"),
                                      .icon = AppIcon::iconfont(0xE679),
                                      .onTap =
                                          [self, chat] {
                                              if (chat)
                                                  Toast::showSaveFailure(self, chat->switchMode(ConversationMode::ask));
                                          },
                                      .checked = !agent});
    entries.push_back(ContextMenuItem{.label = QStringLiteral("Agent"),
                                      .icon = AppIcon::material(QStringLiteral("auto_awesome"), AppIcon::Style::outlined),
                                      .onTap =
                                          [self, chat] {
                                              if (chat)
                                                  Toast::showSaveFailure(self, chat->switchMode(ConversationMode::agent));
                                          },
                                      .checked = agent});
    showContextMenu(this, std::move(entries), modeMenuPosition());
}

void ChatComposer::toggleWebSearch()
{
    if (!_webSearchManager || _webSearchManager->isSaving() || _webSearchBusy)
        return;
    const WebSearchConfig before = _webSearchManager->config();
    const bool turnOn = !before.enabled();
    // Turning off needs no check. Turning on asks for what the chosen service cannot do without: a
    // base address for searxng, a key for the others.
    if (turnOn) {
        const ProviderConfig active = before.activeProviderConfig();
        if (before.activeProvider() != WebSearchProvider::searxng && active.apiKey().trimmed().isEmpty()) {
            Toast::show(this, QStringLiteral("请先在网络搜索管理中配置 API Key"));
            return;
        }
        if (before.activeProvider() == WebSearchProvider::searxng && active.baseUrl().trimmed().isEmpty()) {
            Toast::show(this, QStringLiteral("请先在网络搜索管理中配置 Base URL"));
            return;
        }
    }
    QPointer<ChatComposer> self(this);
    QPointer<WebSearchManager> manager(_webSearchManager);
    // Blocks further clicks through the save and, after a failure, through the restoring save too;
    // it is cleared, with a refresh, when the last of them is done.
    _webSearchBusy = true;
    manager->save(before.copyWith(turnOn)).then([self, manager, before](const Unit &) {
        if (!self || !manager)
            return;
        // A failed save also ends here, told apart only by the start of the status text, so that
        // wording must match what the manager writes.
        const std::optional<QString> status = manager->statusMessage();
        if (status && status->startsWith(QStringLiteral("保存失败"))) {
            // The file still holds the previous value: show that one, in force again.
            Toast::show(self, QStringLiteral("网络搜索设置保存失败，请重试"));
            manager->save(before).then([self](const Unit &) {
                if (self) {
                    self->_webSearchBusy = false;
                    self->_refresh();
                }
            });
            return;
        }
        self->_webSearchBusy = false;
        self->_refresh();
    });
}

void ChatComposer::_setDragging(bool dragging)
{
    if (_dragging == dragging)
        return;
    _dragging = dragging;
    update();
    _refresh();
}

// A drag without addresses is not accepted, so Qt sends no move or drop for it. Web addresses pass
// here and are sorted out in dropEvent().
void ChatComposer::dragEnterEvent(QDragEnterEvent *event)
{
    if (!event->mimeData()->hasUrls())
        return;
    event->acceptProposedAction();
    _setDragging(true);
}

void ChatComposer::dragMoveEvent(QDragMoveEvent *event) { event->acceptProposedAction(); }

void ChatComposer::dragLeaveEvent(QDragLeaveEvent *) { _setDragging(false); }

void ChatComposer::dropEvent(QDropEvent *event)
{
    // A drop ends the drag without a leave event, so the marking is taken back here.
    _setDragging(false);
    QStringList paths;
    for (const QUrl &url : event->mimeData()->urls())
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    event->acceptProposedAction();
    handlePictureDrop(paths);
}

void ChatComposer::paintEvent(QPaintEvent *)
{
    const ColorScheme &c = AppTheme::instance().colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side: a pen of width 1 covers half a pixel to either side of its
    // path, so the whole line stays inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setBrush(c.surfaceContainerLow);
    p.setPen(QPen(_dragging ? c.primary : viewstyle::withAlpha(c.outlineVariant, 0.8), _dragging ? 1.5 : 1));
    p.drawRoundedRect(box, 16, 16);
}

// --- quick inputs ---

void ChatComposer::_onTextChanged()
{
    // The slash must be the very first character; /ab filters by ab, and a lone slash filters by
    // an empty text.
    const QString text = _edit->toPlainText();
    if (text.startsWith(QLatin1Char('/')))
        _showQuickInput(filterQuickInputs(_settings->quickInputs(), text.mid(1)));
    else
        hideQuickInput();
}

void ChatComposer::_showQuickInput(const QList<QuickInput> &matches)
{
    hideQuickInput();
    QPointer<ChatComposer> self(this);
    _popup = new QuickInputPopup(
        matches, _edit,
        [self](const QuickInput &input) {
            if (self)
                self->_onQuickInputSelect(input);
        },
        [self] {
            if (self)
                self->hideQuickInput();
        },
        [self] {
            if (!self)
                return;
            self->hideQuickInput();
            showQuickInputManager(self, self->_settings);
        });
    // Without a parent the widget would be a window of its own, and hideQuickInput() would find no
    // Overlay to take it from; it is dropped at once.
    if (!_popup->parentWidget()) {
        delete _popup;
        _popup = nullptr;
    }
}

void ChatComposer::hideQuickInput()
{
    if (!_popup)
        return;
    // The member is cleared before the removal, so a callback that lands here again finds nothing
    // to do. deleteLater() is used because the call can come from the popup's own handler.
    QuickInputPopup *popup = _popup;
    _popup = nullptr;
    if (auto *overlay = qobject_cast<Overlay *>(popup->parentWidget()))
        overlay->remove(popup);
    else
        popup->deleteLater();
}

void ChatComposer::_onQuickInputSelect(const QuickInput &input)
{
    // setPlainText() leaves the cursor at the start and also runs _onTextChanged(): a content that
    // begins with a slash opens the popup again, so it is hidden after this and not before.
    _edit->setPlainText(input.content());
    QTextCursor cursor = _edit->textCursor();
    cursor.movePosition(QTextCursor::End);
    _edit->setTextCursor(cursor);
    hideQuickInput();
    _edit->setFocus();
}
