#pragma once

#include <QString>

class AppDirectories {
public:
    // The data folder: the parent of the platform's application-data folder joined with
    // "Solvane", made on first use (owner-only) and then cached. Throws AppException when the
    // platform has no such folder and FileError when it cannot be made.
    static QString getAppSupportDirectory();
    // Forgets the cached folder (tests that move HOME).
    static void resetCache();
};
