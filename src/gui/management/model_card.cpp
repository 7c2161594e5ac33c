/*
 * Draws one model's card with its enabled switch and menu, and puts up the modal question that
 * guards a deletion. The card works on its own copy of the model: clicks become update, add or
 * delete calls on the settings provider, and setModel is how a changed state reaches the widgets.
 * Name and id are painted straight onto the card between the tile and the switch, so the child
 * positions set in resizeEvent also decide where the text goes. Painted colours are read from the
 * theme on each paint, while style sheets and icons are rebuilt only when a theme change arrives
 * with no animation running.
 */
#include "management/model_card.h"

#include "controllers/settings_provider.h"
#include "theme/app_theme.h"
#include "utils/unique_id.h"
#include "controls/app_icon.h"
#include "controls/context_menu.h"
#include "management/model_editor_dialog.h"
#include "controls/model_icon.h"
#include "controls/overlay.h"
#include "controls/overlay_dialog.h"
#include "controls/toast.h"
#include "controls/view_style.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

const ColorScheme &colors() { return AppTheme::instance().colors(); }
using viewstyle::withAlpha;

// The square behind the brand image: white, or black in the dark theme.
class BrandTile : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The theme is read at paint time, so a repaint alone is enough to swap the tile's colour.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(AppTheme::instance().isDark() ? QColor(Qt::black) : QColor(Qt::white));
        p.drawRoundedRect(rect(), 12, 12);
    }
};

// The confirmation box: title, text, and the two buttons at its lower right.
class ConfirmDialog : public QWidget {
public:
    ConfirmDialog(const QString &title, const QString &text, const QString &confirmLabel, std::function<void()> onConfirm)
        : _onConfirm(std::move(onConfirm))
    {
        setObjectName(QStringLiteral("confirmDialog"));
        // paintEvent fills only a rounded shape, so Qt is told not to lay a background of its own
        // under the corners.
        setAttribute(Qt::WA_NoSystemBackground);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(24, 24, 24, 20);
        column->setSpacing(0);
        auto *titleView = new QLabel(title, this);
        titleView->setObjectName(QStringLiteral("title"));
        titleView->setTextFormat(Qt::PlainText);
        titleView->setFont(viewstyle::font(22, QFont::Normal));
        column->addWidget(titleView);
        column->addSpacing(16);
        auto *textView = new QLabel(text, this);
        textView->setObjectName(QStringLiteral("text"));
        // The text can hold a model name the user typed; as plain text, a name like "<b>x</b>"
        // shows literally instead of turning into markup.
        textView->setTextFormat(Qt::PlainText);
        textView->setWordWrap(true);
        textView->setFont(AppTheme::font(14));
        column->addWidget(textView);
        column->addSpacing(24);
        auto *buttons = new QHBoxLayout;
        buttons->setSpacing(8);
        buttons->addStretch();
        auto *cancel = new QPushButton(QStringLiteral("取消"), this);
        cancel->setObjectName(QStringLiteral("cancelButton"));
        auto *confirm = new QPushButton(confirmLabel, this);
        confirm->setObjectName(QStringLiteral("confirmButton"));
        for (QPushButton *b : {cancel, confirm}) {
            b->setFont(viewstyle::font(14, QFont::DemiBold));
            b->setCursor(Qt::PointingHandCursor);
            buttons->addWidget(b);
        }
        column->addLayout(buttons);
        _confirm = confirm;
        connect(cancel, &QPushButton::clicked, this, [this] { ModalPlacement::close(this); });
        connect(confirm, &QPushButton::clicked, this, [this] {
            // The action is copied out first because close() gives up this dialog, and the call
            // must not lean on one of its members. Closing before the call means the question is
            // already dismissed when the action starts.
            auto action = _onConfirm;
            ModalPlacement::close(this);
            if (action)
                action();
        });
        _restyle();
        connect(&AppTheme::instance(), &AppTheme::changed, this, [this] {
            update();
            if (!AppTheme::instance().isAnimating())
                _restyle();
        });
    }

    // The text wraps, so the height depends on the width. ModalPlacement settles the width first,
    // 400 in a window with room for it, and then asks for the height at that width.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return layout()->totalHeightForWidth(width); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(colors().surfaceContainerHigh);
        p.drawRoundedRect(rect(), 28, 28);
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        // Leaving by key closes the box without running the action. Keys the shared handler does
        // not take go on to the base class.
        if (!handleDialogKey(this, event, _confirm, [this] { ModalPlacement::close(this); }))
            QWidget::keyPressEvent(event);
    }

