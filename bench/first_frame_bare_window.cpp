// The bare window bench_first_frame measures the app against: a QMainWindow of the app's size in
// a program of its own that links Qt Widgets alone, so that what the app loads with it counts.
#include "first_frame_probe.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    firstframe::FirstFrameProbe probe([] {
        QTimer::singleShot(1500, [] {
            firstframe::say("rss " + QByteArray::number(firstframe::residentKb()));
            firstframe::say("done");
            QCoreApplication::quit();
        });
    });
    application.installEventFilter(&probe);
    QMainWindow window;
    window.resize(1000, 700);
    window.setCentralWidget(new QWidget);
    window.show();
    return application.exec();
}
