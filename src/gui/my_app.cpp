#include "my_app.h"

#include "app_info.h"
#include "app_providers.h"
#include "platform/font_config_warm_up.h"
#include "platform/platform_layers.h"
#include "platform/window_state_listener.h"
#include "screens/chat_screen.h"
#include "theme/app_theme.h"
#include "updater/update_manager.h"
#include "controls/overlay.h"
#include "controls/scale_page_transition.h"
#include "controls/toast.h"
#include "utils/process_reaper.h"
#include "utils/app_directories.h"
#include "utils/background_work.h"
#include "utils/config_crypto.h"
#include "utils/data_folder_lock.h"
#include "utils/private_files.h"

#include <solvane_base/app_exception.h>

#include <qel_math_formula/math_fonts.h>

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLayout>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>
#include <QTranslator>

#include <memory>

namespace {

// Runs `work` once the window has painted its first frame (or after a while without one). The
// paint is watched on every widget of the window: the window itself, covered by its opaque
// pages, may get none.
class AfterFirstFrame : public QObject {
public:
    AfterFirstFrame(QWidget *window, std::function<void()> work)
        : QObject(window), _window(window), _work(std::move(work))
    {
        qApp->installEventFilter(this);
        QTimer::singleShot(3000, this, [this] { _run(); });
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget *>(watched)->window() == _window) {
            qApp->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] { _run(); });
        }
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
    QWidget *_window;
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

// The toolkit's own texts (standard dialogs, the text fields' menus): Chinese first, US English
// when the system asks for it. Nothing when the platform has no translations installed.
void _installToolkitTranslations()
{
    const QLocale system = QLocale::system();
    if (system.language() == QLocale::English && system.territory() == QLocale::UnitedStates)
        return;
    auto *translator = new QTranslator(qApp);
    if (translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

void _showStartProblem(const QString &text)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Solvane"), text);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// Whether the user chose to start afresh when the secret store has forgotten the settings key.
bool _askToStartAfresh()
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Solvane"),
                    QStringLiteral("系统密钥环中已没有 Solvane 保存设置所用的密钥（密钥环可能被重置过），"
                                   "已保存的模型、API 密钥和设置无法再读取。\n\n"
                                   "重新开始：这些文件会改名保留在数据文件夹中，所有对话记录保持不变；"
                                   "模型和 API 密钥需要重新添加。"));
    box.setTextFormat(Qt::PlainText);
    QPushButton *afresh = box.addButton(QStringLiteral("重新开始"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("退出"), QMessageBox::RejectRole);
    box.setDefaultButton(afresh);
    box.exec();
    return box.clickedButton() == afresh;
}

QString _dataFolderProblemText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const FileError &e) {
        if (e.notPermitted())
            return QStringLiteral("Solvane 无法写入数据文件夹 %1：它是只读的，或不属于当前用户。"
                                  "Solvane 需要在这里保存设置和对话。")
                .arg(QFileInfo(e.path()).absolutePath());
        if (e.diskFull())
            return QStringLiteral("磁盘空间不足，Solvane 无法在数据文件夹中保存设置。请释放磁盘空间后重新打开 Solvane。");
    } catch (...) {
    }
    return QStringLiteral("启动失败: ") + errorText(error);
}

// When the settings key could not be had: shows why and gives false; or, when the store has
// forgotten the key and the user chose to start afresh, gives true with a new key.
bool _overcomeKeyProblem(const std::exception_ptr &error)
{
    try {
        try {
            std::rethrow_exception(error);
        } catch (const KeyGoneError &) {
            if (!_askToStartAfresh())
                return false;
            ConfigCrypto::startAfresh();
            return true;
        }
    } catch (const KeyGoneError &gone) {
        _showStartProblem(gone.message() + QStringLiteral("。"));
    } catch (const AppException &problem) {
        // Starting with another key would leave the saved models and settings unreadable.
        _showStartProblem(problem.message() + QStringLiteral("。请解锁系统密钥环后重新打开 Solvane。"));
    } catch (const std::exception &) {
        _showStartProblem(_dataFolderProblemText(std::current_exception()));
    }
    return false;
}

// A first start writes its settings before the window is built: a worker reads the font
// configuration and finds the faces meanwhile, and the lookups here wait for what it has not
// finished.
void _startFontSetUp()
{
    inBackground<Unit>([] {
        awaitFontConfigWarmUp();
        AppTheme::withColorEmoji(QGuiApplication::font());
        return Unit{};
    });
}

// Every widget's text, the default font's included, draws emoji in colour. Finding the faces
// reads the font database: the first use of it costs some tens of milliseconds.
void _useColorEmojiFont()
{
    awaitFontConfigWarmUp();
    QApplication::setFont(AppTheme::withColorEmoji(QApplication::font()));
}

// The first frame's faces, looked up while the key is on its way: the first Chinese text laid
// out finds its fallback face in the font database and opens it, which the frame then skips.
void _prepareTextFaces()
{
    _useColorEmojiFont();
    QFontMetrics(QApplication::font()).horizontalAdvance(QStringLiteral("问答 Solvane"));
}

