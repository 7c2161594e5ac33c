#include "chat/chat_history_panel.h"

#include "controllers/chat_provider.h"
#include "theme/app_theme.h"
#include "utils/file_dialogs.h"
#include "utils/private_files.h"
#include "controls/app_icon.h"
#include "controls/context_menu.h"
#include "management/model_card.h"
#include "controls/toast.h"
#include "controls/view_style.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

const ColorScheme &colors() { return AppTheme::instance().colors(); }
using viewstyle::withAlpha;

constexpr int kLongPressMs = 500;
constexpr int kRowHeight = 40;

// Right click or a held press opens a menu; a click (press and release inside) taps.
class PressArea : public QWidget {
public:
    std::function<void()> onTap;
    std::function<void(QPoint)> onMenu;

    explicit PressArea(QWidget *parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_Hover);
        _longPress.setSingleShot(true);
        _longPress.setInterval(kLongPressMs);
        QObject::connect(&_longPress, &QTimer::timeout, this, [this] {
            _pressed = false;
            update();
            if (onMenu)
                onMenu(_pressAt);
        });
    }

protected:
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave)
            update();
        return QWidget::event(e);
    }
    void mousePressEvent(QMouseEvent *e) override
    {
        if (e->button() == Qt::RightButton) {
            if (onMenu)
                onMenu(e->globalPosition().toPoint());
            return;
        }
        if (e->button() == Qt::LeftButton) {
            _pressed = true;
            _pressAt = e->globalPosition().toPoint();
            _longPress.start();
            update();
        }
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        if (e->button() != Qt::LeftButton || !_pressed)
            return;
        _pressed = false;
        _longPress.stop();
        update();
        if (rect().contains(e->position().toPoint()) && onTap)
            onTap();
    }
    bool hovered() const { return underMouse(); }

    bool _pressed = false;
    QPoint _pressAt;
    QTimer _longPress;
};

class GroupHeader : public PressArea {
public:
    GroupHeader(const QString &text, QWidget *parent) : PressArea(parent), _text(text)
    {
        setObjectName(QStringLiteral("historyGroupHeader"));
        setProperty("text", text);
        setFixedHeight(32);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setFont(viewstyle::font(12, QFont::Bold));
        p.setPen(colors().onSurfaceVariant);
        p.drawText(rect().adjusted(16, 10, -16, -2), Qt::AlignLeft | Qt::AlignVCenter, _text);
    }

private:
    QString _text;
};

class HistoryRow : public PressArea {
public:
    HistoryRow(const ConversationPtr &conversation, bool current, QWidget *parent)
        : PressArea(parent), _title(conversation->title), _count(conversation->messageCount()), _current(current)
    {
        setObjectName(QStringLiteral("historyRow"));
        setProperty("conversationId", conversation->id);
        setProperty("title", _title);
        setProperty("current", current);
        setFixedHeight(kRowHeight + 4);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ColorScheme &c = colors();
        const QRectF box = QRectF(rect()).adjusted(8, 2, -8, -2);
        QColor fill = Qt::transparent;
        if (_current)
            fill = withAlpha(c.primary, AppTheme::instance().isDark() ? 0.22 : 0.12);
        else if (_pressed)
            fill = withAlpha(c.onSurface, 0.10);
        else if (hovered())
            fill = withAlpha(c.onSurface, 0.05);
        if (fill.alpha() > 0) {
            p.setPen(Qt::NoPen);
            p.setBrush(fill);
            p.drawRoundedRect(box, 8, 8);
        }
        // The badge at the right, then the title in what is left.
        const QFont badgeFont = viewstyle::font(11, QFont::Medium);
        const QString count = QString::number(_count);
        const QFontMetrics bm(badgeFont);
        const qreal badgeW = std::max<qreal>(22, bm.horizontalAdvance(count) + 12);
        const QRectF badge(box.right() - 10 - badgeW, box.center().y() - 9, badgeW, 18);
        p.setPen(Qt::NoPen);
        p.setBrush(_current ? c.primary : withAlpha(c.onSurface, 0.08));
        p.drawRoundedRect(badge, 9, 9);
        p.setFont(badgeFont);
        p.setPen(_current ? c.onPrimary : c.onSurfaceVariant);
        p.drawText(badge, Qt::AlignCenter, count);

        const QFont titleFont = viewstyle::font(14, _current ? QFont::Bold : QFont::Normal);
        const QRectF titleBox(box.left() + 12, box.top(), badge.left() - 8 - (box.left() + 12), box.height());
        p.setFont(titleFont);
        p.setPen(c.onSurface);
        const QString shown =
            QFontMetrics(titleFont).elidedText(QString(_title).replace(QLatin1Char('\n'), QLatin1Char(' ')),
                                               Qt::ElideRight, int(titleBox.width()));
        p.drawText(titleBox, Qt::AlignLeft | Qt::AlignVCenter, shown);
    }

private:
    QString _title;
    int _count;
    bool _current;
};

