/*
 * Turns pasted JSON into a preview and then into saved servers. Text changes reach _parse() at a
 * limited rate; it stores the result in _reading, and _showReading() rebuilds the preview, the
 * count and the button from it. importServers() first brings _reading up to date, then adds the
 * servers one after another, each save starting the next. That chain keeps its state outside the
 * dialog, so it can finish after the dialog has closed.
 */
#include "management/mcp_import_dialog.h"

#include "mcp/mcp_service.h"
#include "utils/display_text.h"
#include "theme/app_theme.h"
#include "controls/app_icon.h"
#include "controls/dialog_button.h"
#include "controls/message_bar.h"
#include "management/mcp_server_dialog.h"
#include "controls/themed_label.h"
#include "controls/view_style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QSet>
#include <QVBoxLayout>

#include <memory>

namespace {

const ColorScheme &colors() { return AppTheme::instance().colors(); }
using viewstyle::withAlpha;

// Shown only as the placeholder; an empty field is read as empty text, not as this example.
const QString kExample =
    QStringLiteral("{\n"
                   "  \"mcpServers\": {\n"
                   "    \"filesystem\": {\n"
                   "      \"command\": \"npx\",\n"
                   "      \"args\": [\"-y\", \"@modelcontextprotocol/server-filesystem\", \"/tmp\"]\n"
                   "    }\n"
                   "  }\n"
                   "}");

// The role is what the style sheet in _restyle() selects on, so a label's colour follows from this
// property. Plain text format matters because names, commands and errors come from pasted input
// and must not be taken for markup.
QLabel *plainLabel(const QString &text, qreal px, QFont::Weight weight, const QString &role)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(viewstyle::font(px, weight));
    label->setProperty("role", role);
    label->setWordWrap(true);
    // Long command lines and addresses break anywhere rather than widen the dialog.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// Only the keys are returned, so the preview tells which headers and variables are set without
// showing their values.
QStringList keysOf(const McpStringMap &map)
{
    QStringList keys;
    for (const auto &entry : map)
        keys << entry.first;
    return keys;
}

// A wrapped label that breaks a long word (a path, an address) anywhere.
QString breakable(const QString &text)
{
    QString out;
    // Twice the length is the worst case, where each character is followed by a break mark.
    out.reserve(text.size() * 2);
    for (const QChar c : text) {
        out.append(c);
        if (c == QLatin1Char('/') || c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char('.') ||
            c == QLatin1Char('=') || c == QLatin1Char('&') || c == QLatin1Char('?'))
            out.append(QChar(0x200B));
    }
    return out;
}

} // namespace