// The data folder's lock, held until the process ends.
std::unique_ptr<DataFolderLock> _folderLock;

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
    written.then(
        [self](const Unit &) {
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
            Toast::show(self, saveFailureText(error) + QStringLiteral("再次关闭窗口时会重试，仍未能保存则直接退出。"));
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
    Promise<MyApp *> started;
    // What a first start writes (the install id, the quick inputs) waits for the first frame:
    // a file's sync can take tens of milliseconds.
    SettingsProvider::create(SettingsProvider::LoadingWrites::later)
        .then(
            [started](const std::shared_ptr<SettingsProvider> &settings) {
                auto *webSearch = new WebSearchManager;
                webSearch->load().then([started, settings, webSearch](const Unit &) {
                    auto *mcp = new McpService;
                    mcp->load();
                    auto *providers = new AppProviders(settings, webSearch, mcp);
                    webSearch->setParent(providers);
                    mcp->setParent(providers);
                    // The widgets take the application's font as they are made.
                    _useColorEmojiFont();
                    auto *app = new MyApp(providers);
                    app->setAttribute(Qt::WA_DeleteOnClose);
                    QPointer<MyApp> window(app);
                    // Shown once the event loop runs; what the first frame does not show waits for it.
                    QTimer::singleShot(0, app, [window, settings] {
                        if (!window)
                            return;
                        window->show();
                        window->raise();
                        window->activateWindow();
                        new AfterFirstFrame(window, [window, settings] {
                            settings->writeWhatLoadingLeft().then([](const Unit &) {},
                                                                  [window](const std::exception_ptr &error) {
                                                                      if (window)
                                                                          Toast::show(window, saveFailureText(error));
                                                                  });
                            // Registering the formula fonts takes about 100 ms: on a worker, once the
                            // window is up, rather than on the first formula.
                            inBackground<Unit>([] {
                                registerMathFonts();
                                return Unit{};
                            });
                            // Starting a server's process holds the UI thread a while.
                            if (McpService *service = window ? window->providers()->mcpService() : nullptr)
                                service->connectAll();
                        });
                    });
                    UpdateManager::instance().init(settings.get(), [] {
                        PageNavigator *nav = navigatorKey();
                        return nav ? nav->navigatorWidget() : nullptr;
                    });
                    started.resolve(app);
                });
            },
            [started](std::exception_ptr error) {
                _showStartFailure(QStringLiteral("startupError"), QStringLiteral("启动失败: ") + errorText(error));
                started.resolve(nullptr);
            });
    return started.future();
}

bool launchApplication()
{
    // Nothing a command starts outlives it, whatever the command does to the process above it.
    ProcessReaper::install();
    initApplicationInfo();
    installPlatformLayers();
    _installToolkitTranslations();
    // One instance per data folder, before anything is read or a key is made: two first starts
    // at once would otherwise make two keys.
    QString folder;
    try {
        folder = AppDirectories::getAppSupportDirectory();
        _folderLock = DataFolderLock::acquire(folder);
    } catch (const std::exception &) {
        _showStartProblem(_dataFolderProblemText(std::current_exception()));
        return false;
    }
    if (!_folderLock) {
        _showStartProblem(QStringLiteral("Solvane 已经在运行：数据文件夹 %1 正由另一个 Solvane 窗口使用。").arg(folder));
        return false;
    }
    // The secret store's answer is waited for on a worker while the fonts are set up here; nothing
    // sealed is read or written before the key has come. Until the window shows, a message box
    // that closes does not end the program: the start says how it ends.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    const auto start = [] {
        startApplication().then([](MyApp *app) {
            if (!app)
                return;
            QGuiApplication::setQuitOnLastWindowClosed(true);
            // A key file's key is offered to the store, which may take a while, once the window is up.
            new AfterFirstFrame(app, [] {
                inBackground<Unit>([] {
                    try {
                        ConfigCrypto::moveKeyFileToStore();
                    } catch (const std::exception &) {
                        // The file stays and keeps the key; the next start offers it again.
                    }
                    return Unit{};
                });
            });
        });
    };
    if (ConfigCrypto::beginWithNewKey()) {
        // A first start has nothing to open: the key is made on a worker while the window is
        // built, and the store, with the bus and libraries it starts, is asked once it is up.
        _startFontSetUp();
        inBackground<Unit>([] {
            ConfigCrypto::makeNewKey();
            return Unit{};
        });
        auto kept = std::make_shared<bool>(false);
        const auto keep = [kept] {
            if (*kept)
                return;
            *kept = true;
            inBackground<Unit>([] {
                ConfigCrypto::keepNewKey();
                return Unit{};
            })
                .then([](const Unit &) {},
                      [](const std::exception_ptr &error) {
                          _overcomeKeyProblem(error);
                          QCoreApplication::exit(1);
                      });
        };
        // A process that ends before its first frame still keeps the key of what it sealed.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [kept] {
            if (*kept)
                return;
            *kept = true;
            try {
                ConfigCrypto::keepNewKey();
            } catch (const std::exception &) {
            }
        });
        startApplication().then([keep](MyApp *app) {
            if (!app) {
                keep();
                return;
            }
            QGuiApplication::setQuitOnLastWindowClosed(true);
            new AfterFirstFrame(app, keep);
        });
        return true;
    }
    inBackground<Unit>([] {
        ConfigCrypto::prepareKey();
        return Unit{};
    })
        .then([start](const Unit &) { start(); },
              [start](const std::exception_ptr &error) {
                  if (_overcomeKeyProblem(error))
                      start();
                  else
                      QCoreApplication::exit(1);
              });
    _prepareTextFaces();
    return true;
}
