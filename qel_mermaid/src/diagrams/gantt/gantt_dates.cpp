/*
 * Reads gantt dates and durations from text and writes dates for the axis. GanttDateFormat
 * compiles a date format into a regular expression once, together with the list of fields its
 * groups stand for, and read uses both to build a date and time. GanttDuration parses an amount
 * with a unit and adds it to a start. ganttFormatAxisDate expands percent directives, and
 * ganttAxisUnit scans the same directives for the calendar unit an axis format can tell apart.
 */
#include "diagrams/gantt/gantt_dates.h"

#include "core/diagram_text_patterns.h"

#include <QTimeZone>

#include <array>
#include <cmath>

namespace {

constexpr qint64 kDayMs = 86400000;

// Kept in lower case because monthOf compares lowered input against it; output goes through
// capitalised.
const std::array<QStringView, 12> kMonths = {u"january", u"february", u"march",     u"april",   u"may",      u"june",
                                             u"july",    u"august",   u"september", u"october", u"november", u"december"};
// Starts at Monday to match QDate::dayOfWeek, which counts Monday as 1, hence the minus 1 where it
// is indexed.
const std::array<QStringView, 7> kWeekdays = {u"Monday", u"Tuesday",  u"Wednesday", u"Thursday",
                                              u"Friday", u"Saturday", u"Sunday"};

// The month a name or its first three letters give (1 to 12), or 0.
int monthOf(const QString &name)
{
    // Any prefix of three letters or more counts, so "sept" gives 9. Three letters are enough to
    // tell the twelve names apart.
    const QString lower = name.toLower();
    for (int i = 0; i < 12; ++i)
        if (lower.size() >= 3 && kMonths[size_t(i)].startsWith(lower))
            return i + 1;
    return 0;
}

QString capitalised(QStringView word) { return word.left(1).toString().toUpper() + word.mid(1).toString(); }

} // namespace

// Turns the format into a pattern anchored at both ends. Each token adds exactly one capturing
// group to the pattern and one entry to _fields, in step, because read pairs them by position.
// "YYYY-MM-DD" gives three groups and the fields year4, month, day.
GanttDateFormat::GanttDateFormat(const QString &format)
{
    // Longest first, so that "YYYY" is not read as two "YY".
    static const std::pair<QStringView, Field> tokens[] = {
        {u"YYYY", Field::year4},   {u"MMMM", Field::monthName}, {u"MMM", Field::monthName}, {u"SSS", Field::fraction},
        {u"YY", Field::year2},     {u"MM", Field::month},       {u"DD", Field::day},        {u"Do", Field::day},
        {u"HH", Field::hour},      {u"hh", Field::hour12},      {u"mm", Field::minute},     {u"ss", Field::second},
        {u"SS", Field::fraction},  {u"ZZ", Field::zone},        {u"M", Field::month},       {u"D", Field::day},
        {u"H", Field::hour},       {u"h", Field::hour12},       {u"m", Field::minute},      {u"s", Field::second},
        {u"S", Field::fraction},   {u"A", Field::meridiem},     {u"a", Field::meridiem},    {u"X", Field::unixSeconds},
        {u"x", Field::unixMillis}, {u"Z", Field::zone},
    };
    auto piece = [](Field field, QStringView token) -> QString {
        switch (field) {
        case Field::year4:
            return QStringLiteral("(\\d{4})");
        case Field::monthName:
            return QStringLiteral("([A-Za-z]{3,9})");
        case Field::day:
            // The suffix sits in a group that does not capture, so "3rd" yields just "3" and the
            // numbering of the groups holds.
            if (token == u"Do")
                return QStringLiteral("(\\d{1,2})(?:st|nd|rd|th)");
            [[fallthrough]];
        case Field::month:
        case Field::hour:
        case Field::hour12:
        case Field::minute:
        case Field::second:
        case Field::year2:
            // A doubled token demands exactly two digits, while a single letter takes one or two:
            // "DD" refuses "5" and "D" accepts it.
            return token.size() == 2 ? QStringLiteral("(\\d{2})") : QStringLiteral("(\\d{1,2})");
        case Field::fraction:
            return QStringLiteral("(\\d{%1})").arg(token.size());
        case Field::meridiem:
            return QStringLiteral("([AaPp][Mm])");
        case Field::unixSeconds:
            // At most 15 digits before the point keep the value within 64 bits after read
            // multiplies it by 1000.
            return QStringLiteral("(-?\\d{1,15}(?:\\.\\d{1,9})?)");
        case Field::unixMillis:
            return QStringLiteral("(-?\\d{1,18})");
        case Field::zone:
            return QStringLiteral("(Z|[+-]\\d{2}:?\\d{2})");
        }
        return QString();
    };
    QString pattern = QStringLiteral("^");
    const QString f = DiagramTextPatterns::trimmed(format);
    for (qsizetype i = 0; i < f.size();) {
        if (f[i] == u'[') {
            // [text] stands for itself.
            const qsizetype close = f.indexOf(u']', i + 1);
            // Without a closing bracket the rest of the format is literal, and i then lands past
            // the end and stops the loop.
            const qsizetype end = close < 0 ? f.size() : close;
            pattern += QRegularExpression::escape(f.mid(i + 1, end - i - 1));
            i = end + 1;
            continue;
        }
        bool matched = false;
        // The first token that fits wins, so the order of the table matters: "Do" must come before
        // "D".
        for (const auto &[token, field] : tokens) {
            if (QStringView(f).sliced(i).startsWith(token)) {
                pattern += piece(field, token);
                _fields.append(field);
                i += token.size();
                matched = true;
                break;
            }
        }
        if (!matched) {
            // Escaped, so that a dot in the format matches a dot and not any character.
            pattern += QRegularExpression::escape(f.mid(i, 1));
            ++i;
        }
    }
    _pattern = QRegularExpression(pattern + QStringLiteral("\\z"));
}