McpImportDialog::McpImportDialog(QWidget *context, McpService *service)
    : OverlayDialog(context), _context(context), _service(service)
{
    setObjectName(QStringLiteral("mcpImportDialog"));
    setCardSize(QSize(620, 560), QMargins(80, 40, 80, 40));
    setCornerRadius(16);
    setDismissible([] { return false; });

    QVBoxLayout *root = mcpdialog::frame(this, QStringLiteral("粘贴 JSON 导入"), 4);

    auto *content = new QVBoxLayout;
    content->setContentsMargins(24, 0, 24, 14);
    content->setSpacing(0);
    auto *help = new ThemedLabel(QStringLiteral("支持 Claude Desktop / Cursor 等标准格式：{ \"mcpServers\": { ... } }"),
                                 12, QFont::Normal, [] { return colors().onSurfaceVariant; });
    help->setObjectName(QStringLiteral("help"));
    help->setWordWrap(true);
    content->addWidget(help);
    content->addSpacing(12);

    _text = new QPlainTextEdit;
    _text->setObjectName(QStringLiteral("jsonText"));
    _text->setPlaceholderText(kExample);
    _text->setFont(AppTheme::font(13));
    _text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    _text->setTabChangesFocus(true); // pasted, not typed: Tab goes on to the buttons
    // The text field and the preview share spare height 2 to 3. While the preview is hidden the
    // field gets all of it.
    content->addWidget(_text, 2);
    connect(_text, &QPlainTextEdit::textChanged, this, &McpImportDialog::_onTextChanged);

    // The gap above the error is a margin inside this row, so it disappears together with the row;
    // the count line below does the same.
    _errorRow = new QWidget;
    _errorRow->setObjectName(QStringLiteral("errorRow"));
    auto *errorLine = new QHBoxLayout(_errorRow);
    errorLine->setContentsMargins(0, 10, 0, 0);
    errorLine->setSpacing(6);
    _errorIcon = new QLabel;
    _errorIcon->setFixedSize(16, 16);
    errorLine->addWidget(_errorIcon, 0, Qt::AlignTop);
    _error = plainLabel(QString(), 12, QFont::Normal, QStringLiteral("error"));
    _error->setObjectName(QStringLiteral("errorText"));
    errorLine->addWidget(_error, 1);
    _errorRow->hide();
    content->addWidget(_errorRow);

    _countLine = plainLabel(QString(), 13, QFont::Medium, QStringLiteral("count"));
    _countLine->setObjectName(QStringLiteral("countLine"));
    _countLine->setContentsMargins(0, 12, 0, 6);
    _countLine->hide();
    content->addWidget(_countLine);
    _previewScroll = new QScrollArea;
    _previewScroll->setObjectName(QStringLiteral("previewScroll"));
    _previewScroll->setFrameShape(QFrame::NoFrame);
    // The preview takes the width of the viewport, which makes its labels wrap; there is no
    // horizontal scroll bar to reach anything wider.
    _previewScroll->setWidgetResizable(true);
    _previewScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _preview = new QWidget;
    _preview->setObjectName(QStringLiteral("preview"));
    _previewColumn = new QVBoxLayout(_preview);
    _previewColumn->setContentsMargins(0, 0, 6, 0);
    _previewColumn->setSpacing(8);
    _previewScroll->setWidget(_preview);
    _previewScroll->hide();
    content->addWidget(_previewScroll, 3);
    root->addLayout(content, 1);

    _importButton = mcpdialog::foot(this, root, QStringLiteral("导入"));
    _importButton->setObjectName(QStringLiteral("importButton"));
    _importButton->setLeadingIcon(AppIcon::material(QStringLiteral("file_download")));
    connect(_importButton, &QAbstractButton::clicked, this, [this] { importServers(); });

    _parseTimer.setSingleShot(true);
    connect(&_parseTimer, &QTimer::timeout, this, &McpImportDialog::_parse);
    // Runs once before any text is there, to put the button in its disabled state with its plain
    // caption.
    _showReading();
    _restyle();
    connect(&AppTheme::instance(), &AppTheme::changed, this, [this] {
        if (!AppTheme::instance().isAnimating())
            _restyle();
    });
}

McpImportDialog *McpImportDialog::open(QWidget *context, McpService *service)
{
    auto *dialog = new McpImportDialog(context, service);
    // The base class must be named, because the static open() of this class hides it.
    dialog->OverlayDialog::open();
    // If the overlay dialog did not open, it is closed again and the caller gets null, so the
    // result must be checked.
    if (!dialog->isOpen()) {
        dialog->close();
        return nullptr;
    }
    dialog->_text->setFocus();
    return dialog;
}

// With 3 imported and 1 skipped the message gives both numbers; with none skipped it leaves out
// the second.
QString McpImportDialog::resultMessage(int imported, int skipped)
{
    if (skipped == 0)
        return QStringLiteral("已导入 %1 个服务器").arg(imported);
    return QStringLiteral("已导入 %1 个，跳过 %2 个（名称重复）").arg(imported).arg(skipped);
}

// setPlainText() sends textChanged, so text set from code takes the same path as pasted text.
void McpImportDialog::setText(const QString &text) { _text->setPlainText(text); }

