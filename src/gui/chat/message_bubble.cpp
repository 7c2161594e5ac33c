/*
 * Shows one chat message, from its avatar and pictures to its cards, text, error and loading dots.
 * A new message passes through _syncParts, which creates, updates or deletes the child widgets to
 * match it, and then _layout, which stacks them. The same _layout measures for heightForWidth and
 * places for _relayout, so the height promised to the host fits what is placed. The avatar,
 * pictures, bubble shape and token counts are painted by the widget itself from rectangles that
 * _layout stored; the other parts are children.
 */
#include "chat/message_bubble.h"

#include "theme/app_theme.h"
#include "utils/desktop_launcher.h"
#include "utils/file_dialogs.h"
#include "controls/app_icon.h"
#include "chat/chat_markdown_theme.h"
#include "chat/image_preview_dialog.h"
#include "chat/message_error_card.h"
#include "chat/picture_attachment.h"
#include "controls/morphing_dots_loading.h"
#include "chat/skill_call_summary_card.h"
#include "controls/toast.h"
#include "controls/view_style.h"

#include <QClipboard>
#include <QDateTime>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSaveFile>

#include <algorithm>
#include <climits>
#include <tuple>
#include <type_traits>

namespace {

const ColorScheme &colors() { return AppTheme::instance().colors(); }
using viewstyle::withAlpha;

constexpr int kVerticalPadding = 8;
constexpr int kAvatarGap = 10;
constexpr int kGap = 8;
constexpr int kPictureMax = 200;
constexpr int kBrokenPicture = 96;
constexpr int kUserPaddingH = 14;
constexpr int kUserPaddingV = 10;
constexpr int kAnswerPaddingH = 16;
constexpr int kAnswerPaddingV = 12;
constexpr int kFooterHeight = 28;

QFont userTextFont() { return AppTheme::font(15); }

int headerLineHeight() { return QFontMetrics(AppTheme::font(12)).height(); }

bool sameAttachment(const ImageAttachment &a, const ImageAttachment &b)
{
    // The buffer pointers are compared first, so two attachments sharing one QByteArray cost no
    // comparison of contents; equal bytes in separate buffers still match. The has_value test
    // comes before them because it makes both dereferences valid.
    return a.path == b.path && a.file == b.file && a.bytes.has_value() == b.bytes.has_value() &&
           (!a.bytes || a.bytes->constData() == b.bytes->constData() || *a.bytes == *b.bytes);
}

QString footerButtonSheet(const ColorScheme &c)
{
    return QStringLiteral("QPushButton { border: none; background: transparent; color: %1; padding: 2px 6px;"
                          " border-radius: 6px; }"
                          "QPushButton:hover { background: %2; }")
        .arg(viewstyle::css(c.onSurfaceVariant), viewstyle::css(withAlpha(c.onSurface, 0.08)));
}

// Writes through a temporary file and a rename, so a failed save leaves any old file whole.
bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *error)
{
    QSaveFile file(path);
    // A short write counts as a failure too. On an early return the file is destroyed without a
    // commit, which discards the temporary file. `error` is written on failure only.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace

// --- MessageBubble -----------------------------------------------------------------------------

MessageBubble::MessageBubble(MessageBubbleOptions options, QWidget *parent)
    : QWidget(parent), _options(std::move(options))
{
    setObjectName(QStringLiteral("messageBubble"));
    // Without tracking, moves with no button pressed would not arrive, and mouseMoveEvent could
    // not change the cursor over a picture.
    setMouseTracking(true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Tells layouts to ask heightForWidth, since wrapped text makes the height depend on the
    // width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // A bubble that grows (a streaming answer) repaints only the strip it gained, not all of it.
    setAttribute(Qt::WA_StaticContents);
    connect(&AppTheme::instance(), &AppTheme::changed, this, &MessageBubble::_applyTheme);
    _syncParts();
}

MessageBubble::~MessageBubble() = default;

namespace {

bool sameCall(const ToolCall &a, const ToolCall &b)
{
    // Everything a call card may show has to be compared here, or a change to it would go
    // unnoticed by setMessage.
    return a.id == b.id && a.name == b.name && a.result == b.result && a.isRunning == b.isRunning &&
           a.isSuccess == b.isSuccess && a.startedAt == b.startedAt && a.finishedAt == b.finishedAt &&
           a.arguments == b.arguments;
}

// Whether two states of a message look the same (the panel sets every shown message on each
// notification; most of them have not changed).
bool looksSame(const ChatMessage &a, const ChatMessage &b)
{
    // Single fields and list sizes are tested before the elements, and the equal sizes make the
    // indexed loops below valid. A field that newly affects the display must be added here:
    // setMessage drops a message that compares equal.
    if (a.role != b.role || a.status != b.status || a.content != b.content || a.inputTokens != b.inputTokens ||
        a.outputTokens != b.outputTokens || a.errorType != b.errorType || a.errorMessage != b.errorMessage ||
        a.images.size() != b.images.size() || a.toolCalls.size() != b.toolCalls.size())
        return false;
    for (qsizetype i = 0; i < a.images.size(); ++i)
        if (!sameAttachment(a.images.at(i), b.images.at(i)))
            return false;
    for (qsizetype i = 0; i < a.toolCalls.size(); ++i)
        if (!sameCall(a.toolCalls.at(i), b.toolCalls.at(i)))
            return false;
    return true;
}

} // namespace

void MessageBubble::setMessage(const ChatMessage &message)
{
    if (looksSame(_options.message, message))
        return;
    _options.message = message;
    _syncParts();
}

void MessageBubble::setToolCardState(std::optional<ToolCallCardState> state)
{
    // A state overrides the card's own rule for being open; nullopt hands control back to that
    // rule in _syncCards. Text and pictures are left alone.
    _options.toolCardState = state;
    _syncCards();
    _relayout();
}

void MessageBubble::setSkillCardState(std::optional<ToolCallCardState> state)
{
    _options.skillCardState = state;
    _syncCards();
    _relayout();
}

void MessageBubble::setExpandedStates(std::optional<MarkdownExpandedStates> states)
{
    // Kept in the options as well, because the Markdown view may not exist yet and is later built
    // from them.
    _options.expandedStates = states;
    if (_markdown)
        _markdown->setExpandedStates(std::move(states));
}

void MessageBubble::setCallbacks(std::function<void()> onToolCardToggle,
                                 std::function<void(std::optional<int>)> onToolCardSelect,
                                 std::function<void()> onSkillCardToggle,
                                 std::function<void(std::optional<int>)> onSkillCardSelect,
                                 MarkdownPreview::ExpandedChanged onExpandedChanged)
{
    // The cards need no update: their handlers look the callbacks up in `_options` when they fire.
    // The Markdown view was handed its callback directly and has to be given the new one.
    _options.onToolCardToggle = std::move(onToolCardToggle);
    _options.onToolCardSelect = std::move(onToolCardSelect);
    _options.onSkillCardToggle = std::move(onSkillCardToggle);
    _options.onSkillCardSelect = std::move(onSkillCardSelect);
    _options.onExpandedChanged = std::move(onExpandedChanged);
    if (_markdown)
        _markdown->setOnExpandedChanged(_options.onExpandedChanged);
}

QWidget *MessageBubble::errorCard() const { return _errorCard; }

void MessageBubble::_syncParts()
{
    // Parts still needed are updated in place rather than rebuilt. The role picks the text part: a
    // plain label for the user, a Markdown view with a copy button for the others. If the text
    // becomes empty, its widgets go.
    const ChatMessage &m = _options.message;
    const bool user = _isUser();
    const bool hasText = !m.content.isEmpty();
    // Colours are set on parts as they are made and on theme changes, not on every update.
    bool made = false;

    if (user && hasText) {
        if (!_userText) {
            _userText = new QLabel(this);
            _userText->setObjectName(QStringLiteral("userText"));
            // Markup typed by the user appears as typed instead of being rendered.
            _userText->setTextFormat(Qt::PlainText);
            _userText->setWordWrap(true);
            _userText->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            _userText->setFont(userTextFont());
            _userText->setCursor(Qt::IBeamCursor);
            // A child added to a parent that is already visible stays hidden until it is shown
            // explicitly; the same holds for the other parts made below.
            _userText->show();
            made = true;
        }
        if (_userText->text() != m.content)
            _userText->setText(m.content);
    } else if (_userText) {
        delete _userText;
        _userText = nullptr;
    }

    if (!user && hasText) {
        if (!_markdown) {
            const Brightness brightness = AppTheme::instance().brightness();
            const bool dark = brightness == Brightness::dark;
            _markdown =
                new MarkdownPreview(m.content, ChatMarkdownTheme::forScheme(AppTheme::schemeFor(brightness), dark),
                                    chatMarkdownConfig(this), _options.expandedStates, _options.onExpandedChanged, this);
            _markdown->setObjectName(QStringLiteral("answer"));
            _markdown->setAttribute(Qt::WA_StaticContents);
            _markdown->show();
        } else if (_markdown->data() != m.content) {
            _markdown->setData(m.content);
        }
        // The button lives and dies with the Markdown view: _layout uses it without a null test
        // whenever the view exists.
        if (!_copyButton) {
            _copyButton = new QPushButton(this);
            _copyButton->setObjectName(QStringLiteral("copyButton"));
            _copyButton->setText(QStringLiteral("复制"));
            _copyButton->setFont(AppTheme::font(12));
            _copyButton->setCursor(Qt::PointingHandCursor);
            _copyButton->setFocusPolicy(Qt::NoFocus);
            connect(_copyButton, &QPushButton::clicked, this, &MessageBubble::_copyToClipboard);
            _copyButton->show();
            made = true;
        }
    } else {
        delete _markdown;
        _markdown = nullptr;
        delete _copyButton;
        _copyButton = nullptr;
    }

    // The error card is independent of the text, so an answer that broke off keeps what had
    // arrived, with the card below it.
    if (m.status == MessageStatus::error) {
        if (!_errorCard) {
            _errorCard = new MessageErrorCard(this);
            _errorCard->show();
            made = true;
        }
        _errorCard->setError(m.errorType, m.errorMessage.value_or(QString()));
    } else if (_errorCard) {
        delete _errorCard;
        _errorCard = nullptr;
    }

    if (m.status == MessageStatus::streaming) {
        if (!_dots) {
            _dots = new MorphingDotsLoading(5, 4, std::nullopt, 1.2, this);
            _dots->show();
        }
    } else if (_dots) {
        // The dots' animation goes with them once the answer is in.
        delete _dots;
        _dots = nullptr;
    }

    // Both run before any measuring, because _layout reads the picture sizes and asks the cards
    // for their heights.
    _syncPictures();
    _syncCards();
    if (made)
        _applyTheme();
    // Without a size yet there is nothing to lay out: its host measures it at its real width (a
    // long answer laid out at a made-up width first would cost as much again).
    if (!testAttribute(Qt::WA_Resized) && !isVisible())
        return;
    // A new height is left to the resize the host makes of it: the parts grown before the list
    // scrolls to follow would be marked for painting where the scroll then moves them, and the
    // scroll paints the whole list instead of moving its pixels.
    if (heightForWidth(width()) != height()) {
        updateGeometry();
        return;
    }
    // With the height unchanged no resize will follow, so the parts are placed here.
    _relayout();
}

void MessageBubble::_syncPictures()
{
    const QList<ImageAttachment> &images = _options.message.images;
    // `_picturesOf` is the list that `_pictures` was built from. Comparing with it keeps decoded
    // pictures while only the text of a streaming message changes.
    bool same = images.size() == _picturesOf.size();
    for (qsizetype i = 0; same && i < images.size(); ++i)
        same = sameAttachment(images.at(i), _picturesOf.at(i));
    if (same)
        return;
    _picturesOf = images;
    _pictures.clear();
    update();
    for (const ImageAttachment &a : images) {
        Picture picture;
        // The header gives the size at once; the picture comes from the pictures worker.
        const PictureSource source = pictures::sourceOf(a);
        const QSize natural = PictureDecoder::sizeOf(source, true);
        if (!natural.isValid()) {
            // An unreadable picture gets a fixed square and no decoding, and is painted as broken.
            picture.size = QSize(kBrokenPicture, kBrokenPicture);
        } else {
            QSize size = natural;
            // Scaled down only: 800 x 400 becomes 200 x 100, and 100 x 50 stays as it is.
            if (size.width() > kPictureMax || size.height() > kPictureMax)
                size.scale(kPictureMax, kPictureMax, Qt::KeepAspectRatio);
            // Very flat pictures would lose a side to integer rounding: 4000 x 10 scales to 200 x
            // 0, and this makes it 200 x 1.
            picture.size = size.expandedTo(QSize(1, 1));
            // Decoded at twice the shown size: sharp on high-density screens, small in memory.
            const qsizetype i = _pictures.size();
            // The callback finds its entry by index, since appending further pictures can move the
            // entries in memory. The entry is appended after this call, so the code relies on the
            // callback arriving later and not from inside decode().
            picture.decoding =
                PictureDecoder::decode({source, picture.size * 2, false, true}, [this, i](const DecodedPicture &decoded) {
                    _pictures[i].decoding.reset();
                    _pictures[i].image = decoded.image;
                    update();
                });
        }
        _pictures.append(picture);
    }
}

void MessageBubble::_syncCards()
{
    const ChatMessage &m = _options.message;
    QList<ToolCall> skillCalls, otherCalls;
    bool pending = false;
    if (!_isUser() && m.hasToolCalls()) {
        for (const ToolCall &call : m.toolCalls) {
            // Counted before the calls are sorted, so a call that ends up on neither card still
            // counts as pending.
            if (!callcard::isDone(call))
                pending = true;
            // Other calls go to the tool card and skill calls to the skill card, except those for
            // which isSkillMdLoad holds: they are listed on neither.
            const bool skill = SkillCallDetector::isSkillCall(call);
            if (!skill)
                otherCalls.append(call);
            else if (!SkillCallDetector::isSkillMdLoad(call))
                skillCalls.append(call);
        }
    }
    const bool streaming = m.status == MessageStatus::streaming;

    // Works for both card types. The card pointer is taken by reference so that the member itself
    // can be set or cleared, and the callbacks are passed as pointers to members so that the
    // handlers read the current ones from `_options` at the time of the click.
    auto sync = [&](auto *&card, const QList<ToolCall> &calls, const std::optional<ToolCallCardState> &state,
                    std::function<void()> MessageBubbleOptions::*toggle,
                    std::function<void(std::optional<int>)> MessageBubbleOptions::*select) {
        using Card = std::remove_pointer_t<std::remove_reference_t<decltype(card)>>;
        if (calls.isEmpty()) {
            delete card;
            card = nullptr;
            return;
        }
        if (!card) {
            CallCardOptions options;
            options.calls = calls;
            options.onToggle = [this, toggle] {
                if (const auto &f = _options.*toggle)
                    f();
            };
            options.onSelect = [this, select](std::optional<int> index) {
                if (const auto &f = _options.*select)
                    f(index);
            };
            options.isStreaming = streaming;
            // Without a state from outside, a card is open while any call of the message is
            // pending and folds when the last one is done. `pending` is shared, so a running tool
            // call also keeps the skill card open.
            options.isExpanded = state ? state->isExpanded : pending;
            options.selectedIndex = state ? state->selectedIndex : std::nullopt;
            card = new Card(std::move(options), this);
            card->show();
            return;
        }
        // An existing card is updated in place; its handlers need no renewal.
        card->setCalls(calls);
        card->setStreaming(streaming);
        card->setExpanded(state ? state->isExpanded : pending);
        card->setSelectedIndex(state ? state->selectedIndex : std::nullopt);
    };
    sync(_skillCard, skillCalls, _options.skillCardState, &MessageBubbleOptions::onSkillCardToggle,
         &MessageBubbleOptions::onSkillCardSelect);
    sync(_toolCard, otherCalls, _options.toolCardState, &MessageBubbleOptions::onToolCardToggle,
         &MessageBubbleOptions::onToolCardSelect);
}

void MessageBubble::_applyTheme()
{
    const ColorScheme &c = colors();
    if (_userText) {
        // A style sheet of its own: under the list's scroll-bar sheet a selectable label draws
        // with the style sheet's palette and ignores one set on it.
        _userText->setStyleSheet(
            QStringLiteral("QLabel { color: %1; selection-background-color: %2; selection-color: %1; }")
                .arg(viewstyle::css(c.onSurface), viewstyle::css(withAlpha(c.primary, 0.3))));
    }
    if (_markdown) {
        // The answer takes the new theme's colours at once rather than at every step of the
        // change: re-laying out long answers each frame would stall the animation.
        const Brightness brightness = AppTheme::instance().brightness();
        const MarkdownTheme theme =
            ChatMarkdownTheme::forScheme(AppTheme::schemeFor(brightness), brightness == Brightness::dark);
        // This slot can run many times during an animated change, but the theme differs once, so
        // the answer is laid out again once.
        if (!(theme == _markdown->theme()))
            _markdown->setTheme(theme);
    }
    if (_copyButton) {
        // The icon is rendered in a fixed colour and must be made again for each scheme.
        _copyButton->setIcon(AppIcon::iconfont(0xE6A4).toIcon(c.onSurfaceVariant, 14));
        _copyButton->setStyleSheet(footerButtonSheet(c));
    }
    if (_errorCard)
        _errorCard->restyle();
    update();
}

int MessageBubble::_widthLimit(int width) const
{
    const QWidget *w = window();
    // The limit is a share of the window's width, capped by the room beside the avatar. A bubble
    // that is itself the window uses the width it is asked about. On very narrow widths the result
    // stops at 0.
    const int windowWidth = (w && w != this) ? w->width() : width;
    const int available = width - kAvatarSize - kAvatarGap;
    return std::max(0, std::min(int(windowWidth * kWidthShare), available));
}

QString MessageBubble::tokenText() const
{
    const ChatMessage &m = _options.message;
    // Both counts must be present; with just one of them no line is shown. A count that is present
    // but zero still appears.
    if (_isUser() || m.content.isEmpty() || !m.inputTokens || !m.outputTokens)
        return {};
    return QStringLiteral("输入 %1 · 输出 %2").arg(*m.inputTokens).arg(*m.outputTokens);
}

int MessageBubble::_layout(int width, bool apply) const
{
    // Walks the parts from top to bottom with `y` as the top of the next one. With `apply` false
    // nothing is moved or stored. A new part must advance `y` alike in both modes, or its content
    // will not fit the height the host was told.
    const bool user = _isUser();
    const int limit = _widthLimit(width);
    const int columnLeft = kAvatarSize + kAvatarGap;
    const int columnRight = width - kAvatarSize - kAvatarGap;
    // The left edge of a block `w` wide on the speaker's side: the user's blocks end at the right
    // column edge, the others start at the left one.
    auto xFor = [&](int w) { return user ? columnRight - w : columnLeft; };

    if (apply)
        _avatarRect = QRect(user ? width - kAvatarSize : 0, kVerticalPadding, kAvatarSize, kAvatarSize);
    // The height of one small text line is left free above the first part.
    int y = kVerticalPadding + headerLineHeight();
    auto gapAfter = [&](int h) { y += h + kGap; };

    if (!_pictures.isEmpty()) {
        // A wrapping row, each line aligned to the speaker's side.
        QList<QRect> rects;
        int lineStart = 0, x = 0, lineHeight = 0, top = y;
        auto closeLine = [&](int end) {
            // `x` includes the gap after the last picture, so it is taken off. With a limit of 500
            // and two pictures of 200, `x` is 416, the line is 408 wide and the user's line moves
            // right by 92.
            const int shift = user ? (limit - (x - kGap)) : 0;
            for (int i = lineStart; i < end; ++i)
                rects[i].translate(xFor(limit) + shift, 0);
        };
        for (int i = 0; i < _pictures.size(); ++i) {
            const QSize s = _pictures.at(i).size;
            // The test for x > 0 lets a picture wider than the limit stay on a line of its own
            // instead of leaving an empty line above it.
            if (x > 0 && x + s.width() > limit) {
                closeLine(i);
                lineStart = i;
                top += lineHeight + kGap;
                x = 0;
                lineHeight = 0;
            }
            // Placed from 0 for now; closeLine moves the whole line to its column once its width
            // is known.
            rects.append(QRect(QPoint(x, top), s));
            x += s.width() + kGap;
            lineHeight = std::max(lineHeight, s.height());
        }
        closeLine(int(_pictures.size()));
        if (apply)
            _imageRects = rects;
        // `top` is the last line's top, so this is the height of all lines together.
        gapAfter(top + lineHeight - y);
    } else if (apply) {
        // Old rectangles left here would still react to clicks in mouseReleaseEvent.
        _imageRects.clear();
    }

    for (CallSummaryCard *card :
         {static_cast<CallSummaryCard *>(_skillCard), static_cast<CallSummaryCard *>(_toolCard)}) {
        if (!card)
            continue;
        const int h = card->heightForWidth(limit);
        if (apply)
            card->setGeometry(xFor(limit), y, limit, h);
        gapAfter(h);
    }

    if (_userText) {
        const int textMax = std::max(1, limit - 2 * kUserPaddingH);
        const QFontMetrics fm(_userText->font());
        // The width the text takes when wrapped at the maximum, so a short message gets a narrow
        // bubble.
        const int natural = fm.boundingRect(QRect(0, 0, textMax, INT_MAX), Qt::TextWordWrap, _userText->text()).width();
        // The 2 spare pixels keep the label from wrapping a line that just fits the measurement.
        // With a limit of 500 the text may be 472 wide; one measured at 60 gets 62 and a bubble of
        // 90.
        const int textWidth = std::clamp(natural + 2, 1, textMax);
        const int textHeight = _userText->heightForWidth(textWidth);
        const QRect bubble(xFor(textWidth + 2 * kUserPaddingH), y, textWidth + 2 * kUserPaddingH,
                           textHeight + 2 * kUserPaddingV);
        if (apply) {
            _bubbleRect = bubble;
            _userText->setGeometry(bubble.adjusted(kUserPaddingH, kUserPaddingV, -kUserPaddingH, -kUserPaddingV));
        }
        gapAfter(bubble.height());
    } else if (_markdown) {
        // Unlike the user's bubble, an answer takes the full limit from the start. While it
        // streams only its height changes, which _relayout uses to repaint little.
        const int inner = std::max(1, limit - 2 * kAnswerPaddingH);
        const int h = _markdown->heightForWidth(inner);
        const QRect bubble(xFor(limit), y, limit, h + 2 * kAnswerPaddingV);
        if (apply) {
            _bubbleRect = bubble;
            _markdown->setGeometry(bubble.adjusted(kAnswerPaddingH, kAnswerPaddingV, -kAnswerPaddingH, -kAnswerPaddingV));
        }
        y += bubble.height() + 4;
        if (apply) {
            const QString tokens = tokenText();
            int x = bubble.left() + 4;
            if (!tokens.isEmpty()) {
                // Icon 14, gap 4, then the text; paintEvent draws the text at the same offset of
                // 18, so the two must agree.
                const int w = 14 + 4 + QFontMetrics(AppTheme::font(12)).horizontalAdvance(tokens);
                _tokenRect = QRect(x, y, w, kFooterHeight);
                x += w + 10;
            } else {
                _tokenRect = {};
            }
            // The button follows the counts, or moves to the bubble's left side when there are
            // none, centred in the footer's height.
            const QSize hint = _copyButton->sizeHint();
            _copyButton->setGeometry(x, y + (kFooterHeight - hint.height()) / 2, hint.width(), hint.height());
        }
        // The footer takes its height even without token counts, because the copy button stands
        // there.
        gapAfter(kFooterHeight);
    } else if (apply) {
        // With no text, empty rectangles make paintEvent skip the bubble and the counts.
        _bubbleRect = {};
        _tokenRect = {};
    }

    if (_errorCard) {
        const int h = _errorCard->heightForWidth(limit);
        if (apply)
            _errorCard->setGeometry(xFor(limit), y, limit, h);
        gapAfter(h);
    }

    if (_dots) {
        const QSize s = _dots->sizeHint();
        // The 8 px indent is on the speaker's side: for the user it is part of the width given to
        // xFor, for an answer it is added to the left edge.
        if (apply)
            _dots->setGeometry(xFor(s.width() + 8) + (user ? 0 : 8), y + 4, s.width(), s.height());
        gapAfter(s.height() + 8);
    }

    // Removes the gap added after the last part. The result is never lower than the avatar with
    // its padding, even for a message with no parts.
    y -= kGap;
    return std::max(y, kVerticalPadding + kAvatarSize) + kVerticalPadding;
}

int MessageBubble::heightForWidth(int width) const { return _layout(width, false); }

QSize MessageBubble::sizeHint() const
{
    // Before the first resize there is no width to measure with, so 720 stands in.
    const int w = width() > 0 ? width() : 720;
    return {w, heightForWidth(w)};
}

QSize MessageBubble::minimumSizeHint() const { return {kAvatarSize * 3, kAvatarSize + 2 * kVerticalPadding}; }

void MessageBubble::_relayout()
{
    // Copies taken before _layout overwrites the rectangles. The token text is part of the
    // comparison because its numbers can change while the rectangle keeps its size.
    const auto painted = std::make_tuple(_avatarRect, _bubbleRect, _tokenRect, _imageRects, _paintedTokens);
    const QRect bubble = _bubbleRect;
    const QRect tokens = _tokenRect;
    _layout(width(), true);
    _paintedTokens = tokenText();
    // Children repaint themselves; the bubble only when what it paints moved or changed.
    if (painted == std::make_tuple(_avatarRect, _bubbleRect, _tokenRect, _imageRects, _paintedTokens))
        return;
    // An answer that grew (or shrank) at its end changes only the bubble's lower corners and the
    // counts below it: only that strip is painted again.
    const bool onlyTheEnd = std::get<0>(painted) == _avatarRect && std::get<3>(painted) == _imageRects &&
                            std::get<4>(painted) == _paintedTokens && !bubble.isEmpty() && !_bubbleRect.isEmpty() &&
                            bubble.topLeft() == _bubbleRect.topLeft() && bubble.width() == _bubbleRect.width();
    // Any move of the avatar, the pictures or the bubble's top or sides, and any change of the
    // counts, needs a full repaint.
    if (!onlyTheEnd) {
        update();
        return;
    }
    // 18 is the large corner radius in paintEvent; if that grows, this must grow too, or parts of
    // the old corners stay on screen.
    constexpr int kCornerRows = 2 * 18 + 2; // the largest corner's arc
    // If the bottom moves from 300 to 340, the strip runs from 262 to 341: it clears the old
    // corners and draws the new ones. The old and new token rectangles are added so that the
    // counts vanish from their old place.
    const int top = std::min(bubble.bottom(), _bubbleRect.bottom()) - kCornerRows;
    const int bottom = std::max(bubble.bottom(), _bubbleRect.bottom()) + 1;
    update(QRect(bubble.left() - 1, top, bubble.width() + 2, bottom - top + 1).united(tokens).united(_tokenRect));
}

bool MessageBubble::event(QEvent *event)
{
    if (event->type() == QEvent::LayoutRequest) {
        // A part changed its height (the answer grew, a code block folded, a card opened).
        _relayout();
        // Placing the parts does not alter this widget's own height; the host has to be asked to
        // measure it again.
        updateGeometry();
        return true;
    }
    return QWidget::event(event);
}

bool MessageBubble::eventFilter(QObject *watched, QEvent *event)
{
    // The event is only observed: the base class's result is returned, so the window still handles
    // its resize.
    if (watched == _watchedWindow && event->type() == QEvent::Resize) {
        // The width limit follows the window, whatever our own width does.
        updateGeometry();
        _relayout();
    }
    return QWidget::eventFilter(watched, event);
}

void MessageBubble::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A height change that _syncParts left to the host is laid out here.
    _relayout();
}

int MessageBubble::takeContentShift() { return _markdown ? _markdown->takeShift() : 0; }

void MessageBubble::releaseCaches()
{
    // Frees what can be made again. The picture sizes stay in `_pictures`, so the measured height
    // does not change.
    if (_markdown)
        _markdown->releaseLayout();
    // Decoded again when shown, at the same sizes.
    for (Picture &picture : _pictures)
        picture.image = QImage();
    // An emptied list no longer matches the message, which makes the next _syncPictures decode
    // again. Until then a released picture has neither image nor ticket and would paint as broken,
    // so call this on a hidden bubble.
    _picturesOf.clear();
}

void MessageBubble::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Restores pictures dropped by releaseCaches; returns at once if nothing was dropped.
    _syncPictures();
    QWidget *w = window();
    // The bubble may have moved to another window since it was last shown, so the filter moves
    // along. A bubble that is its own window needs no filter, as resizeEvent already covers it.
    if (w != _watchedWindow) {
        if (_watchedWindow)
            _watchedWindow->removeEventFilter(this);
        _watchedWindow = w != this ? w : nullptr;
        if (_watchedWindow)
            _watchedWindow->installEventFilter(this);
    }
    _relayout();
}

