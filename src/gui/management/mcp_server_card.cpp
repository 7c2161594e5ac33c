/*
 * Shows one MCP server as a card and turns clicks on it into service calls. The card keeps a view
 * of the server's state. setState() swaps that view, and refresh() copies it into the avatar,
 * labels, switch and tool chips, so a handler asks the service and the new look arrives with the
 * next refresh. The mcpcard functions turn a config or state into plain words and colours, and the
 * small widget classes draw them. Colours fixed in style sheets, labels and icons are renewed by
 * _restyle(), while painting code reads the theme each time.
 */
#include "management/mcp_server_card.h"

#include "mcp/mcp_server_exchange.h"
#include "mcp/mcp_service.h"
#include "utils/display_text.h"
#include "theme/app_theme.h"
#include "controls/app_icon.h"
#include "controls/context_menu.h"
#include "controls/tile_layout.h"
#include "controls/message_bar.h"
#include "management/mcp_server_dialog.h"
#include "management/model_card.h"
#include "controls/plain_tool_tip.h"
#include "controls/view_style.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QRegularExpression>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {

// Looked up on each call, so painting code uses the colours the theme holds at that moment.
const ColorScheme &colors() { return AppTheme::instance().colors(); }
using viewstyle::withAlpha;

// These two are ARGB constants that stay the same in every theme, unlike the error and outline
// colours that statusColor() takes from the scheme.
const QColor kConnectedGreen(0xFF4CAF50);
const QColor kConnectingOrange(0xFFFF9800);

// A disconnected server leaves the switch and gets the outline colour, whether it is switched on
// or off; statusText() is what tells those two apart.
QColor statusColor(const McpServerState &state)
{
    switch (state.status) {
    case McpServerStatus::connected:
        return kConnectedGreen;
    case McpServerStatus::connecting:
        return kConnectingOrange;
    case McpServerStatus::error:
        return colors().error;
    case McpServerStatus::disconnected:
        break;
    }
    return colors().outline;
}

// Only the field of the config's own transport counts: a stdio server is judged by its
// environment, the others by their headers. One entry is enough, whatever its value.
bool hasSecrets(const McpServerConfig &config)
{
    return config.type == McpTransportType::stdio ? !config.env.isEmpty() : !config.headers.isEmpty();
}

} // namespace

// The 42 px circle: the name's first letter, or a turning ring while connecting.
class McpAvatar : public QWidget {
public:
    explicit McpAvatar(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("avatar"));
        setFixedSize(42, 42);
        _spin = new QVariantAnimation(this);
        _spin->setStartValue(0.0);
        _spin->setEndValue(360.0);
        _spin->setDuration(1000);
        // A loop count of -1 turns the ring until set() stops it.
        _spin->setLoopCount(-1);
        connect(_spin, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    }
    // refresh() calls this on each state change. A ring that is already running is left alone, so
    // repeated refreshes while connecting do not disturb its turn.
    void set(const QString &name, bool busy)
    {
        _color = mcpcard::avatarColor(name);
        _letter = mcpcard::avatarLetter(name);
        setProperty("letter", _letter);
        setProperty("color", _color.name(QColor::HexArgb));
        setProperty("busy", busy);
        if (busy && _spin->state() != QAbstractAnimation::Running)
            _spin->start();
        else if (!busy)
            _spin->stop();
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(_color);
        p.drawEllipse(rect());
        // The animation's own state decides between ring and letter; the "busy" property is only a
        // copy that can be read from outside.
        if (_spin->state() == QAbstractAnimation::Running) {
            const qreal angle = _spin->currentValue().toDouble();
            p.setPen(QPen(Qt::white, 2.5, Qt::SolidLine, Qt::RoundCap));
            p.setBrush(Qt::NoBrush);
            // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so the minus
            // makes the ring turn clockwise: at 90 degrees the arc starts at -1440 and spans 4320,
            // three quarters of a circle. The ring is 20 px wide, centred in 42 px (11 + 20 + 11),
            // and drawn half a pen width (1.25) further in so that the stroke stays inside.
            p.drawArc(QRectF(11 + 1.25, 11 + 1.25, 20 - 2.5, 20 - 2.5), int(-angle * 16), 270 * 16);
            return;
        }
        p.setPen(Qt::white);
        p.setFont(viewstyle::font(17, QFont::Bold));
        p.drawText(rect(), Qt::AlignCenter, _letter);
    }

private:
    QVariantAnimation *_spin;
    QColor _color;
    QString _letter;
};

