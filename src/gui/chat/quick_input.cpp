/*
 * Filters the quick inputs for the composer, lists the matches in a popup and edits the stored
 * ones in a modal manager. In the popup, clicks and the text field's keys end in the same
 * callbacks, given at construction, and the rows kept for the keys include the manage row but not
 * the separator. The manager never changes its list directly: its add, edit and delete dialogs
 * write to the shared SettingsProvider, whose changed signal makes the list rebuild. The popup has
 * to be inserted into the window's overlay before it can be placed, since placing works in the
 * overlay's coordinates.
 */
#include "chat/quick_input.h"

#include "controllers/settings_provider.h"
#include "theme/app_theme.h"
#include "utils/unique_id.h"
#include "controls/app_icon.h"
#include "controls/dialog_button.h"
#include "controls/image_blur.h"
#include "controls/overlay.h"
#include "controls/plain_tool_tip.h"
#include "controls/themed_label.h"
#include "controls/view_style.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {

constexpr int kMinWidth = 200;
constexpr int kMaxWidth = 360;
constexpr int kMaxHeight = 240;
// Shared by the rows' fixed height and by the popup's height sum in place(), which must agree or
// the last row is cut off.
constexpr int kRowHeight = 34;

QColor _baseInk() { return AppTheme::instance().isDark() ? QColor(Qt::white) : QColor(0, 0, 0, 222); }
QColor _hoverFill() { return AppTheme::instance().isDark() ? QColor(0xFF3B82F6) : QColor(0xFF007AFF); }

// Each line break becomes one space, so "A\nB" gives "A B". The text is taken by value because
// replace() changes it in place.
QString _oneLine(QString text) { return text.replace(QLatin1Char('\n'), QLatin1Char(' ')); }

// One row of the popup: hover highlight over 100 ms, then the action on click.
class PopupRow : public QAbstractButton {
public:
    PopupRow(QString left, QString right, AppIcon icon, std::function<void()> onClick)
        : _left(std::move(left)), _right(std::move(right)), _icon(std::move(icon)), _onClick(std::move(onClick))
    {
        setFocusPolicy(Qt::NoFocus); // the popup's keys choose the row
        setText(_left);
        connect(this, &QAbstractButton::clicked, this, [this] {
            if (!_onClick)
                return;
            auto action = _onClick; // the popup may go away in the action
            action();
        });
        setObjectName(QStringLiteral("quickInputRow"));
        setProperty("label", _left);
        setFixedHeight(kRowHeight);
        setCursor(Qt::PointingHandCursor);
        _fade = new QVariantAnimation(this);
        _fade->setDuration(100);
        // The animation's value runs from 0 to 1 and serves as the highlight's opacity, so each
        // step needs a repaint.
        connect(_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            _hover = v.toReal();
            update();
        });
    }

protected:
    void enterEvent(QEnterEvent *) override { _animate(1); }
    void leaveEvent(QEvent *) override { _animate(0); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Inset by 6 px on both sides so that the highlight does not touch the popup's edge.
        const QRectF box = QRectF(rect()).adjusted(6, 0, -6, 0);
        // The row the keys point at looks as the row under the pointer does.
        const qreal lit = _highlighted ? 1.0 : _hover;
        if (lit > 0) {
            p.setPen(Qt::NoPen);
            p.setBrush(viewstyle::withAlpha(_hoverFill(), lit));
            p.drawRoundedRect(box, 5, 5);
        }
        // The ink moves to white at the same pace as the blue fill appears, which keeps the text
        // readable halfway through the fade.
        const QColor ink = lerpColor(_baseInk(), Qt::white, lit);
        QRectF text = box.adjusted(10, 0, -10, 0);
        if (!_icon.isNull()) {
            _icon.paint(&p, QRectF(text.left(), (height() - 16) / 2.0, 16, 16), ink);
            // 16 px of icon and a gap of 8.
            text.setLeft(text.left() + 24);
        }
        const QFont font = AppTheme::font(14);
        const QFontMetrics fm(font);
        p.setFont(font);
        p.setPen(ink);
        // The left text gets its full width first and the right one shares what remains after a 12
        // px gap. In a row 360 px wide the text area is 360 - 12 - 20 = 328, so a name of 100 px
        // leaves 216 for the content.
        const int leftWidth = std::min(fm.horizontalAdvance(_left), int(text.width()));
        p.drawText(QRectF(text.left(), 0, leftWidth, height()), Qt::AlignVCenter | Qt::AlignLeft,
                   fm.elidedText(_left, Qt::ElideRight, leftWidth));
        if (!_right.isEmpty()) {
            const QFont small = AppTheme::font(12);
            p.setFont(small);
            p.setPen(viewstyle::withAlpha(ink, 0.6));
            const QRectF rest(text.left() + leftWidth + 12, 0, text.width() - leftWidth - 12, height());
            p.drawText(rest, Qt::AlignVCenter | Qt::AlignRight,
                       QFontMetrics(small).elidedText(_right, Qt::ElideRight, int(rest.width())));
        }
    }