// Gives nothing for empty text, for text that fits neither the format nor ISO, and for values that
// make no valid date.
std::optional<QDateTime> GanttDateFormat::read(const QString &text) const
{
    const QString t = DiagramTextPatterns::trimmed(text);
    if (t.isEmpty())
        return std::nullopt;
    const QRegularExpressionMatch m = _pattern.match(t);
    if (!m.hasMatch()) {
        // Text that misses the chart's format may still be an ISO date such as "2024-01-05".
        const QDateTime iso = QDateTime::fromString(t, Qt::ISODateWithMs);
        if (iso.isValid())
            return iso;
        return std::nullopt;
    }
    // Fields the format leaves out keep these values: "09:30" read with "HH:mm" is 09:30 on 1
    // January 2000.
    qint64 year = 2000, month = 1, day = 1, hour = 0, minute = 0, second = 0, millis = 0;
    std::optional<int> meridiem, zone;
    for (qsizetype g = 0; g < _fields.size(); ++g) {
        // Group 0 is the whole match, so field g lies in group g + 1. For text such as "pm" n is
        // 0, and the cases for such fields read value instead.
        const QString value = m.captured(int(g) + 1);
        const qint64 n = value.toLongLong();
        switch (_fields[g]) {
        case Field::year4:
            year = n;
            break;
        case Field::year2:
            // 69 to 99 fall in the 1900s and 0 to 68 in the 2000s: "69" is 1969 and "68" is 2068.
            year = n + (n > 68 ? 1900 : 2000);
            break;
        case Field::month:
            // A month past December is a date written wrong, not one a year later.
            if (n < 1 || n > 12)
                return std::nullopt;
            month = n;
            break;
        case Field::monthName:
            month = monthOf(value);
            if (month == 0)
                return std::nullopt;
            break;
        case Field::day:
            day = n;
            break;
        case Field::hour:
        case Field::hour12:
            hour = n;
            break;
        case Field::meridiem:
            // Only noted here, as the hour may come later in the text; it is applied after the
            // loop.
            meridiem = value.toLower() == QLatin1String("pm") ? 12 : 0;
            break;
        case Field::minute:
            minute = n;
            break;
        case Field::second:
            second = n;
            break;
        case Field::fraction:
            // Scales by the number of digits: "5" is 500 ms, "05" is 50 ms and "123" is 123 ms.
            millis = qint64(std::llround(value.toDouble() * std::pow(10.0, 3 - value.size())));
            break;
        // A Unix time fixes the moment by itself, so it returns at once and the other fields are
        // not used.
        case Field::unixSeconds: {
            const double seconds = value.toDouble();
            const QDateTime at = QDateTime::fromMSecsSinceEpoch(qint64(std::llround(seconds * 1000)));
            return at.isValid() ? std::optional(at) : std::nullopt;
        }
        case Field::unixMillis: {
            bool ok = false;
            const QDateTime at = QDateTime::fromMSecsSinceEpoch(value.toLongLong(&ok));
            return ok && at.isValid() ? std::optional(at) : std::nullopt;
        }
        case Field::zone:
            if (value == QLatin1String("Z")) {
                zone = 0;
            } else {
                // Without the colon both spellings read alike: "+05:30" becomes "+0530", 330
                // minutes, 19800 seconds.
                const QString digits = QString(value).remove(u':');
                const int minutes = digits.mid(1, 2).toInt() * 60 + digits.mid(3, 2).toInt();
                zone = (digits[0] == u'-' ? -1 : 1) * minutes * 60;
            }
            break;
        }
    }
    // The remainder turns 12 into 0 first, so 12 am is 0, 12 pm is 12 and 3 pm is 15.
    if (meridiem)
        hour = hour % 12 + *meridiem;
    // Starts from 1 January so that months and days can be added on. QDate has no year 0, so
    // "0000" ends here.
    const QDate first(int(year), 1, 1);
    if (!first.isValid())
        return std::nullopt;
    // Days carry over as a calendar does: day 0 is the last of the month before.
    QDate date = first.addMonths(int(month - 1)).addDays(day - 1);
    // The time may run past midnight: 24:00 is 86400000 ms, which gives one extra day and 00:00.
    const qint64 timeMs = ((hour * 60 + minute) * 60 + second) * 1000 + millis;
    const qint64 days = timeMs / kDayMs;
    date = date.addDays(days);
    const QTime time = QTime::fromMSecsSinceStartOfDay(int(timeMs - days * kDayMs));
    // A zone's time is converted to local time, and a time without a zone is taken as local.
    const QDateTime at = zone ? QDateTime(date, time, QTimeZone(*zone)).toLocalTime() : QDateTime(date, time);
    return at.isValid() ? std::optional(at) : std::nullopt;
}

