/*
 * Builds the update dialog as two views in one card, the found version and the running download,
 * and shows one of them at a time. The button handlers change the download state and the error
 * text, and _refresh() then brings the widgets in line, so new code that changes what is shown
 * must call it as well. Downloads and settings writes end in callbacks, which reach the dialog
 * through a guarded pointer because it may be gone by then. showUpdateDialog() remembers the
 * dialog it opened, so a second request gets that one.
 */
#include "updater/update_dialog.h"

#include "controllers/settings_provider.h"
#include "theme/app_theme.h"
#include "controls/app_icon.h"
#include "controls/dialog_button.h"
#include "controls/themed_label.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QAbstractTextDocumentLayout>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Becomes null by itself when the dialog is destroyed. Until then it can still point to a closed
// dialog, which is why showUpdateDialog() also asks isOpen().
QPointer<UpdateDialog> _current;

auto _outline = [] { return AppTheme::instance().colors().outline; };

// The 6 px bar of the download, filled to its share.
class ProgressLine : public QWidget {
public:
    // The bar keeps no value of its own: it asks `share` at each paint, so the owner has to call
    // update() after the value changes.
    explicit ProgressLine(std::function<double()> share) : _share(std::move(share))
    {
        setObjectName(QStringLiteral("downloadProgress"));
        setFixedHeight(6);
        connect(&AppTheme::instance(), &AppTheme::changed, this, qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const ColorScheme &c = AppTheme::instance().colors();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath track;
        track.addRoundedRect(QRectF(rect()), 4, 4);
        p.fillPath(track, c.surfaceContainerHighest);
        // A share outside 0 to 1 is pulled back into the range, so the fill never runs past the
        // track. On a bar 372 px wide a share of 0.25 fills 93 px.
        const double share = std::clamp(_share(), 0.0, 1.0);
        if (share <= 0)
            return;
        // The fill is a plain rectangle; clipping it to the track gives it the same rounded ends,
        // even at a small share.
        p.setClipPath(track);
        p.fillRect(QRectF(0, 0, width() * share, height()), c.primary);
    }

private:
    std::function<double()> _share;
};

// The release notes: plain text, wrapped, at 1.5 times the font's line height.
class NotesText : public QWidget {
public:
    explicit NotesText(const QString &text) : _text(text)
    {
        setObjectName(QStringLiteral("releaseNotes"));
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // The layout asks heightForWidth() only when the size policy carries this flag; without it
        // wrapped notes would get a height that does not follow their width.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        _document.setDocumentMargin(0);
        _document.setDefaultFont(AppTheme::font(13));
        _document.setPlainText(text);
        // The line height belongs to the text blocks, so it is merged into them after
        // setPlainText() has created them. Merging leaves their other block properties as they
        // are.
        QTextCursor cursor(&_document);
        cursor.select(QTextCursor::Document);
        QTextBlockFormat format;
        format.setLineHeight(150, QTextBlockFormat::ProportionalHeight);
        cursor.mergeBlockFormat(format);
        connect(&AppTheme::instance(), &AppTheme::changed, this, qOverload<>(&QWidget::update));
    }

    QString text() const { return _text; }
    bool hasHeightForWidth() const override { return true; }
    // Wraps the document at the asked width and rounds its height up, so that a fraction of a
    // pixel does not cut off the last line. The measuring changes the document's text width, hence
    // the mutable member.
    int heightForWidth(int width) const override
    {
        _document.setTextWidth(width);
        return int(std::ceil(_document.size().height()));
    }
    // 372 is the card width of 420 less the root layout's side margins of 24 each. A change to
    // either of those belongs here too.
    QSize sizeHint() const override { return QSize(372, heightForWidth(372)); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // The last heightForWidth() call may have asked about another width, so the text is
        // wrapped again at the real one before it is drawn.
        _document.setTextWidth(width());
        QPainter p(this);
        QAbstractTextDocumentLayout::PaintContext context;
        // The colour is taken at paint time, not stored in the document, so a repaint on a theme
        // change is enough to recolour the text.
        context.palette.setColor(QPalette::Text, AppTheme::instance().colors().onSurface);
        _document.documentLayout()->draw(&p, context);
    }

private:
    QString _text;
    mutable QTextDocument _document;
};

} // namespace

UpdateDialog *UpdateDialog::current() { return _current; }

UpdateDialog::UpdateDialog(QWidget *context, UpdateInfo info, SettingsProvider *settings)
    : OverlayDialog(context), _info(std::move(info)), _settings(settings)
{
    setObjectName(QStringLiteral("updateDialog"));
    setCardWidth(420);
    setCornerRadius(16);
    // A function rather than a fixed value, because the answer changes while the dialog lives: a
    // forced update can't be dismissed, and an optional one can't be while it downloads.
    setDismissible([this] { return !_info.force && !_downloading; });
    _build();
    _refresh();
}