public:
    void setHighlighted(bool on)
    {
        // Kept apart from the hover value, so the pointer leaving the row does not clear the
        // highlight set by the keys.
        _highlighted = on;
        setProperty("highlighted", on);
        update();
    }
    void activate()
    {
        if (_onClick) {
            // Copied for the same reason as in the click handler: the action may delete this row
            // and the stored function with it. Nothing may touch a member after the call.
            auto action = _onClick;
            action();
        }
    }

private:
    void _animate(qreal to)
    {
        // Restarts from the present value rather than from an end point: a pointer leaving at 0.4
        // fades from 0.4 to 0 without a jump. Both ends are qreal, as QVariantAnimation needs
        // matching types to interpolate.
        _fade->stop();
        _fade->setStartValue(_hover);
        _fade->setEndValue(to);
        _fade->start();
    }

    QString _left;
    QString _right;
    AppIcon _icon;
    std::function<void()> _onClick;
    qreal _hover = 0;
    bool _highlighted = false;
    QVariantAnimation *_fade;
};

class Separator : public QWidget {
public:
    // The 9 px are 4 above the line, the line itself and 4 below; place() adds the same 9 to the
    // popup's height.
    Separator() { setFixedHeight(9); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(QRect(10, 4, width() - 20, 1), QColor(0x4D9E9E9E));
    }
};

QString _fieldSheet()
{
    const ColorScheme &c = AppTheme::instance().colors();
    // The focused border is 1 px thicker and the padding 1 px smaller, so the sums stay equal (1 +
    // 8 = 2 + 7 and 1 + 10 = 2 + 9) and the text does not shift when a field gains focus.
    return QStringLiteral("QLineEdit, QPlainTextEdit { border: 1px solid %1; border-radius: 8px; padding: 8px 10px;"
                          " background: transparent; color: %2; selection-background-color: %3;"
                          " selection-color: %4; }"
                          "QLineEdit:focus, QPlainTextEdit:focus { border: 2px solid %3; padding: 7px 9px; }")
        .arg(viewstyle::css(c.outline), viewstyle::css(c.onSurface), viewstyle::css(c.primary),
             viewstyle::css(c.onPrimary));
}

// Puts a caption above the field. The block's layout makes the field a child of the block, so the
// caller only has to place the block and need not delete either.
QWidget *_fieldBlock(const QString &label, QWidget *field)
{
    auto *block = new QWidget;
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(
        new ThemedLabel(label, 13, QFont::Medium, [] { return AppTheme::instance().colors().onSurfaceVariant; }));
    column->addWidget(field);
    return block;
}

// Small dialogs made of a title, a content and a row of buttons at the lower right.
class SimpleDialog : public OverlayDialog {
public:
    SimpleDialog(QWidget *context, const QString &title, int width) : OverlayDialog(context)
    {
        setCardWidth(width);
        setCornerRadius(16);
        auto *root = new QVBoxLayout(this);
        root->setContentsMargins(24, 22, 24, 18);
        root->setSpacing(0);
        auto *titleView = new ThemedLabel(title, 18, QFont::DemiBold, nullptr);
        titleView->setObjectName(QStringLiteral("title"));
        root->addWidget(titleView);
        root->addSpacing(18);
        // Left empty between the title and the buttons; callers fill it through content() after
        // construction.
        _content = new QVBoxLayout;
        _content->setSpacing(0);
        root->addLayout(_content);
        root->addSpacing(22);
        _buttons = new QHBoxLayout;
        _buttons->setSpacing(8);
        // The leading stretch pushes the buttons to the right, where they stand in the order they
        // were added.
        _buttons->addStretch(1);
        root->addLayout(_buttons);
        // Set on the dialog itself so that it also reaches fields added later.
        setStyleSheet(_fieldSheet());
        // Theme changes that arrive during the colour animation are skipped, which spares the
        // fields a new style sheet at every step.
        connect(&AppTheme::instance(), &AppTheme::changed, this, [this] {
            if (!AppTheme::instance().isAnimating())
                setStyleSheet(_fieldSheet());
        });
    }
    QVBoxLayout *content() const { return _content; }
    // For buttons that are not a DialogButton, such as the delete confirmation's FlatButton.
    void addButtonWidget(QWidget *button) { _buttons->addWidget(button); }
    DialogButton *addButton(DialogButton::Kind kind, const QString &text, const QString &name)
    {
        auto *b = new DialogButton(kind, text);
        b->setObjectName(name);
        _buttons->addWidget(b);
        return b;
    }

private:
    QVBoxLayout *_content;
    QHBoxLayout *_buttons;
};

