/*
 * Builds a fixed-height row of an optional back arrow, a title and the caller's icon buttons, then
 * colours it from the theme. The constructor creates the buttons without icons; _restyle() finds
 * them again by object name and gives them icons in the current colours. It runs once at the end
 * of construction and again on theme changes, so the buttons must exist before it is called.
 */
#include "controls/screen_title_bar.h"

#include "controls/page_navigator.h"
#include "theme/app_theme.h"
#include "controls/plain_tool_tip.h"
#include "controls/view_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

ScreenTitleBar::ScreenTitleBar(const QString &title, qreal titleSize, QList<ScreenTitleAction> actions, QWidget *parent)
    : QWidget(parent), _actions(std::move(actions))
{
    setObjectName(QStringLiteral("titleBar"));
    setFixedHeight(56);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(4);
    const auto iconButton = [this](const QString &name, int iconSize, const QString &tip) {
        auto *button = new QToolButton(this);
        button->setObjectName(name);
        button->setFixedSize(40, 40);
        button->setIconSize(QSize(iconSize, iconSize));
        button->setCursor(Qt::PointingHandCursor);
        // An empty tip means no tooltip at all; the back arrow is made this way.
        if (!tip.isEmpty()) {
            button->setProperty("tip", tip);
            PlainToolTip::attach(button, [tip] { return tip; });
        }
        return button;
    };
    // Whether there is an arrow is decided once, here. The click handler asks for the navigator
    // again, because it may be gone by then.
    if (navigatorKey()) {
        auto *back = iconButton(QStringLiteral("backButton"), 24, QString());
        connect(back, &QToolButton::clicked, this, [] {
            if (PageNavigator *app = navigatorKey())
                app->popPage();
        });
        row->addWidget(back);
    } else {
        row->addSpacing(8);
    }
    auto *label = new QLabel(title, this);
    label->setObjectName(QStringLiteral("screenTitle"));
    label->setTextFormat(Qt::PlainText);
    label->setFont(viewstyle::font(titleSize, QFont::DemiBold));
    row->addWidget(label);
    row->addStretch();
    for (const ScreenTitleAction &action : std::as_const(_actions)) {
        auto *button = iconButton(action.objectName, action.iconSize, action.tip);
        // The handler holds its own copy of onTap, and an action without one gives a button that
        // does nothing.
        connect(button, &QToolButton::clicked, this, [onTap = action.onTap] {
            if (onTap)
                onTap();
        });
        row->addWidget(button);
    }
    row->addSpacing(8);
    _restyle();
    connect(&AppTheme::instance(), &AppTheme::changed, this, [this] {
        // Changes sent while the theme is still animating are passed over, which spares a new
        // style sheet and new icons at each step.
        if (!AppTheme::instance().isAnimating())
            _restyle();
    });
}

void ScreenTitleBar::_restyle()
{
    const ColorScheme &c = AppTheme::instance().colors();
    // The radius of 20 is half the 40 px button, so the hover background is a circle.
    setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 20px; background: transparent; }"
                                 "QToolButton:hover { background: %1; }"
                                 "QLabel#screenTitle { color: %2; }")
                      .arg(viewstyle::css(viewstyle::withAlpha(c.onSurface, 0.08)), viewstyle::css(c.onSurface)));
    if (auto *back = findChild<QToolButton *>(QStringLiteral("backButton")))
        back->setIcon(AppIcon::material(QStringLiteral("arrow_back")).toIcon(c.onSurface, 24));
    // The object name is the only link from an action to its button, so each action needs a name
    // of its own: with two alike, the lookup would find the same button twice and leave the other
    // without an icon.
    for (const ScreenTitleAction &action : std::as_const(_actions))
        if (auto *button = findChild<QToolButton *>(action.objectName))
            button->setIcon(action.icon.toIcon(c.onSurface, action.iconSize));
}
