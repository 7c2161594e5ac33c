/*
 * Shows the conversation history of the active mode and carries out what the user does with it.
 * The provider's change signal starts a short timer, whose sync feeds the provider's state to the
 * model and chooses between list, placeholder and neither. The view turns mouse input into onTap
 * and onMenu, which the panel wires to opening a conversation or to the item and group menus.
 * Opening, deleting and exporting go through the provider and finish in later callbacks, so these
 * hold guarded pointers to the panel or its window.
 */
#include "chat/chat_history_panel.h"

#include "chat/chat_history_model.h"
#include "controllers/chat_provider.h"
#include "theme/app_theme.h"
#include "utils/file_dialogs.h"
#include "utils/private_files.h"
#include "controls/app_icon.h"
#include "controls/context_menu.h"
#include "management/model_card.h"
#include "controls/toast.h"
#include "controls/view_style.h"

#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

// Fetched anew at each use, so a repaint is enough to pick up a changed theme.
const ColorScheme &colors() { return AppTheme::instance().colors(); }
using viewstyle::withAlpha;

constexpr int kLongPressMs = 500;
constexpr int kRowHeight = 44;
constexpr int kHeaderHeight = 32;

bool _isHeader(const QModelIndex &index)
{
    // Asked for every row whenever the view lays out: read the row, not a QVariant of it.
    const auto *model = static_cast<const ChatHistoryModel *>(index.model());
    // The cast is unchecked: the index must come straight from a ChatHistoryModel, not from a
    // proxy. An invalid index has a null model and counts as no header.
    return model && index.row() < model->rows().size() &&
           model->rows()[index.row()].kind == ChatHistoryModel::Kind::header;
}

} // namespace

// The list's rows, painted from the model. A click (press and release on the same row) taps;
// a right click or a held press opens a menu.
class HistoryListView : public QListView {
public:
    // Either callback may be left empty. onMenu gets its point in global coordinates, ready for
    // placing a menu.
    std::function<void(const QModelIndex &)> onTap;
    std::function<void(const QModelIndex &, QPoint)> onMenu;

    explicit HistoryListView(QWidget *parent) : QListView(parent)
    {
        setObjectName(QStringLiteral("historyList"));
        setFrameShape(QFrame::NoFrame);
        setSelectionMode(QAbstractItemView::NoSelection);
        setEditTriggers(QAbstractItemView::NoEditTriggers);
        setFocusPolicy(Qt::NoFocus);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        setViewportMargins(0, 4, 0, 0);
        setMouseTracking(true);
        // Hover events let the view set State_MouseOver, which the delegate reads for its hover
        // tint; mouseMoveEvent below does nothing for it.
        viewport()->setAttribute(Qt::WA_Hover);
        viewport()->setCursor(Qt::PointingHandCursor);
        _longPress.setSingleShot(true);
        _longPress.setInterval(kLongPressMs);
        // Clearing _pressed before the menu opens makes the later button release find no pressed
        // row, so a long press does not also tap. If the row was removed while held, the index is
        // invalid and nothing opens.
        QObject::connect(&_longPress, &QTimer::timeout, this, [this] {
            const QModelIndex pressed = _pressed;
            _setPressed({});
            if (pressed.isValid() && onMenu)
                onMenu(pressed, _pressAt);
        });
    }

    QModelIndex pressed() const { return _pressed; }

protected:
    void mousePressEvent(QMouseEvent *e) override
    {
        // Invalid when the point lies below the last row; such a press does nothing.
        const QModelIndex at = indexAt(e->position().toPoint());
        if (e->button() == Qt::RightButton) {
            if (at.isValid() && onMenu)
                onMenu(at, e->globalPosition().toPoint());
            return;
        }
        if (e->button() == Qt::LeftButton && at.isValid()) {
            _pressAt = e->globalPosition().toPoint();
            _setPressed(at);
            // From here either the timer fires and opens the menu, or a release comes first and
            // stops it.
            _longPress.start();
        }
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        if (e->button() != Qt::LeftButton || !_pressed.isValid())
            return;
        // Copied because _setPressed clears the member before the comparison below.
        const QModelIndex pressed = _pressed;
        _longPress.stop();
        _setPressed({});
        // Releasing on another row cancels the tap. Headers do not tap, though a long press on one
        // still opens its menu.
        if (indexAt(e->position().toPoint()) == pressed && !_isHeader(pressed) && onTap)
            onTap(pressed);
    }
    // Keeps the base class from treating movement during a press as a drag or a selection. The
    // pressed row stays the same while the pointer moves.
    void mouseMoveEvent(QMouseEvent *) override {}
    // Qt sends the second press of a quick pair as a double click instead of a press; without
    // this, that click would be lost.
    void mouseDoubleClickEvent(QMouseEvent *e) override { mousePressEvent(e); }

private:
    // Repaints both the row left and the row entered, since the delegate draws the pressed tint
    // from this state.
    void _setPressed(const QModelIndex &index)
    {
        if (_pressed.isValid())
            viewport()->update(visualRect(_pressed));
        _pressed = index;
        if (_pressed.isValid())
            viewport()->update(visualRect(_pressed));
    }