// A rounded button with an optional leading icon, in colours read from the theme at each paint
// (the manager's "添加" and the confirmation's "删除" on the error colour).
class FlatButton : public QAbstractButton {
public:
    // `fill` may be null for a button without a background, but `ink` must be callable because
    // painting calls it unchecked.
    FlatButton(const QString &text, AppIcon icon, std::function<QColor()> fill, std::function<QColor()> ink)
        : _icon(std::move(icon)), _fill(std::move(fill)), _ink(std::move(ink))
    {
        setText(text);
        setCursor(Qt::PointingHandCursor);
        setFont(viewstyle::font(14, QFont::Medium));
        connect(&AppTheme::instance(), &AppTheme::changed, this, qOverload<>(&QWidget::update));
    }
    QSize sizeHint() const override
    {
        // 18 px of icon and a gap of 6, the same sum as in paintEvent. The 32 added below leave 16
        // px at each end of the text.
        const int icon = _icon.isNull() ? 0 : 18 + 6;
        return QSize(QFontMetrics(font()).horizontalAdvance(text()) + icon + 32, 36);
    }

protected:
    void enterEvent(QEnterEvent *) override { _hovered = true, update(); }
    void leaveEvent(QEvent *) override { _hovered = false, update(); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const QColor ink = _ink();
        p.setPen(Qt::NoPen);
        if (_fill)
            p.setBrush(_fill());
        else
            p.setBrush(Qt::NoBrush);
        // On a button 36 px high a radius of 18 turns both ends into half circles.
        p.drawRoundedRect(box, 18, 18);
        // Hovering lays a thin tint of the ink over the fill, so it also shows on a button that
        // has no fill.
        if (_hovered) {
            p.setBrush(viewstyle::withAlpha(ink, 0.08));
            p.drawRoundedRect(box, 18, 18);
        }
        const QFontMetrics fm(font());
        const int icon = _icon.isNull() ? 0 : 18 + 6;
        const int w = fm.horizontalAdvance(text()) + icon;
        // Icon and text are centred as one group. With a width of 120, a text of 40 and an icon, w
        // is 64, the icon starts at 28 and the text at 52.
        int x = (width() - w) / 2;
        if (!_icon.isNull()) {
            _icon.paint(&p, QRectF(x, (height() - 18) / 2.0, 18, 18), ink);
            x += icon;
        }
        p.setFont(font());
        p.setPen(ink);
        p.drawText(QRect(x, 0, w - icon, height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text());
    }

private:
    AppIcon _icon;
    std::function<QColor()> _fill;
    std::function<QColor()> _ink;
    bool _hovered = false;
};

QToolButton *_smallIconButton(const AppIcon &icon, const QString &tip, std::function<QColor()> color, QWidget *parent)
{
    auto *b = new QToolButton(parent);
    b->setAutoRaise(true);
    b->setFixedSize(30, 30);
    b->setIconSize(QSize(18, 18));
    b->setCursor(Qt::PointingHandCursor);
    b->setToolTip(plainToolTipText(tip));
    b->setAccessibleName(tip);
    // The colour is baked into the icon's pixels, so a theme change needs a new icon and not just
    // a repaint. Using the button as the connection's context ends the updates when it is deleted.
    const auto paint = [b, icon, color] { b->setIcon(icon.toIcon(color(), 18)); };
    paint();
    QObject::connect(&AppTheme::instance(), &AppTheme::changed, b, paint);
    return b;
}

} // namespace

