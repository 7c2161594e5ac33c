#include "app_info.h"
#include "my_app.h"
#include "platform/platform_layers.h"
#include "services/process_reaper.h"
#include "utils/background_work.h"
#include "utils/config_crypto.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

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

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Nothing a command starts outlives it, whatever the command does to the process above it.
    ProcessReaper::install();
    initApplicationInfo();
    installPlatformLayers();
    // The secret store is asked on a worker meanwhile.
    ConfigCrypto::startPreparingKey();
    installToolkitTranslations(app);
    // Asks the secret store for the settings key too; the formula fonts register after the first frame.
    startApplication();
    const int code = app.exec();
    // A history read still under way ends before the objects it reports to.
    waitForBackgroundWork();
    return code;
}
