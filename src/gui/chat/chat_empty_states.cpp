/*
 * Builds the two placeholder views of the chat panel, one for asking questions and one for the
 * agent, from a shared centred column of badge, title and text. The first is static. The second
 * also takes a dropped folder or file and turns it into the workspace path kept in the settings.
 * Its drag events flip one flag, from which the icon, the texts and the hint are derived, while an
 * animated tint fades a highlight in and out behind them. Colours are read from the current theme
 * at paint time or through callbacks, so a theme change needs no rebuild.
 */
#include "chat/chat_empty_states.h"

#include "controllers/settings_provider.h"
#include "theme/app_theme.h"
#include "controls/app_icon.h"
#include "controls/themed_label.h"
#include "controls/toast.h"
#include "controls/view_style.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {

constexpr int kBadge = 64;
constexpr int kColumnWidth = 420;

// The rounded badge with an icon, drawn in the accent colour.
class Badge : public QWidget {
public:
    explicit Badge(AppIcon icon, QWidget *parent = nullptr) : QWidget(parent), _icon(std::move(icon))
    {
        setFixedSize(kBadge, kBadge);
        connect(&AppTheme::instance(), &AppTheme::changed, this, qOverload<>(&QWidget::update));
    }
    void setIcon(const AppIcon &icon)
    {
        _icon = icon;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ColorScheme &c = AppTheme::instance().colors();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(viewstyle::withAlpha(c.primary, 0.12));
        // The 32 px icon sits at 16, which centres it in the 64 px badge: (64 - 32) / 2 = 16.
        // Changing kBadge means changing this rectangle too.
        p.drawRoundedRect(QRectF(rect()), 18, 18);
        _icon.paint(&p, QRectF(16, 16, 32, 32), c.primary);
    }

private:
    AppIcon _icon;
};

// Badge, title and text of an empty state, centred in a column at most kColumnWidth wide.
QVBoxLayout *_column(QWidget *view, QWidget *badge, QLabel *title, QLabel *text)
{
    // Scrollable, so a short window still shows all of it.
    auto *viewLayout = new QVBoxLayout(view);
    viewLayout->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, which the word wrap and the centring stretches
    // depend on; it scrolls only when its height does not fit.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area covers the whole view, so it and its viewport must stay transparent or they
    // would hide the drag highlight that AgentEmptyState paints underneath.
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    auto *content = new QWidget;
    scroll->setWidget(content);
    content->setAutoFillBackground(false); // setWidget turned it on
    viewLayout->addWidget(scroll);
    auto *outer = new QVBoxLayout(content);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->addStretch(1);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    auto *holder = new QWidget;
    holder->setMaximumWidth(kColumnWidth);
    holder->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(badge, 0, Qt::AlignHCenter);
    column->addSpacing(20);
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    column->addSpacing(10);
    text->setAlignment(Qt::AlignHCenter);
    text->setWordWrap(true);
    column->addWidget(text);
    // With stretch 100 against 1 on each side, the holder takes nearly all the width until it
    // reaches its maximum. In a view 800 wide, 752 remain inside the margins: the holder gets 420
    // and the rest is split evenly beside it.
    row->addWidget(holder, 100);
    row->addStretch(1);
    outer->addLayout(row);
    outer->addStretch(1);
    // Returned so that a caller can append rows below the text, as the agent view does with its
    // hint.
    return column;
}

ThemedLabel *_bodyLabel(const QString &text)
{
    auto *label = new ThemedLabel(text, 14, QFont::Normal, [] { return AppTheme::instance().colors().onSurfaceVariant; });
    return label;
}

} // namespace

AskEmptyState::AskEmptyState(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("askEmptyState"));
    auto *title = new ThemedLabel(QStringLiteral("开始问答"), 20, QFont::Bold,
                                  [] { return AppTheme::instance().colors().onSurface; });
    auto *text = _bodyLabel(QStringLiteral(
        "输入你的问题，或发送一张图片，我会帮你分析并给出答案。\n支持总结、翻译、改写、代码解释等常见需求。"));
    _column(this, new Badge(AppIcon::material(QStringLiteral("chat_bubble_outline"), AppIcon::Style::outlined)), title,
            text);
}