QList<QuickInput> filterQuickInputs(const QList<QuickInput> &all, const QString &query)
{
    const QString q = query.toLower();
    QList<QuickInput> out;
    // Both sides are lower-cased, so "SUM" finds "Summary". An empty query passes every entry
    // because each string contains the empty one.
    for (const QuickInput &input : all)
        if (input.name().toLower().contains(q) || input.content().toLower().contains(q))
            out.append(input);
    return out;
}

QuickInputPopup::QuickInputPopup(QList<QuickInput> matches, QWidget *anchor,
                                 std::function<void(const QuickInput &)> onSelect, std::function<void()> onDismiss,
                                 std::function<void()> onManage)
    : _matches(std::move(matches)), _anchor(anchor)
{
    setObjectName(QStringLiteral("quickInputPopup"));
    setAttribute(Qt::WA_NoSystemBackground);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    // This branch adds nothing to _rows, not even the manage row, and that is what makes the
    // highlight functions do nothing.
    if (_matches.isEmpty()) {
        auto *none = new ThemedLabel(QStringLiteral("无匹配的快捷输入"), 12, QFont::Normal, [] {
            const ColorScheme &c = AppTheme::instance().colors();
            return c.outline;
        });
        none->setObjectName(QStringLiteral("noMatch"));
        none->setAlignment(Qt::AlignCenter);
        none->setContentsMargins(16, 20, 16, 20);
        root->addWidget(none);
    } else {
        auto *scroll = new QScrollArea;
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidgetResizable(true);
        scroll->viewport()->setAutoFillBackground(false);
        scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }") +
                              viewstyle::scrollBarSheet(AppTheme::instance().colors()));
        auto *body = new QWidget;
        body->setAutoFillBackground(false);
        auto *column = new QVBoxLayout(body);
        column->setContentsMargins(0, 6, 0, 6);
        column->setSpacing(0);
        // Every row's action holds its own copies of the entry and of the callback, so it does not
        // depend on _matches.
        for (const QuickInput &input : _matches) {
            auto *row =
                new PopupRow(input.name(), _oneLine(input.content()), AppIcon(), [onSelect, input] { onSelect(input); });
            _rows.append(row);
            column->addWidget(row);
        }
        // Not added to _rows, so the keys step over it.
        column->addWidget(new Separator);
        auto *manage = new PopupRow(QStringLiteral("管理快捷输入…"), QString(),
                                    AppIcon::material(QStringLiteral("settings"), AppIcon::Style::outlined), onManage);
        manage->setObjectName(QStringLiteral("quickInputManage"));
        // Appended last, so moving up from the first row lands here.
        _rows.append(manage);
        column->addWidget(manage);
        scroll->setWidget(body);
        body->setAutoFillBackground(false); // setWidget turned it on
        _scroll = scroll;
        // A step of 0 keeps index 0 and only lights the first row. It comes after _scroll is set
        // because moveHighlight also scrolls.
        moveHighlight(0);
        root->addWidget(scroll);
    }
    // Without an overlay the popup gets neither a click-away watcher nor a place.
    if (Overlay *overlay = Overlay::of(anchor)) {
        overlay->insert(this, OverlayShadow{8, 10, QPoint(0, 3), QColor(0, 0, 0, 50)});
        _clickAway = new ClickAwayWatcher(std::move(onDismiss), this);
        _clickAway->addInside(this);
        // A resized window moves the field, so both the position and the blurred backdrop have to
        // be taken anew.
        connect(overlay, &Overlay::windowResized, this, &QuickInputPopup::place);
    }
    place();
}

QuickInputPopup::~QuickInputPopup() = default;

void QuickInputPopup::moveHighlight(int step)
{
    if (_rows.isEmpty())
        return;
    const qsizetype n = _rows.size();
    // Adding n before the second modulo handles negative steps, as % keeps the sign in C++. With 4
    // rows, going up from 0 gives (-1 + 4) % 4 = 3, and going down from 3 gives 4 % 4 = 0.
    _highlighted = int(((_highlighted + step) % n + n) % n);
    // The cast relies on _rows holding PopupRow objects only; a widget of another class must not
    // be appended.
    for (qsizetype i = 0; i < n; ++i)
        static_cast<PopupRow *>(_rows[i].data())->setHighlighted(i == _highlighted);
    if (_scroll)
        _scroll->ensureWidgetVisible(_rows[_highlighted], 0, 0);
}

