#include "app_info.h"
#include "my_app.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    initApplicationInfo();
    MyApp window;
    window.show();
    window.raise();
    window.activateWindow();
    return app.exec();
}
