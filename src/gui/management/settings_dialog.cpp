/*
 * Builds the settings dialog: three theme cards, the app's version and a button that checks for
 * updates. A click on a card only writes the mode to the settings; their changed signal then runs
 * _syncCards, which moves the highlight, so the settings stay the one source of the selection. The
 * update button is driven by a check state set in one place, and a generation counter ties delayed
 * resets to the state that asked for them. Async replies hold QPointers and look at them before
 * touching the dialog, since it may be closed or gone when they arrive.
 */
#include "management/settings_dialog.h"

#include "controllers/settings_provider.h"
#include "services/update_service.h"
#include "theme/app_theme.h"
#include "updater/update_dialog.h"
#include "controls/app_icon.h"
#include "controls/dialog_button.h"
#include "controls/themed_label.h"
#include "controls/toast.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {

// The text colour at very low alpha, so one rule tints both themes: 14 of 255 (about 5%) in dark,
// 8 of 255 (about 3%) in light.
QColor _faint()
{
    QColor c = AppTheme::instance().colors().onSurface;
    c.setAlpha(AppTheme::instance().isDark() ? 14 : 8);
    return c;
}

QColor _muted() { return AppTheme::instance().colors().onSurfaceVariant; }

// The colour goes in as a function rather than a value, so it isn't fixed to the theme in force at
// construction. The letter spacing has to go through a copy of the font that is set back on the
// label.
ThemedLabel *_sectionLabel(const QString &text)
{
    auto *label = new ThemedLabel(text, 12, QFont::DemiBold, [] { return AppTheme::instance().colors().outline; });
    QFont f = label->font();
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    label->setFont(f);
    return label;
}

// A panel with a faint fill and border, corner radius 12.
class Panel : public QWidget {
public:
    // Colours are read while painting, so a theme change needs nothing more than a repaint.
    Panel() { connect(&AppTheme::instance(), &AppTheme::changed, this, qOverload<>(&QWidget::update)); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // Half a pixel of inset centres the 1 px pen inside the widget; on the bare rect the outer
        // half of the border would be clipped.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        p.fillPath(path, _faint());
        p.setPen(QPen(AppTheme::instance().colors().outlineVariant, 1));
        p.drawPath(path);
    }
};

} // namespace

// One choice of theme: icon over label; the selected one in the primary colours.
class ThemeCard : public QAbstractButton {
public:
    ThemeCard(ThemeMode mode, const QString &icon, const QString &label)
        : _mode(mode), _icon(AppIcon::material(icon)), _animation(new QVariantAnimation(this))
    {
        setObjectName(QStringLiteral("themeCard"));
        setText(label);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        _animation->setDuration(150);
        connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            // _t runs from 0 (unselected) to 1 (selected), and paintEvent blends fill, border
            // colour and border width by it.
            _t = v.toReal();
            update();
        });
        connect(&AppTheme::instance(), &AppTheme::changed, this, qOverload<>(&QWidget::update));
    }

    ThemeMode mode() const { return _mode; }
    // Flips the state at once and lets _t follow, by animation or in one jump.
    void setSelected(bool selected, bool animate)
    {
        // _syncCards calls this on every settings change, so an unchanged card must leave here or
        // its running animation would restart.
        if (selected == _selected)
            return;
        _selected = selected;
        _animation->stop();
        if (!animate) {
            _t = selected ? 1 : 0;
            update();
            return;
        }
        // Starts from the present _t, not from 0 or 1, so a card switched back halfway turns
        // around without a jump.
        _animation->setStartValue(_t);
        _animation->setEndValue(selected ? 1.0 : 0.0);
        _animation->start();
    }

    QSize sizeHint() const override
    {
        const QFontMetrics fm(_labelFont());
        // The height is padding, 22 px icon, 8 px gap, label, padding; paintEvent uses the same 22
        // and 8, so change them together. With a 16 px label this gives 88 - 6 = 82 px, and the
        // content starts at (82 - 46) / 2 = 18.
        return QSize(fm.horizontalAdvance(text()) + 24, 18 + 22 + 8 + fm.height() + 18);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ColorScheme &c = AppTheme::instance().colors();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal borderWidth = 1 + 0.5 * _t;
        // Insets by half the pen so the growing border stays inside the widget: at _t = 0.5 the
        // width is 1.25 and the inset 0.625.
        const QRectF box = QRectF(rect()).adjusted(borderWidth / 2, borderWidth / 2, -borderWidth / 2, -borderWidth / 2);
        QPainterPath path;
        path.addRoundedRect(box, 12, 12);
        p.fillPath(path, lerpColor(_faint(), c.primaryContainer, _t));
        p.setPen(QPen(lerpColor(c.outlineVariant, c.primary, _t), borderWidth));
        p.drawPath(path);
        // Icon and text colour, like the font weight, follow _selected and switch at once; only
        // the fill and border fade.
        const QColor content = _selected ? c.primary : _muted();
        const QFontMetrics fm(_labelFont());
        const int top = (height() - (22 + 8 + fm.height())) / 2;
        _icon.paint(&p, QRectF((width() - 22) / 2.0, top, 22, 22), content);
        p.setFont(_labelFont());
        p.setPen(content);
        p.drawText(QRect(0, top + 30, width(), fm.height()), Qt::AlignCenter | Qt::TextSingleLine, text());
    }