bool QuickInputPopup::activateHighlighted()
{
    // False tells the caller that no row took the key, so it can treat Enter in its own way.
    if (_rows.isEmpty() || !_rows[_highlighted])
        return false;
    // The action may close the popup, so no member is used after this call.
    static_cast<PopupRow *>(_rows[_highlighted].data())->activate();
    return true;
}

void QuickInputPopup::place()
{
    auto *overlay = qobject_cast<QWidget *>(parentWidget());
    if (!overlay || !_anchor)
        return;
    // The popup follows the field's width within limits: a field of 150 px gives 200, one of 500
    // gives 360.
    const int width = std::clamp(_anchor->width(), kMinWidth, kMaxWidth);
    int height = 0;
    // With matches the height is summed up rather than asked for, since the scroll area could not
    // tell it. It is 12 for the column's margins, 34 for each match and for the manage row, and 9
    // for the separator. Two matches make 12 + 102 + 9 = 123; six would make 259 and are held at
    // 240, with the rest scrolled.
    if (_matches.isEmpty())
        height = layout()->sizeHint().height();
    else
        height = std::min(kMaxHeight, 12 + kRowHeight * int(_matches.size() + 1) + 9);
    // The field and the overlay are not each other's ancestors, so the point goes through the
    // window they share.
    const QPoint corner = _anchor->mapTo(_anchor->window(), QPoint(0, 0));
    const QPoint inOverlay = overlay->mapFrom(_anchor->window(), corner);
    // Measured upwards from the field: with its top at 600 and a height of 123 the popup starts at
    // 473 and ends at 596, 4 px above it.
    const QRect box(inOverlay.x(), inOverlay.y() - 4 - height, width, height);
    // The picture is taken for exactly this box and only here, so every move has to go through
    // place().
    if (auto *o = qobject_cast<Overlay *>(overlay))
        _backdrop = blurredCopy(o->backdrop(box), 20);
    setGeometry(box);
}

void QuickInputPopup::paintEvent(QPaintEvent *)
{
    // One level of the popup menu: a frosted rounded panel.
    const bool dark = AppTheme::instance().isDark();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The inset is half the 0.5 px pen, which keeps the whole outline inside the widget.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 8, 8);
    p.setClipPath(shape);
    if (!_backdrop.isNull())
        p.drawImage(rect(), _backdrop);
    // The tint is translucent, about 30 percent in the dark theme and 80 in the light one, so the
    // blurred backdrop shows through.
    p.fillRect(rect(), dark ? QColor(0, 0, 0, 77) : QColor(255, 255, 255, 204));
    // Clipping ends before the outline is drawn; the clip runs along the middle of that line and
    // would cut off its outer half.
    p.setClipping(false);
    p.setPen(QPen(dark ? QColor(255, 255, 255, 38) : QColor(0, 0, 0, 20), 0.5));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
}

QuickInputManagerDialog::QuickInputManagerDialog(QWidget *context, std::shared_ptr<SettingsProvider> settings)
    : OverlayDialog(context), _settings(std::move(settings))
{
    setObjectName(QStringLiteral("quickInputManager"));
    // The list's 460 px plus the 24 px margins on both sides.
    setCardWidth(460 + 48);
    setCornerRadius(16);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(24, 20, 24, 16);
    root->setSpacing(0);
    auto *head = new QHBoxLayout;
    head->addWidget(new ThemedLabel(QStringLiteral("管理快捷输入"), 18, QFont::DemiBold, nullptr), 1);
    QAbstractButton *close = makeCloseButton(20);
    close->setFixedSize(32, 32);
    head->addWidget(close);
    root->addLayout(head);
    root->addSpacing(12);

    _list = new QWidget;
    // A fixed size keeps the dialog from growing or shrinking as entries come and go.
    _list->setFixedSize(460, 400);
    _listLayout = new QVBoxLayout(_list);
    _listLayout->setContentsMargins(0, 0, 0, 0);
    root->addWidget(_list);
    root->addSpacing(8);

    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    auto *add = new FlatButton(QStringLiteral("添加"), AppIcon::material(QStringLiteral("add")), nullptr,
                               [] { return AppTheme::instance().colors().primary; });
    add->setObjectName(QStringLiteral("addButton"));
    connect(add, &QAbstractButton::clicked, this, [this] { showEditDialog(std::nullopt); });
    actions->addWidget(add);
    root->addLayout(actions);

    // The edit and delete dialogs rely on this connection to make their changes visible, as they
    // do not touch the list themselves.
    connect(_settings.get(), &SettingsProvider::changed, this, &QuickInputManagerDialog::_rebuild);
    _rebuild();
}