// Wants a number directly followed by a unit: "1.5h" works, "3 d" and "-1d" do not. Case matters
// for "m", minutes, and "M", months.
std::optional<GanttDuration> GanttDuration::parse(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^(\\d+(?:\\.\\d+)?)(ms|[smhdwMyDWHSY])\\z"));
    const QRegularExpressionMatch m = pattern.match(DiagramTextPatterns::trimmed(text));
    if (!m.hasMatch())
        return std::nullopt;
    static const std::pair<QStringView, Unit> units[] = {
        {u"ms", Unit::milliseconds}, {u"s", Unit::seconds}, {u"S", Unit::seconds}, {u"m", Unit::minutes},
        {u"h", Unit::hours},         {u"H", Unit::hours},   {u"d", Unit::days},    {u"D", Unit::days},
        {u"w", Unit::weeks},         {u"W", Unit::weeks},   {u"M", Unit::months},  {u"y", Unit::years},
        {u"Y", Unit::years},
    };
    GanttDuration out;
    out.amount = m.captured(1).toDouble();
    // The pattern admits only units listed in this table, so a match always sets the unit.
    for (const auto &[word, unit] : units)
        if (m.capturedView(2) == word)
            out.unit = unit;
    return out;
}

double GanttDuration::approximateDays() const
{
    switch (unit) {
    case Unit::milliseconds:
        return amount / kDayMs;
    case Unit::seconds:
        return amount / 86400;
    case Unit::minutes:
        return amount / 1440;
    case Unit::hours:
        return amount / 24;
    case Unit::days:
        return amount;
    case Unit::weeks:
        return amount * 7;
    case Unit::months:
        return amount * 30.436875;
    case Unit::years:
        break;
    }
    return amount * 365.2425;
}