private:
    QFont _labelFont() const
    {
        QFont f = AppTheme::font(13);
        f.setWeight(_selected ? QFont::DemiBold : QFont::Normal);
        return f;
    }

    ThemeMode _mode;
    AppIcon _icon;
    QVariantAnimation *_animation;
    bool _selected = false;
    qreal _t = 0;
};

// _build must come first, as _syncCards and _loadVersion use the widgets it creates. The first
// sync runs before the dialog is shown, so the initial card appears selected without animation.
SettingsDialog::SettingsDialog(QWidget *context, SettingsProvider *settings) : OverlayDialog(context), _settings(settings)
{
    setObjectName(QStringLiteral("settingsDialog"));
    setCardSize(QSize(600, 500), QMargins(80, 40, 80, 40));
    setCornerRadius(16);
    _build();
    _syncCards();
    if (_settings)
        connect(_settings, &SettingsProvider::changed, this, &SettingsDialog::_syncCards);
    _loadVersion();
}

void SettingsDialog::_build()
{
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(28, 24, 28, 28);
    root->setSpacing(0);

    auto *head = new QHBoxLayout;
    head->addWidget(new ThemedLabel(QStringLiteral("设置"), 18, QFont::DemiBold, nullptr), 1);
    QAbstractButton *close = makeCloseButton(20);
    close->setFixedSize(32, 32);
    head->addWidget(close);
    root->addLayout(head);

    root->addSpacing(24);
    root->addWidget(_sectionLabel(QStringLiteral("外观")));
    root->addSpacing(14);
    auto *cards = new QHBoxLayout;
    cards->setSpacing(12);
    const struct {
        ThemeMode mode;
        const char *icon;
        const char *label;
    } choices[] = {{ThemeMode::light, "light_mode", "浅色"},
                   {ThemeMode::dark, "dark_mode", "深色"},
                   {ThemeMode::system, "brightness_auto", "跟随系统"}};
    for (const auto &choice : choices) {
        auto *card = new ThemeCard(choice.mode, QString::fromLatin1(choice.icon), QString::fromUtf8(choice.label));
        // The mode is captured by value because the choices array is gone once _build returns.
        connect(card, &QAbstractButton::clicked, this, [this, mode = choice.mode] {
            if (_settings)
                _settings->setThemeMode(mode);
        });
        cards->addWidget(card, 1);
        _cards << card;
    }
    root->addLayout(cards);

    root->addSpacing(28);
    root->addWidget(divider());
    root->addSpacing(24);
    root->addWidget(_sectionLabel(QStringLiteral("关于")));
    root->addSpacing(14);

    auto *panel = new Panel;
    auto *row = new QHBoxLayout(panel);
    row->setContentsMargins(16, 14, 16, 14);
    row->setSpacing(0);
    auto *icon = new QLabel;
    icon->setFixedSize(20, 20);
    // A pixmap keeps the colour it was rendered with, so it is rendered again on each theme
    // change. The direct call below supplies the first one.
    auto paintIcon = [icon] {
        icon->setPixmap(AppIcon::material(QStringLiteral("system_update"))
                            .pixmap(20, AppTheme::instance().colors().onSurfaceVariant, icon->devicePixelRatioF()));
    };
    connect(&AppTheme::instance(), &AppTheme::changed, icon, paintIcon);
    paintIcon();
    row->addWidget(icon);
    row->addSpacing(12);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(new ThemedLabel(QStringLiteral("应用更新"), 14, QFont::Normal, nullptr));
    _versionLine =
        new ThemedLabel(QStringLiteral("..."), 12, QFont::Normal, [] { return AppTheme::instance().colors().outline; });
    _versionLine->setObjectName(QStringLiteral("versionLine"));
    texts->addWidget(_versionLine);
    row->addLayout(texts, 1);
    _checkButton = new DialogButton(DialogButton::Kind::outlined, QStringLiteral("检查更新"));
    _checkButton->setObjectName(QStringLiteral("checkButton"));
    _checkButton->setRadius(16);
    _checkButton->setPadding(QMargins(14, 13, 14, 13));
    _checkButton->setTextSize(12);
    connect(_checkButton, &QAbstractButton::clicked, this, &SettingsDialog::_checkUpdate);
    row->addWidget(_checkButton);
    root->addWidget(panel);
    root->addStretch(1);
    // Gives the button its idle colour and enabled state; needs _checkButton to exist.
    _setCheckState(CheckState::idle);
}

void SettingsDialog::_syncCards()
{
    if (!_settings)
        return;
    // Animates only when the user can see the change.
    const bool animate = isVisible();
    for (ThemeCard *card : _cards)
        card->setSelected(card->mode() == _settings->themeMode(), animate);
}