// "N 个工具" with a chevron that turns over while the list is open.
class McpToolsRow : public QAbstractButton {
public:
    // A click does not open the row by itself. It runs onTap, which in the card calls
    // setUnfolded(), and that comes back through setOpen().
    explicit McpToolsRow(std::function<void()> onTap, QWidget *parent) : QAbstractButton(parent)
    {
        setFocusPolicy(Qt::NoFocus);
        connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
            if (onTap)
                onTap();
        });
        setObjectName(QStringLiteral("toolsRow"));
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(36);
        // Hover tracking repaints the row when the pointer enters or leaves, which the
        // underMouse() test in paintEvent() depends on.
        setAttribute(Qt::WA_Hover);
        _turn = new QVariantAnimation(this);
        _turn->setDuration(200);
        connect(_turn, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
            _angle = v.toDouble();
            update();
        });
    }
    void setCount(int count)
    {
        _text = QString::number(count) + QStringLiteral(" 个工具");
        // "text" is a real property of QAbstractButton, so this sets the button's own text as
        // well; the painting reads _text.
        setProperty("text", _text);
        update();
    }
    // The turn is stopped first, so that a running animation cannot overwrite an angle set at
    // once.
    void setOpen(bool open, bool animate)
    {
        _open = open;
        _turn->stop();
        if (!animate) {
            _angle = open ? 180 : 0;
            update();
            return;
        }
        // Starts from the present angle rather than from an end position: a row closed while its
        // chevron stands at 90 degrees turns from 90 back to 0 without a jump.
        _turn->setStartValue(_angle);
        _turn->setEndValue(open ? 180.0 : 0.0);
        _turn->start();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ColorScheme &c = colors();
        if (underMouse()) {
            // Its lower corners follow the card's while nothing is below it.
            QPainterPath path;
            // 16 is also the corner radius McpServerCard::paintEvent() gives the card, so the two
            // must change together. With 0 the curves shrink to square corners.
            const qreal r = _open ? 0 : 16;
            const QRectF box = rect();
            path.moveTo(box.topLeft());
            path.lineTo(box.topRight());
            path.lineTo(box.right(), box.bottom() - r);
            path.quadTo(box.bottomRight(), QPointF(box.right() - r, box.bottom()));
            path.lineTo(box.left() + r, box.bottom());
            path.quadTo(box.bottomLeft(), QPointF(box.left(), box.bottom() - r));
            path.closeSubpath();
            p.fillPath(path, withAlpha(c.onSurface, 0.05));
        }
        p.setPen(c.onSurfaceVariant);
        p.setFont(viewstyle::font(12, QFont::Medium));
        // The chevron covers the span from 34 to 16 px before the right edge, so a right inset of
        // 44 keeps 10 px between it and the text.
        p.drawText(rect().adjusted(16, 0, -44, 0), Qt::AlignLeft | Qt::AlignVCenter, _text);
        // Moves the origin to the chevron's centre before rotating; in the other order the icon
        // would swing around the row's corner instead of turning in place.
        p.translate(width() - 16 - 9, height() / 2.0);
        p.rotate(_angle);
        AppIcon::material(QStringLiteral("expand_more")).paint(&p, QRectF(-9, -9, 18, 18), c.onSurfaceVariant);
    }

private:
    QVariantAnimation *_turn;
    QString _text;
    // Switches at once, while _angle is still on its way, so the hover shape does not wait for the
    // animation.
    bool _open = false;
    // In degrees: 0 while closed, 180 while open, and values between during a turn.
    qreal _angle = 0;
};

namespace {

// One tool: its name, its description as tooltip.
class ToolChip : public QWidget {
public:
    // The server chooses both texts: shown so that they cannot pose as other text.
    ToolChip(const McpTool &tool, QWidget *parent) : QWidget(parent), _name(displayText(tool.name))
    {
        setObjectName(QStringLiteral("toolChip"));
        // "tool" and "description" hold the server's raw strings, while "shownName" holds what is
        // painted.
        setProperty("tool", tool.name);
        setProperty("description", tool.description);
        setProperty("shownName", _name);
        // The finished text is captured by value, so the tooltip does not depend on the tool
        // object. A changed description reaches the user through a new chip, which refresh()
        // builds.
        PlainToolTip::attach(this, [d = displayText(tool.description, true)] { return d; });
    }
    QSize sizeHint() const override
    {
        // A name 80 px wide gives a chip of 104 px. A name of 700 px stops at 600, and
        // paintEvent() then cuts it to the 584 px left between the insets.
        return QSize(std::min(QFontMetrics(viewstyle::font(11)).horizontalAdvance(_name) + 24, 600), 24);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ColorScheme &c = colors();
        p.setPen(QPen(withAlpha(c.outlineVariant, 0.8), 1));
        p.setBrush(withAlpha(c.primary, 0.06));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        p.setPen(c.onSurface);
        const QFont f = viewstyle::font(11);
        p.setFont(f);
        p.drawText(rect().adjusted(8, 0, -8, 0), Qt::AlignCenter,
                   QFontMetrics(f).elidedText(_name, Qt::ElideRight, width() - 16));
    }

private:
    QString _name;
};

} // namespace