    // Persistent, because a sync may insert, move or remove rows during a press: the index follows
    // its row, or turns invalid when the row goes.
    QPersistentModelIndex _pressed;
    QPoint _pressAt;
    QTimer _longPress;
};

namespace {

// A group header (label and count, small and bold) or a row (title with an ellipsis and the
// message count in a badge; the current one tinted, bold, with an accent badge).
class HistoryDelegate : public QStyledItemDelegate {
public:
    explicit HistoryDelegate(HistoryListView *view) : QStyledItemDelegate(view), _view(view) {}

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        // Only the height matters: paint takes the width from the viewport, and a width of 0 never
        // asks for horizontal scrolling.
        return QSize(0, _isHeader(index) ? kHeaderHeight : kRowHeight);
    }

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const ColorScheme &c = colors();
        const QRect rect(option.rect.left(), option.rect.top(), _view->viewport()->width(), option.rect.height());
        if (_isHeader(index)) {
            p->setFont(viewstyle::font(12, QFont::Bold));
            p->setPen(c.onSurfaceVariant);
            p->drawText(rect.adjusted(16, 10, -16, -2), Qt::AlignLeft | Qt::AlignVCenter,
                        index.data(ChatHistoryModel::textRole).toString() + QStringLiteral("  (") +
                            QString::number(index.data(ChatHistoryModel::countRole).toInt()) + QStringLiteral(")"));
            p->restore();
            return;
        }
        const bool current = index.data(ChatHistoryModel::currentRole).toBool();
        const QRectF box = QRectF(rect).adjusted(8, 2, -8, -2);
        // One tint at most: current wins over pressed, and pressed over hover. With none of them
        // the fill stays transparent and no box is drawn.
        QColor fill = Qt::transparent;
        if (current)
            fill = withAlpha(c.primary, AppTheme::instance().isDark() ? 0.22 : 0.12);
        else if (_view->pressed() == index)
            fill = withAlpha(c.onSurface, 0.10);
        else if (option.state & QStyle::State_MouseOver)
            fill = withAlpha(c.onSurface, 0.05);
        if (fill.alpha() > 0) {
            p->setPen(Qt::NoPen);
            p->setBrush(fill);
            p->drawRoundedRect(box, 8, 8);
        }
        // The badge at the right, then the title in what is left.
        const QFont badgeFont = viewstyle::font(11, QFont::Medium);
        const QString count = QString::number(index.data(ChatHistoryModel::countRole).toInt());
        const QFontMetrics bm(badgeFont);
        // Digits 7 wide need 7 + 12 = 19 and get the minimum of 22; digits 20 wide get 32. The
        // badge grows to the left, as its right edge is fixed.
        const qreal badgeW = std::max<qreal>(22, bm.horizontalAdvance(count) + 12);
        const QRectF badge(box.right() - 10 - badgeW, box.center().y() - 9, badgeW, 18);
        p->setPen(Qt::NoPen);
        p->setBrush(current ? c.primary : withAlpha(c.onSurface, 0.08));
        p->drawRoundedRect(badge, 9, 9);
        p->setFont(badgeFont);
        p->setPen(current ? c.onPrimary : c.onSurfaceVariant);
        p->drawText(badge, Qt::AlignCenter, count);

