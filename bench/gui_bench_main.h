#pragma once

// main() of a benchmark that lays out text: an offscreen QGuiApplication for the fonts, then the
// registered benchmarks.
#include <QGuiApplication>

#include <benchmark/benchmark.h>

#define SOLVANE_GUI_BENCHMARK_MAIN()                                                                                  \
    int main(int argc, char **argv)                                                                                  \
    {                                                                                                                \
        qputenv("QT_QPA_PLATFORM", "offscreen");                                                                     \
        qputenv("QT_LOGGING_RULES", "*.debug=false");                                                                \
        int appArgc = 1;                                                                                             \
        QGuiApplication app(appArgc, argv);                                                                          \
        benchmark::Initialize(&argc, argv);                                                                          \
        benchmark::RunSpecifiedBenchmarks();                                                                         \
        benchmark::Shutdown();                                                                                       \
        return 0;                                                                                                    \
    }
