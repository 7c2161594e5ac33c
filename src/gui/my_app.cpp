#include "my_app.h"

#include "app_providers.h"
#include "platform/window_state_listener.h"
#include "screens/chat_screen.h"
#include "theme/app_theme.h"
#include "updater/update_manager.h"
#include "controls/overlay.h"
#include "controls/scale_page_transition.h"
#include "controls/toast.h"
#include "utils/background_work.h"
#include "utils/private_files.h"

#include <qel_math_formula/math_fonts.h>

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QLayout>
#include <QMessageBox>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>

namespace {

// Runs `work` once the window has painted its first frame (or after a while without one).
class AfterFirstFrame : public QObject {
public:
    AfterFirstFrame(QWidget *window, std::function<void()> work) : QObject(window), _work(std::move(work))
    {
        window->installEventFilter(this);
        QTimer::singleShot(3000, this, [this] { _run(); });
    }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            QTimer::singleShot(0, this, [this] { _run(); });
        return false;
    }

private:
    void _run()
    {
        if (!_work)
            return;
        const std::function<void()> work = std::move(_work);
        _work = nullptr;
        deleteLater();
        work();
    }
    std::function<void()> _work;
};

// The box that ends the process once it is closed.
void _showStartFailure(const QString &name, const QString &text)
{
    auto *box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Solvane"), text, QMessageBox::Ok);
    box->setObjectName(name);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, qApp, [] { QCoreApplication::exit(1); });
    box->show();
}

} // namespace

MyApp::MyApp(AppProviders *providers, QWidget *parent)
    : QMainWindow(parent), _providers(providers), _navigator(new QStackedWidget(this))
{
    _providers->setParent(this);
    setNavigatorKey(this);
    AppTheme::instance().follow(_providers->settings());
    _home = new ChatScreen(_providers, _navigator);
    _navigator->addWidget(_home);
    setCentralWidget(_navigator);
    // The pages and the overlay take the theme's palette; the window keeps its own white.
    AppTheme::instance().applyPalette(_navigator);
    AppTheme::instance().applyPalette(Overlay::install(this));
    installWindowStateListener(this);
    applyWindowOptions();
}

MyApp::~MyApp()
{
    if (navigatorKey() == this)
        setNavigatorKey(nullptr);
    // Views go before the state objects they listen to.
    delete _navigator;
    _navigator = nullptr;
    if (McpService *mcp = _providers->mcpService())
        mcp->dispose();
    delete _providers;
}

void MyApp::pushPage(QWidget *page)
{
    QWidget *below = _navigator->currentWidget();
    const QPixmap belowPicture = below ? below->grab() : QPixmap();
    _navigator->addWidget(page);
    _navigator->setCurrentWidget(page);
    page->setGeometry(_navigator->rect());
    if (QLayout *l = page->layout())
        l->activate();
    ScalePageTransition::play(_navigator, belowPicture, page->grab(), true, AppTheme::instance().pageBackground());
}

void MyApp::popPage()
{
    if (_navigator->count() <= 1)
        return;
    QWidget *top = _navigator->widget(_navigator->count() - 1);
    const QPixmap topPicture = top->grab();
    _navigator->removeWidget(top);
    top->hide();
    top->deleteLater();
    QWidget *below = _navigator->currentWidget();
    ScalePageTransition::play(_navigator, below ? below->grab() : QPixmap(), topPicture, false,
                              AppTheme::instance().pageBackground());
}

void MyApp::applyWindowOptions()
{
    setWindowTitle(QStringLiteral("Solvane"));
    setWindowState(windowState() & ~(Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized));
    setMinimumSize(480, 600);
    resize(1000, 700);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        QRect frame(QPoint(0, 0), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

void MyApp::closeEvent(QCloseEvent *event)
{
    if (_closeDone) {
        event->accept();
        return;
    }
    event->ignore();
    if (_closing)
        return;
    _closing = true;
    const int attempt = ++_closeAttempt;
    // A running answer keeps what has arrived; the window goes once it is written, or after
    // the wait at the longest.
    QPointer<MyApp> self(this);
    QTimer::singleShot(kCloseWaitMs, this, [self, attempt] {
        if (self && self->_closing && self->_closeAttempt == attempt)
            self->_finishClose();
    });
    Future<Unit> written = _providers->chatProvider()->saveForExit();
    if (McpService *mcp = _providers->mcpService())
        mcp->dispose();
    written.then([self](const Unit &) {
        if (self)
            QTimer::singleShot(0, self, [self] { self->_finishClose(); });
    },
                 [self](std::exception_ptr error) {
                     if (!self)
                         return;
                     if (self->_closeUnsaved) {
                         QTimer::singleShot(0, self, [self] { self->_finishClose(); });
                         return;
                     }
                     // Closing now would lose what could not be written: the window stays and
                     // says so; the next close tries again and, failing again, goes without it.
                     self->_closing = false;
                     self->_closeUnsaved = true;
                     Toast::show(self, saveFailureText(error)
                                     + QStringLiteral("再次关闭窗口时会重试，仍未能保存则直接退出。"));
                 });
}

void MyApp::_finishClose()
{
    if (_closeDone)
        return;
    _closeDone = true;
    close();
    // The process ends with the window, whatever else is still open or pending (a popup, a
    // dialog's window, a server that never answered): one close is enough.
    QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
}

Future<MyApp *> startApplication()
{
    // Every widget's text, the default font's included, draws emoji in colour.
    QApplication::setFont(AppTheme::withColorEmoji(QApplication::font()));
    Promise<MyApp *> started;
    SettingsProvider::create().then(
        [started](const std::shared_ptr<SettingsProvider> &settings) {
            auto *webSearch = new WebSearchManager;
            webSearch->load().then([started, settings, webSearch](const Unit &) {
                auto *mcp = new McpService;
                mcp->load();
                auto *providers = new AppProviders(settings, webSearch, mcp);
                webSearch->setParent(providers);
                mcp->setParent(providers);
                auto *app = new MyApp(providers);
                app->setAttribute(Qt::WA_DeleteOnClose);
                QPointer<MyApp> window(app);
                // Shown once the event loop runs; the servers connect after, never before, the first frame.
                QTimer::singleShot(0, app, [window] {
                    if (!window)
                        return;
                    window->show();
                    window->raise();
                    window->activateWindow();
                    // Registering the formula fonts takes about 100 ms: on a worker, once the
                    // window is up, rather than on the first formula.
                    new AfterFirstFrame(window, [] {
                        inBackground<Unit>([] {
                            registerMathFonts();
                            return Unit{};
                        });
                    });
                    if (McpService *service = window->providers()->mcpService())
                        service->connectAll();
                });
                UpdateManager::instance().init(settings.get(), [] { PageNavigator *nav = navigatorKey(); return nav ? nav->navigatorWidget() : nullptr; });
                started.resolve(app);
            });
        },
        [started](std::exception_ptr error) {
            _showStartFailure(QStringLiteral("startupError"), QStringLiteral("启动失败: ") + errorText(error));
            started.resolve(nullptr);
        });
    return started.future();
}
