#pragma once

#include <QByteArray>
#include <QGuiApplication>

// Targets that measure text or paint need a GUI application; fonts come without a display.
inline void startOffscreenApp(char *name)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char *argv[] = {name, nullptr};
    static QGuiApplication *app = new QGuiApplication(argc, argv);
    (void)app;
}

// Font fallback caches of fontconfig live until exit; they are the system's, not ours. Not inline:
// the sanitizer looks the function up, nothing here calls it (each target includes this once).
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig.so\nleak:libglib-2.0.so\nleak:libdbus-1.so\n";
}
