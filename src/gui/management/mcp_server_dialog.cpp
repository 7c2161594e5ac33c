/*
 * Builds the overlay form that adds or edits one MCP server and hands the result to a callback.
 * The constructor lays out the title row, the scrolling body and the button row, then fills the
 * fields from the given record, if there is one, and applies transport and colours; the later
 * steps use widgets the body step creates, so the order matters. The widgets hold the form's state
 * until submit() has validated them; then a new record goes to the callback and the dialog closes.
 * Environment and headers pass through kvText() on the way in and parseKv() on the way out, with a
 * masking editor in between.
 */
#include "management/mcp_server_dialog.h"

#include "mcp/mcp_server_exchange.h"
#include "theme/app_theme.h"
#include "controls/app_icon.h"
#include "controls/dialog_button.h"
#include "controls/plain_tool_tip.h"
#include "controls/themed_label.h"
#include "controls/view_style.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Looked up at each call instead of being kept, so painting follows a theme change.
const ColorScheme &colors() { return AppTheme::instance().colors(); }
using viewstyle::withAlpha;

// The same eight dots for a value of any length, so the mask does not show how long the value is.
const QString kMaskedValue = QStringLiteral("••••••••");

QColor mutedColor() { return colors().onSurfaceVariant; }

} // namespace

// Lines of KEY=VALUE whose values show as dots until revealed. While masked the text cannot be
// edited (what is shown is not the text).
class McpSecretText : public QWidget {
public:
    explicit McpSecretText(const QString &hint, QWidget *parent) : QWidget(parent)
    {
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        _edit = new QPlainTextEdit(this);
        _edit->setObjectName(QStringLiteral("secretEdit"));
        _edit->setPlaceholderText(hint);
        _edit->setFont(AppTheme::font(14));
        _edit->setTabChangesFocus(true);
        _edit->setLineWrapMode(QPlainTextEdit::NoWrap);
        const int lines = 3;
        // Room for three lines; 2 * 9 is the top and bottom padding that the dialog's style sheet
        // gives the editor, so the two have to change together.
        _edit->setFixedHeight(QFontMetrics(_edit->font()).lineSpacing() * lines + 2 * 9 + 8);
        column->addWidget(_edit);
        // Typing reaches _real only while the real text is on show; without the test, the dots
        // could be stored as the value.
        connect(_edit, &QPlainTextEdit::textChanged, this, [this] {
            if (!_masked)
                _real = _edit->toPlainText();
        });
        // Made without a parent: _secretField() puts it in the label row, and that layout's widget
        // becomes its parent.
        _reveal = new QToolButton;
        _reveal->setFixedSize(28, 24);
        _reveal->setIconSize(QSize(18, 18));
        _reveal->setCursor(Qt::PointingHandCursor);
        PlainToolTip::attach(_reveal, [this] { return _masked ? QStringLiteral("显示") : QStringLiteral("隐藏"); });
        connect(_reveal, &QToolButton::clicked, this, [this] { setMasked(!_masked); });
    }

    // The eye button, placed by the form in the field's label row.
    QToolButton *revealButton() const { return _reveal; }
    QPlainTextEdit *editor() const { return _edit; }

    void setText(const QString &text)
    {
        // Both fields are set before _show(), which reads them to fill the editor.
        _real = text;
        // Stored values start hidden; an empty field has nothing to hide.
        _masked = !text.isEmpty();
        _show();
    }
    // The real text, also while dots are on show, so callers need not reveal the field before
    // reading it.
    QString text() const { return _real; }
    // Changes only what is shown and whether it can be edited; _real stays as it is.
    void setMasked(bool masked)
    {
        _masked = masked;
        _show();
    }
    // The icon is rendered in a fixed colour, so it has to be made again after a theme change as
    // well as after a change of the mask. It shows what a click will do: the open eye while
    // masked.
    void restyle()
    {
        _reveal->setIcon(AppIcon::material(_masked ? QStringLiteral("visibility") : QStringLiteral("visibility_off"),
                                           AppIcon::Style::outlined)
                             .toIcon(mutedColor(), 18));
    }