McpLinesLabel::McpLinesLabel(int maxLines, QFont font, QWidget *parent) : QWidget(parent), _maxLines(maxLines)
{
    setFont(font);
    // With an ignored width a long text cannot widen the card; the label takes the width the
    // layout has left. The height-for-width flag makes the layout ask heightForWidth() for the
    // matching height.
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void McpLinesLabel::setText(const QString &text)
{
    // refresh() passes the same text again and again; returning here spares a new layout pass each
    // time.
    if (text == _text)
        return;
    _text = text;
    updateGeometry();
    update();
}

void McpLinesLabel::setMaxLines(int lines)
{
    if (lines == _maxLines)
        return;
    _maxLines = lines;
    // The permitted number of lines can change the height, so the layout has to ask again;
    // setColor() needs only a repaint.
    updateGeometry();
    update();
}

void McpLinesLabel::setColor(QColor color)
{
    _color = color;
    update();
}

int McpLinesLabel::heightForWidth(int width) const
{
    // Uses the same _lines() as paintEvent(), so the height asked for and the lines drawn agree:
    // three lines at a spacing of 16 px need 48 px.
    return int(_lines(width).size()) * QFontMetrics(font()).lineSpacing();
}

QSize McpLinesLabel::sizeHint() const
{
    // Before the first layout there is no width yet, so the height is worked out for 400 px.
    return QSize(QFontMetrics(font()).horizontalAdvance(_text), heightForWidth(width() > 0 ? width() : 400));
}

// A minimum width of 0 lets the label become narrower than its text, which _lines() then wraps or
// cuts.
QSize McpLinesLabel::minimumSizeHint() const { return QSize(0, QFontMetrics(font()).lineSpacing()); }

void McpLinesLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setPen(_color);
    const QFontMetrics m(font());
    int y = 0;
    for (const QString &line : _lines(width())) {
        p.drawText(QRect(0, y, width(), m.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += m.lineSpacing();
    }
}

// Splits the text at line feeds, wraps each paragraph and stops at _maxLines. The result is never
// an empty list, so a label without text still takes the height of one line. Without a usable
// width the whole text comes back as one line.
QStringList McpLinesLabel::_lines(int width) const
{
    QStringList out;
    if (width <= 0)
        return {_text};
    const QFontMetrics m(font());
    // Line feeds in the text (a child's error output) start new lines.
    const QStringList paragraphs = _text.trimmed().split(QLatin1Char('\n'));
    for (qsizetype pi = 0; pi < paragraphs.size(); ++pi) {
        const QString paragraph = paragraphs.at(pi);
        QTextLayout layout(paragraph, font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The line has no extent until its width is set, so this must come before textLength()
            // is read and before the next createLine().
            line.setLineWidth(width);
            // With a limit of 4 and the paragraphs a, b, c, d, e, the first three become lines,
            // then the fourth takes "d e" and is elided if too wide. With a limit of 1 the first
            // pass already takes the whole text.
            if (int(out.size()) >= _maxLines - 1) {
                // The last line takes the rest of the text, cut.
                const QString rest =
                    paragraph.mid(line.textStart()) +
                    (pi + 1 < paragraphs.size() ? QStringLiteral(" ") + paragraphs.mid(pi + 1).join(QLatin1Char(' '))
                                                : QString());
                out.append(m.elidedText(rest, Qt::ElideRight, width));
                layout.endLayout();
                return out;
            }
            // Trimming drops the space at which the line was wrapped.
            out.append(paragraph.mid(line.textStart(), line.textLength()).trimmed());
        }
        layout.endLayout();
    }
    return out.isEmpty() ? QStringList{QString()} : out;
}

// ---- what the card shows ----

QColor mcpcard::avatarColor(const QString &name)
{
    static const QRgb palette[] = {0xFF6AAAF0, 0xFF7BC87E, 0xFFFF8A65, 0xFFBA68C8, 0xFF4DB6AC, 0xFFFFB74D};
    if (name.isEmpty())
        return QColor::fromRgba(palette[0]);
    // The sum of the UTF-16 units picks the colour, so a name keeps its colour between runs. For
    // "ab" it is 97 + 98 = 195, and 195 % 6 = 3 selects the fourth entry. Names with the same
    // letters in another order share a colour.
    quint64 sum = 0;
    for (const QChar c : name)
        sum += c.unicode();
    // The 6 is the palette's length written by hand; it must change with the table, or new entries
    // go unused and a shorter table is read past its end.
    return QColor::fromRgba(palette[sum % 6]);
}

QString mcpcard::avatarLetter(const QString &name)
{
    return name.isEmpty() ? QStringLiteral("?") : QString(name.at(0)).toUpper();
}

// Shows only the last part of a command's path, without arguments: "/usr/local/bin/npx" gives
// "npx". Without a slash lastIndexOf() returns -1, so mid(0) keeps the whole command. A missing
// command or address falls back to the transport's name.
QString mcpcard::subtitle(const McpServerConfig &config)
{
    if (config.type == McpTransportType::stdio) {
        if (!config.command)
            return QStringLiteral("Stdio");
        return config.command->mid(config.command->lastIndexOf(QLatin1Char('/')) + 1);
    }
    if (!config.url)
        return QStringLiteral("Streamable HTTP");
    return mcpDisplayUrl(*config.url);
}

namespace {

// A connection failure in the card's words. The client's failures carry their class and code
// ("McpException(?): …"), which the user never reads; the known ones are said in Chinese.
QString _failureWords(QString text)
{
    // The code in brackets is optional. "McpException(-1): Request timeout: x" loses its prefix
    // here, matches the timeout pattern below and ends as "连接失败: 服务器没有及时响应（x）".
    static const QRegularExpression leadingClass(QStringLiteral("^[A-Za-z]*Exception(?:\\([^)]*\\))?:\\s*"));
    if (const QRegularExpressionMatch m = leadingClass.match(text); m.hasMatch())
        text = text.mid(m.capturedLength());
    // The dot does not match a line feed, so these patterns expect a single line; statusText()
    // cuts the message at its first line feed before calling.
    static const QRegularExpression timeout(QStringLiteral("^Request timeout: (.*)$"));
    static const QRegularExpression notStarted(QStringLiteral("^Failed to start \"(.*)\": (.*)$"));
    static const QRegularExpression retries(
        QStringLiteral("^Connection lost\\. Reconnect failed after (\\d+) attempts\\.$"));
    // A failure that matches none of the cases below is shown in its own words, without the class
    // prefix.
    QString said = text;
    if (text == QLatin1String("Transport closed unexpectedly"))
        said = QStringLiteral("服务器已断开连接");
    else if (const auto m = timeout.match(text); m.hasMatch())
        said = QStringLiteral("服务器没有及时响应（%1）").arg(m.captured(1));
    else if (const auto m = notStarted.match(text); m.hasMatch())
        said = QStringLiteral("无法启动命令“%1”（%2）").arg(m.captured(1), m.captured(2));
    else if (const auto m = retries.match(text); m.hasMatch())
        return QStringLiteral("连接已断开，重连 %1 次均未成功").arg(m.captured(1));
    else if (text.startsWith(QLatin1String("No command configured")))
        said = QStringLiteral("未配置启动命令");
    else if (text.startsWith(QLatin1String("No URL configured")))
        said = QStringLiteral("未配置地址");
    // The case of used-up reconnects has returned already, because its sentence says by itself
    // that the connection is gone.
    return QStringLiteral("连接失败: ") + said;
}

} // namespace

// For an error the HTTP status comes first, then the exit code, then the words of the message.
// Either code replaces only the first line, and neither is looked at when the message is missing
// or empty.
QString mcpcard::statusText(const McpServerState &state)
{
    switch (state.status) {
    case McpServerStatus::connected:
        return QStringLiteral("已连接");
    case McpServerStatus::connecting:
        return QStringLiteral("连接中...");
    case McpServerStatus::error: {
        if (!state.error || state.error->isEmpty())
            return QStringLiteral("连接失败");
        // The first line is the failure, the lines after it what the child wrote.
        const QString &text = *state.error;
        // The rest keeps its leading line feed, so it can be appended as it is: "Transport closed
        // unexpectedly\nboom" becomes "连接失败: 服务器已断开连接\nboom". A message of one line has an empty
        // rest.
        const qsizetype lineEnd = text.indexOf(QLatin1Char('\n'));
        const QString rest = lineEnd < 0 ? QString() : text.mid(lineEnd);
        if (state.httpStatus)
            return QStringLiteral("连接失败: 服务器返回 HTTP %1").arg(*state.httpStatus) + rest;
        if (state.exitCode)
            return QStringLiteral("连接失败: 服务器进程已退出（退出码 %1）").arg(*state.exitCode) + rest;
        return _failureWords(lineEnd < 0 ? text : text.left(lineEnd)) + rest;
    }
    case McpServerStatus::disconnected:
        break;
    }
    return state.config.enabled ? QStringLiteral("未连接") : QStringLiteral("已禁用");
}

// ---- the card ----

McpServerCard::McpServerCard(McpService *service, McpServerStateView state, QWidget *parent)
    : QWidget(parent), _service(service), _state(std::move(state))
{
    // The constructor builds each widget once, including those not needed yet; later changes only
    // fill, show or hide them in refresh().
    setObjectName(QStringLiteral("mcpServerCard"));
    auto *outer = new QVBoxLayout(this);
    // The gap below the card is part of this widget but lies outside the painted box, since
    // paintEvent() subtracts it again. The shadow has room there.
    outer->setContentsMargins(0, 0, 0, kBottomGap);
    outer->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(16, 14, 10, 14);
    header->setSpacing(0);
    _avatar = new McpAvatar(this);
    header->addWidget(_avatar, 0, Qt::AlignTop);
    header->addSpacing(14);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    _name = new McpLinesLabel(1, viewstyle::font(15, QFont::DemiBold), this);
    _name->setObjectName(QStringLiteral("name"));
    texts->addWidget(_name);
    texts->addSpacing(5);
    _subtitle = new McpLinesLabel(1, viewstyle::font(12), this);
    _subtitle->setObjectName(QStringLiteral("subtitle"));
    texts->addWidget(_subtitle);
    texts->addSpacing(5);
    auto *statusRow = new QHBoxLayout;
    statusRow->setSpacing(6);
    _dot = new QWidget(this);
    _dot->setObjectName(QStringLiteral("statusDot"));
    _dot->setFixedSize(6, 6);
    _dot->setAttribute(Qt::WA_StyledBackground);
    // Centres the 6 px dot on the first line of the status: with a spacing of 16 px it starts at
    // (16 - 6) / 2 = 5. The stretch below holds it there when the status wraps.
    const int dotTop = (QFontMetrics(viewstyle::font(12)).lineSpacing() - 6) / 2;
    auto *dotColumn = new QVBoxLayout;
    dotColumn->setContentsMargins(0, dotTop, 0, 0);
    dotColumn->addWidget(_dot);
    dotColumn->addStretch();
    statusRow->addLayout(dotColumn);
    _status = new McpLinesLabel(2, viewstyle::font(12), this);
    _status->setObjectName(QStringLiteral("status"));
    statusRow->addWidget(_status, 1);
    texts->addLayout(statusRow);
    header->addLayout(texts, 1);
    header->addSpacing(8);

    _retry = new QToolButton(this);
    _retry->setObjectName(QStringLiteral("retryButton"));
    _retry->setFixedSize(32, 32);
    _retry->setIconSize(QSize(20, 20));
    _retry->setCursor(Qt::PointingHandCursor);
    PlainToolTip::attach(_retry, [] { return QStringLiteral("重新连接"); });
    // name() is read at the click and not when connecting, so after setState() the button acts on
    // the server shown now. The switch below does the same.
    connect(_retry, &QToolButton::clicked, this, [this] { _service->connect(name()); });
    header->addWidget(_retry, 0, Qt::AlignTop);
    _switch = new ModelSwitch(this);
    _switch->setScale(0.8);
    connect(_switch, &ModelSwitch::clicked, this, [this] { _service->toggleEnabled(name()); });
    header->addWidget(_switch, 0, Qt::AlignTop);
    _menuButton = new QToolButton(this);
    _menuButton->setObjectName(QStringLiteral("menuButton"));
    _menuButton->setFixedSize(32, 32);
    _menuButton->setIconSize(QSize(20, 20));
    _menuButton->setCursor(Qt::PointingHandCursor);
    connect(_menuButton, &QToolButton::clicked, this, [this] { showCardMenu(); });
    header->addWidget(_menuButton, 0, Qt::AlignTop);
    outer->addLayout(header);

    _toolSection = new QWidget(this);
    _toolSection->setObjectName(QStringLiteral("toolSection"));
    auto *section = new QVBoxLayout(_toolSection);
    section->setContentsMargins(0, 0, 0, 0);
    section->setSpacing(0);
    auto *rule = new QWidget(_toolSection);
    // _restyle() finds the line by this name to colour it, so both strings must stay equal.
    rule->setObjectName(QStringLiteral("rule"));
    rule->setFixedHeight(1);
    rule->setAttribute(Qt::WA_StyledBackground);
    auto *ruleRow = new QHBoxLayout;
    ruleRow->setContentsMargins(16, 0, 16, 0);
    ruleRow->addWidget(rule);
    section->addLayout(ruleRow);
    _toolsRow = new McpToolsRow([this] { setUnfolded(!_unfolded); }, _toolSection);
    section->addWidget(_toolsRow);
    _chipScroll = new QScrollArea(_toolSection);
    _chipScroll->setObjectName(QStringLiteral("chipScroll"));
    _chipScroll->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, so chips wrap to the card and scrolling is only
    // vertical.
    _chipScroll->setWidgetResizable(true);
    _chipScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *chips = new QWidget;
    chips->setObjectName(QStringLiteral("toolChips"));
    // Its height follows its width; the scroll area must not hold it to the narrowest wrap.
    chips->setMinimumSize(1, 1);
    _chips = new TileLayout(8, 6, chips);
    auto *chipHolder = new QWidget;
    // This name and "toolChips" are selectors in the sheet set by _restyle(); renaming either one
    // loses its transparent background.
    chipHolder->setObjectName(QStringLiteral("chipHolder"));
    auto *chipMargins = new QVBoxLayout(chipHolder);
    chipMargins->setContentsMargins(16, 4, 16, 14);
    chipMargins->addWidget(chips);
    // The scroll area takes ownership of the holder, which already owns the chips' widget through
    // its layout, so both are deleted with the card.
    _chipScroll->setWidget(chipHolder);
    section->addWidget(_chipScroll);
    outer->addWidget(_toolSection);

    _restyle();
    // Each change repaints at once, but sheets and icons wait for a signal that arrives when the
    // theme is no longer animating, so they are not rebuilt for every step of a fade.
    connect(&AppTheme::instance(), &AppTheme::changed, this, [this] {
        update();
        if (!AppTheme::instance().isAnimating())
            _restyle();
    });
    refresh();
}

// _unfolded is kept, so a list left open is open again when a lost connection comes back.
void McpServerCard::setState(McpServerStateView state)
{
    _state = std::move(state);
    refresh();
}

// Can be called at any time after construction and as often as needed, but _state must hold a
// state, because it is dereferenced at once.
void McpServerCard::refresh()
{
    const McpServerState &s = *_state;
    const ColorScheme &c = colors();
    setProperty("serverName", s.config.name);
    setProperty("status", enumName(s.status));
    setProperty("statusText", mcpcard::statusText(s));
    setProperty("subtitleText", mcpcard::subtitle(s.config));
    _avatar->set(s.config.name, s.status == McpServerStatus::connecting);
    setProperty("shownName", displayText(s.config.name));
    _name->setText(displayText(s.config.name));
    _name->setColor(s.config.enabled ? c.onSurface : c.outline);
    _subtitle->setText(displayText(mcpcard::subtitle(s.config)));
    _subtitle->setColor(c.onSurfaceVariant);
    const QColor ink = statusColor(s);
    _status->setText(displayText(mcpcard::statusText(s), true)); // it may hold what the server wrote
    _status->setColor(ink);
    _dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 3px;").arg(viewstyle::css(ink)));
    // The error state keeps more of the reason, with what the child wrote.
    _status->setMaxLines(s.status == McpServerStatus::error ? 4 : 2);
    _retry->setVisible(s.status == McpServerStatus::error);
    _switch->setChecked(s.config.enabled);

    // A connected server without tools shows no section at all, rather than a row counting 0.
    const bool showTools = s.status == McpServerStatus::connected && !s.tools.isEmpty();
    _toolSection->setVisible(showTools);
    if (showTools) {
        _toolsRow->setCount(int(s.tools.size()));
        QStringList names;
        for (const McpTool &tool : s.tools)
            names << tool.name + QLatin1Char('\n') + tool.description;
        // Chips are rebuilt only when a name, a description or the order differs, so a mere status
        // change keeps them. These two texts are all a chip shows, so other changes to a tool need
        // no rebuild.
        if (names != _chipTools) {
            _chipTools = names;
            _chips->clear();
            for (const McpTool &tool : s.tools)
                _chips->addTile(new ToolChip(tool, _chips->parentWidget()));
        }
    }
    // Must come before _fitChips(), which returns early while the list is hidden and would leave
    // the old height.
    _chipScroll->setVisible(showTools && _unfolded);
    _fitChips();
    updateGeometry();
    update();
}

// Needs the chips in place and the card's width, so it runs after each refresh and each resize. A
// hidden list is skipped and measured when it opens.
void McpServerCard::_fitChips()
{
    // The chips' own height at the card's width, up to 120 px; more scrolls.
    if (!_chipScroll->isVisibleTo(this) || width() <= 0)
        return;
    // This height includes the holder's margins, 4 px above and 14 below. A wanted 50 stays 50,
    // 200 is cut to the maximum, and Qt's -1 for a widget without height for width becomes 24.
    const int wanted = _chipScroll->widget()->heightForWidth(width());
    const int height = std::min(kMaxChipHeight, std::max(wanted, 24));
    // Setting only a changed height avoids starting another layout pass from within resizeEvent().
    if (height != _chipScroll->height())
        _chipScroll->setFixedHeight(height);
}

void McpServerCard::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A narrower card wraps the chips into more rows, so their height has to be worked out again.
    _fitChips();
}

void McpServerCard::setUnfolded(bool unfolded)
{
    if (unfolded == _unfolded)
        return;
    _unfolded = unfolded;
    // A card that is not on screen sets its chevron straight to the final angle instead of
    // animating unseen.
    _toolsRow->setOpen(unfolded, isVisible());
    refresh();
}

// Sheets and icons have the colours written into them and do not follow the theme by themselves,
// so they are made anew here.
void McpServerCard::_restyle()
{
    const ColorScheme &c = colors();
    // A radius of 16 on the 32 px buttons makes the hover background a circle.
    const QString buttonSheet =
        QStringLiteral("QToolButton { border: none; border-radius: 16px; background: transparent; }"
                       "QToolButton:hover { background: %1; }")
            .arg(viewstyle::css(withAlpha(c.onSurface, 0.08)));
    _retry->setStyleSheet(buttonSheet);
    _menuButton->setStyleSheet(buttonSheet);
    _retry->setIcon(AppIcon::material(QStringLiteral("refresh")).toIcon(c.error, 20));
    _menuButton->setIcon(AppIcon::material(QStringLiteral("more_vert")).toIcon(c.onSurfaceVariant, 20));
    if (auto *rule = _toolSection->findChild<QWidget *>(QStringLiteral("rule")))
        rule->setStyleSheet(QStringLiteral("background: %1;").arg(viewstyle::css(withAlpha(c.outlineVariant, 0.6))));
    _chipScroll->setStyleSheet(
        QStringLiteral("QScrollArea, QWidget#chipHolder, QWidget#toolChips { background: transparent; }") +
        viewstyle::scrollBarSheet(c));
    _chipScroll->viewport()->setAutoFillBackground(false);
    // The labels and the dot hold colours too, and refresh() is what sets those.
    refresh();
}

void McpServerCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ColorScheme &c = colors();
    const bool dark = AppTheme::instance().isDark();
    // The half pixel inset puts the 1 px border of the dark theme onto whole pixels.
    const QRectF box = QRectF(rect().adjusted(0, 0, 0, -kBottomGap)).adjusted(0.5, 0.5, -0.5, -0.5);
    if (!dark) {
        // Black at 7 % spread over a few widening outlines, 2 px down.
        for (int i = 5; i >= 1; --i) {
            // Each layer is black at 4 of 255. Near the card all five overlap to about 7.6 %, and
            // further out fewer remain, which gives the soft edge. The widest, i = 5, has a radius
            // of 21.
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, 4));
            p.drawRoundedRect(box.translated(0, 2).adjusted(-i, -i + 1, i, i), 16 + i, 16 + i);
        }
        p.setPen(Qt::NoPen);
    } else {
        p.setPen(QPen(withAlpha(c.outlineVariant, 0.4), 1));
    }
    // The surface is painted last, so it covers the part of the shadow layers that lies under the
    // card.
    p.setBrush(c.surface);
    p.drawRoundedRect(box, 16, 16);
}