QRect MessageBubble::imageRect(int index) const { return _imageRects.value(index); }

void MessageBubble::paintEvent(QPaintEvent *)
{
    const ColorScheme &c = colors();
    const bool user = _isUser();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);

    // Avatar.
    QLinearGradient gradient(_avatarRect.topLeft(), _avatarRect.topRight());
    gradient.setColorAt(0, user ? c.primary : c.secondary);
    gradient.setColorAt(1, user ? c.tertiary : c.primary);
    p.setPen(Qt::NoPen);
    p.setBrush(gradient);
    p.drawRoundedRect(QRectF(_avatarRect), 10, 10);
    AppIcon::material(user ? QStringLiteral("person") : QStringLiteral("auto_awesome"))
        .paint(&p, QRectF(_avatarRect).adjusted(7, 7, -7, -7), Qt::white);

    // Pictures.
    for (int i = 0; i < _pictures.size() && i < _imageRects.size(); ++i) {
        // The loop ends at the shorter list: _syncPictures can replace the pictures before
        // _relayout has renewed their rectangles.
        const QRectF r = _imageRects.at(i);
        QPainterPath clip;
        clip.addRoundedRect(r, 10, 10);
        p.save();
        p.setClipPath(clip);
        // Tested before the null image, because a pending picture has no image either. It gets a
        // plain fill, and the broken icon is kept for failures.
        if (_pictures.at(i).decoding) {
            p.fillRect(r, c.surfaceContainerHighest);
        } else if (_pictures.at(i).image.isNull()) {
            p.fillRect(r, c.surfaceContainerHighest);
            AppIcon::material(QStringLiteral("broken_image"))
                .paint(&p, QRectF(r.center().x() - 20, r.center().y() - 20, 40, 40), c.outline);
        } else {
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.drawImage(r, _pictures.at(i).image);
        }
        p.restore();
    }

    // Speech bubble: every corner round but the bottom one on the speaker's side.
    if (!_bubbleRect.isEmpty()) {
        const QRectF r = _bubbleRect;
        const qreal big = 18, small = 4;
        const qreal bl = user ? big : small, br = user ? small : big;
        QPainterPath path;
        // The outline runs clockwise from the top left. Qt counts angles counter-clockwise from
        // three o'clock, so each corner sweeps -90 degrees, the first from 90 at the top to 0 at
        // the right, and ends where the next line begins.
        path.moveTo(r.left() + big, r.top());
        path.lineTo(r.right() - big, r.top());
        path.arcTo(QRectF(r.right() - 2 * big, r.top(), 2 * big, 2 * big), 90, -90);
        path.lineTo(r.right(), r.bottom() - br);
        path.arcTo(QRectF(r.right() - 2 * br, r.bottom() - 2 * br, 2 * br, 2 * br), 0, -90);
        path.lineTo(r.left() + bl, r.bottom());
        path.arcTo(QRectF(r.left(), r.bottom() - 2 * bl, 2 * bl, 2 * bl), 270, -90);
        path.lineTo(r.left(), r.top() + big);
        path.arcTo(QRectF(r.left(), r.top(), 2 * big, 2 * big), 180, -90);
        path.closeSubpath();
        p.fillPath(path, user ? withAlpha(c.primary, 0.12) : withAlpha(c.surfaceContainerHighest, 0.7));
    }

    // Token counts under the answer.
    if (!_tokenRect.isEmpty()) {
        const QRectF r = _tokenRect;
        AppIcon::material(QStringLiteral("token")).paint(&p, QRectF(r.left(), r.center().y() - 7, 14, 14), c.outline);
        p.setFont(AppTheme::font(12));
        p.setPen(c.outline);
        p.drawText(r.adjusted(18, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, tokenText());
    }
}