void AskEmptyState::paintEvent(QPaintEvent *) {}

AgentEmptyState::AgentEmptyState(std::shared_ptr<SettingsProvider> settings, QWidget *parent)
    : QWidget(parent), _settings(std::move(settings))
{
    setObjectName(QStringLiteral("agentEmptyState"));
    // The child widgets do not accept drops, so Qt hands a drag over any of them to this view.
    setAcceptDrops(true);
    auto *badge = new Badge(AppIcon::material(QStringLiteral("auto_awesome"), AppIcon::Style::outlined));
    badge->setObjectName(QStringLiteral("badge"));
    _title = new ThemedLabel(QString(), 20, QFont::Bold, [this] {
        const ColorScheme &c = AppTheme::instance().colors();
        return _dragging ? c.primary : c.onSurface;
    });
    _title->setObjectName(QStringLiteral("title"));
    _text = _bodyLabel(QString());
    _text->setObjectName(QStringLiteral("text"));
    QVBoxLayout *column = _column(this, badge, _title, _text);

    _hint = new QWidget;
    _hint->setObjectName(QStringLiteral("hint"));
    auto *hintRow = new QHBoxLayout(_hint);
    hintRow->setContentsMargins(0, 0, 0, 0);
    hintRow->setSpacing(6);
    auto *handleIcon = new QLabel;
    handleIcon->setFixedSize(16, 16);
    // A pixmap has its colour baked in, so it is rendered again on each theme change. The label is
    // the connection's context, which ends the connection when the label is destroyed.
    const auto paintHandle = [handleIcon] {
        const QColor faded = viewstyle::withAlpha(AppTheme::instance().colors().onSurfaceVariant, 0.6);
        handleIcon->setPixmap(
            AppIcon::material(QStringLiteral("drag_indicator")).pixmap(16, faded, handleIcon->devicePixelRatioF()));
    };
    paintHandle();
    connect(&AppTheme::instance(), &AppTheme::changed, handleIcon, paintHandle);
    hintRow->addWidget(handleIcon);
    hintRow->addWidget(new ThemedLabel(QStringLiteral("将文件夹拖放到此处以设置工作区"), 12, QFont::Normal, [] {
        return viewstyle::withAlpha(AppTheme::instance().colors().onSurfaceVariant, 0.6);
    }));
    column->addSpacing(16);
    column->addWidget(_hint, 0, Qt::AlignHCenter);

    _animation = new QVariantAnimation(this);
    _animation->setDuration(200);
    // _tint runs from 0 (no highlight) to 1 (full highlight) and scales the opacities in
    // paintEvent.
    connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        _tint = v.toReal();
        update();
    });
    connect(_settings.get(), &SettingsProvider::changed, this, &AgentEmptyState::_refresh);
    connect(&AppTheme::instance(), &AppTheme::changed, this, qOverload<>(&QWidget::update));
    // Must come last: it uses the badge, both labels and the hint, which have to exist and be in
    // the view by now.
    _refresh();
}

// Derives everything shown from _dragging and the workspace path, so it can be called at any time
// after construction.
void AgentEmptyState::_refresh()
{
    // Badge has no Q_OBJECT, so this search matches any QWidget with that name. The object name is
    // what identifies the badge and must stay unique inside this view.
    auto *badge = findChild<Badge *>(QStringLiteral("badge"));
    badge->setIcon(_dragging ? AppIcon::material(QStringLiteral("folder_open"), AppIcon::Style::outlined)
                             : AppIcon::material(QStringLiteral("auto_awesome"), AppIcon::Style::outlined));
    _title->setText(_dragging ? QStringLiteral("拖放以设置工作区") : QStringLiteral("开始使用智能体"));
    static_cast<ThemedLabel *>(_title)->setColor([this] {
        const ColorScheme &c = AppTheme::instance().colors();
        return _dragging ? c.primary : c.onSurface;
    });
    _text->setText(
        _dragging
            ? QStringLiteral("松开以将此文件夹作为工作区打开")
            : QStringLiteral(
                  "设置工作目录后，我就能基于你的文件协助完成任务。\n例如：代码编写、批量改文案、生成文件、整理资料等。"));
    _hint->setVisible(!_dragging && _settings->workspacePath().isEmpty());
}