class EmptyHistory : public QWidget {
public:
    explicit EmptyHistory(QWidget *parent) : QWidget(parent) { setObjectName(QStringLiteral("historyEmpty")); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ColorScheme &c = colors();
        const QFont font = viewstyle::font(13);
        const int textH = QFontMetrics(font).height();
        const int total = 40 + 12 + textH;
        const qreal top = (height() - total) / 2.0;
        AppIcon::material(QStringLiteral("chat_bubble_outline"), AppIcon::Style::outlined)
            .paint(&p, QRectF((width() - 40) / 2.0, top, 40, 40), withAlpha(c.onSurfaceVariant, 0.4));
        p.setFont(font);
        p.setPen(withAlpha(c.onSurfaceVariant, 0.7));
        // The CJK glyphs come from a fallback face that rises above the UI face's ascent: the
        // line's box must not clip their tops.
        p.drawText(QRectF(0, top + 52, width(), textH), Qt::AlignHCenter | Qt::AlignTop | Qt::TextDontClip,
                   QStringLiteral("暂无聊天记录"));
    }
};

void writeExport(QPointer<QWidget> context, const QString &text, const QString &path)
{
    try {
        PrivateFiles::writeAtomically(path, text.toUtf8());
    } catch (...) {
        if (context)
            Toast::show(context, QStringLiteral("导出失败: ") + errorText(std::current_exception()));
    }
}

} // namespace

