/*
 * Hands the text and the line choice to the shared hidden-marks routine.
 */
#include "utils/display_text.h"

#include <solvane_base/hidden_marks.h>

QString displayText(const QString &text, bool multiLine) { return hiddenmarks::shown(text, multiLine); }