// Creates both views once; _refresh() only switches between them. The constructor must run this
// first, because _refresh() uses the labels, the bar and the views without a null check.
void UpdateDialog::_build()
{
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(24, 24, 24, 20);
    root->setSpacing(0);
    // Keeps the layout from imposing its own minimum size on the dialog.
    root->setSizeConstraint(QLayout::SetNoConstraint);

    // Made without a parent; adding the view to `root` below makes the dialog its owner. The same
    // holds for _downloadView.
    _infoView = new QWidget;
    auto *info = new QVBoxLayout(_infoView);
    info->setContentsMargins(0, 0, 0, 0);
    info->setSpacing(0);
    auto *head = new QHBoxLayout;
    auto *title = new ThemedLabel(QStringLiteral("发现新版本 v") + _info.version, 16, QFont::DemiBold, nullptr);
    title->setObjectName(QStringLiteral("title"));
    head->addWidget(title, 1);
    if (!_info.force) {
        QAbstractButton *close = makeCloseButton(18);
        head->addWidget(close, 0, Qt::AlignTop);
    }
    info->addLayout(head);
    info->addSpacing(4);
    auto *date = new ThemedLabel(_info.releaseDate, 12, QFont::Normal, _outline);
    date->setObjectName(QStringLiteral("releaseDate"));
    info->addWidget(date);
    info->addSpacing(12);
    info->addWidget(divider());
    info->addSpacing(10);
    info->addWidget(new NotesText(_info.releaseNotes));
    _errorLabel = new ThemedLabel(QString(), 12, QFont::Normal, [] { return AppTheme::instance().colors().error; });
    _errorLabel->setObjectName(QStringLiteral("error"));
    _errorLabel->setContentsMargins(0, 10, 0, 0);
    info->addWidget(_errorLabel);
    info->addSpacing(20);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(0);
    buttons->addStretch(1);
    // _quit is created in this branch alone and stays null for an optional update, so each use of
    // it elsewhere needs a null check.
    if (_info.force) {
        // A forced update that could not be downloaded can still be left by quitting.
        _quit = new DialogButton(DialogButton::Kind::text, QStringLiteral("退出"));
        _quit->setObjectName(QStringLiteral("quit"));
        _quit->setTextSize(13);
        _quit->setTextColor(_outline);
        // Queued, so quitting starts from the event loop after the click has been fully handled,
        // not in the middle of the button's own signal.
        connect(_quit, &QAbstractButton::clicked, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        buttons->addWidget(_quit);
        buttons->addSpacing(8);
    } else {
        auto *ignore = new DialogButton(DialogButton::Kind::text, QStringLiteral("忽略此版本"));
        ignore->setObjectName(QStringLiteral("ignore"));
        ignore->setTextSize(13);
        ignore->setTextColor(_outline);
        connect(ignore, &QAbstractButton::clicked, this, &UpdateDialog::_ignore);
        buttons->addWidget(ignore);
        buttons->addSpacing(4);
        auto *later = new DialogButton(DialogButton::Kind::text, QStringLiteral("稍后再说"));
        later->setObjectName(QStringLiteral("later"));
        later->setTextSize(13);
        connect(later, &QAbstractButton::clicked, this, &OverlayDialog::close);
        buttons->addWidget(later);
        buttons->addSpacing(8);
    }
    auto *update = new DialogButton(DialogButton::Kind::filled, QStringLiteral("立即更新"));
    update->setObjectName(QStringLiteral("update"));
    update->setTextSize(14);
    connect(update, &QAbstractButton::clicked, this, &UpdateDialog::_startUpdate);
    buttons->addWidget(update);
    info->addLayout(buttons);
    root->addWidget(_infoView);

    _downloadView = new QWidget;
    auto *down = new QVBoxLayout(_downloadView);
    down->setContentsMargins(0, 0, 0, 0);
    down->setSpacing(0);
    down->addWidget(new ThemedLabel(QStringLiteral("正在下载更新..."), 15, QFont::DemiBold, nullptr));
    down->addSpacing(4);
    down->addWidget(new ThemedLabel(QStringLiteral("solvane-") + _info.version + QStringLiteral(".dmg"), 12,
                                    QFont::Normal, _outline));
    down->addSpacing(20);
    // The bar reads _progress through `this`, which stays valid because the bar is a child of the
    // dialog's view.
    _bar = new ProgressLine([this] { return _progress; });
    down->addWidget(_bar);
    down->addSpacing(8);
    _percent = new ThemedLabel(QStringLiteral("0%"), 12, QFont::Normal, _outline);
    _percent->setObjectName(QStringLiteral("percent"));
    down->addWidget(_percent);
    down->addSpacing(4);
    auto *cancelRow = new QHBoxLayout;
    cancelRow->addStretch(1);
    auto *cancel = new DialogButton(DialogButton::Kind::text, QStringLiteral("取消"));
    cancel->setObjectName(QStringLiteral("cancel"));
    cancel->setTextSize(13);
    connect(cancel, &QAbstractButton::clicked, this, &UpdateDialog::_cancelDownload);
    cancelRow->addWidget(cancel);
    down->addLayout(cancelRow);
    root->addWidget(_downloadView);
}

// Brings all widgets in line with the state fields, and can be called at any time after _build().
// A forced update shows its quit button only while there is an error.
void UpdateDialog::_refresh()
{
    _infoView->setVisible(!_downloading);
    _downloadView->setVisible(_downloading);
    _errorLabel->setVisible(_error.has_value());
    _errorLabel->setText(_error.value_or(QString()));
    if (_quit)
        _quit->setVisible(_error.has_value());
    // Rounded to whole percent: a share of 0.456 shows as "46%".
    _percent->setText(QString::number(std::lround(_progress * 100)) + QStringLiteral("%"));
    _bar->update();
    // Comes last, because the visibility and text changes above can alter the height the content
    // needs.
    _place();
}

// Either hands over to the browser and closes, or switches to the download view and waits for the
// service. A browser update without a usable page leaves the dialog open with an error.
void UpdateDialog::_startUpdate()
{
    UpdateService &service = UpdateService::instance();
    if (service.effectiveMode(_info) == UpdateMode::browser) {
        // Without a usable page the user is told why (an in-app update on a desktop that cannot
        // open the installer, or a page that is not https); a forced update then offers "退出".
        // A page the desktop refused still closes the dialog.
        if (!UpdateService::browserPage(_info)) {
            // Only the scheme picks the text: "http" in any letter case gets the https message,
            // while an empty address or another scheme gets the general one.
            const QUrl page(_info.browserUrl);
            _error = page.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0
                         ? QStringLiteral("更新页面不是 https 地址，已阻止打开")
                         : QStringLiteral("此更新无法在本机安装，请前往官网下载新版本");
            _refresh();
            return;
        }
        service.openBrowserPage(_info);
        close();
        return;
    }
    // The service may already be busy with a download; the click then changes nothing here.
    if (service.isDownloading())
        return;
    // The whole state is reset and shown before the service is called, so a retry starts at 0%
    // without the old error, and a callback can't have its result overwritten by the reset.
    _downloading = true;
    _cancelled = false;
    _progress = 0;
    _error.reset();
    _refresh();
    // The callbacks may run after the dialog is destroyed; the guarded pointer is then null and
    // they do nothing.
    QPointer<UpdateDialog> self(this);
    service
        .downloadAndInstall(_info,
                            [self](double share) {
                                if (!self)
                                    return;
                                self->_progress = share;
                                self->_refresh();
                            })
        .then(
            [self](const Unit &) {
                if (self && self->isOpen())
                    self->close();
            },
            [self](std::exception_ptr) {
                if (!self || !self->isOpen())
                    return;
                self->_downloading = false;
                // A cancelled download also ends here. The flag tells it from a real failure, so
                // the user returns to the first view without an error text.
                if (!self->_cancelled)
                    self->_error = QStringLiteral("下载失败，请重试");
                self->_refresh();
            });
}

// Only asks the service to stop. The download view stays until the failure callback of
// _startUpdate() clears _downloading. The flag is set before the call, so a callback that runs
// during it already sees it.
void UpdateDialog::_cancelDownload()
{
    if (!_downloading)
        return;
    _cancelled = true;
    UpdateService::instance().cancelDownload();
}

// Stores the version as ignored and closes once the write has ended. A failed write closes the
// dialog too, and without settings there is nothing to store.
void UpdateDialog::_ignore()
{
    if (!_settings) {
        close();
        return;
    }
    QPointer<UpdateDialog> self(this);
    auto closeIfOpen = [self] {
        if (self && self->isOpen())
            self->close();
    };
    _settings->ignoreVersion(_info.version)
        .then([closeIfOpen](const Unit &) { closeIfOpen(); }, [closeIfOpen](std::exception_ptr) { closeIfOpen(); });
}

// While a dialog is open, `info` and `settings` of a new request are not used. A null result means
// that the dialog did not open; it is then closed and not remembered in _current.
UpdateDialog *showUpdateDialog(QWidget *context, const UpdateInfo &info, SettingsProvider *settings)
{
    if (_current && _current->isOpen())
        return _current;
    auto *dialog = new UpdateDialog(context, info, settings);
    dialog->open();
    if (!dialog->isOpen()) {
        dialog->close();
        return nullptr;
    }
    _current = dialog;
    return dialog;
}