void AgentEmptyState::_setDragging(bool dragging)
{
    // Repeated calls with the same state must not restart the fade.
    if (_dragging == dragging)
        return;
    _dragging = dragging;
    _animation->stop();
    // Starting from the current tint avoids a jump when the direction changes midway: a drag that
    // leaves at 0.5 fades from 0.5 to 0, not from 1.
    _animation->setStartValue(_tint);
    _animation->setEndValue(dragging ? 1.0 : 0.0);
    _animation->start();
    _refresh();
}

void AgentEmptyState::paintEvent(QPaintEvent *)
{
    if (_tint <= 0)
        return;
    const ColorScheme &c = AppTheme::instance().colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // At a tint of 0.5 the fill has an opacity of 0.03 and the border 0.4.
    p.setBrush(viewstyle::withAlpha(c.primary, 0.06 * _tint));
    p.setPen(QPen(viewstyle::withAlpha(c.primary, 0.8 * _tint), 2));
    p.drawRoundedRect(QRectF(rect()).adjusted(8, 8, -8, -8), 16, 16);
}

// Has three outcomes: a folder to use, an empty result with a refusal to show, or an empty result
// without one, meaning the drop is ignored. Only the first URL counts. Both out parameters are
// written unconditionally, so neither may be null. Dropping /data/a/notes.txt gives the canonical
// path of /data/a and sets fromFile.
QString AgentEmptyState::workspaceForDrop(const QList<QUrl> &urls, QString *refusal, bool *fromFile)
{
    refusal->clear();
    *fromFile = false;
    if (urls.isEmpty() || !urls.first().isLocalFile())
        return {};
    const QFileInfo info(urls.first().toLocalFile());
    if (!info.exists())
        return {};
    QString folder;
    if (info.isDir()) {
        folder = info.canonicalFilePath();
    } else {
        // The folder is the one that holds the dropped entry: for a link to a file, that is where
        // the link lies, not where its target lies.
        folder = info.absoluteDir().canonicalPath();
        *fromFile = true;
    }
    // Both sides are canonical, so a symbolic link that leads to the home directory is recognised
    // as well. Folders below home pass, since only an exact match is refused.
    const QString home = QDir(QDir::homePath()).canonicalPath();
    if (folder.isEmpty() || QDir(folder).isRoot() || folder == home) {
        *refusal = QStringLiteral("不能将根目录或主目录设为工作区：%1").arg(QDir::toNativeSeparators(folder));
        return {};
    }
    return folder;
}

void AgentEmptyState::dragEnterEvent(QDragEnterEvent *event)
{
    // A drag without URLs is left unaccepted and shows no highlight. Whether the URL is usable is
    // decided only on the drop.
    if (!event->mimeData()->hasUrls())
        return;
    event->acceptProposedAction();
    _setDragging(true);
}

void AgentEmptyState::dragMoveEvent(QDragMoveEvent *event) { event->acceptProposedAction(); }

void AgentEmptyState::dragLeaveEvent(QDragLeaveEvent *) { _setDragging(false); }

void AgentEmptyState::dropEvent(QDropEvent *event)
{
    // Qt sends no leave event after a drop, so the highlight has to be ended here, whatever
    // becomes of the drop.
    _setDragging(false);
    QString refusal;
    bool fromFile = false;
    const QString folder = workspaceForDrop(event->mimeData()->urls(), &refusal, &fromFile);
    // The refusal is tested before the empty folder because a refused drop also returns an empty
    // folder; the other order would drop the message silently.
    if (!refusal.isEmpty()) {
        Toast::show(this, refusal);
        return;
    }
    if (folder.isEmpty())
        return;
    event->acceptProposedAction();
    // A file stands for its folder; say which folder that is before it becomes the workspace.
    if (fromFile)
        Toast::show(this, QStringLiteral("已将文件所在文件夹设为工作区：%1").arg(QDir::toNativeSeparators(folder)));
    _settings->setWorkspacePath(folder);
}
