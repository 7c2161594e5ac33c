#pragma once

#include "utils/json_utils.h"

#include <QString>

// The argument map of a streamed tool call: {} for empty text, the object for a JSON object, and
// otherwise the parse-failure marker {"_parse_error": why, "_raw_arguments": the text}.
Json decodeToolArguments(const QString &text);