        const QFont titleFont = viewstyle::font(14, current ? QFont::Bold : QFont::Normal);
        // In a viewport 300 wide the box spans 8 to 292. A badge 22 wide starts at 260, so the
        // title runs from 20 and is 260 - 8 - 20 = 232 wide.
        const QRectF titleBox(box.left() + 12, box.top(), badge.left() - 8 - (box.left() + 12), box.height());
        p->setFont(titleFont);
        p->setPen(c.onSurface);
        const QString title = index.data(ChatHistoryModel::textRole).toString();
        // A line break in the title would make drawText start a second line in a row meant for
        // one, so breaks become spaces before the text is shortened.
        const QString shown = QFontMetrics(titleFont).elidedText(
            QString(title).replace(QLatin1Char('\n'), QLatin1Char(' ')), Qt::ElideRight, int(titleBox.width()));
        p->drawText(titleBox, Qt::AlignLeft | Qt::AlignVCenter, shown);
        p->restore();
    }

private:
    HistoryListView *_view;
};

// Draws the placeholder itself instead of using child widgets: an icon and one line of text,
// centred together as a block.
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
        // Icon, gap and text line. At a height of 300 and a text line of 18 the block is 70 high
        // and starts at 115; the text begins 52 further down, at 167.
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

// Writes the text as UTF-8. The write goes ahead even when the window is gone; only the failure
// message needs it. Any exception ends here as a toast and does not reach the future's callback
// that called this.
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
    // Placeholder and list share the column with equal stretch, and sync shows at most one of
    // them, which then fills the panel.
    _empty = new EmptyHistory(this);
    column->addWidget(_empty, 1);
    _model = new ChatHistoryModel(this);
    _list = new HistoryListView(this);
    _list->setItemDelegate(new HistoryDelegate(_list));
    _list->setModel(_model);
    // Capturing this is enough here: the list is a child of the panel and does not outlive it.
    _list->onTap = [this](const QModelIndex &index) {
        openConversation(index.data(ChatHistoryModel::conversationIdRole).toString());
    };
    _list->onMenu = [this](const QModelIndex &index, QPoint at) {
        if (_isHeader(index)) {
            // Counts the headers above to get the group's place among the groups shown. With rows
            // header, a, header, b, a menu on row 2 finds one header above and passes 1, which
            // _headerRow turns back into row 2. Empty groups have no header, so this is not the
            // number groupOf returns.
            int group = 0;
            for (int row = 0; row < index.row(); ++row)
                group += _model->rows()[row].kind == ChatHistoryModel::Kind::header ? 1 : 0;
            showGroupMenu(group, at);
        } else {
            showItemMenu(index.data(ChatHistoryModel::conversationIdRole).toString(), at);
        }
    };
    column->addWidget(_list, 1);
    _list->hide();

    // Streaming answers notify on every chunk: follow at most once a frame; an unchanged list
    // costs one pass over it.
    _syncTimer.setSingleShot(true);
    _syncTimer.setInterval(16);
    connect(&_syncTimer, &QTimer::timeout, this, [this] {
        // A hidden panel (the closed drawer) catches up when it is shown.
        if (isVisible())
            sync();
    });
    if (_chat) {
        connect(_chat, &ChatProvider::changed, this, &ChatHistoryPanel::_scheduleSync);
        // A failed read notifies nothing: the empty state still has to show.
        QPointer<ChatHistoryPanel> self(this);
        // The read may fail after the panel is destroyed, hence the guarded pointer instead of
        // this.
        _chat->loadHistory().then(nullptr, [self](std::exception_ptr) {
            if (self)
                self->_scheduleSync();
        });
    }
    // During a theme animation the rows are only repainted with the interim colours; the style
    // sheet is rebuilt for changes that arrive when no animation is running.
    connect(&AppTheme::instance(), &AppTheme::changed, this, [this] {
        if (!AppTheme::instance().isAnimating())
            _restyle();
        _list->viewport()->update();
        update();
    });
    _restyle();
    // Called directly, since the timer's handler does nothing while the panel is not visible.
    // List, model and placeholder must exist by now.
    sync();
}