    // Keeps each key and hides what follows the first "=": "API_KEY=a=b" becomes "API_KEY=" and
    // the dots. A blank value shows as nothing, so the user can tell that it is unset. Lines
    // without "=", or starting with it, stay as they are; parseKv() takes no entry from them.
    static QString masked(const QString &text)
    {
        QStringList lines = text.split(QLatin1Char('\n'));
        for (QString &line : lines) {
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            if (eq > 0)
                line = line.left(eq + 1) + (line.mid(eq + 1).trimmed().isEmpty() ? QString() : kMaskedValue);
        }
        return lines.join(QLatin1Char('\n'));
    }

private:
    // Brings editor, button and the "masked" properties in line with _masked and _real; to be
    // called after either changes.
    void _show()
    {
        setProperty("masked", _masked);
        _reveal->setProperty("masked", _masked);
        // Filling the editor must not run the textChanged handler, so that _real stays exactly as
        // it was set.
        const QSignalBlocker block(_edit);
        // setPlainText() also clears the undo history, so an undo after revealing cannot bring the
        // dots back as text.
        _edit->setPlainText(_masked ? masked(_real) : _real);
        _edit->setReadOnly(_masked);
        restyle();
    }

    QPlainTextEdit *_edit;
    QToolButton *_reveal;
    // The source of truth; the editor's content may be the dotted form of it.
    QString _real;
    // Starts unmasked, so the empty fields of a new server can be typed in at once.
    bool _masked = false;
};

// One transport choice: icon and label; drawn in the primary colour while chosen.
class McpTransportOption : public QAbstractButton {
public:
    McpTransportOption(QString icon, QString label, std::function<void()> onTap, QWidget *parent)
        : QAbstractButton(parent), _icon(std::move(icon)), _label(std::move(label))
    {
        setText(_label); // its accessible name
        // A click only reports the choice. The button does not select itself: the dialog's
        // setType() calls setSelected() on both options, which keeps exactly one of them chosen.
        connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] {
            if (onTap)
                onTap();
        });
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setProperty("focusRingRadius", 12);
        setFixedHeight(44);
    }
    void setSelected(bool selected)
    {
        _selected = selected;
        setProperty("selected", selected);
        update();
    }
    // The width that shows icon and label whole, in the chosen weight.
    int wholeWidth() const
    {
        // Icon, gap, text and 12 of padding on each side: a text 100 wide needs 18 + 8 + 100 + 24
        // = 150. Measuring in the chosen weight even when not chosen keeps the result, and so the
        // layout in resizeEvent(), the same whichever option is selected.
        return 18 + 8 + QFontMetrics(viewstyle::font(13, QFont::DemiBold)).horizontalAdvance(_label) + 2 * 12;
    }
    QSize minimumSizeHint() const override { return QSize(wholeWidth(), 44); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ColorScheme &c = colors();
        const qreal border = _selected ? 1.6 : 1.0;
        // A pen is centred on its path, so the box is drawn in by half the line width (0.8 for
        // 1.6); otherwise the outer half of the border would be cut off at the widget's edge.
        const QRectF box = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
        p.setPen(QPen(_selected ? c.primary : withAlpha(c.outlineVariant, 0.9), border));
        p.setBrush(_selected ? withAlpha(c.primary, 0.10) : Qt::transparent);
        p.drawRoundedRect(box, 10, 10);
        const QColor ink = _selected ? c.primary : c.onSurfaceVariant;
        const QFont font = viewstyle::font(13, _selected ? QFont::DemiBold : QFont::Normal);
        const int textWidth = QFontMetrics(font).horizontalAdvance(_label);
        // Centres icon, gap and text as one block: with a width of 200 and a text of 100, left is
        // (200 - 126) / 2 = 37 and the text starts at 37 + 26 = 63.
        const int left = (width() - (18 + 8 + textWidth)) / 2;
        AppIcon::material(_icon).paint(&p, QRectF(left, (height() - 18) / 2.0, 18, 18), ink);
        p.setPen(ink);
        p.setFont(font);
        p.drawText(QRect(left + 26, 0, textWidth + 2, height()), Qt::AlignLeft | Qt::AlignVCenter, _label);
    }

