#pragma once

#include <QDateTime>

#include <functional>

// For tests: the delay before the automatic check, the clock it reads, and whether a check waits.
class UpdateManagerTestSeam {
public:
    static void setDelayMs(int ms);
    static void setClock(std::function<QDateTime()> now);
    static bool isCheckScheduled();
};
