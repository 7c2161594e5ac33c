/*
 * Asks the user two questions about skills: whether to delete one, and how to install one. Both
 * dialogs share a base that turns a button press, any other way of closing, or destruction into a
 * single yes or no. The import dialog records each choice as it is made and converts a yes into
 * those options. The ask functions take the future first, then open the dialog, and close it again
 * if it did not open, so the caller is not left waiting.
 */
#include "management/skill_dialogs.h"

#include "utils/display_text.h"

#include "theme/app_theme.h"
#include "controls/app_icon.h"
#include "controls/context_menu.h"
#include "controls/themed_label.h"
#include "controls/view_style.h"

#include <QButtonGroup>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const ColorScheme &colors() { return AppTheme::instance().colors(); }
using viewstyle::withAlpha;

// The label is created without a parent; adding it to a dialog's layout gives it one. The colour
// is passed as a function, so it can be read again after a theme change.
ThemedLabel *bodyLine(const QString &text)
{
    auto *label = new ThemedLabel(text, 14, QFont::Normal, [] { return colors().onSurfaceVariant; });
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

ThemedLabel *heading(const QString &text)
{
    return new ThemedLabel(text, 14, QFont::Medium, [] { return colors().onSurface; });
}

} // namespace

SkillAlertDialog::SkillAlertDialog(QWidget *context, const QString &title, const QString &confirmLabel, bool destructive)
    : OverlayDialog(context)
{
    setObjectName(QStringLiteral("skillAlertDialog"));
    setCardWidth(420);
    setCornerRadius(28);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(24, 24, 24, 20);
    root->setSpacing(0);
    auto *titleView = new ThemedLabel(title, 20, QFont::Normal, [] { return colors().onSurface; });
    titleView->setObjectName(QStringLiteral("title"));
    root->addWidget(titleView);
    root->addSpacing(16);
    // This layout starts empty and is already in its place between title and buttons, so whatever
    // a caller adds through content() later lands there.
    _content = new QVBoxLayout;
    _content->setSpacing(0);
    root->addLayout(_content);
    root->addSpacing(24);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch();
    _cancel = new QPushButton(QStringLiteral("取消"), this);
    _cancel->setObjectName(QStringLiteral("cancelButton"));
    _confirm = new QPushButton(confirmLabel, this);
    _confirm->setObjectName(QStringLiteral("confirmButton"));
    for (QPushButton *b : {_cancel, _confirm}) {
        b->setFont(viewstyle::font(14, QFont::DemiBold));
        b->setCursor(Qt::PointingHandCursor);
        buttons->addWidget(b);
    }
    root->addLayout(buttons);
    setMainButton(_confirm);
    connect(_cancel, &QPushButton::clicked, this, [this] { _finish(false); });
    connect(_confirm, &QPushButton::clicked, this, [this] { _finish(true); });
    // Covers the closings that do not pass through _finish(), such as a press outside. After a
    // button press the answer is already settled and this does nothing.
    connect(this, &OverlayDialog::closed, this, [this] {
        if (!_answer.isSettled())
            _answer.resolve(false);
    });
    // The lambda is copied into the connection below and outlives the constructor, so
    // `destructive` is captured by value. The selectors go by the buttons' object names; renaming
    // a button would lose its style, while renaming the dialog, as the delete question does, has
    // no effect on it.
    const auto restyle = [this, destructive] {
        const ColorScheme &c = colors();
        const QColor fill = destructive ? c.error : c.primary;
        const QColor ink = destructive ? c.onError : c.onPrimary;
        setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 20px; padding: 10px 20px; }"
                                     "QPushButton#cancelButton { background: transparent; color: %1; }"
                                     "QPushButton#cancelButton:hover { background: %2; }"
                                     "QPushButton#confirmButton { background: %3; color: %4; }")
                          .arg(viewstyle::css(c.primary), viewstyle::css(withAlpha(c.primary, 0.08)),
                               viewstyle::css(fill), viewstyle::css(ink)));
    };
    restyle();
    connect(&AppTheme::instance(), &AppTheme::changed, this, [restyle] {
        if (!AppTheme::instance().isAnimating())
            restyle();
    });
}

SkillAlertDialog::~SkillAlertDialog()
{
    // A dialog can be destroyed along with its window without having been closed. Settling here
    // keeps whoever waits for the answer from waiting for good.
    if (!_answer.isSettled())
        _answer.resolve(false);
}

void SkillAlertDialog::_finish(bool yes)
{
    // The answer has to be settled before close(): the handler of closed() resolves an open answer
    // to no, which could otherwise replace the user's yes.
    if (!_answer.isSettled())
        _answer.resolve(yes);
    close();
}