ChatHistoryPanel::ChatHistoryPanel(ChatProvider *chat, std::function<void()> onSelected, QWidget *parent)
    : QWidget(parent), _chat(chat), _onSelected(std::move(onSelected))
{
    setObjectName(QStringLiteral("chatHistoryPanel"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _empty = new EmptyHistory(this);
    column->addWidget(_empty, 1);
    _scroll = new QScrollArea(this);
    _scroll->setObjectName(QStringLiteral("historyScroll"));
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(_scroll, 1);

    // Streaming answers notify on every chunk: rebuild at most once a frame, and only when
    // something the list shows has changed.
    _rebuildTimer.setSingleShot(true);
    _rebuildTimer.setInterval(16);
    connect(&_rebuildTimer, &QTimer::timeout, this, &ChatHistoryPanel::_rebuild);
    if (_chat) {
        connect(_chat, &ChatProvider::changed, this, &ChatHistoryPanel::_scheduleRebuild);
        _chat->loadHistory();
    }
    connect(&AppTheme::instance(), &AppTheme::changed, this, [this] {
        if (!AppTheme::instance().isAnimating())
            _restyle();
        update();
    });
    _restyle();
    _rebuild();
}

QList<ChatHistoryPanel::DateGroup> ChatHistoryPanel::groupByDate(const QList<ConversationPtr> &conversations,
                                                                  const QDateTime &now)
{
    // Calendar dates, not 24-hour steps: the day after a daylight-saving change has 23 or 25 hours.
    const QDate today = now.toLocalTime().date();
    const QDate yesterday = today.addDays(-1);
    DateGroup groups[3] = {{QStringLiteral("今天"), {}}, {QStringLiteral("昨天"), {}}, {QStringLiteral("更早"), {}}};
    for (const ConversationPtr &c : conversations) {
        const QDate day = c->updatedAt.toLocalTime().date();
        groups[day == today ? 0 : day == yesterday ? 1 : 2].conversations.append(c);
    }
    QList<DateGroup> result;
    for (auto &g : groups) {
        if (!g.conversations.isEmpty())
            result.append(std::move(g));
    }
    return result;
}

QList<QWidget *> ChatHistoryPanel::rows() const
{
    QList<QWidget *> out;
    if (!_content)
        return out;
    for (QWidget *w : _content->findChildren<QWidget *>(QStringLiteral("historyRow"), Qt::FindDirectChildrenOnly))
        out.append(w);
    return out;
}

QList<QWidget *> ChatHistoryPanel::groupHeaders() const
{
    QList<QWidget *> out;
    if (!_content)
        return out;
    for (QWidget *w :
         _content->findChildren<QWidget *>(QStringLiteral("historyGroupHeader"), Qt::FindDirectChildrenOnly))
        out.append(w);
    return out;
}

QWidget *ChatHistoryPanel::rowFor(const QString &conversationId) const
{
    for (QWidget *row : rows()) {
        if (row->property("conversationId").toString() == conversationId)
            return row;
    }
    return nullptr;
}

void ChatHistoryPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The day groups move on at midnight; a panel shown again regroups.
    _shown.clear();
    _rebuild();
}

QString ChatHistoryPanel::_signature() const
{
    if (!_chat)
        return QString();
    const ConversationPtr current = _chat->currentConversation();
    QString s = QDate::currentDate().toString(Qt::ISODate) + QLatin1Char('|') + enumName(_chat->mode())
        + QLatin1Char('|') + (current ? current->id : QString()) + QLatin1Char('|');
    for (const ConversationPtr &c : _chat->modeState(_chat->mode()).conversations) {
        s += c->id + QLatin1Char('\x1f') + c->title + QLatin1Char('\x1f') + QString::number(c->messageCount())
            + QLatin1Char('\x1f') + c->updatedAt.toString(Qt::ISODateWithMs) + QLatin1Char('\x1e');
    }
    return s;
}

void ChatHistoryPanel::_scheduleRebuild()
{
    if (!_rebuildTimer.isActive())
        _rebuildTimer.start();
}

void ChatHistoryPanel::_rebuild()
{
    const QString signature = _signature();
    if (_content && signature == _shown)
        return;
    _shown = signature;
    const QList<ConversationPtr> list =
        _chat ? _chat->modeState(_chat->mode()).conversations : QList<ConversationPtr>();
    _groups = groupByDate(list, QDateTime::currentDateTime());
    const ConversationPtr current = _chat ? _chat->currentConversation() : nullptr;
    const QString currentId = current ? current->id : QString();

    const int scrolled = _scroll->verticalScrollBar()->value();
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("historyContent"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 4, 0, 8);
    column->setSpacing(0);
    for (int g = 0; g < _groups.size(); ++g) {
        const DateGroup &group = _groups[g];
        auto *header = new GroupHeader(
            group.label + QStringLiteral("  (") + QString::number(group.conversations.size()) + QStringLiteral(")"),
            content);
        header->onMenu = [this, g](QPoint at) { showGroupMenu(g, at); };
        column->addWidget(header);
        for (const ConversationPtr &c : group.conversations) {
            auto *row = new HistoryRow(c, c->id == currentId, content);
            const QString id = c->id;
            row->onTap = [this, id] { openConversation(id); };
            row->onMenu = [this, id](QPoint at) { showItemMenu(id, at); };
            column->addWidget(row);
        }
    }
    column->addStretch();
    if (QWidget *old = _scroll->takeWidget()) {
        // A row of the old list may be handling the event that led here.
        old->hide();
        old->deleteLater();
    }
    _scroll->setWidget(content);
    _content = content;
    _scroll->verticalScrollBar()->setValue(scrolled);
    const bool empty = _groups.isEmpty();
    _empty->setVisible(empty);
    _scroll->setVisible(!empty);
}

void ChatHistoryPanel::_restyle()
{
    _scroll->setStyleSheet(QStringLiteral("QScrollArea#historyScroll, QWidget#historyContent { background: transparent; }")
                           + viewstyle::scrollBarSheet(colors()));
    _scroll->viewport()->setAutoFillBackground(false);
}

void ChatHistoryPanel::openConversation(const QString &conversationId)
{
    if (!_chat)
        return;
    QPointer<ChatHistoryPanel> self(this);
    const ConversationPtr current = _chat->currentConversation();
    if (current && current->id == conversationId) {
        // Opening the conversation on screen again would stop its running answer.
        if (_onSelected)
            _onSelected();
        return;
    }
    _chat->loadChat(conversationId).then([self](const Unit &) {
        if (self && self->_onSelected)
            self->_onSelected();
    });
}

void ChatHistoryPanel::showItemMenu(const QString &conversationId, QPoint globalPosition)
{
    if (!_chat)
        return;
    QPointer<ChatHistoryPanel> self(this);
    QPointer<ChatProvider> chat(_chat);
    ContextMenuEntries entries;
    if (_chat->mode() == ConversationMode::ask) {
        ContextMenuEntries exports;
        exports.push_back(ContextMenuItem{.label = QStringLiteral("导出为 JSON"),
                                          .icon = AppIcon::material(QStringLiteral("data_object")),
                                          .onTap = [self, conversationId] {
                                              if (self)
                                                  self->exportConversation(conversationId, true);
                                          }});
        exports.push_back(ContextMenuItem{.label = QStringLiteral("导出为 Markdown"),
                                          .icon = AppIcon::material(QStringLiteral("description")),
                                          .onTap = [self, conversationId] {
                                              if (self)
                                                  self->exportConversation(conversationId, false);
                                          }});
        entries.push_back(ContextMenuItem{.label = QStringLiteral("导出"),
                                          .icon = AppIcon::material(QStringLiteral("file_download")),
                                          .submenu = std::move(exports)});
        entries.push_back(ContextMenuSeparator{});
    }
    entries.push_back(ContextMenuItem{.label = QStringLiteral("删除会话"),
                                      .icon = AppIcon::material(QStringLiteral("delete_outline")),
                                      .onTap = [self, chat, conversationId] {
                                          if (self && chat)
                                              self->_deleteConversations({conversationId});
                                      }});
    showContextMenu(this, std::move(entries), globalPosition);
}

void ChatHistoryPanel::showGroupMenu(int groupIndex, QPoint globalPosition)
{
    if (!_chat || groupIndex < 0 || groupIndex >= _groups.size())
        return;
    const DateGroup &group = _groups[groupIndex];
    QStringList ids;
    for (const ConversationPtr &c : group.conversations)
        ids.append(c->id);
    const QString label = group.label;
    const QString count = QString::number(ids.size());
    QPointer<ChatHistoryPanel> self(this);
    ContextMenuEntries entries;
    entries.push_back(ContextMenuItem{
        .label = QStringLiteral("删除\"") + label + QStringLiteral("\"的所有会话 (") + count + QStringLiteral("个)"),
        .icon = AppIcon::material(QStringLiteral("delete_outline")),
        .onTap = [self, ids, label, count] {
            if (!self)
                return;
            // A whole day at once cannot be undone: ask first.
            showConfirmDialog(self, QStringLiteral("删除会话"),
                              QStringLiteral("确定删除\"") + label + QStringLiteral("\"的 ") + count
                                  + QStringLiteral(" 个会话吗？删除后无法恢复。"),
                              QStringLiteral("删除"), [self, ids] {
                                  if (self)
                                      self->_deleteConversations(ids);
                              });
        }});
    showContextMenu(this, std::move(entries), globalPosition);
}

void ChatHistoryPanel::_deleteConversations(const QStringList &ids)
{
    if (!_chat)
        return;
    QPointer<QWidget> context(window());
    _chat->deleteChats(ids).then(nullptr, [context](std::exception_ptr error) {
        if (context)
            Toast::show(context, QStringLiteral("删除失败: ") + errorText(error));
    });
}

void ChatHistoryPanel::exportConversation(const QString &conversationId, bool asJson)
{
    if (!_chat)
        return;
    QPointer<QWidget> context(window());
    const Future<ChatProvider::ExportFile> built =
        asJson ? _chat->buildExportJson(conversationId) : _chat->buildExportMarkdown(conversationId);
    built.then(
        [context](const ChatProvider::ExportFile &file) {
            if (!file)
                return;
            const QString text = file->first;
            FileDialogs::instance()
                .saveFile(QStringLiteral("导出会话"), file->second)
                .then(
                    [context, text](const std::optional<QString> &path) {
                        if (path && !path->isEmpty())
                            writeExport(context, text, *path);
                    },
                    [context](std::exception_ptr error) {
                        if (context)
                            Toast::show(context, QStringLiteral("导出失败: ") + errorText(error));
                    });
        },
        [context](std::exception_ptr error) {
            if (context)
                Toast::show(context, QStringLiteral("导出失败: ") + errorText(error));
        });
}
