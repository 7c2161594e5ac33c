#include "utils/time_text.h"

#include "utils/json_utils.h"

#include <QRegularExpression>

// The reader takes years of four to six digits.
static bool writableYear(const QDateTime &t)
{
    const int year = t.date().year();
    return t.isValid() && year >= -999999 && year <= 999999;
}

static QString formatBody(const QDateTime &t) { return t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")); }

QString formatLocalTime(const QDateTime &time) { return formatBody(time.toLocalTime()); }

QString formatUtcTime(const QDateTime &time) { return formatBody(time.toUTC()) + QLatin1Char('Z'); }

std::optional<QDateTime> parseTime(const QString &text)
{
    // Date, optional time with optional fraction, optional "Z" or numeric offset.
    static const QRegularExpression re(QStringLiteral("^([+-]?\\d{4,6})-?(\\d\\d)-?(\\d\\d)"
                                                      "(?:[T ](\\d\\d)(?::?(\\d\\d)(?::?(\\d\\d)(?:[.,](\\d+))?)?)?"
                                                      "( ?[zZ]| ?([-+])(\\d\\d)(?::?(\\d\\d))?)?)?\\z"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const int year = m.captured(1).toInt();
    const int month = m.captured(2).toInt();
    const int day = m.captured(3).toInt();
    const QDate date(year, month, day);
    if (!date.isValid())
        return std::nullopt;
    const int hour = m.captured(4).isEmpty() ? 0 : m.captured(4).toInt();
    const int minute = m.captured(5).isEmpty() ? 0 : m.captured(5).toInt();
    const int second = m.captured(6).isEmpty() ? 0 : m.captured(6).toInt();
    int msec = 0;
    if (!m.captured(7).isEmpty())
        msec = m.captured(7).left(3).leftJustified(3, QLatin1Char('0')).toInt();
    if (hour > 24 || minute > 59 || second > 59)
        return std::nullopt;
    const QTime clock(hour == 24 ? 0 : hour, minute, second, msec);
    if (!clock.isValid())
        return std::nullopt;
    const QDate onDay = hour == 24 ? date.addDays(1) : date;
    QDateTime time;
    if (m.captured(8).isEmpty()) {
        time = QDateTime(onDay, clock);
        if (!time.isValid()) {
            // A wall time inside a daylight-saving gap (written in another zone) does not exist
            // here. Like Qt, read it with the offset in force before the gap: 02:30 in a
            // 02:00-03:00 gap is 03:30.
            const QDateTime asUtc(onDay, clock, Qt::UTC);
            const int offsetBefore = asUtc.addDays(-1).toLocalTime().offsetFromUtc();
            time = asUtc.addSecs(-offsetBefore).toLocalTime();
        }
    } else {
        time = QDateTime(onDay, clock, Qt::UTC);
        if (!m.captured(9).isEmpty()) {
            const int offset = m.captured(10).toInt() * 3600 + m.captured(11).toInt() * 60;
            time = time.addSecs(m.captured(9) == QLatin1String("-") ? offset : -offset);
        }
    }
    // Only a time the writers can put back in a text this reader takes, in local time and in UTC.
    if (!time.isValid() || !writableYear(time.toLocalTime()) || !writableYear(time.toUTC()))
        return std::nullopt;
    return time;
}

QDateTime parseTimeOrThrow(const QString &text, const char *key)
{
    auto t = parseTime(text);
    if (!t)
        throw JsonReadError(QStringLiteral("Invalid date format \"%1\" in key \"%2\"").arg(text, QString::fromUtf8(key)));
    return *t;
}