void SettingsDialog::_loadVersion()
{
    // The version may arrive after the dialog is destroyed, hence the guarded pointer. An empty
    // version leaves the "..." placeholder.
    QPointer<SettingsDialog> self(this);
    UpdateService::instance().getLocalVersion().then([self](const QString &version) {
        if (!self)
            return;
        self->_version = version;
        self->_versionLine->setText(version.isEmpty() ? QStringLiteral("...") : QStringLiteral("当前版本 v") + version);
    });
}

// The single place that changes the check state, keeping button text, colour, busy look and
// enabled flag in step with it.
void SettingsDialog::_setCheckState(CheckState state)
{
    _checkState = state;
    // Counts every call, even one that sets the same state again, so that resets scheduled earlier
    // no longer match.
    ++_stateGeneration;
    _checkButton->setBusy(state == CheckState::checking);
    switch (state) {
    case CheckState::idle:
        _checkButton->setText(QStringLiteral("检查更新"));
        _checkButton->setTextColor(_muted);
        break;
    case CheckState::checking:
        // Sets no text, so the label of the previous state is kept.
        _checkButton->setTextColor(_muted);
        break;
    case CheckState::upToDate:
        _checkButton->setText(QStringLiteral("已是最新 ✓"));
        _checkButton->setTextColor([] { return AppTheme::instance().colors().primary; });
        break;
    case CheckState::error:
        _checkButton->setText(QStringLiteral("检查失败，重试"));
        _checkButton->setTextColor([] { return AppTheme::instance().colors().error; });
        break;
    }
    // After "up to date" the button stays disabled until the delayed reset returns it to idle;
    // after an error it can be clicked at once to retry.
    _checkButton->setEnabled(state == CheckState::idle || state == CheckState::error);
}

// Returns to idle after ms unless the state has been set again meanwhile. Say an error is
// generation 5 and the user retries: checking becomes 6, and the old timer finds 5 != 6 and leaves
// the running check alone. Call it after _setCheckState, or it would remember the outdated number.
void SettingsDialog::_resetLater(int ms)
{
    const int generation = _stateGeneration;
    QTimer::singleShot(ms, this, [this, generation] {
        if (isOpen() && generation == _stateGeneration)
            _setCheckState(CheckState::idle);
    });
}

// Runs one check at a time: checking, then idle with the update dialog, up to date, or error.
// Without a configured service it shows a toast and leaves the state as it was.
void SettingsDialog::_checkUpdate()
{
    if (_checkState == CheckState::checking || !_settings)
        return;
    UpdateService &service = UpdateService::instance();
    if (!service.isConfigured()) {
        Toast::show(this, QStringLiteral("此版本未配置更新服务"));
        return;
    }
    _setCheckState(CheckState::checking);
    QPointer<SettingsDialog> self(this);
    QPointer<SettingsProvider> settings = _settings;
    // Shared by every failing path; does nothing once the dialog is closed or destroyed.
    auto fail = [self] {
        if (!self || !self->isOpen())
            return;
        self->_setCheckState(CheckState::error);
        self->_resetLater(kErrorMs);
    };
    service.checkForUpdate(settings->firstInstallAt(), settings->ignoredVersions(), settings->installId(), true)
        .then([self, settings, fail](const UpdateCheckResult &result) {
            // A failed check is not recorded as a check.
            if (result == UpdateCheckResult::error || result == UpdateCheckResult::notConfigured || !settings)
                return fail();
            // Runs even if the dialog has closed meanwhile, so a completed check is still
            // recorded. The outcome is shown only after the save finishes, and a failed save shows
            // as an error. The inner callback copies result, as the reference may not outlive this
            // one.
            settings->setLastUpdateCheckAt(QDateTime::currentDateTimeUtc())
                .then(
                    [self, settings, result, fail](const Unit &) {
                        if (!self || !self->isOpen())
                            return;
                        const auto info = UpdateService::instance().latestInfo();
                        if (result == UpdateCheckResult::available && info) {
                            // Frees the button before the update dialog opens, so a new check is
                            // possible afterwards.
                            self->_setCheckState(CheckState::idle);
                            showUpdateDialog(self, *info, settings);
                        } else if (result == UpdateCheckResult::upToDate) {
                            self->_setCheckState(CheckState::upToDate);
                            self->_resetLater(kUpToDateMs);
                        } else {
                            // Also reached when an update is reported available but no info about
                            // it is held.
                            fail();
                        }
                    },
                    [fail](std::exception_ptr) { fail(); });
        });
}

// Returns null if the dialog did not open, after closing it, so callers must test the result.
SettingsDialog *showSettingsDialog(QWidget *context, SettingsProvider *settings)
{
    auto *dialog = new SettingsDialog(context, settings);
    dialog->open();
    if (!dialog->isOpen()) {
        dialog->close();
        return nullptr;
    }
    return dialog;
}
