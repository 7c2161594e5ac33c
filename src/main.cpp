#include "my_app.h"
#include "platform/font_config_warm_up.h"
#include "utils/allocator.h"
#include "utils/background_work.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    setUpAllocator();
    startFontConfigWarmUp();
    QApplication app(argc, argv);
    if (!launchApplication())
        return 1;
    const int code = app.exec();
    // A history read still under way ends before the objects it reports to.
    waitForBackgroundWork();
    return code;
}