void MessageBubble::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    const bool overPicture =
        std::any_of(_imageRects.begin(), _imageRects.end(), [&](const QRect &r) { return r.contains(pos); });
    // Set on each move, because the pictures are painted and not widgets with cursors of their
    // own.
    setCursor(overPicture ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QWidget::mouseMoveEvent(event);
}

void MessageBubble::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        for (int i = 0; i < _imageRects.size(); ++i)
            if (_imageRects.at(i).contains(event->position().toPoint())) {
                // Rectangles and attachments share one order, so the index fits both. A broken
                // picture opens as well and shows the preview's failure page.
                showAttachmentPreview(this, _options.message.images, i);
                return;
            }
    QWidget::mouseReleaseEvent(event);
}

void MessageBubble::_copyToClipboard()
{
    // Copies the stored Markdown source, not the rendered text.
    QGuiApplication::clipboard()->setText(_options.message.content);
    Toast::show(this, QStringLiteral("已复制到剪贴板"));
}

void MessageBubble::_openLink(const QString &target)
{
    // The desktop may refuse too (no browser, no mail program): the user hears of it either way.
    const QUrl url = DesktopLauncher::openableLink(target);
    // An empty URL means the target was refused; the short circuit then keeps the launcher from
    // being called.
    if (url.isEmpty() || !DesktopLauncher::instance().openInBrowser(url))
        Toast::show(this, QStringLiteral("此链接无法打开"));
}