// Whole days, weeks, months and years step through the calendar, so "1d" keeps the clock time when
// the clocks change and "1M" follows the month's real length. Fractions and the shorter units are
// added as elapsed time: "1.5d" is 36 hours.
QDateTime GanttDuration::after(const QDateTime &start) const
{
    const bool whole = amount == std::floor(amount);
    switch (unit) {
    case Unit::days:
        if (whole)
            return start.addDays(qint64(amount));
        break;
    case Unit::weeks:
        if (whole)
            return start.addDays(qint64(amount) * 7);
        break;
    case Unit::months:
        if (whole)
            return start.addMonths(int(amount));
        break;
    case Unit::years:
        if (whole)
            return start.addYears(int(amount));
        break;
    default:
        break;
    }
    return start.addMSecs(qint64(std::llround(approximateDays() * kDayMs)));
}

QString ganttFormatAxisDate(const QDateTime &date, const QString &axisFormat)
{
    const QDateTime local = date.toLocalTime();
    const QDate d = local.date();
    const QTime t = local.time();
    QString out;
    for (qsizetype i = 0; i < axisFormat.size(); ++i) {
        // A percent sign at the very end has no directive and is copied like plain text.
        if (axisFormat[i] != u'%' || i + 1 >= axisFormat.size()) {
            out += axisFormat[i];
            continue;
        }
        qsizetype at = i + 1;
        // "%-d" no padding, "%_d" blanks, "%0d" zeros; each directive has its own default.
        std::optional<QChar> flag;
        if (axisFormat[at] == u'-' || axisFormat[at] == u'_' || axisFormat[at] == u'0') {
            flag = axisFormat[at];
            ++at;
            // The format ended after the flag, so "%-" is copied as it stands.
            if (at >= axisFormat.size()) {
                out += axisFormat.mid(i);
                break;
            }
        }
        // A flag overrides the directive's own padding. The 5th of a month is "05" for "%d", "5"
        // for "%-d" and " 5" for both "%_d" and "%e".
        auto number = [&](qint64 value, int width, QChar defaultPad = u'0') {
            if (flag == u'-')
                return QString::number(value);
            const QChar pad = !flag ? defaultPad : *flag == u'_' ? u' ' : u'0';
            return QStringLiteral("%1").arg(value, width, 10, pad);
        };
        const QChar c = axisFormat[at];
        switch (c.unicode()) {
        case 'Y':
            out += QString::number(d.year());
            break;
        case 'y':
            out += number(d.year() % 100, 2);
            break;
        case 'm':
            out += number(d.month(), 2);
            break;
        case 'd':
            out += number(d.day(), 2);
            break;
        case 'e':
            out += number(d.day(), 2, u' ');
            break;
        case 'b':
            out += capitalised(kMonths[size_t(d.month() - 1)].left(3));
            break;
        case 'B':
            out += capitalised(kMonths[size_t(d.month() - 1)]);
            break;
        case 'a':
            out += kWeekdays[size_t(d.dayOfWeek() - 1)].left(3);
            break;
        case 'A':
            out += kWeekdays[size_t(d.dayOfWeek() - 1)];
            break;
        case 'H':
            out += number(t.hour(), 2);
            break;
        case 'I':
            // Midnight and noon both show as 12, and 15 shows as 3.
            out += number(t.hour() % 12 == 0 ? 12 : t.hour() % 12, 2);
            break;
        case 'M':
            out += number(t.minute(), 2);
            break;
        case 'S':
            out += number(t.second(), 2);
            break;
        case 'L':
            out += number(t.msec(), 3);
            break;
        case 'p':
            out += t.hour() < 12 ? QStringLiteral("AM") : QStringLiteral("PM");
            break;
        case 'j':
            out += number(d.dayOfYear(), 3);
            break;
        case 's':
            out += QString::number(date.toSecsSinceEpoch());
            break;
        case 'Q':
            out += QString::number(date.toMSecsSinceEpoch());
            break;
        case 'U': // weeks from the year's first Sunday, those before it week 0
            // The remainder makes Sunday 0. Monday 1 January 2024 gives (1 + 6 - 1) / 7 = 0, and
            // Sunday the 7th gives (7 + 6 - 0) / 7 = 1.
            out += number((d.dayOfYear() + 6 - d.dayOfWeek() % 7) / 7, 2);
            break;
        case 'W': // the same from the first Monday
            // Here Monday becomes 0 and Sunday 6, so Monday 1 January 2024 gives (1 + 6 - 0) / 7 =
            // 1.
            out += number((d.dayOfYear() + 6 - (d.dayOfWeek() + 6) % 7) / 7, 2);
            break;
        case 'V': { // the ISO week, and its year
            int year = 0;
            out += number(d.weekNumber(&year), 2);
            break;
        }
        case 'G': {
            int year = 0;
            // The ISO year can differ from the calendar year: 1 January 2023 lies in week 52 of
            // 2022, so "%G" gives 2022 where "%Y" gives 2023.
            d.weekNumber(&year);
            out += QString::number(year);
            break;
        }
        case 'w':
            // Sunday is 0 here, while "%u" below makes it 7.
            out += QString::number(d.dayOfWeek() % 7);
            break;
        case 'u':
            out += QString::number(d.dayOfWeek());
            break;
        case 'f':
            out += number(qint64(t.msec()) * 1000, 6);
            break;
        case '%':
            out += u'%';
            break;
        default:
            // An unknown directive is copied whole, with its percent sign and flag.
            out += axisFormat.mid(i, at - i + 1);
            break;
        }
        i = at;
    }
    return out;
}