void McpImportDialog::_onTextChanged()
{
    _dirty = true;
    // The waiting timer reads the text as it stands when it fires, so this change is included
    // without a new start. Starting the timer again would put off the preview for as long as
    // someone keeps typing.
    if (_parseTimer.isActive())
        return;
    // The first change after a quiet spell reads at once; changes after it wait for the interval.
    const qint64 since = _sinceParse.isValid() ? _sinceParse.elapsed() : kParseIntervalMs;
    // Before the first reading the clock is not valid and counts as a full interval, so the first
    // paste is read at once. If the interval were 500 ms and a change came 200 ms after the last
    // reading, the timer would run for the remaining 300 ms.
    if (since >= kParseIntervalMs)
        _parse();
    else
        _parseTimer.start(int(kParseIntervalMs - since));
}

// Reads now if the text has changed since the last reading; otherwise _reading is already current
// and the preview stays as it is.
void McpImportDialog::parseNow()
{
    if (_dirty)
        _parse();
}

void McpImportDialog::_parse()
{
    // A call from parseNow() can come while the timer is waiting; stopping it avoids a second
    // reading of the same text.
    _parseTimer.stop();
    _dirty = false;
    _sinceParse.restart();
    ++_parseCount;
    _reading = McpServerExchange::read(_text->toPlainText());
    _showReading();
}

// Builds one preview row. An entry without a config could not be read and shows its error; the
// others show an address or a command line, depending on the transport. The icon label gets only a
// name here, since its picture is drawn in _restyle().
QWidget *McpImportDialog::_entryView(const McpExchangeEntry &entry, bool exists)
{
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("previewEntry"));
    view->setProperty("serverName", entry.name);
    // Lets this plain QWidget draw the rounded background that the style sheet gives it.
    view->setAttribute(Qt::WA_StyledBackground);
    auto *row = new QHBoxLayout(view);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(10);
    // False as well for an entry without a config, so the error case has to be tested first
    // wherever this is used.
    const bool http = entry.config && entry.config->type == McpTransportType::streamableHttp;
    auto *icon = new QLabel;
    icon->setObjectName(QStringLiteral("entryIcon"));
    icon->setFixedSize(18, 18);
    icon->setProperty("iconName", !entry.config ? QStringLiteral("error_outline")
                                  : http        ? QStringLiteral("cloud")
                                                : QStringLiteral("terminal"));
    row->addWidget(icon, 0, Qt::AlignTop);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(3);
    // What the preview shows must be what runs: marks that hide or reorder text show as codes.
    QString title = displayText(entry.name);
    // An unreadable entry is not imported anyway, so it gets no note about a name that is taken.
    if (exists && entry.config)
        title += QStringLiteral("（名称已存在，将跳过）");
    auto *name = plainLabel(title, 13, QFont::DemiBold, QStringLiteral("entryName"));
    lines->addWidget(name);
    QStringList details;
    if (!entry.config) {
        auto *error = plainLabel(displayText(entry.error, true), 12, QFont::Normal, QStringLiteral("error"));
        error->setObjectName(QStringLiteral("entryError"));
        lines->addWidget(error);
    } else if (http) {
        details << QStringLiteral("地址：") + entry.config->url.value_or(QString());
        if (!entry.config->headers.isEmpty())
            details << QStringLiteral("请求头：") + keysOf(entry.config->headers).join(QStringLiteral(", "));
    } else {
        details << QStringLiteral("命令：") + mcpCommandLine(*entry.config);
        if (!entry.config->env.isEmpty())
            details << QStringLiteral("环境变量：") + keysOf(entry.config->env).join(QStringLiteral(", "));
    }
    for (QString &detail : details) {
        // displayText() runs before breakable(), so the break marks added for wrapping do not pass
        // through it. The property keeps the text without those marks.
        detail = displayText(detail);
        auto *label = plainLabel(breakable(detail), 12, QFont::Normal, QStringLiteral("detail"));
        label->setProperty("detail", detail);
        lines->addWidget(label);
    }
    row->addLayout(lines, 1);
    return view;
}

