#pragma once

#include "utils/future.h"

#include <QString>

class AppDirectories {
public:
    // The data folder: the parent of the platform's application-data folder joined with
    // "Solvane", made on first use (owner-only) and then cached. Throws AppException when the
    // platform has no such folder and FileError when it cannot be made.
    static QString getAppSupportDirectory();
    // The data folder once getAppSupportDirectory has made it, else ""; from any thread, and
    // without making anything.
    static QString knownDataDirectory();
    // Settles once the first call's removal of what interrupted saves left in the folder is done;
    // it runs on a worker, as walking a folder of many conversations takes a while.
    static Future<Unit> staleTemporariesRemoved();
    // Forgets the cached folder (tests that move HOME).
    static void resetCache();
};
