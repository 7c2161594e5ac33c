/*
 * Shows a failed or stopped request as a card: paintEvent draws the frame, icon and title, while
 * child widgets carry the hint, the toggle and the error text. setError and clicks on the toggle
 * change the state, then run _sync, which settles what is shown before restyling and placing it.
 * _layout serves both the height query and the placement, so the two agree. A cancelled request is
 * drawn in muted colours, with neither hint nor toggle.
 */
#include "chat/message_error_card.h"

#include "chat/tool_call_summary_card.h"
#include "controls/app_icon.h"
#include "controls/view_style.h"
#include "theme/app_theme.h"

#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>

#include <algorithm>

namespace {

const ColorScheme &colors() { return AppTheme::instance().colors(); }
using viewstyle::withAlpha;

constexpr int kDetailsMaxHeight = 240;

} // namespace

MessageErrorCard::MessageErrorCard(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("errorCard"));
    _hint = new QLabel(this);
    _hint->setObjectName(QStringLiteral("errorHint"));
    _hint->setTextFormat(Qt::PlainText);
    _hint->setWordWrap(true);
    _hint->setFont(AppTheme::font(13));
    _toggle = new QPushButton(this);
    _toggle->setObjectName(QStringLiteral("errorDetailsToggle"));
    _toggle->setText(QStringLiteral("查看详情"));
    _toggle->setCursor(Qt::PointingHandCursor);
    _toggle->setFont(AppTheme::font(13));
    _toggle->setFlat(true);
    connect(_toggle, &QPushButton::clicked, this, [this] {
        _expanded = !_expanded;
        _sync();
    });
}

QString MessageErrorCard::errorTitle(std::optional<ErrorType> type)
{
    // A missing type counts as unknown, which leaves the switch for the return at the end.
    switch (type.value_or(ErrorType::unknown)) {
    case ErrorType::network:
        return QStringLiteral("网络错误");
    case ErrorType::serverError:
        return QStringLiteral("服务器错误");
    case ErrorType::apiError:
        return QStringLiteral("API 错误");
    case ErrorType::cancelled:
        return QStringLiteral("已停止");
    case ErrorType::unknown:
        break;
    }
    return QStringLiteral("请求失败");
}

QString MessageErrorCard::errorHint(std::optional<ErrorType> type)
{
    switch (type.value_or(ErrorType::unknown)) {
    case ErrorType::network:
        return QStringLiteral("请检查网络连接是否正常，或稍后重试");
    case ErrorType::serverError:
        return QStringLiteral("API 服务暂时不可用，请稍后重试");
    case ErrorType::apiError:
        return QStringLiteral("请检查 API 密钥、模型配置或账户余额");
    case ErrorType::cancelled:
        return {};
    case ErrorType::unknown:
        break;
    }
    return QStringLiteral("发生未知错误，请重试");
}

void MessageErrorCard::setError(std::optional<ErrorType> type, const QString &message)
{
    // A first call with no type and an empty message equals the initial fields, so _synced lets it
    // through to _sync; later repeats stop here.
    if (_synced && _type == type && _message == message)
        return;
    _synced = true;
    _type = type;
    _message = message;
    _sync();
}

// isHidden reflects the label's own state, so this works even before the card is on screen, when
// isVisible would be false.
QString MessageErrorCard::hint() const { return _hint->isHidden() ? QString() : _hint->text(); }

void MessageErrorCard::restyle()
{
    const ColorScheme &c = colors();
    QPalette palette = _hint->palette();
    palette.setColor(QPalette::WindowText, c.onSurfaceVariant);
    _hint->setPalette(palette);
    const QColor accent = isStopped() ? c.onSurfaceVariant : c.error;
    // The arrow follows _expanded, so a toggle needs a restyle as well as a layout.
    _toggle->setIcon(AppIcon::material(_expanded ? QStringLiteral("expand_more") : QStringLiteral("chevron_right"))
                         .toIcon(accent, 16));
    _toggle->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: %1;"
                                          " text-align: left; padding: 0; }")
                               .arg(viewstyle::css(accent)));
    if (_details)
        _details->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; color: %2; border: none;"
                                               " border-radius: 6px; padding: 4px 6px; }")
                                    .arg(viewstyle::css(withAlpha(c.onSurface, 0.05)), viewstyle::css(c.onSurface)) +
                                viewstyle::scrollBarSheet(c));
    update();
}

