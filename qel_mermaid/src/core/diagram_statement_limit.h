#pragma once

#include <QtGlobal>

// The most statements one diagram may hold. Beyond it a parser stops with a format error, so that
// no source can make a layout pass take seconds on the UI thread.
struct DiagramStatementLimit {
    static constexpr qsizetype maxStatements = 2000;

    // Throws DiagramFormatError when count exceeds the cap.
    static void check(qsizetype count);
};
