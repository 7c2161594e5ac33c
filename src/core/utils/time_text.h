#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// ISO-8601 texts with milliseconds: local times carry no zone designator, UTC times end in "Z".
QString formatLocalTime(const QDateTime &time);
QString formatUtcTime(const QDateTime &time);
// Accepts date-times with or without fraction and zone; a zone means UTC, none means local.
// A local time that falls into a daylight-saving gap moves forward by the gap. Gives none
// for a time whose local or UTC form would not read back (a year beyond six digits).
std::optional<QDateTime> parseTime(const QString &text);
// The same, throwing JsonReadError naming the key when the text is no valid time.
QDateTime parseTimeOrThrow(const QString &text, const char *key);