void MessageBubble::_saveMermaidImage(const QByteArray &png)
{
    // The bubble can be deleted while the file dialog is open, so the continuation holds a guarded
    // pointer instead of `this`.
    QPointer<MessageBubble> self(this);
    // The time in milliseconds gives pictures saved one after another different suggested names.
    const QString name =
        QStringLiteral("mermaid_") + QString::number(QDateTime::currentMSecsSinceEpoch()) + QStringLiteral(".png");
    FileDialogs::instance()
        .saveFile(QStringLiteral("保存 Mermaid 图片"), name)
        .then([self, png](const std::optional<QString> &chosen) {
            // No path means nothing was chosen, and the user gets no message.
            if (!chosen || chosen->isEmpty())
                return;
            // The dialogs take no type filter: a name without the extension gets it.
            QString path = *chosen;
            // "chart" becomes "chart.png", while "chart.PNG" is kept.
            if (!path.endsWith(QLatin1String(".png"), Qt::CaseInsensitive))
                path += QStringLiteral(".png");
            QString error;
            const bool written = writeFileAtomically(path, png, &error);
            // The file is written even if the bubble is gone by now; just the message is dropped,
            // as it needs a widget to appear on.
            if (!self)
                return;
            Toast::show(self, written ? QStringLiteral("图片已保存") : QStringLiteral("图片保存失败: ") + error);
        });
}

