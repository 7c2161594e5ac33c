#pragma once

#include "models/chat_message.h"
#include "theme/color_scheme.h"
#include "chat/tool_call_summary_card.h"

#include <qel_markdown/markdown_config.h>
#include <qel_markdown/markdown_preview.h>
#include <qel_markdown/markdown_theme.h>
#include <qel_markdown/picture_decoder.h>

#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class MorphingDotsLoading;
class SkillCallSummaryCard;
class MessageErrorCard;

// What a bubble is made with: the message and the state the chat panel keeps for it.
struct MessageBubbleOptions {
    ChatMessage message{MessageRole::user, QString()};
    std::optional<ToolCallCardState> toolCardState{};
    std::optional<ToolCallCardState> skillCardState{};
    std::function<void()> onToolCardToggle{};
    std::function<void(std::optional<int>)> onToolCardSelect{};
    std::function<void()> onSkillCardToggle{};
    std::function<void(std::optional<int>)> onSkillCardSelect{};
    // This message's code-block fold states, handed unchanged to the Markdown view.
    std::optional<MarkdownExpandedStates> expandedStates{};
    MarkdownPreview::ExpandedChanged onExpandedChanged{};
};

// One message of the conversation: the avatar, the pictures, the call cards, the text (plain for
// the user, Markdown for the model), token counts and the copy button under an answer, the error
// card and the streaming dots. User messages stand at the right, all others at the left.
//
// The bubble keeps no state of its own: the setters update it in place (the Markdown view
// reconciles a grown text instead of starting again), so a streaming answer can be set many
// times a second. Its height follows its width (heightForWidth); widths are limited to 72 % of
// the window's.
class MessageBubble : public QWidget {
    Q_OBJECT
public:
    explicit MessageBubble(MessageBubbleOptions options, QWidget *parent = nullptr);
    ~MessageBubble() override;

    const ChatMessage &message() const { return _options.message; }
    const MessageBubbleOptions &options() const { return _options; }

    void setMessage(const ChatMessage &message);
    void setToolCardState(std::optional<ToolCallCardState> state);
    void setSkillCardState(std::optional<ToolCallCardState> state);
    void setExpandedStates(std::optional<MarkdownExpandedStates> states);
    void setCallbacks(std::function<void()> onToolCardToggle, std::function<void(std::optional<int>)> onToolCardSelect,
                      std::function<void()> onSkillCardToggle, std::function<void(std::optional<int>)> onSkillCardSelect,
                      MarkdownPreview::ExpandedChanged onExpandedChanged);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Drops what a hidden bubble can make again when shown (laid-out text, decoded pictures); its
    // height stays.
    void releaseCaches();
    // How far the answer's content at the top of the screen moved down as blocks above it were
    // built (see MarkdownPreview::takeShift).
    int takeContentShift();

    // The chat's Markdown configuration, its callbacks tied to `bubble` (none: no callbacks).
    static MarkdownConfig chatMarkdownConfig(MessageBubble *bubble);

    // The parts on screen now (for tests); none when the message has no such part.
    MarkdownPreview *markdownView() const { return _markdown; }
    QLabel *userTextView() const { return _userText; }
    ToolCallSummaryCard *toolCard() const { return _toolCard; }
    SkillCallSummaryCard *skillCard() const { return _skillCard; }
    QWidget *errorCard() const;
    QPushButton *copyButton() const { return _copyButton; }
    MorphingDotsLoading *loadingDots() const { return _dots; }
    QRect speechBubbleRect() const { return _bubbleRect; }
    QRect avatarRect() const { return _avatarRect; }
    QRect imageRect(int index) const;
    // The token line under the answer, "" when it shows none.
    QString tokenText() const;

    static constexpr int kAvatarSize = 34;
    static constexpr qreal kWidthShare = 0.72;

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    struct Picture {
        QImage image; // null: the broken-image icon, or a plain tile while decoding
        QSize size;   // shown size
        PictureDecoder::Ticket decoding;
    };

    bool _isUser() const { return _options.message.role == MessageRole::user; }
    int _widthLimit(int width) const;
    int _layout(int width, bool apply) const;
    void _relayout();
    void _syncParts();
    void _syncCards();
    void _syncPictures();
    void _applyTheme();
    void _copyToClipboard();
    void _openLink(const QString &target);
    void _saveMermaidImage(const QByteArray &png);
    void _openImage(const QByteArray &encoded);

    MessageBubbleOptions _options;
    QList<Picture> _pictures;
    QList<ImageAttachment> _picturesOf; // the attachments _pictures were made from

    QLabel *_userText = nullptr;
    MarkdownPreview *_markdown = nullptr;
    ToolCallSummaryCard *_toolCard = nullptr;
    SkillCallSummaryCard *_skillCard = nullptr;
    MessageErrorCard *_errorCard = nullptr;
    QPushButton *_copyButton = nullptr;
    MorphingDotsLoading *_dots = nullptr;
    QPointer<QWidget> _watchedWindow;

    // Geometry of the painted parts, set by the last applied layout.
    mutable QRect _avatarRect;
    mutable QRect _bubbleRect;
    mutable QRect _tokenRect;
    mutable QList<QRect> _imageRects;
    QString _paintedTokens;
    bool _relayoutPending = false;
};
