/*
 * Runs the registered benchmarks inside a Qt application that needs no display; each macro defines
 * a main() that picks the application class and hands over to the shared template.
 */
#pragma once

// main() of a benchmark that lays out text or shows widgets: an offscreen application for the fonts,
// then the registered benchmarks.
#include <QApplication>
#include <QGuiApplication>

#include <benchmark/benchmark.h>

template <typename App> int runOffscreenBenchmarks(int argc, char **argv, const char *loggingRules = "*.debug=false")
{
    // Both variables must be set before the application is created, as Qt chooses its platform
    // plugin then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", loggingRules);
    // Qt sees only the program name and keeps a reference to this count, while the benchmark flags
    // stay in argc for the library.
    int appArgc = 1;
    App app(appArgc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

#define SOLVANE_GUI_BENCHMARK_MAIN()                                                                                     \
    int main(int argc, char **argv) { return runOffscreenBenchmarks<QGuiApplication>(argc, argv); }

#define SOLVANE_WIDGETS_BENCHMARK_MAIN(...)                                                                              \
    int main(int argc, char **argv)                                                                                      \
    {                                                                                                                    \
        return runOffscreenBenchmarks<QApplication>(argc, argv __VA_OPT__(, ) __VA_ARGS__);                              \
    }