// Works from the conversations alone, without the model's rows, but takes group numbers and labels
// from the model's own functions. Today comes from the time passed in, so the result does not
// depend on the clock.
QList<ChatHistoryPanel::DateGroup> ChatHistoryPanel::groupByDate(const QList<ConversationPtr> &conversations,
                                                                 const QDateTime &now)
{
    const QDate today = now.toLocalTime().date();
    DateGroup groups[3];
    for (int g = 0; g < 3; ++g)
        groups[g].label = ChatHistoryModel::groupLabel(g);
    for (const ConversationPtr &c : conversations)
        groups[ChatHistoryModel::groupOf(c->updatedAt.toLocalTime().date(), today)].conversations.append(c);
    QList<DateGroup> result;
    // Groups come out from today to the oldest, and those without conversations are dropped.
    for (auto &g : groups) {
        if (!g.conversations.isEmpty())
            result.append(std::move(g));
    }
    return result;
}

QStringList ChatHistoryPanel::rowIds() const
{
    QStringList out;
    for (const ChatHistoryModel::Row &row : _model->rows())
        if (row.kind == ChatHistoryModel::Kind::conversation)
            out.append(row.key);
    return out;
}

QStringList ChatHistoryPanel::rowTitles() const
{
    QStringList out;
    for (const ChatHistoryModel::Row &row : _model->rows())
        if (row.kind == ChatHistoryModel::Kind::conversation)
            out.append(row.text);
    return out;
}

QStringList ChatHistoryPanel::headerTexts() const
{
    QStringList out;
    // Builds the same text as the delegate paints, two spaces before the bracket included; a
    // change to one has to be made in the other.
    for (const ChatHistoryModel::Row &row : _model->rows())
        if (row.kind == ChatHistoryModel::Kind::header)
            out.append(row.text + QStringLiteral("  (") + QString::number(row.count) + QStringLiteral(")"));
    return out;
}

bool ChatHistoryPanel::isCurrentRow(const QString &conversationId) const
{
    const int row = _model->rowOf(conversationId);
    // An id that is not in the list gives false.
    return row >= 0 && _model->rows()[row].current;
}

QRect ChatHistoryPanel::rowRect(const QString &conversationId) const
{
    const int row = _model->rowOf(conversationId);
    // In viewport coordinates and cut to the visible part: a row scrolled out of view gives an
    // empty rectangle, as does an unknown id.
    return row < 0 ? QRect() : _list->visualRect(_model->index(row)).intersected(_list->viewport()->rect());
}

QRect ChatHistoryPanel::headerRect(int groupIndex) const
{
    const int row = _headerRow(groupIndex);
    return row < 0 ? QRect() : _list->visualRect(_model->index(row)).intersected(_list->viewport()->rect());
}

// The widget whose coordinates rowRect and headerRect use.
QWidget *ChatHistoryPanel::listViewport() const { return _list->viewport(); }

int ChatHistoryPanel::_headerRow(int groupIndex) const
{
    int group = -1;
    const auto &rows = _model->rows();
    for (int row = 0; row < rows.size(); ++row) {
        // group goes up only on header rows, because the kind is tested first. With headers at
        // rows 0 and 3, index 1 gives 3; a negative or too large index matches nothing and gives
        // -1.
        if (rows[row].kind == ChatHistoryModel::Kind::header && ++group == groupIndex)
            return row;
    }
    return -1;
}

void ChatHistoryPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Also moves the day groups on after midnight.
    sync();
}

void ChatHistoryPanel::_scheduleSync()
{
    // A running timer is left alone. Restarting it on each notification would push the update back
    // for as long as notifications come less than 16 ms apart.
    if (!_syncTimer.isActive())
        _syncTimer.start();
}

void ChatHistoryPanel::sync()
{
    // This pass covers whatever a pending timer was going to bring in.
    _syncTimer.stop();
    if (!_chat)
        return;
    const ConversationPtr current = _chat->currentConversation();
    // The list comes from the active mode only, so after a mode switch the next sync replaces the
    // rows with those of the other mode.
    const ModeState &state = _chat->modeState(_chat->mode());
    _model->sync(state.conversations, current ? current->id : QString(), QDate::currentDate());
    const bool empty = _model->rowCount() == 0;
    // While the list is still being read, "no history" would be untrue: neither shows.
    const bool reading = state.historyRead && !state.historyRead->isSettled();
    // isHidden tells the widget's own state, while isVisible would be false whenever the panel
    // itself is not shown, as during construction. The comparison skips setVisible when nothing
    // changes.
    if (_empty->isHidden() != !(empty && !reading))
        _empty->setVisible(empty && !reading);
    // Rows that are present show even while a read is still running.
    if (_list->isHidden() != empty)
        _list->setVisible(!empty);
}