// Rebuilds everything that depends on _reading. The rows are made anew each time rather than
// updated, so no pointer to a row may be kept across a reading.
void McpImportDialog::_showReading()
{
    _error->setText(_reading.error);
    _errorRow->setVisible(!_reading.error.isEmpty());
    // This also takes out the stretch added last time; it has no widget, and deleting null does
    // nothing.
    while (QLayoutItem *item = _previewColumn->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    QSet<QString> existing;
    // Without a service no name counts as taken.
    if (_service)
        for (const auto &s : _service->servers())
            existing.insert(s->config.name);
    for (const McpExchangeEntry &entry : _reading.entries)
        _previewColumn->addWidget(_entryView(entry, existing.contains(entry.name)));
    // The stretch takes the spare height, so a few entries stay together at the top.
    _previewColumn->addStretch();
    // Entries whose name is taken are skipped on import: they are not counted.
    int count = 0;
    // With three readable servers, one of them named like an existing one, the count is 2 and the
    // button says so.
    for (const McpServerConfig &server : _reading.servers())
        count += existing.contains(server.name) ? 0 : 1;
    _countLine->setText(QStringLiteral("将导入 %1 个服务器（导入后为关闭状态，逐个开启后才会启动）：").arg(count));
    // Depends on the entries and not on the count, so a paste in which nothing can be imported
    // still shows why.
    _countLine->setVisible(!_reading.entries.isEmpty());
    _previewScroll->setVisible(!_reading.entries.isEmpty());
    _importButton->setText(count > 0 ? QStringLiteral("导入 %1 个").arg(count) : QStringLiteral("导入"));
    // A new reading during an import must not switch the button on again.
    _importButton->setEnabled(count > 0 && !_importing);
    // The new rows have icon labels without pictures, which this call fills in.
    _restyle();
}

void McpImportDialog::_restyle()
{
    const ColorScheme &c = colors();
    const bool dark = AppTheme::instance().isDark();
    // One arg() call fills all eight markers in order, and a marker used twice gets the same
    // colour. The rules with a role or an object name are more specific than the plain QLabel rule
    // and win over it.
    setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid %1; border-radius: 12px; padding: 8px 10px;"
                                 " background: %2; color: %3; selection-background-color: %4; selection-color: %5; }"
                                 "QPlainTextEdit:focus { border: 1px solid %4; }"
                                 "QLabel { color: %3; background: transparent; }"
                                 "QLabel#help { color: %7; }"
                                 "QLabel[role=\"error\"] { color: %6; }"
                                 "QLabel[role=\"detail\"] { color: %7; }"
                                 "QWidget#previewEntry { background: %8; border-radius: 10px; }"
                                 "QScrollArea#previewScroll, QWidget#preview { background: transparent; }")
                      .arg(viewstyle::css(withAlpha(c.outlineVariant, 0.9)),
                           viewstyle::css(withAlpha(c.onSurface, dark ? 0.06 : 0.03)), viewstyle::css(c.onSurface),
                           viewstyle::css(c.primary), viewstyle::css(c.onPrimary), viewstyle::css(c.error),
                           viewstyle::css(c.onSurfaceVariant),
                           viewstyle::css(withAlpha(c.onSurface, dark ? 0.07 : 0.04))) +
                  QStringLiteral("QWidget#footRule { background: %1; }").arg(viewstyle::css(c.outlineVariant)) +
                  viewstyle::scrollBarSheet(c));
    _previewScroll->viewport()->setAutoFillBackground(false);
    // The style sheet sets no placeholder colour, so it goes in through the palette.
    QPalette pal = _text->palette();
    pal.setColor(QPalette::PlaceholderText, withAlpha(c.onSurfaceVariant, 0.55));
    _text->setPalette(pal);
    _errorIcon->setPixmap(AppIcon::material(QStringLiteral("error_outline")).pixmap(16, c.error, devicePixelRatioF()));
    // The colour is part of the picture, so each icon is drawn again from its stored name: error
    // colour for an unreadable entry, primary for the others.
    for (QLabel *icon : _preview->findChildren<QLabel *>(QStringLiteral("entryIcon"))) {
        const QString name = icon->property("iconName").toString();
        icon->setPixmap(AppIcon::material(name).pixmap(18, name == QLatin1String("error_outline") ? c.error : c.primary,
                                                       devicePixelRatioF()));
    }
}

