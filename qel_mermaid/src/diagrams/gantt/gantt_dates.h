#pragma once

#include <QDateTime>
#include <QList>
#include <QRegularExpression>
#include <QString>

#include <optional>

// Reads the dates of task lines by a chart's "dateFormat" (YYYY-MM-DD, YYYYMMDD, HH:mm, mm:ss, X
// for Unix seconds, x for milliseconds and the other day.js tokens people write; other letters
// stand for themselves). Fields the format leaves out are taken from 2000-01-01 00:00, so a chart
// of times of day lies on one day. A day or month beyond its range carries over, as a calendar
// does: 2024-02-30 is 2024-03-01. A text the format does not fit is read as ISO 8601 instead.
class GanttDateFormat {
public:
    explicit GanttDateFormat(const QString &format = QStringLiteral("YYYY-MM-DD"));

    // The moment the text names in local time (in its own zone when the format has Z), or none.
    std::optional<QDateTime> read(const QString &text) const;

private:
    enum class Field {
        year4,
        year2,
        month,
        monthName,
        day,
        hour,
        hour12,
        meridiem,
        minute,
        second,
        fraction,
        unixSeconds,
        unixMillis,
        zone,
    };
    QRegularExpression _pattern;
    QList<Field> _fields;
};

// A task's length: "5d", "2w", "1.5h", "30m", "10s", "250ms", "3M" (months), "1y".
struct GanttDuration {
    enum class Unit { milliseconds, seconds, minutes, hours, days, weeks, months, years };
    double amount = 0;
    Unit unit = Unit::days;

    static std::optional<GanttDuration> parse(const QString &text);
    // About how many days it spans, to refuse lengths past any chart before adding them.
    double approximateDays() const;
    // The end of a task of this length from `start`. Whole days, weeks, months and years keep the
    // time of day across daylight-saving changes; the rest is elapsed time.
    QDateTime after(const QDateTime &start) const;
};

// Tick labels by an "axisFormat": the strftime directives people use (%Y %y %m %d %e %b %B %a %A
// %H %I %M %S %L %p %j %s %Q %%, with the padding flags "-", "_" and "0"). Anything else is kept.
QString ganttFormatAxisDate(const QDateTime &date, const QString &axisFormat);

// The finest calendar unit an axisFormat shows: a day for any day or clock directive (or none),
// else a week starting on Sunday (%U) or Monday (%W %V), a month, a year.
enum class GanttAxisUnit { day, weekFromSunday, weekFromMonday, month, year };
GanttAxisUnit ganttAxisUnit(const QString &axisFormat);
