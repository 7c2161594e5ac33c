#pragma once

#include "models/chat_message.h"
#include "models/quick_input.h"

#include <qel_markdown/picture_decoder.h>

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <tuple>

class ChatProvider;
class ComposerIconButton;
class ContextCircularIndicator;
class QHBoxLayout;
class QuickInputPopup;
class SelectorChip;
class SendButton;
class SettingsProvider;
class WebSearchManager;

// The composer's multi-line field, 1 to 6 lines high. Enter of the main keyboard asks to send
// (Shift+Enter and the keypad's Enter insert a line break); an Enter that ends an input-method
// composition only commits the text.
class ComposerTextEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit ComposerTextEdit(QWidget *parent = nullptr);
    // Whether Enter may send now (no answer is running).
    void setCanSend(std::function<bool()> canSend) { _canSend = std::move(canSend); }
    // Sees each key first (outside a composition); true when it took the key.
    void setKeysFirst(std::function<bool(QKeyEvent *)> keys) { _keysFirst = std::move(keys); }
    bool isComposing() const { return _composing; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void sendRequested();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;

private:
    void _fitHeight();

    std::function<bool()> _canSend;
    std::function<bool(QKeyEvent *)> _keysFirst;
    bool _composing = false;
    // A composition was committed in the event being handled (its Enter must not send).
    bool _justCommitted = false;
};

// The lower part of the chat panel: pending pictures, the text field and the toolbar (add
// picture, model, mode and web search controls, context gauge, send or stop). It checks a
// message before handing it to the chat controller, takes dropped pictures and opens the
// quick-input popup for a "/" at the start of the text.
class ChatComposer : public QWidget {
    Q_OBJECT
public:
    ChatComposer(ChatProvider *chat, std::shared_ptr<SettingsProvider> settings, WebSearchManager *webSearch,
                 QWidget *parent = nullptr);
    ~ChatComposer() override;

    // The send action of Enter and of the send button.
    void send();
    // Adds dropped picture files (paths), with the count check and the byte checks.
    void handlePictureDrop(const QStringList &paths);
    void addPicture();
    void showModelMenu();
    void showModeMenu();
    void toggleWebSearch();

    ComposerTextEdit *textEdit() const { return _edit; }
    SendButton *sendButton() const { return _send; }
    SelectorChip *modelChip() const { return _modelChip; }
    SelectorChip *modeChip() const { return _modeChip; }
    ComposerIconButton *webSearchButton() const { return _webSearch; }
    ComposerIconButton *addPictureButton() const { return _addPicture; }
    QWidget *pictureStrip() const { return _strip; }
    QuickInputPopup *quickInputPopup() const { return _popup; }
    bool isDragging() const { return _dragging; }
    // Where the model menu is asked for, given the number of models (the chip must be laid out).
    QPoint modelMenuPosition(int modelCount) const;
    QPoint modeMenuPosition() const;

    void hideQuickInput();
    // The text field takes the keyboard, unless another field of the window is being typed in.
    void takeFocus();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void _refresh();
    void _rebuildStrip();
    void _onSendClicked();
    void _onTextChanged();
    void _showQuickInput(const QList<QuickInput> &matches);
    void _onQuickInputSelect(const QuickInput &input);
    void _setDragging(bool dragging);
    void _addAttachment(const QString &path);

    ChatProvider *_chat;
    std::shared_ptr<SettingsProvider> _settings;
    QPointer<WebSearchManager> _webSearchManager;
    ComposerTextEdit *_edit;
    QWidget *_strip;
    QHBoxLayout *_stripLayout;
    ComposerIconButton *_addPicture;
    SelectorChip *_modelChip;
    SelectorChip *_modeChip;
    ComposerIconButton *_webSearch;
    ContextCircularIndicator *_gauge;
    SendButton *_send;
    QPointer<QuickInputPopup> _popup;
    bool _dragging = false;
    bool _webSearchBusy = false;
    bool _refocus = false;
    bool _shownOnce = false;
    // The pictures the strip shows, to rebuild it only when they change.
    QList<ImageAttachment> _shownPictures;
    QList<PictureDecoder::Ticket> _attaching; // files being read, in the order they were added
    QString _shownModelId = QStringLiteral("\x01");
    std::optional<bool> _shownAgent;
    std::optional<bool> _shownWebOn;
    std::optional<std::tuple<double, qint64, qint64>> _shownUsage;
    // When the send button turned into the stop button: a second click of the double click
    // that sent must not stop the answer it just sent.
    QElapsedTimer _stopShown;
};