void QuickInputManagerDialog::_rebuild()
{
    // Deleting a layout item leaves its widget alive, so both are deleted. takeAt returns null
    // once the layout is empty, which ends the loop.
    while (QLayoutItem *item = _listLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QList<QuickInput> inputs = _settings->quickInputs();
    if (inputs.isEmpty()) {
        auto *none = new ThemedLabel(QStringLiteral("暂无快捷输入"), 14, QFont::Normal,
                                     [] { return AppTheme::instance().colors().outline; });
        none->setObjectName(QStringLiteral("empty"));
        none->setAlignment(Qt::AlignCenter);
        _listLayout->addWidget(none);
        return;
    }
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }") +
                          viewstyle::scrollBarSheet(AppTheme::instance().colors()));
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (int i = 0; i < inputs.size(); ++i) {
        // A copy, because the buttons' handlers below outlive the local list.
        const QuickInput input = inputs[i];
        // Dividers go between rows only, so three entries get two.
        if (i > 0)
            column->addWidget(OverlayDialog::divider());
        auto *row = new QWidget;
        row->setObjectName(QStringLiteral("managerRow"));
        row->setProperty("quickInputId", input.id());
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(8, 8, 4, 8);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *name = new ThemedLabel(input.name(), 14, QFont::Normal, nullptr);
        texts->addWidget(name);
        auto *content =
            new ThemedLabel(QString(), 12, QFont::Normal, [] { return AppTheme::instance().colors().outline; });
        content->setObjectName(QStringLiteral("subtitle"));
        content->setMinimumWidth(1);
        // Together with the minimum width of 1 this stops a long content from widening its row
        // beyond the list.
        content->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        const QString flat = _oneLine(input.content());
        // The shown text is cut short, so the whole line is kept as a property.
        content->setProperty("fullText", flat);
        // Cut once for a fixed width, which works because the list never changes size. Of its 460
        // px, 12 go to the row's margins and 60 to the two buttons, so 340 leaves some room for
        // spacing.
        content->setText(QFontMetrics(content->font()).elidedText(flat, Qt::ElideRight, 340));
        texts->addWidget(content);
        line->addLayout(texts, 1);
        QToolButton *edit = _smallIconButton(
            AppIcon::material(QStringLiteral("edit"), AppIcon::Style::outlined), QStringLiteral("编辑"),
            [] { return AppTheme::instance().colors().onSurfaceVariant; }, row);
        edit->setObjectName(QStringLiteral("editButton"));
        connect(edit, &QToolButton::clicked, this, [this, input] { showEditDialog(input); });
        QToolButton *del = _smallIconButton(
            AppIcon::material(QStringLiteral("delete"), AppIcon::Style::outlined), QStringLiteral("删除"),
            [] { return AppTheme::instance().colors().error; }, row);
        del->setObjectName(QStringLiteral("deleteButton"));
        connect(del, &QToolButton::clicked, this, [this, input] { confirmDelete(input); });
        line->addWidget(edit);
        line->addWidget(del);
        column->addWidget(row);
    }
    // Keeps a few rows at the top instead of spreading them over the full height.
    column->addStretch(1);
    scroll->setWidget(body);
    body->setAutoFillBackground(false); // setWidget turned it on
    _listLayout->addWidget(scroll);
}