void MessageBubble::_openImage(const QByteArray &encoded)
{
    // Wrapping the bytes in an attachment lets a picture inside an answer use the same preview, as
    // a single page without arrows.
    ImageAttachment picture;
    picture.bytes = encoded;
    showAttachmentPreview(this, {picture}, 0);
}

MarkdownConfig MessageBubble::chatMarkdownConfig(MessageBubble *bubble)
{
    MarkdownConfig config;
    config.enableCodeFolding = true;
    config.codeFoldLineLimit = 15;
    config.imageMaxHeight = 400;
    // A long answer builds what comes near the screen as the list scrolls; the list keeps what is
    // on screen still meanwhile.
    config.buildOnlyNearScreen = true;
    // Without a bubble the caller gets the display settings alone, with no handlers attached.
    if (!bubble)
        return config;
    // Each handler checks this pointer, so a tap that arrives after the bubble is destroyed does
    // nothing.
    QPointer<MessageBubble> self(bubble);
    config.onLinkTap = [self](const QString &url) {
        if (self)
            self->_openLink(url);
    };
    config.onMermaidImageSave = [self](const QByteArray &png) {
        if (self)
            self->_saveMermaidImage(png);
    };
    config.onImageTap = [self](const QByteArray &encoded) {
        if (self)
            self->_openImage(encoded);
    };
    return config;
}