// ---- actions ----

void McpServerCard::showCardMenu()
{
    // The card can be deleted while the menu is open. Each entry therefore goes through run(),
    // which does nothing once the card is gone.
    QPointer<McpServerCard> self(this);
    const auto run = [self](std::function<void(McpServerCard *)> action) {
        return [self, action] {
            if (self)
                action(self);
        };
    };
    ContextMenuEntries entries{
        ContextMenuItem{.label = QStringLiteral("编辑"),
                        .icon = AppIcon::iconfont(0xE6B3),
                        .onTap = run([](McpServerCard *card) { card->handleAction(QStringLiteral("edit")); })},
        ContextMenuItem{.label = QStringLiteral("复制为 JSON"),
                        .icon = AppIcon::iconfont(0xE6A4),
                        .onTap = run([](McpServerCard *card) { card->copyAsJson(false); })}};
    if (hasSecrets(_state->config))
        entries.push_back(ContextMenuItem{.label = QStringLiteral("复制为 JSON（含密钥）"),
                                          .icon = AppIcon::material(QStringLiteral("key")),
                                          .onTap = run([](McpServerCard *card) { card->copyAsJson(true); })});
    // The entry that copies the secrets stands above this line only if the config had some when
    // the menu opened.
    entries.push_back(ContextMenuSeparator{});
    entries.push_back(
        ContextMenuItem{.label = QStringLiteral("删除"),
                        .icon = AppIcon::iconfont(0xE673),
                        .onTap = run([](McpServerCard *card) { card->handleAction(QStringLiteral("delete")); })});
    // The menu opens at a point inside the button's lower right corner, (24, 28) for a button of
    // 32 by 32 px.
    showContextMenu(this, std::move(entries),
                    _menuButton->mapToGlobal(QPoint(_menuButton->width() - 8, _menuButton->height() - 4)));
}

