#pragma once

#include "services/file_tools.h"

// The tests' way to the time limit of one call, which is otherwise reached only by waiting it out.
class FileToolsTestSeam {
public:
    // Sets the limit for the calls that start afterwards; returns the one it replaces.
    static qint64 setTimeLimitMs(qint64 ms) { return FileTools::_timeLimitMs.exchange(ms); }
};
