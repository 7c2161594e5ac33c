#pragma once

#include "block_parser.h"
#include "line_patterns.h"

#include <QRegularExpression>

// The line pattern in ECMAScript as BlockParser stores it, the reference that the hand matchers
// of line_patterns.h are held to; for tests and benchmarks, the parser reads lines by hand.
const QRegularExpression &mdLineRegex(MdLinePattern pattern);