void McpServerCard::handleAction(const QString &action)
{
    // The card may be rebuilt before the dialog answers: the service and the name outlive it.
    QPointer<McpService> service(_service);
    // The edit may change the name, so the service is told the name the server had when the dialog
    // opened. An action other than "edit" or "delete" has no effect.
    const QString oldName = name();
    if (action == QLatin1String("edit")) {
        QStringList names;
        for (const auto &s : _service->servers())
            names << s->config.name;
        // The names handed over include this server's own. If the service is gone by the time the
        // user saves, the dialog gets a future that is already settled, so it is not left waiting.
        McpServerDialog::open(this, _state->config, names, [service, oldName](const McpServerConfig &config) {
            return service ? service->updateServer(oldName, config) : Future<Unit>::resolved(Unit{});
        });
    } else if (action == QLatin1String("delete")) {
        // Removal happens only after the user confirms, and uses the name and service captured
        // here, so it works even if this card has been replaced meanwhile.
        showConfirmDialog(this, QStringLiteral("删除服务器"),
                          QStringLiteral("确定删除 \"") + oldName + QStringLiteral("\"？"), QStringLiteral("删除"),
                          [service, oldName] {
                              if (service)
                                  service->removeServer(oldName);
                          });
    }
}

void McpServerCard::copyAsJson(bool withSecrets)
{
    // Without secrets to copy there is nothing to confirm, so the text goes to the clipboard at
    // once, written with placeholders.
    if (!withSecrets || !hasSecrets(_state->config))
        return _copy(false);
    // If the card disappears before the answer, nothing is copied. Otherwise _copy() writes the
    // state the card has at that moment, not the one from when the question was asked.
    QPointer<McpServerCard> self(this);
    showConfirmDialog(this, QStringLiteral("复制密钥"),
                      QStringLiteral("剪贴板将保存此服务器的环境变量和请求头的原值，其中可能有密钥，"
                                     "其他程序也能读取剪贴板。确定复制吗？"),
                      QStringLiteral("复制"), [self] {
                          if (self)
                              self->_copy(true);
                      });
}

void McpServerCard::_copy(bool withSecrets)
{
    QGuiApplication::clipboard()->setText(McpServerExchange::write(
        _state->config, withSecrets ? McpServerExchange::Secrets::inClear : McpServerExchange::Secrets::placeholders));
    MessageBar::showOn(this, QStringLiteral("已复制为 JSON"), kCopyMessageMs);
}
