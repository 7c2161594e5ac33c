#include "app_info.h"
#include "my_app.h"
#include "platform/platform_layers.h"
#include "utils/process_reaper.h"
#include "utils/app_directories.h"
#include "utils/background_work.h"
#include "utils/config_crypto.h"
#include "utils/data_folder_lock.h"
#include "utils/future.h"
#include "utils/private_files.h"

#include <solvane_base/app_exception.h>

#include <QApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QLockFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>

#include <memory>

namespace {

// The toolkit's own texts (standard dialogs, the text fields' menus): Chinese first, US English
// when the system asks for it. Nothing when the platform has no translations installed.
void installToolkitTranslations(QApplication &app)
{
    const QLocale system = QLocale::system();
    if (system.language() == QLocale::English && system.territory() == QLocale::UnitedStates)
        return;
    auto *translator = new QTranslator(&app);
    if (translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(translator);
    else
        delete translator;
}

void showStartProblem(const QString &text)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Solvane"), text);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// Whether the user chose to start afresh when the secret store has forgotten the settings key.
bool askToStartAfresh()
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

QString dataFolderProblemText(const std::exception_ptr &error)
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

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Nothing a command starts outlives it, whatever the command does to the process above it.
    ProcessReaper::install();
    initApplicationInfo();
    installPlatformLayers();
    installToolkitTranslations(app);
    // One instance per data folder, before anything is read or a key is made: two first starts
    // at once would otherwise make two keys. The settings key may come from the secret store: its
    // answer is waited for in a local event loop, so before any window exists.
    std::unique_ptr<QLockFile> lock;
    try {
        const QString folder = AppDirectories::getAppSupportDirectory();
        lock = DataFolderLock::acquire(folder);
        if (!lock) {
            showStartProblem(QStringLiteral("Solvane 已经在运行：数据文件夹 %1 正由另一个 Solvane 窗口使用。").arg(folder));
            return 1;
        }
        try {
            ConfigCrypto::prepareKey();
        } catch (const KeyGoneError &) {
            if (!askToStartAfresh())
                return 1;
            ConfigCrypto::startAfresh();
        }
    } catch (const KeyGoneError &error) {
        showStartProblem(error.message() + QStringLiteral("。"));
        return 1;
    } catch (const AppException &error) {
        // Starting with another key would leave the saved models and settings unreadable.
        showStartProblem(error.message() + QStringLiteral("。请解锁系统密钥环后重新打开 Solvane。"));
        return 1;
    } catch (const std::exception &) {
        showStartProblem(dataFolderProblemText(std::current_exception()));
        return 1;
    }
    // The formula fonts register on a worker after the first frame.
    startApplication();
    const int code = app.exec();
    // A history read still under way ends before the objects it reports to.
    waitForBackgroundWork();
    return code;
}