void MessageErrorCard::paintEvent(QPaintEvent *)
{
    const ColorScheme &c = colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool stopped = isStopped();
    p.setPen(QPen(stopped ? c.outlineVariant : c.error, 1));
    p.setBrush(stopped ? withAlpha(c.surfaceContainerHighest, 0.55) : withAlpha(c.errorContainer, 0.3));
    // Moved in by half a pixel, the one-pixel outline covers whole pixels and stays inside the
    // widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    const QColor accent = stopped ? c.outline : c.error;
    // The 18-pixel icon is centred in the 22-pixel title row: (22 - 18) / 2 = 2.
    AppIcon::material(_iconName()).paint(&p, QRectF(12, 12 + 2, 18, 18), accent);
    p.setFont(viewstyle::font(14, QFont::DemiBold));
    p.setPen(stopped ? c.onSurface : c.error);
    p.drawText(QRect(12 + 18 + 8, 12, width() - 12 - 18 - 8 - 12, 22), Qt::AlignVCenter | Qt::AlignLeft, title());
}

QString MessageErrorCard::_iconName() const
{
    switch (_type.value_or(ErrorType::unknown)) {
    case ErrorType::network:
        return QStringLiteral("wifi_off");
    case ErrorType::serverError:
        return QStringLiteral("cloud_off");
    case ErrorType::apiError:
        return QStringLiteral("warning");
    case ErrorType::cancelled:
        return QStringLiteral("stop_circle");
    case ErrorType::unknown:
        break;
    }
    return QStringLiteral("error");
}

void MessageErrorCard::_sync()
{
    const bool stopped = isStopped();
    _hint->setText(errorHint(_type));
    _hint->setVisible(!stopped);
    // A cancelled type or an empty message removes the box but leaves _expanded as it was, so an
    // opened card shows the box again with the next error that has text.
    const bool withDetails = !stopped && !_message.isEmpty();
    _toggle->setVisible(withDetails);
    if (withDetails && _expanded) {
        if (!_details)
            _details = callcard::makeTextBox(this, QStringLiteral("errorDetails"));
        const QString shown = callcard::cutForDisplay(_message);
        // setPlainText resets the cursor and selection, so unchanged text is left alone.
        if (_details->toPlainText() != shown)
            _details->setPlainText(shown);
    } else if (_details) {
        // deleteLater waits for the event loop: hiding takes the box off the screen now, and the
        // cleared pointer keeps restyle and _layout from using it.
        _details->hide();
        _details->deleteLater();
        _details = nullptr;
    }
    restyle();
    // The card's size may not have changed, so no resizeEvent can be relied on to place the
    // children.
    _layout(width(), true);
    updateGeometry();
}

// Hidden children take no space, so visibility must be settled first. At width 300, inner is 276;
// a 17-pixel hint runs from 38 to 55, the toggle from 61 to 83, and the result is 95 without a
// details box. A stopped card gives 34 + 12 = 46.
int MessageErrorCard::_layout(int width, bool apply) const
{
    const int inner = std::max(40, width - 24);
    int y = 12 + 22;
    if (!_hint->isHidden()) {
        y += 4;
        const int h = _hint->heightForWidth(inner);
        if (apply)
            _hint->setGeometry(12, y, inner, h);
        y += h;
    }
    if (!_toggle->isHidden()) {
        y += 6;
        if (apply)
            _toggle->setGeometry(12, y, std::min(inner, _toggle->sizeHint().width() + 4), 22);
        y += 22;
        if (_details) {
            y += 6;
            const int h =
                callcard::plainTextBoxHeight(_details->toPlainText(), _details->font(), inner, kDetailsMaxHeight);
            if (apply)
                _details->setGeometry(12, y, inner, h);
            y += h;
        }
    }
    return y + 12;
}