OverlayDialog *QuickInputManagerDialog::showEditDialog(const std::optional<QuickInput> &item)
{
    auto *dialog = new SimpleDialog(this, item ? QStringLiteral("编辑快捷输入") : QStringLiteral("添加快捷输入"), 448);
    dialog->setObjectName(QStringLiteral("quickInputEditor"));
    auto *name = new QLineEdit;
    name->setObjectName(QStringLiteral("nameField"));
    name->setPlaceholderText(QStringLiteral("例如：翻译、总结"));
    auto *content = new QPlainTextEdit;
    content->setObjectName(QStringLiteral("contentField"));
    content->setPlaceholderText(QStringLiteral("快捷输入的模板内容"));
    const int line = QFontMetrics(content->font()).lineSpacing();
    // The field grows from three to six lines: at a line spacing of 18 that is 74 to 128 px.
    content->setMinimumHeight(3 * line + 20);
    content->setMaximumHeight(6 * line + 20);
    // The fields must be filled before the escape rule below records their opening texts, or an
    // untouched entry would count as changed.
    if (item) {
        name->setText(item->name());
        content->setPlainText(item->content());
    }
    dialog->content()->addWidget(_fieldBlock(QStringLiteral("名称"), name));
    dialog->content()->addSpacing(16);
    dialog->content()->addWidget(_fieldBlock(QStringLiteral("内容"), content));
    auto *cancel = dialog->addButton(DialogButton::Kind::text, QStringLiteral("取消"), QStringLiteral("cancelButton"));
    auto *save = dialog->addButton(DialogButton::Kind::filled, item ? QStringLiteral("保存") : QStringLiteral("添加"),
                                   QStringLiteral("saveButton"));
    connect(cancel, &QAbstractButton::clicked, dialog, &OverlayDialog::close);
    dialog->setMainButton(save);
    // Escape leaves only texts the user has not changed.
    dialog->setEscapable([name, content, opened = QStringList{name->text(), content->toPlainText()}] {
        // Compares the texts themselves, so typing something and taking it back makes Escape work
        // again.
        return QStringList{name->text(), content->toPlainText()} == opened;
    });
    // The entry is captured by value, since the reference passed in may be gone by the time the
    // button is pressed.
    connect(save, &QAbstractButton::clicked, dialog, [this, dialog, name, content, item] {
        const QString newName = name->text().trimmed();
        QString text = content->toPlainText();
        qsizetype lead = 0;
        // Only leading white space is dropped: "\n  Translate:\n" becomes "Translate:\n". A text
        // of nothing but spaces ends up empty and is refused below.
        while (lead < text.size() && text[lead].isSpace())
            ++lead;
        text = text.mid(lead); // a final line break stays part of the prompt
        // Returning without closing keeps the dialog open with what was typed.
        if (newName.isEmpty() || text.isEmpty())
            return;
        // An edited entry is stored under its old id, while a new one gets a fresh id.
        if (item)
            _settings->updateQuickInput(item->id(), item->copyWith(newName, text));
        else
            _settings->addQuickInput(QuickInput(generateUniqueId(), newName, text));
        dialog->close();
    });
    dialog->open();
    name->setFocus();
    return dialog;
}

OverlayDialog *QuickInputManagerDialog::confirmDelete(const QuickInput &item)
{
    auto *dialog = new SimpleDialog(this, QStringLiteral("确认删除"), 380);
    dialog->setObjectName(QStringLiteral("quickInputDelete"));
    auto *text =
        new ThemedLabel(QStringLiteral("确定要删除快捷输入「%1」吗？").arg(item.name()), 14, QFont::Normal, nullptr);
    text->setObjectName(QStringLiteral("text"));
    text->setWordWrap(true);
    dialog->content()->addWidget(text);
    auto *cancel = dialog->addButton(DialogButton::Kind::text, QStringLiteral("取消"), QStringLiteral("cancelButton"));
    auto *del = new FlatButton(
        QStringLiteral("删除"), AppIcon(), [] { return AppTheme::instance().colors().error; },
        [] { return AppTheme::instance().colors().onError; });
    del->setObjectName(QStringLiteral("confirmButton"));
    dialog->addButtonWidget(del);
    dialog->setMainButton(del);
    connect(cancel, &QAbstractButton::clicked, dialog, &OverlayDialog::close);
    // Only the id is kept, by value, because the dialog outlives this call and the caller's item
    // may not.
    connect(del, &QAbstractButton::clicked, dialog, [this, dialog, id = item.id()] {
        _settings->deleteQuickInput(id);
        dialog->close();
    });
    dialog->open();
    return dialog;
}

QuickInputManagerDialog *showQuickInputManager(QWidget *context, std::shared_ptr<SettingsProvider> settings)
{
    // The constructor has already filled the list when the dialog opens.
    auto *dialog = new QuickInputManagerDialog(context, std::move(settings));
    dialog->open();
    return dialog;
}