private:
    void _restyle()
    {
        const ColorScheme &c = colors();
        setStyleSheet(QStringLiteral("QLabel#title { color: %1; } QLabel#text { color: %2; }"
                                     "QPushButton { border: none; border-radius: 20px; padding: 10px 20px; }"
                                     "QPushButton#cancelButton { background: transparent; color: %3; }"
                                     "QPushButton#cancelButton:hover { background: %4; }"
                                     "QPushButton#confirmButton { background: %5; color: %6; }")
                          .arg(viewstyle::css(c.onSurface), viewstyle::css(c.onSurfaceVariant), viewstyle::css(c.primary),
                               viewstyle::css(withAlpha(c.primary, 0.08)), viewstyle::css(c.error),
                               viewstyle::css(c.onError)));
    }

    // May be empty; the confirming button then only closes the box.
    std::function<void()> _onConfirm;
    QPushButton *_confirm = nullptr;
};

} // namespace

// Returns null when there is no context or it has no overlay; the question is then not asked and
// `onConfirm` does not run. Of the size passed on, 400 is the widest the box gets and 600 the
// tallest: a short text gives a lower box.
QWidget *showConfirmDialog(QWidget *context, const QString &title, const QString &text, const QString &confirmLabel,
                           std::function<void()> onConfirm)
{
    Overlay *overlay = context ? Overlay::of(context) : nullptr;
    if (!overlay)
        return nullptr;
    auto *dialog = new ConfirmDialog(title, text, confirmLabel, std::move(onConfirm));
    ModalPlacement::show(overlay, dialog, ModalPlacement::Kind::dialog, QSize(400, 600));
    return dialog;
}

// ---- switch ----

ModelSwitch::ModelSwitch(QWidget *parent) : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("enabledSwitch"));
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    // sizeHint() answers minimumSize(), so this fixed size is also what a layout is told.
    setFixedSize(44, 28);
}

void ModelSwitch::setScale(qreal scale)
{
    // At scale 1 the widget becomes 60 x 38: 52 + 8 and 32 + 6. At 0.5 the sums are 34 and 22, so
    // the lower limits hold it at 44 x 28 and only the drawn track shrinks.
    _scale = scale;
    // Room for the track and a few pixels around it; never less than the size at 0.7.
    setFixedSize(std::max(44, int(std::ceil(52 * scale)) + 8), std::max(28, int(std::ceil(32 * scale)) + 6));
    update();
}

void ModelSwitch::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme &c = colors();
    const qreal scale = _scale;
    const QSizeF track(52 * scale, 32 * scale);
    const QRectF trackRect(QPointF((width() - track.width()) / 2, (height() - track.height()) / 2), track);
    const qreal r = track.height() / 2;
    const bool on = isChecked();
    p.setPen(on ? Qt::NoPen : QPen(c.outline, 2 * scale));
    p.setBrush(on ? c.primary : c.surfaceContainerHighest);
    // The off state has an outline 2 * scale wide, half of it outside its path. Pulling the
    // rectangle in by `scale` keeps the whole outline inside the track's bounds.
    p.drawRoundedRect(on ? trackRect : trackRect.adjusted(scale, scale, -scale, -scale), r, r);
    const qreal thumb = (on ? 24 : 16) * scale;
    // The thumb's centre stays one track radius from the end, whatever its size. At 0.7 the radius
    // is 11.2 and the thumb is 16.8 wide when on, 11.2 when off.
    const qreal cx = on ? trackRect.right() - r : trackRect.left() + r;
    p.setPen(Qt::NoPen);
    p.setBrush(on ? c.onPrimary : c.outline);
    p.drawEllipse(QPointF(cx, trackRect.center().y()), thumb / 2, thumb / 2);
}

// ---- card ----