// Only asks; deleting the skill on a yes is left to the caller.
Future<bool> askDeleteSkill(QWidget *context, const SkillMeta &skill)
{
    auto *dialog = new SkillAlertDialog(context, QStringLiteral("删除 Skill"), QStringLiteral("删除"), true);
    dialog->setObjectName(QStringLiteral("deleteSkillDialog"));
    QVBoxLayout *content = dialog->content();
    content->addWidget(bodyLine(QStringLiteral("确定删除「") + displayText(skill.name) + QStringLiteral("」技能吗？")));
    content->addSpacing(12);
    // Every level other than project is shown as global.
    const QString source = skill.level == SkillLevel::project ? QStringLiteral("项目") : QStringLiteral("全局");
    content->addWidget(bodyLine(QStringLiteral("来源：") + source));
    content->addSpacing(6);
    // A path has no spaces to wrap at: it may break after any "/" (shown only, not copied).
    auto *path =
        bodyLine(QStringLiteral("路径：") + displayText(skill.path).replace(QLatin1Char('/'), QStringLiteral("/\u200B")));
    // bodyLine() makes its text selectable. Here a copy would carry the inserted zero-width
    // spaces, and the pasted path would no longer match the real one.
    path->setTextInteractionFlags(Qt::NoTextInteraction);
    content->addWidget(path);
    // Uses the stored path, not the shown one, which contains the extra break characters.
    const QFileInfo info(skill.path);
    if (info.isSymLink()) {
        // Deleting a link leaves the folder it leads to; say so before the user agrees.
        content->addSpacing(6);
        auto *link = bodyLine(QStringLiteral("这是一个链接，只删除链接本身，不会删除它指向的文件夹：") +
                              info.symLinkTarget().replace(QLatin1Char('/'), QStringLiteral("/\u200B")));
        link->setTextInteractionFlags(Qt::NoTextInteraction);
        content->addWidget(link);
    }
    // Taken before the dialog is opened or closed, because the dialog may no longer exist after
    // close().
    const Future<bool> answer = dialog->answer();
    dialog->open();
    // A dialog that did not open has no button to press, so it is closed to settle the answer as
    // no.
    if (!dialog->isOpen())
        dialog->close();
    return answer;
}

// ---- options dialog ----

SkillRadio::SkillRadio(const QString &text, QWidget *parent) : QAbstractButton(parent)
{
    setText(text);
    setCheckable(true);
    // Applies to radios that share a parent but are in no button group; within a QButtonGroup the
    // group's own exclusive setting decides.
    setAutoExclusive(true);
    setCursor(Qt::PointingHandCursor);
    setFont(AppTheme::font(14));
    connect(&AppTheme::instance(), &AppTheme::changed, this, qOverload<>(&QWidget::update));
}

// The first 40 px hold the circle and match the text offset in paintEvent(); 4 px are spare at the
// end. A text 56 px wide gives 100 x 40.
QSize SkillRadio::sizeHint() const { return QSize(40 + fontMetrics().horizontalAdvance(text()) + 4, 40); }

