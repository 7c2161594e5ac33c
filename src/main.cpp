#include "app_info.h"
#include "my_app.h"
#include "platform/platform_layers.h"

#include <qel_math_formula/math_fonts.h>

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    initApplicationInfo();
    installPlatformLayers();
    registerMathFonts();
    MyApp window;
    window.show();
    window.raise();
    window.activateWindow();
    return app.exec();
}