ModelCard::ModelCard(SettingsProvider *settings, ModelConfig model, QWidget *parent)
    : QWidget(parent), _settings(settings), _model(std::move(model))
{
    setObjectName(QStringLiteral("modelCard"));
    setProperty("modelId", _model.id());
    _tile = new BrandTile(this);
    _tile->setFixedSize(42, 42);
    // Needs the tile, which becomes the icon's parent.
    _setBrand();

    _switch = new ModelSwitch(this);
    _switch->setChecked(_model.enabled());
    // `clicked` is not sent by setChecked(), so setModel can move the switch without saving again.
    // The change goes out as a copy: `_model` and the dimming stay as they were until setModel is
    // called with the new state.
    connect(_switch, &ModelSwitch::clicked, this,
            [this](bool on) { Toast::showSaveFailure(this, _settings->updateModel(_model.id(), _model.copyWith(on))); });

    _menuButton = new QToolButton(this);
    _menuButton->setObjectName(QStringLiteral("menuButton"));
    _menuButton->setIconSize(QSize(18, 18));
    _menuButton->setFixedSize(32, 32);
    _menuButton->setCursor(Qt::PointingHandCursor);
    connect(_menuButton, &QToolButton::clicked, this, [this] { showCardContextMenu(); });

    // The effect applies to the whole card with its children, so a disabled model's tile, switch
    // and menu button fade along with the text.
    _opacity = new QGraphicsOpacityEffect(this);
    _opacity->setOpacity(_model.enabled() ? 1.0 : 0.5);
    setGraphicsEffect(_opacity);

    _restyle();
    connect(&AppTheme::instance(), &AppTheme::changed, this, [this] {
        update();
        if (!AppTheme::instance().isAnimating())
            _restyle();
    });
}

void ModelCard::_setBrand()
{
    // The icon is built for one model and one colour, so it is replaced rather than changed. On
    // the first call `_brand` is null, which delete accepts.
    delete _brand;
    // Remembered so that _restyle can tell whether the icon still matches the theme.
    _brandColor = colors().primary;
    _brand = buildModelIcon(_model.model(), 22, _brandColor, _tile);
    // Centres the 22 pixel icon in the 42 pixel tile: (42 - 22) / 2 = 10.
    _brand->move(10, 10);
    // A child created under a parent that is already visible stays hidden until it is shown, which
    // is the case when the brand changes later.
    _brand->show();
}

void ModelCard::setModel(const ModelConfig &model)
{
    // Compared before `_model` is overwritten. Only another model id needs a new icon; a changed
    // name or enabled state keeps the present one.
    const bool newBrand = model.model() != _model.model();
    _model = model;
    setProperty("modelId", _model.id());
    if (newBrand)
        _setBrand();
    _switch->setChecked(_model.enabled());
    _opacity->setOpacity(_model.enabled() ? 1.0 : 0.5);
    update();
}

void ModelCard::_restyle()
{
    const ColorScheme &c = colors();
    // A card outlives a theme switch: its robot takes the new theme's colour.
    if (_brandColor != c.primary)
        _setBrand();
    _menuButton->setIcon(AppIcon::material(QStringLiteral("more_vert")).toIcon(c.onSurfaceVariant, 18));
    _menuButton->setStyleSheet(
        QStringLiteral("QToolButton { border: none; border-radius: 16px; background: transparent; }"
                       "QToolButton:hover { background: %1; }")
            .arg(viewstyle::css(withAlpha(c.onSurface, 0.08))));
}

// The visible card without the strip of kBottomMargin below it. The strip takes the lower part of
// the shadow and keeps stacked cards apart.
QRect ModelCard::_box() const { return rect().adjusted(0, 0, 0, -kBottomMargin); }

void ModelCard::resizeEvent(QResizeEvent *)
{
    const QRect box = _box();
    const int cy = box.center().y();
    // QRect's centre and right edge are whole pixels inside the box, hence the + 1 in these
    // positions. With a box 80 high, cy is 39 and the tile lands at 39 - 21 + 1 = 19, leaving 19
    // pixels above and below.
    _tile->move(box.left() + 16, cy - _tile->height() / 2 + 1);
    _menuButton->move(box.right() - 8 - _menuButton->width() + 1, cy - _menuButton->height() / 2 + 1);
    // Placed from the menu button, so that one has to be moved first.
    _switch->move(_menuButton->x() - 4 - _switch->width(), cy - _switch->height() / 2 + 1);
}

void ModelCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme &c = colors();
    const bool dark = AppTheme::instance().isDark();
    // The half pixel puts the 1 pixel border on pixel centres, where it is drawn sharp.
    const QRectF box = QRectF(_box()).adjusted(0.5, 0.5, -0.5, -0.5);
    // A soft shadow: a few widening, fading outlines below the box.
    for (int i = 1; i <= 4; ++i) {
        // The layers are whole shapes on top of each other, so their faint alphas add up near the
        // card and thin out away from it. The last one, i = 4, reaches 2 pixels out at the sides
        // and 4 below.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, dark ? 10 : 5));
        p.drawRoundedRect(box.adjusted(-i / 2.0, i / 2.0, i / 2.0, i), 16 + i / 2.0, 16 + i / 2.0);
    }
    p.setBrush(dark ? withAlpha(c.surfaceContainerHighest, 0.3) : QColor(Qt::white));
    p.setPen(QPen(withAlpha(c.outlineVariant, 0.2), 1));
    p.drawRoundedRect(box, 16, 16);

    // Name and model id, each one line cut with an ellipsis.
    const int left = _tile->geometry().right() + 1 + 14;
    // The text ends 8 pixels before the switch. On a very narrow card this falls left of the
    // start, so the widths below are held at 0 or more.
    const int right = _switch->x() - 8;
    const int textWidth = std::max(0, right - left);
    const QFont nameFont = [] {
        QFont f = AppTheme::font(16);
        f.setWeight(QFont::Bold);
        return f;
    }();
    const QFont idFont = AppTheme::font(12);
    const QFontMetrics nameMetrics(nameFont);
    const QFontMetrics idMetrics(idFont);
    // The two lines are centred as one block. The second is at least as high as its 13 pixel icon:
    // metrics of 20 and 11 give 20 + 6 + 13 = 39.
    const int block = nameMetrics.height() + 6 + std::max(idMetrics.height(), 13);
    const int top = int(box.center().y()) - block / 2;
    p.setFont(nameFont);
    p.setPen(c.onSurface);
    p.drawText(QRect(left, top, textWidth, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
               nameMetrics.elidedText(_model.name(), Qt::ElideRight, textWidth));
    const int idTop = top + nameMetrics.height() + 6;
    const int idHeight = std::max(idMetrics.height(), 13);
    AppIcon::material(QStringLiteral("smart_toy"), AppIcon::Style::outlined)
        .paint(&p, QRectF(left, idTop + (idHeight - 13) / 2.0, 13, 13), c.onSurfaceVariant);
    p.setFont(idFont);
    p.setPen(c.onSurfaceVariant);
    const int idLeft = left + 13 + 6;
    const int idWidth = std::max(0, right - idLeft);
    p.drawText(QRect(idLeft, idTop, idWidth, idHeight), Qt::AlignLeft | Qt::AlignVCenter,
               idMetrics.elidedText(_model.model(), Qt::ElideRight, idWidth));
}

void ModelCard::showCardContextMenu()
{
    // The menu entries hold the card weakly: if it is destroyed while the menu is open, choosing
    // an entry does nothing.
    QPointer<ModelCard> self(this);
    const auto action = [self](const QString &name) {
        return [self, name] {
            if (self)
                self->handleAction(name);
        };
    };
    showContextMenu(this,
                    {ContextMenuItem{.label = QStringLiteral("编辑"),
                                     .icon = AppIcon::iconfont(0xE6B3),
                                     .onTap = action(QStringLiteral("edit"))},
                     ContextMenuItem{.label = QStringLiteral("复制"),
                                     .icon = AppIcon::iconfont(0xE6A4),
                                     .onTap = action(QStringLiteral("duplicate"))},
                     ContextMenuSeparator{},
                     ContextMenuItem{.label = QStringLiteral("删除"),
                                     .icon = AppIcon::iconfont(0xE673),
                                     .onTap = action(QStringLiteral("delete"))}},
                    mapToGlobal(QPoint(width() - 8, 40)));
}

// The names match those the menu passes; an unknown one is ignored.
void ModelCard::handleAction(const QString &action)
{
    if (action == QLatin1String("edit")) {
        ModelEditorDialog::open(this, _settings, _model);
    } else if (action == QLatin1String("duplicate")) {
        // The copy gets a fresh id and a marked name; everything else is carried over, the API key
        // and the enabled state included.
        const ModelConfig copy(generateUniqueId(), _model.name() + QStringLiteral(" (副本)"), _model.baseUrl(),
                               _model.apiKey(), _model.model(), _model.enabled(), _model.provider(),
                               _model.maxContextTokens());
        Toast::showSaveFailure(this, _settings->addModel(copy));
    } else if (action == QLatin1String("delete")) {
        // The card may be gone (rebuilt) when the answer comes: the page's overlay and the
        // settings outlive it.
        SettingsProvider *settings = _settings;
        const QString id = _model.id();
        // The overlay is watched because it can go too, with its window, while the question is
        // open.
        QPointer<Overlay> overlay(Overlay::of(this));
        showConfirmDialog(this, QStringLiteral("删除模型"),
                          QStringLiteral("确定删除「") + _model.name() + QStringLiteral("」吗？"), QStringLiteral("删除"),
                          [settings, id, overlay] { Toast::showSaveFailure(overlay, settings->deleteModel(id)); });
    }
}