void SkillRadio::paintEvent(QPaintEvent *)
{
    const ColorScheme &c = colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The hover disc has a radius of 20, so it exactly fills the 40 px square at the left when the
    // button has its hinted height.
    const QPointF centre(20, height() / 2.0);
    if (underMouse()) {
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(isChecked() ? c.primary : c.onSurface, 0.08));
        p.drawEllipse(centre, 20, 20);
    }
    const QColor ring = isChecked() ? c.primary : c.onSurfaceVariant;
    p.setPen(QPen(ring, 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(centre, 9, 9);
    if (isChecked()) {
        p.setPen(Qt::NoPen);
        p.setBrush(c.primary);
        p.drawEllipse(centre, 5, 5);
    }
    p.setPen(c.onSurface);
    p.drawText(QRect(40, 0, width() - 40, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

SkillStrategyField::SkillStrategyField(QWidget *parent) : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("strategyField"));
    setCursor(Qt::PointingHandCursor);
    setFont(AppTheme::font(14));
    // Shows the default choice at once; from here on setStrategy() keeps the text and the value in
    // step.
    setText(label(_strategy));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, &SkillStrategyField::_openMenu);
    connect(&AppTheme::instance(), &AppTheme::changed, this, qOverload<>(&QWidget::update));
}

QString SkillStrategyField::label(SkillConflictStrategy strategy)
{
    switch (strategy) {
    case SkillConflictStrategy::cancel:
        return QStringLiteral("取消");
    case SkillConflictStrategy::overwrite:
        return QStringLiteral("覆盖安装");
    case SkillConflictStrategy::rename:
        return QStringLiteral("自动重命名");
    }
    // Reached only by a value outside the enum. The switch has no default, so compilers can warn
    // when a new strategy lacks a label.
    return QString();
}

void SkillStrategyField::setStrategy(SkillConflictStrategy strategy)
{
    // Compared before the assignment. Choosing the entry that is already ticked refreshes the
    // field but emits nothing.
    const bool changed = strategy != _strategy;
    _strategy = strategy;
    setText(label(strategy));
    update();
    if (changed)
        emit strategyChanged(strategy);
}

void SkillStrategyField::_openMenu()
{
    // The menu's callbacks may run after the field is gone, for instance when the dialog closes
    // under an open menu; the guarded pointer turns such a tap into nothing.
    QPointer<SkillStrategyField> self(this);
    ContextMenuEntries entries;
    // The entries are built at each opening, so the tick follows the current strategy.
    for (SkillConflictStrategy s :
         {SkillConflictStrategy::cancel, SkillConflictStrategy::overwrite, SkillConflictStrategy::rename})
        entries.push_back(ContextMenuItem{.label = label(s),
                                          .onTap =
                                              [self, s] {
                                                  if (self)
                                                      self->setStrategy(s);
                                              },
                                          .checked = s == _strategy});
    // The menu opens 2 px below the field's lower left corner: at y 46 for a field 44 px high.
    showContextMenu(this, std::move(entries), mapToGlobal(QPoint(0, height() + 2)));
}

void SkillStrategyField::paintEvent(QPaintEvent *)
{
    const ColorScheme &c = colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(underMouse() ? c.onSurface : c.outline, 1));
    p.setBrush(withAlpha(c.onSurface, 0.04));
    p.drawRoundedRect(box, 8, 8);
    p.setPen(c.onSurface);
    // The right inset keeps the text clear of the arrow. In a field 200 px wide the text may run
    // from 14 to 160, and the arrow covers 166 to 190.
    p.drawText(rect().adjusted(14, 0, -40, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
    AppIcon::material(QStringLiteral("arrow_drop_down"))
        .paint(&p, QRectF(width() - 34, (height() - 24) / 2.0, 24, 24), c.onSurfaceVariant);
}

SkillImportOptionsDialog::SkillImportOptionsDialog(QWidget *context, const QString &workspacePath)
    : SkillAlertDialog(context, QStringLiteral("导入/安装 Skill"), QStringLiteral("继续"), false)
{
    setObjectName(QStringLiteral("importOptionsDialog"));
    QVBoxLayout *content = this->content();
    content->addWidget(heading(QStringLiteral("安装范围：")));
    content->addSpacing(4);
    auto *group = new QButtonGroup(this);
    auto *global = new SkillRadio(QStringLiteral("全局（推荐）"), this);
    global->setObjectName(QStringLiteral("scopeGlobal"));
    // Checked before the handler is connected, so no signal reports it. It therefore has to agree
    // with the default scope in SkillInstallOptions.
    global->setChecked(true);
    group->addButton(global);
    content->addWidget(global);
    // Moving the choice toggles both radios, one off and one on. Only the one turned on writes the
    // scope, so the order of the two signals does not matter.
    connect(global, &QAbstractButton::toggled, this, [this](bool on) {
        if (on)
            _options.scope = SkillInstallScope::global;
    });
    // Without a workspace the project radio is not created, and the scope stays global.
    if (!workspacePath.isEmpty()) {
        auto *project = new SkillRadio(QStringLiteral("项目（仅当前 workspace）"), this);
        project->setObjectName(QStringLiteral("scopeProject"));
        group->addButton(project);
        content->addWidget(project);
        connect(project, &QAbstractButton::toggled, this, [this](bool on) {
            if (on)
                _options.scope = SkillInstallScope::project;
        });
    }
    content->addSpacing(4);
    auto *hint = new ThemedLabel(QStringLiteral("同名技能时：项目版本优先于全局版本。"), 12, QFont::Normal,
                                 [] { return colors().outline; });
    hint->setObjectName(QStringLiteral("scopeHint"));
    hint->setWordWrap(true);
    content->addWidget(hint);
    content->addSpacing(16);
    content->addWidget(heading(QStringLiteral("同名冲突处理：")));
    content->addSpacing(8);
    // The field reports only changes, so its initial strategy and the one in `_options` must be
    // the same; both are cancel.
    auto *field = new SkillStrategyField(this);
    field->setFixedHeight(44);
    content->addWidget(field);
    connect(field, &SkillStrategyField::strategyChanged, this,
            [this](SkillConflictStrategy strategy) { _options.strategy = strategy; });
}

Future<std::optional<SkillInstallOptions>> SkillImportOptionsDialog::result() const
{
    // The callback below holds a guarded pointer instead of `this`, since the future may outlive
    // the dialog.
    QPointer<const SkillImportOptionsDialog> self(this);
    // The options are read when the answer comes, before the dialog is deleted.
    Promise<std::optional<SkillInstallOptions>> done;
    // `yes` is tested first for a reason: a no can come from the base class's destructor, when
    // this class's `_options` is already destroyed. Each call of result() makes its own promise,
    // all fed by the same answer.
    answer().then([done, self](bool yes) {
        if (yes && self)
            done.resolve(self->options());
        else
            done.resolve(std::nullopt);
    });
    return done.future();
}

Future<std::optional<SkillInstallOptions>> askInstallOptions(QWidget *context, const QString &workspacePath)
{
    auto *dialog = new SkillImportOptionsDialog(context, workspacePath);
    // result() attaches to the answer before the dialog opens, so a dialog that fails to open and
    // is closed below still settles this future, with no options.
    const auto result = dialog->result();
    dialog->open();
    if (!dialog->isOpen())
        dialog->close();
    return result;
}