private:
    QString _icon;
    QString _label;
    bool _selected = false;
};

// Installs the dialog's root layout and puts the title row in it. The caller adds its content to
// the returned layout and then calls foot(), since each part is appended below the last. Spacing
// is 0, so the gaps come from the parts' own margins; belowTitle is the one under the title.
QVBoxLayout *mcpdialog::frame(OverlayDialog *dialog, const QString &title, int belowTitle)
{
    auto *root = new QVBoxLayout(dialog);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    auto *head = new QHBoxLayout;
    head->setContentsMargins(24, 18, 14, belowTitle);
    auto *label = new ThemedLabel(title, 18, QFont::DemiBold, nullptr);
    label->setObjectName(QStringLiteral("title"));
    // The stretch gives the title all spare width, which pushes the close button to the right
    // edge.
    head->addWidget(label, 1);
    QAbstractButton *close = dialog->makeCloseButton(20);
    close->setFixedSize(32, 32);
    head->addWidget(close);
    root->addLayout(head);
    return root;
}

// Appends the separator and the button row. Cancel is already connected to close(); the caller has
// to connect the returned confirm button itself.
DialogButton *mcpdialog::foot(OverlayDialog *dialog, QVBoxLayout *root, const QString &confirmLabel)
{
    // Drawn by the dialog's style sheet (a palette-filled line keeps the colours it began with).
    auto *rule = new QWidget;
    // The name ties the line to the "QWidget#footRule" rule that _restyle() puts in the style
    // sheet; without such a rule it has no colour of its own.
    rule->setObjectName(QStringLiteral("footRule"));
    rule->setFixedHeight(1);
    rule->setAttribute(Qt::WA_StyledBackground);
    root->addWidget(rule);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(24, 14, 24, 16);
    row->setSpacing(10);
    row->addStretch();
    auto *cancel = new DialogButton(DialogButton::Kind::outlined, QStringLiteral("取消"));
    cancel->setObjectName(QStringLiteral("cancelButton"));
    QObject::connect(cancel, &QAbstractButton::clicked, dialog, &OverlayDialog::close);
    auto *confirm = new DialogButton(DialogButton::Kind::filled, confirmLabel);
    for (DialogButton *b : {cancel, confirm}) {
        b->setPadding(QMargins(22, 10, 22, 10));
        row->addWidget(b);
    }
    root->addLayout(row);
    dialog->setMainButton(confirm);
    return confirm;
}