void ChatHistoryPanel::_restyle()
{
    // The scroll bar colours are written into the sheet as text, so a new theme needs a new sheet;
    // the painted rows do not.
    _list->setStyleSheet(QStringLiteral("QListView#historyList { background: transparent; border: none; }") +
                         viewstyle::scrollBarSheet(colors()));
    // Lets what lies behind the list show through instead of a filled viewport.
    _list->viewport()->setAutoFillBackground(false);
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
    // Loading finishes later. _onSelected runs only when it succeeds, so a failed switch does not
    // report a selection.
    const Future<Unit> opened = _chat->loadChat(conversationId);
    // The conversation left is saved first: when that fails, it stays open and the user is told.
    Toast::showSaveFailure(this, opened);
    opened.then([self](const Unit &) {
        if (self && self->_onSelected)
            self->_onSelected();
    });
}

// Builds the menu for one conversation. The entries copy the id and guard the panel, because they
// run when the user picks one, after this method has returned.
void ChatHistoryPanel::showItemMenu(const QString &conversationId, QPoint globalPosition)
{
    if (!_chat)
        return;
    QPointer<ChatHistoryPanel> self(this);
    QPointer<ChatProvider> chat(_chat);
    ContextMenuEntries entries;
    // Export is offered in ask mode only; in the other mode the menu holds just the delete entry.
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
    // An index without a header, for example after the group has emptied, opens no menu.
    const int headerRow = _headerRow(groupIndex);
    if (!_chat || headerRow < 0)
        return;
    // Taken when the menu opens. A sync may change the group while the menu or the question is up,
    // but the ids deleted remain those whose number the user was shown.
    const QStringList ids = _model->groupIds(headerRow);
    const QString label = _model->rows()[headerRow].text;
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
                              QStringLiteral("确定删除\"") + label + QStringLiteral("\"的 ") + count +
                                  QStringLiteral(" 个会话吗？删除后无法恢复。"),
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
    // The window rather than the panel, so a failure can still be reported after the panel is
    // gone. The rows are not touched here; they go when a later sync finds the conversations
    // missing.
    QPointer<QWidget> context(window());
    _chat->deleteChats(ids).then(nullptr, [context](std::exception_ptr error) {
        if (context)
            Toast::show(context, QStringLiteral("删除失败: ") + errorText(error));
    });
}

// Exports in three steps that each wait for the one before: build the text, ask for a path, write
// the file. The panel may disappear in between, since the callbacks hold only the window and
// copies of what they need.
void ChatHistoryPanel::exportConversation(const QString &conversationId, bool asJson)
{
    if (!_chat)
        return;
    QPointer<QWidget> context(window());
    const Future<ChatProvider::ExportFile> built =
        asJson ? _chat->buildExportJson(conversationId) : _chat->buildExportMarkdown(conversationId);
    built.then(
        [context](const ChatProvider::ExportFile &file) {
            // No file means there is nothing to export: it ends here without a dialog or a
            // message.
            if (!file)
                return;
            // Copied because the dialog's answer may come after this callback has returned and
            // file is no longer valid. The second half of the pair goes to the dialog.
            const QString text = file->first;
            FileDialogs::instance()
                .saveFile(QStringLiteral("导出会话"), file->second)
                .then(
                    [context, text](const std::optional<QString> &path) {
                        // No path or an empty one ends the export quietly, with nothing written.
                        if (path && !path->isEmpty())
                            writeExport(context, text, *path);
                    },
                    [context](std::exception_ptr error) {
                        // The dialog's future is not passed on to the outer one, so its failure
                        // needs this handler of its own; the one below covers only building the
                        // text.
                        if (context)
                            Toast::show(context, QStringLiteral("导出失败: ") + errorText(error));
                    });
        },
        [context](std::exception_ptr error) {
            if (context)
                Toast::show(context, QStringLiteral("导出失败: ") + errorText(error));
        });
}
