#include "app_info.h"
#include "my_app.h"
#include "render/math_fonts.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    initApplicationInfo();
    registerMathFonts();
    MyApp window;
    window.show();
    window.raise();
    window.activateWindow();
    return app.exec();
}