McpServerDialog::McpServerDialog(QWidget *context, std::optional<McpServerConfig> initial, QStringList takenNames,
                                 Submit onSubmit)
    : OverlayDialog(context), _initial(std::move(initial)), _takenNames(std::move(takenNames)),
      _onSubmit(std::move(onSubmit))
{
    setObjectName(QStringLiteral("mcpServerDialog"));
    setCardSize(QSize(600, 600), QMargins(80, 40, 80, 40));
    setCornerRadius(16);
    // A press beside the form would throw away what was typed.
    setDismissible([] { return false; });

    QVBoxLayout *root =
        mcpdialog::frame(this, _initial ? QStringLiteral("编辑 MCP 服务器") : QStringLiteral("新增 MCP 服务器"), 12);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("formScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus); // Tab goes to the fields and scrolls them into view
    scroll->setWidget(_buildBody());
    root->addWidget(scroll, 1);

    DialogButton *save = mcpdialog::foot(this, root, QStringLiteral("保存"));
    save->setObjectName(QStringLiteral("saveButton"));
    connect(save, &QAbstractButton::clicked, this, [this] { submit(); });

    // The texts of both transports are filled in; only the chosen one's fields show.
    if (_initial) {
        // Set directly, without setType(), because the call after this block applies it to the
        // widgets for new and edited servers alike.
        _type = _initial->type;
        _name->setText(_initial->name);
        _command->setText(_initial->command.value_or(QString()));
        // Kept so that submit() can tell whether the user changed the arguments.
        _initialArgsText = joinMcpArguments(_initial->args);
        _args->setText(_initialArgsText);
        _env->setText(kvText(_initial->env));
        _url->setText(_initial->url.value_or(QString()));
        _headers->setText(kvText(_initial->headers));
    }
    // Has to come after the filling and before the snapshot of the form below: the snapshot then
    // holds the stored texts and the type, and a form just opened for editing counts as untouched.
    setType(_type);
    // Escape leaves only a form the user has not touched.
    setEscapable([this, opened = _formText()] { return _formText() == opened; });
    _restyle();
    // Change signals that arrive during a theme animation are skipped, so the style sheet is not
    // rebuilt for each of them. With the dialog as context object, the connection ends when it is
    // destroyed.
    connect(&AppTheme::instance(), &AppTheme::changed, this, [this] {
        if (!AppTheme::instance().isAnimating())
            _restyle();
    });
}

void McpServerDialog::resizeEvent(QResizeEvent *event)
{
    OverlayDialog::resizeEvent(event);
    // The body's side margins (24 each) and the room a scroll bar may take.
    const int room = width() - 2 * 24 - 12;
    // At a width of 600 the room is 600 - 48 - 12 = 540; the options stand side by side if both
    // whole widths and the gap of 12 fit in that, and are stacked otherwise.
    const bool beside = room >= _stdioOption->wholeWidth() + _httpOption->wholeWidth() + _options->spacing();
    _options->setDirection(beside ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
}

// A snapshot of all the user can change, for comparing two moments. The secret fields give their
// real text, so revealing or hiding one is not an edit, and typing something and taking it out
// again leaves the form untouched.
QStringList McpServerDialog::_formText() const
{
    return {_name->text(),    _command->text(),           _args->text(), _env->text(), _url->text(),
            _headers->text(), QString::number(int(_type))};
}

// Creates and shows the form. Returns nullptr if it did not open, so the caller has to test the
// result before using it.
McpServerDialog *McpServerDialog::open(QWidget *context, std::optional<McpServerConfig> initial, QStringList takenNames,
                                       Submit onSubmit)
{
    auto *dialog = new McpServerDialog(context, std::move(initial), std::move(takenNames), std::move(onSubmit));
    // Qualified because this class's static open() hides the one of the base class.
    dialog->OverlayDialog::open();
    if (!dialog->isOpen()) {
        dialog->close();
        return nullptr;
    }
    dialog->_name->setFocus();
    return dialog;
}

QLabel *McpServerDialog::_errorLabel(const QString &objectName)
{
    auto *label = new QLabel;
    label->setObjectName(objectName);
    // Matched by the "QLabel[role="error"]" rule in _restyle(). It is set before the sheet is
    // applied, since a style sheet does not by itself notice a later change of a dynamic property.
    label->setProperty("role", QStringLiteral("error"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(AppTheme::font(12));
    label->setContentsMargins(4, 4, 0, 0);
    // A widget hidden explicitly stays hidden when its parent is shown, so no empty message line
    // appears before _validate() has something to say.
    label->hide();
    return label;
}

// Adds label, input and, if `error` is given, a hidden message line to the column. Pass nullptr
// for a field that has no check of its own; otherwise the pointer receives the new label, named
// after the field, as in "nameFieldError".
QLineEdit *McpServerDialog::_lineField(QVBoxLayout *column, const QString &label, const QString &hint, QLabel **error,
                                       const QString &objectName)
{
    column->addWidget(new ThemedLabel(label, 13, QFont::Medium, nullptr));
    column->addSpacing(6);
    auto *edit = new QLineEdit;
    edit->setObjectName(objectName);
    edit->setPlaceholderText(hint);
    edit->setFont(AppTheme::font(14));
    column->addWidget(edit);
    if (error) {
        *error = _errorLabel(objectName + QStringLiteral("Error"));
        column->addWidget(*error);
    }
    // This gap is the last item added; _buildBody() relies on that when it puts the note under the
    // arguments field.
    column->addSpacing(14);
    return edit;
}

// Like _lineField(), but for masked KEY=VALUE text, with the eye button at the right end of the
// label row. The button gets the field's name plus "Reveal", as in "envFieldReveal".
McpSecretText *McpServerDialog::_secretField(QVBoxLayout *column, const QString &label, const QString &hint,
                                             const QString &objectName)
{
    auto *field = new McpSecretText(hint, nullptr);
    field->setObjectName(objectName);
    field->revealButton()->setObjectName(objectName + QStringLiteral("Reveal"));
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new ThemedLabel(label, 13, QFont::Medium, nullptr), 1);
    row->addWidget(field->revealButton());
    column->addLayout(row);
    column->addSpacing(4);
    column->addWidget(field);
    column->addSpacing(14);
    return field;
}

// Creates the input widgets and sets the members that point to them, so it has to run before
// anything that fills, styles or validates the form. The caller takes over the returned widget.
QWidget *McpServerDialog::_buildBody()
{
    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("formBody"));
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(24, 6, 24, 10);
    column->setSpacing(0);
    _name = _lineField(column, QStringLiteral("名称"), QStringLiteral("例如：filesystem"), &_nameError,
                       QStringLiteral("nameField"));

    column->addWidget(new ThemedLabel(QStringLiteral("传输类型"), 13, QFont::Medium, nullptr));
    column->addSpacing(8);
    // Side by side, or one above the other where the two labels do not fit beside each other.
    auto *options = new QBoxLayout(QBoxLayout::LeftToRight);
    options->setSpacing(12);
    _stdioOption = new McpTransportOption(
        QStringLiteral("terminal"), QStringLiteral("Stdio（本地进程）"), [this] { setType(McpTransportType::stdio); },
        body);
    _stdioOption->setObjectName(QStringLiteral("stdioOption"));
    _httpOption = new McpTransportOption(
        QStringLiteral("cloud"), QStringLiteral("Streamable HTTP"), [this] { setType(McpTransportType::streamableHttp); },
        body);
    _httpOption->setObjectName(QStringLiteral("httpOption"));
    options->addWidget(_stdioOption, 1);
    options->addWidget(_httpOption, 1);
    column->addLayout(options);
    // Kept for resizeEvent(), which switches the direction of this layout.
    _options = options;
    column->addSpacing(18);

    // Each transport's fields sit in a widget of their own, so setType() can show or hide them
    // with one call; a hidden one takes no room in the column.
    _stdioFields = new QWidget(body);
    _stdioFields->setObjectName(QStringLiteral("stdioFields"));
    auto *stdio = new QVBoxLayout(_stdioFields);
    stdio->setContentsMargins(0, 0, 0, 0);
    stdio->setSpacing(0);
    _command = _lineField(stdio, QStringLiteral("启动命令"), QStringLiteral("例如：npx 或 uvx"), &_commandError,
                          QStringLiteral("commandField"));
    _args = _lineField(stdio, QStringLiteral("参数（空格分隔）"),
                       QStringLiteral("-y @modelcontextprotocol/server-filesystem /tmp"), nullptr,
                       QStringLiteral("argsField"));
    auto *argsNote = new ThemedLabel(QStringLiteral("含空格的参数请加引号，例如 \"My Files\""), 12, QFont::Normal,
                                     [] { return withAlpha(mutedColor(), 0.8); });
    argsNote->setObjectName(QStringLiteral("argsNote"));
    argsNote->setContentsMargins(4, 0, 0, 0);
    // Goes in before the closing gap of the arguments field, so the note sits right under the
    // input. The command field added 5 items and this one 4, so count() is 9 and the note gets
    // index 8, which moves the gap to 9.
    stdio->insertWidget(stdio->count() - 1, argsNote);
    _env = _secretField(stdio, QStringLiteral("环境变量（每行一个 KEY=VALUE）"), QStringLiteral("API_KEY=xxx"),
                        QStringLiteral("envField"));
    column->addWidget(_stdioFields);

    _httpFields = new QWidget(body);
    _httpFields->setObjectName(QStringLiteral("httpFields"));
    auto *http = new QVBoxLayout(_httpFields);
    http->setContentsMargins(0, 0, 0, 0);
    http->setSpacing(0);
    _url = _lineField(http, QStringLiteral("地址 URL"), QStringLiteral("https://mcp.example.com/mcp"), &_urlError,
                      QStringLiteral("urlField"));
    _headers = _secretField(http, QStringLiteral("请求头（每行一个 KEY=VALUE）"),
                            QStringLiteral("Authorization=Bearer xxx"), QStringLiteral("headersField"));
    column->addWidget(_httpFields);
    // The scroll area stretches the body to the height of the view; this takes up the spare height
    // and keeps the fields at the top.
    column->addStretch(1);
    return body;
}

// Applies the current colours to the whole form. It can be run again at any time after
// _buildBody(), as nothing in it depends on an earlier run.
void McpServerDialog::_restyle()
{
    const ColorScheme &c = colors();
    // All seven colours go into one arg() call, so their order has to match %1 to %7. The foot
    // line's sheet has its own %1 and is therefore filled separately, before the parts are joined.
    setStyleSheet(QStringLiteral("QLineEdit, QPlainTextEdit { border: 1px solid transparent; border-radius: 10px;"
                                 " padding: 9px 10px; background: %1; color: %2; selection-background-color: %3;"
                                 " selection-color: %4; }"
                                 "QLineEdit:focus, QPlainTextEdit:focus { border: 1px solid %3; }"
                                 "QPlainTextEdit[readOnly=\"true\"] { color: %5; }"
                                 "QLabel { color: %2; background: transparent; }"
                                 "QLabel#argsNote { color: %5; }"
                                 "QLabel[role=\"error\"] { color: %6; }"
                                 "QScrollArea#formScroll, QWidget#formBody, QWidget#stdioFields, QWidget#httpFields"
                                 " { background: transparent; }"
                                 "QToolButton { border: none; border-radius: 12px; background: transparent; }"
                                 "QToolButton:hover { background: %7; }")
                      .arg(viewstyle::css(withAlpha(c.onSurface, AppTheme::instance().isDark() ? 0.08 : 0.05)),
                           viewstyle::css(c.onSurface), viewstyle::css(c.primary), viewstyle::css(c.onPrimary),
                           viewstyle::css(mutedColor()), viewstyle::css(c.error),
                           viewstyle::css(withAlpha(c.onSurface, 0.08))) +
                  QStringLiteral("QWidget#footRule { background: %1; }").arg(viewstyle::css(c.outlineVariant)) +
                  viewstyle::scrollBarSheet(c));
    if (auto *scroll = findChild<QScrollArea *>(QStringLiteral("formScroll")))
        scroll->viewport()->setAutoFillBackground(false);
    // The sheet sets no placeholder colour, so it goes in through each input's palette. The search
    // is recursive and includes the hidden transport's fields, which are thus right when they are
    // shown later.
    for (QWidget *edit : findChildren<QWidget *>()) {
        if (!qobject_cast<QLineEdit *>(edit) && !qobject_cast<QPlainTextEdit *>(edit))
            continue;
        QPalette pal = edit->palette();
        pal.setColor(QPalette::PlaceholderText, withAlpha(mutedColor(), 0.55));
        edit->setPalette(pal);
    }
    // The eye icons are rendered images, which the style sheet cannot recolour.
    _env->restyle();
    _headers->restyle();
    update();
}

// Keeps _type, the two options and the visible group of fields in step. The hidden fields keep
// their texts, so switching there and back loses nothing.
void McpServerDialog::setType(McpTransportType type)
{
    _type = type;
    _stdioOption->setSelected(type == McpTransportType::stdio);
    _httpOption->setSelected(type == McpTransportType::streamableHttp);
    _stdioFields->setVisible(type == McpTransportType::stdio);
    _httpFields->setVisible(type == McpTransportType::streamableHttp);
}

// Reads one entry per line, split at the first "=", with blanks around key and value removed. A
// line without "=", or starting with it, is skipped. Entries keep the order of their first
// appearance and a repeated key takes the last value: "A=1", " B = x=y " and "A=2" give A with
// "2", then B with "x=y".
McpStringMap McpServerDialog::parseKv(const QString &text)
{
    McpStringMap map;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        // The map is a list of pairs that does not prevent duplicates itself, so the key is
        // searched for before appending.
        auto it = std::find_if(map.begin(), map.end(), [&key](const auto &entry) { return entry.first == key; });
        if (it != map.end())
            it->second = value;
        else
            map.append({key, value});
    }
    return map;
}

// One line per entry in the map's order, with no line feed at the end. An empty map gives an empty
// text, which the secret field shows unmasked and ready for typing.
QString McpServerDialog::kvText(const McpStringMap &map)
{
    QStringList lines;
    for (const auto &[key, value] : map)
        lines << key + QLatin1Char('=') + value;
    return lines.join(QLatin1Char('\n'));
}

// Checks the name and the chosen transport's required field, and updates the message lines to
// match. Returns true only if no problem was found.
bool McpServerDialog::_validate()
{
    // Shows the message, or hides the line again for an empty one, so an error from an earlier
    // attempt goes away once its field is right.
    const auto check = [](QLabel *label, const QString &message) {
        label->setText(message);
        label->setVisible(!message.isEmpty());
        return message.isEmpty();
    };
    const QString name = _name->text().trimmed();
    QString nameProblem;
    // A server being edited may keep its own name even if that is in the list of taken names; the
    // comparison is exact, including case.
    if (name.isEmpty())
        nameProblem = QStringLiteral("请输入名称");
    else if (_takenNames.contains(name) && !(_initial && _initial->name == name))
        nameProblem = QStringLiteral("名称已存在");
    bool ok = check(_nameError, nameProblem);
    if (_type == McpTransportType::stdio) {
        // "&=" evaluates its right side even when ok is already false, where "&&" would stop; so a
        // missing name and a missing command are both reported in one attempt.
        ok &= check(_commandError, _command->text().trimmed().isEmpty() ? QStringLiteral("请输入命令") : QString());
        // Only clears an old message. The result is ignored, since the fields of the transport not
        // chosen must not block saving.
        check(_urlError, QString());
    } else {
        const QString url = _url->text().trimmed();
        QString urlProblem;
        if (url.isEmpty())
            urlProblem = QStringLiteral("请输入 URL");
        else if (!isAllowedMcpUrl(url))
            urlProblem = mcpUrlRuleText();
        ok &= check(_urlError, urlProblem);
        check(_commandError, QString());
    }
    return ok;
}

// Returns false and leaves the form open with its messages if a check fails; otherwise reports the
// record, closes and returns true.
bool McpServerDialog::submit()
{
    if (!_validate())
        return false;
    // Starts from an empty record, and only the chosen transport's own fields are copied into it;
    // those of the other one keep their defaults.
    McpServerConfig config;
    config.name = _name->text().trimmed();
    config.type = _type;
    // The form has no control for this, so an edited server keeps its state and a new one starts
    // enabled.
    config.enabled = _initial ? _initial->enabled : true;
    if (_type == McpTransportType::stdio) {
        config.command = _command->text().trimmed();
        // An unchanged text keeps the stored list exactly as it was.
        config.args =
            _initial && _args->text() == _initialArgsText ? _initial->args : splitMcpArguments(_args->text().trimmed());
    } else {
        config.url = _url->text().trimmed();
        config.headers = parseKv(_headers->text());
    }
    // The environment goes with either transport (an HTTP server keeps the one it had).
    config.env = parseKv(_env->text());
    // Called before close(), while the dialog is still open; an empty callback is allowed and
    // skipped.
    if (_onSubmit)
        _onSubmit(config);
    close();
    return true;
}