// Gives the finest unit the format shows: "%Y" is a year, "%b %Y" a month, "%W" a week from
// Monday. A directive outside the week, month and year groups makes it a day at once, and so does
// a format without directives.
GanttAxisUnit ganttAxisUnit(const QString &axisFormat)
{
    bool any = false, sunday = false, monday = false, month = false;
    for (qsizetype i = 0; i + 1 < axisFormat.size(); ++i) {
        if (axisFormat[i] != u'%')
            continue;
        qsizetype at = i + 1;
        if ((axisFormat[at] == u'-' || axisFormat[at] == u'_' || axisFormat[at] == u'0') && at + 1 < axisFormat.size())
            ++at;
        // Moves past the directive's letter, so that in "%%d" the second percent sign does not
        // start a new directive.
        i = at;
        switch (axisFormat[at].unicode()) {
        case 'U':
            any = sunday = true;
            break;
        case 'W':
        case 'V':
            any = monday = true;
            break;
        case 'm':
        case 'b':
        case 'B':
            any = month = true;
            break;
        case 'Y':
        case 'y':
        case 'G':
            any = true;
            break;
        case '%':
            break;
        default:
            return GanttAxisUnit::day; // a day, a clock, a count of seconds, or unknown
        }
    }
    if (!any)
        return GanttAxisUnit::day;
    // Weeks are tested before months because they are finer: "%b %U" gives weeks. With both kinds
    // of week, Sunday wins.
    if (sunday)
        return GanttAxisUnit::weekFromSunday;
    if (monday)
        return GanttAxisUnit::weekFromMonday;
    // With no week or month found, only a year directive can have set the any flag.
    return month ? GanttAxisUnit::month : GanttAxisUnit::year;
}