// Adds the servers of the current text that have new names. The future resolves when the run is
// over, also after a failed save or when there was nothing to do; the outcome is told by the
// message bar and not by the future.
Future<Unit> McpImportDialog::importServers()
{
    // Text changed since the last reading would otherwise be left out, or an older version
    // imported.
    parseNow();
    const QList<McpServerConfig> configs = _reading.servers();
    if (_importing || configs.isEmpty() || !_service)
        return Future<Unit>::resolved(Unit{});
    // From here on a second call returns at once, so two runs cannot add the same servers.
    _importing = true;
    _importButton->setEnabled(false);
    // The names there are now, taken once; a name imported here is taken as well.
    auto taken = std::make_shared<QSet<QString>>();
    // The names are read afresh instead of taken from the preview, since servers may have been
    // added since it was drawn.
    for (const auto &s : _service->servers())
        taken->insert(s->config.name);
    // The state of one run, shared by its callbacks. It lives on the heap because saves can finish
    // after importServers() has returned.
    struct Run {
        QList<McpServerConfig> configs;
        int next = 0;
        int imported = 0;
        int skipped = 0;
        Promise<Unit> done;
    };
    auto run = std::make_shared<Run>();
    run->configs = configs;
    // The three objects can each go away during a save, so each is checked before use. A closed
    // dialog does not stop the run: the loop looks only at the service, and the remaining servers
    // are still added.
    QPointer<McpImportDialog> self(this);
    QPointer<McpService> service = _service;
    QPointer<QWidget> context = _context;
    // Each pending save holds the step strongly; the step holds itself only weakly.
    auto step = std::make_shared<std::function<void()>>();
    std::weak_ptr<std::function<void()>> weakStep = step;
    *step = [self, service, context, run, taken, weakStep] {
        // Taken names are skipped within the loop; the first server to save leaves it through the
        // return below. Its success calls the step again, which goes on at the next index, so only
        // one save is under way at a time.
        while (run->next < run->configs.size()) {
            const McpServerConfig config = run->configs.at(run->next++);
            if (taken->contains(config.name)) {
                ++run->skipped;
                continue;
            }
            if (!service)
                break;
            // Marked before the save, so a repeated name later in the paste is skipped. For a, b,
            // a with b already there, the first a is imported and the other two are skipped: 1
            // imported, 2 skipped.
            taken->insert(config.name);
            // The local step pointer ends with importServers(), so the pending save needs this
            // strong one to be able to continue the chain.
            const auto again = weakStep.lock();
            service->addServer(config).then(
                [run, again](const Unit &) {
                    ++run->imported;
                    (*again)();
                },
                [self, context, run](std::exception_ptr error) {
                    // The first failure ends the run. Servers after it are not tried, and those
                    // added before it stay.
                    if (self)
                        self->close();
                    if (context)
                        MessageBar::showOn(context, QStringLiteral("导入失败: ") + errorText(error), kResultMessageMs);
                    run->done.resolve(Unit{});
                });
            return;
        }
        // The summary appears only if the dialog is still open at the end; after an early close
        // the run finishes silently. A failure, by contrast, is reported as long as the context
        // exists.
        if (self && self->isOpen()) {
            self->close();
            if (context)
                MessageBar::showOn(context, resultMessage(run->imported, run->skipped), kResultMessageMs);
        }
        // Also reached when the service has gone during the run, so whoever waits on the future is
        // not left hanging.
        run->done.resolve(Unit{});
    };
    (*step)();
    // If each name was already taken, the step has run to its end by now and this future is
    // resolved when it is returned.
    return run->done.future();
}
