#include "app_info.h"
#include "my_app.h"
#include "platform/platform_layers.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    initApplicationInfo();
    installPlatformLayers();
    // The formula fonts register on the first formula laid out, not before the first frame.
    startApplication();
    return app.exec();
}
