/*
 * Turns Gantt chart text into tasks with fixed start and end times, in two passes. parse goes down
 * the lines once, keeping the current section, date format and excluded days, and gathers a
 * TaskSpec per task line through _parseTaskLine and _readItems; a dateFormat line thus acts only
 * on the lines below it. After the last line _resolveTasks works out the times, since a task may
 * refer to one further down and the excluded days count for the whole chart. Tasks with no
 * possible start drop out there, and a chart left without tasks throws.
 */
#include "diagrams/gantt/gantt_parser.h"

#include "core/diagram_format_error.h"
#include "core/diagram_source_text.h"
#include "core/diagram_text_patterns.h"

#include <solvane_base/ecma_regex.h>

#include <QRegularExpression>

#include <algorithm>

namespace {

using P = DiagramTextPatterns;

// No span of 100 years has more days than this.
constexpr qint64 kMaxSpanDays = 36525;
// Of the colons in a task line, so many are tried as the end of its name.
constexpr int kNameColons = 16;

// The members stand in the order of the initialisers in patterns(), so both must change together.
// The expressions expect a line that prepared has trimmed; refSplit and spaces work on references
// instead.
struct GanttPatterns {
    QRegularExpression header, title, dateFormat, axisFormat, section, excludes, ignored, refSplit, spaces;
};

const GanttPatterns &patterns()
{
    // Built on the first call and shared from then on, so the expressions are not put together
    // again for each line.
    static const GanttPatterns p = [] {
        const QString s = P::space();
        const QString any = P::anyButLineEnd();
        // ^\s*<word>\s+(.+?)\s*$  (any case)
        auto keyword = [&](QStringView word) {
            // The value needs at least one character: "title Plan" captures "Plan", while a bare
            // "title" does not match and goes on to the later tests in parse.
            return QRegularExpression(QStringLiteral("^") + s + QStringLiteral("*") + P::caseless(word) + s +
                                      QStringLiteral("+(") + any + QStringLiteral("+?)") + s + QStringLiteral("*\\z"));
        };
        QString ignoredWords;
        // Each word must be followed by white space or the end of the line, so "weekdays off : 5d"
        // is still a task. "excludes" stands here too, for a line that names no days; with days,
        // p.excludes matches first in parse.
        for (QStringView word : {u"tickInterval", u"excludes", u"includes", u"todayMarker", u"weekday", u"weekend",
                                 u"inclusiveEndDates", u"topAxis", u"displayMode"})
            ignoredWords += (ignoredWords.isEmpty() ? QString() : QStringLiteral("|")) + P::caseless(word);
        // The class in refSplit is made by cutting the first and last character off s and adding
        // "&", so it needs P::space() to be one bracketed class.
        return GanttPatterns{
            // ^\s*gantt\b  (any case)
            QRegularExpression(QStringLiteral("^") + s + QStringLiteral("*") + P::caseless(u"gantt") +
                               QStringLiteral("\\b")),
            keyword(u"title"),
            keyword(u"dateFormat"),
            keyword(u"axisFormat"),
            keyword(u"section"),
            keyword(u"excludes"),
            // Statements that hold no task and may hold a colon: read and not applied.
            QRegularExpression(QStringLiteral("^(?:(?:") + ignoredWords + QStringLiteral(")(?:") + s +
                               QStringLiteral("|\\z)|") + P::caseless(u"accTitle") + s + QStringLiteral("*:|") +
                               P::caseless(u"accDescr") + s + QStringLiteral("*[:{]|") + P::caseless(u"click") + s +
                               QStringLiteral("+\\S+") + s + QStringLiteral("+(?:") + P::caseless(u"href") +
                               QLatin1Char('|') + P::caseless(u"call") + QStringLiteral(")\\b)")),
            QRegularExpression(QStringLiteral("[&") + s.mid(1, s.size() - 2) + QStringLiteral("]+")),
            QRegularExpression(s + QStringLiteral("+")),
        };
    }();
    return p;
}

// Cuts the line at its first "%%", wherever that stands, and trims the rest. A line that is only a
// comment becomes empty, and parse skips it.
QString prepared(const QString &line)
{
    const qsizetype comment = line.indexOf(QStringLiteral("%%"));
    return P::trimmed(comment < 0 ? line : line.left(comment));
}

// Splits at runs of white space and "&", so "a & b c" gives a, b and c. Order and repeats stay as
// written.
QStringList references(const QString &text)
{
    QStringList out;
    for (const QString &piece : P::trimmed(text).split(patterns().refSplit)) {
        const QString ref = P::trimmed(piece);
        if (!ref.isEmpty())
            out.append(ref);
    }
    return out;
}

// An id written without "id:": a name of letters, digits, "_", "-" and ".".
bool isBareId(const QString &item)
{
    // The empty item is refused first, because all_of holds for an empty range.
    return !item.isEmpty() && std::all_of(item.cbegin(), item.cend(), [](QChar c) {
        return DiagramSourceText::isNameChar(c) || c == u'-' || c == u'.';
    });
}

// A surrogate half counts as a letter, since QChar sees one UTF-16 unit at a time and cannot
// classify a character beyond the basic plane.
bool hasLetter(const QString &item)
{
    return std::any_of(item.cbegin(), item.cend(), [](QChar c) { return c.isLetter() || c.isSurrogate(); });
}

} // namespace

QString toString(GanttTaskStatus status)
{
    // Indexed by the enum's value, so the names must stay in the order in which GanttTaskStatus
    // declares its members.
    static const char *const names[] = {"normal", "active", "done", "crit"};
    return QStringLiteral("GanttTaskStatus.") + QLatin1String(names[int(status)]);
}

QString GanttModel::spanTooLongMessage()
{
    return QStringLiteral("Gantt chart spans more than %1 years").arg(maxSpanYears);
}

DiagramFormatError GanttModel::spanTooLong()
{
    return DiagramFormatError(spanTooLongMessage())
        .withReason(QStringLiteral("甘特图的时间跨度超过 %1 年").arg(maxSpanYears));
}

// Key for ids and names in _resolveTasks: case and outer white space do not count, so "after
// Build" finds the id "build".
QString GanttParser::_normalizeRef(const QString &text) { return P::trimmed(text).toLower(); }

// Looser key, tried last: "TaskOne" finds a task named "Task One". It is needed because references
// splits at white space, so a name of several words cannot be written whole after "after".
QString GanttParser::_compactRef(const QString &text)
{
    QString out = text;
    out.remove(patterns().spaces);
    return out.toLower();
}

// Works in two steps: tags, ids and references are known by their own words and may stand
// anywhere, and what is left is read by position as id, start and end. Of several status tags the
// last one wins. When the result is false, the fields read so far stay in spec, and the caller may
// still use them.
bool GanttParser::_readItems(const QStringList &items, TaskSpec &spec, const GanttDateFormat &dates)
{
    QStringList positional;
    for (const QString &item : items) {
        const QString lower = item.toLower();
        if (lower == QLatin1String("done")) {
            spec.status = GanttTaskStatus::done;
        } else if (lower == QLatin1String("active")) {
            spec.status = GanttTaskStatus::active;
        } else if (lower == QLatin1String("crit") || lower == QLatin1String("critical")) {
            spec.status = GanttTaskStatus::crit;
        } else if (lower == QLatin1String("milestone")) {
            spec.isMilestone = true;
        } else if (lower == QLatin1String("vert")) {
            spec.isVertical = true;
        } else if (lower.startsWith(QLatin1String("id:"))) {
            const QString id = P::trimmed(item.mid(3));
            if (!id.isEmpty())
                spec.id = id;
        } else if (lower.startsWith(QLatin1String("after ")) || lower.startsWith(QLatin1String("after\t"))) {
            // "after " and "until " are both six characters long, hence mid(6) in both branches.
            // Appending lets several such items in one line add up.
            spec.dependencies += references(item.mid(6));
        } else if (lower.startsWith(QLatin1String("until ")) || lower.startsWith(QLatin1String("until\t"))) {
            spec.until += references(item.mid(6));
        } else {
            positional.append(item);
        }
    }
    // A first word that is neither a date nor a length is the task's id; one without a letter
    // (a date written wrong, "2024-1-05") only when a start and an end follow it.
    if (!positional.isEmpty() && !dates.read(positional[0]) && !GanttDuration::parse(positional[0]) &&
        isBareId(positional[0]) && (hasLetter(positional[0]) || positional.size() >= 3)) {
        // An explicit "id:" wins, but the bare word is taken off the list all the same, so that
        // the start comes to stand first.
        if (!spec.id)
            spec.id = positional[0];
        positional.removeFirst();
    }
    // Tags and references alone make a complete task, such as "Build : done, after a";
    // _resolveTasks supplies the missing times.
    if (positional.isEmpty())
        return true;
    const std::optional<QDateTime> firstDate = dates.read(positional[0]);
    const std::optional<GanttDuration> firstLength = GanttDuration::parse(positional[0]);
    // With one item, text that reads both as a length and as a date is taken as a length. A date
    // is the end when references are given, because they already settle the start.
    if (positional.size() == 1) {
        if (firstLength)
            spec.duration = firstLength;
        else if (firstDate && !spec.dependencies.isEmpty())
            spec.end = firstDate; // "after a, 2024-03-01"
        else if (firstDate)
            spec.start = firstDate;
        return firstLength || firstDate;
    }
    const std::optional<QDateTime> secondDate = dates.read(positional[1]);
    const std::optional<GanttDuration> secondLength = GanttDuration::parse(positional[1]);
    // Two items are the full count. With a third the result is false, though the first two are
    // still stored.
    bool read = positional.size() == 2;
    if (firstDate) {
        spec.start = firstDate;
    } else if (firstLength && secondDate) {
        // The length first and the start second.
        spec.duration = firstLength;
        spec.start = secondDate;
        return read;
    } else {
        // Goes on to the second item even so: "next week, 5d" fails as a whole but keeps its five
        // days.
        read = false;
    }
    if (secondLength)
        spec.duration = secondLength;
    else if (secondDate)
        spec.end = secondDate;
    else
        read = false;
    return read;
}

// Each colon is tried with a fresh TaskSpec, so a failed attempt leaves nothing behind. In "Phase
// 1: Design : a1, 2024-01-01, 5d" the first colon leaves "Design : a1", which is no bare id
// because of its spaces and colon; three positional items remain and the read fails. The second
// colon leaves an id, a date and a length, and that spec is returned.
std::optional<GanttParser::TaskSpec>
GanttParser::_parseTaskLine(const QString &line, const std::optional<QString> &section, const GanttDateFormat &dates)
{
    std::optional<TaskSpec> first;
    int tried = 0;
    for (qsizetype colon = line.indexOf(u':'); colon >= 0 && tried < kNameColons; colon = line.indexOf(u':', colon + 1)) {
        // A colon at either end of the line leaves no name or no items. Such colons are passed
        // over without counting towards kNameColons.
        if (colon == 0 || colon == line.size() - 1)
            continue;
        ++tried;
        TaskSpec spec;
        spec.name = P::trimmed(line.left(colon));
        spec.section = section;
        QStringList items;
        for (const QString &piece : line.mid(colon + 1).split(QLatin1Char(','))) {
            const QString item = P::trimmed(piece);
            if (!item.isEmpty())
                items.append(item);
        }
        if (spec.name.isEmpty() || items.isEmpty()) {
            if (tried == 1)
                return std::nullopt; // "A:" or "  :x": no task, whatever colons follow
            continue;
        }
        const bool read = _readItems(items, spec, dates);
        if (read)
            return spec;
        // The first failed attempt is kept with read set to false, so that a line of which only a
        // part reads still becomes a task.
        spec.read = false;
        if (!first)
            first = std::move(spec);
    }
    return first;
}

// Judges by the shape of the digits, so a plain word that reads as nothing does not count.
// "2024-13-01" has the shape but is no date, which gives true; an item of that shape that reads as
// a length does not.
bool GanttParser::_hasUnreadableDate(const QString &line, const GanttDateFormat &dates)
{
    // Digits parted by "-", "/" or ".", as dates are written: "2024-13-01", "15/01/2024".
    static const QRegularExpression dateLike = EcmaRegex::compile(u"^\\d{1,4}[-/.]\\d{1,2}(?:[-/.]\\d{1,4})?\\b");
    const qsizetype colon = line.indexOf(u':');
    if (colon < 0)
        return false;
    for (const QString &piece : line.mid(colon + 1).split(QLatin1Char(','))) {
        const QString item = P::trimmed(piece);
        if (dateLike.match(item).hasMatch() && !dates.read(item) && !GanttDuration::parse(item))
            return true;
    }
    return false;
}

bool GanttExcludedDays::contains(const QDate &day) const
{
    // QDate numbers the days from 1 for Monday to 7 for Sunday, so 6 and above is the weekend. An
    // index in the names list of read plus one gives the same number.
    const int weekday = day.dayOfWeek();
    return (weekends && weekday >= 6) || weekdays.contains(weekday) || dates.contains(day);
}

void GanttExcludedDays::read(const QString &list, const GanttDateFormat &format)
{
    static const QStringList names{QStringLiteral("monday"),   QStringLiteral("tuesday"), QStringLiteral("wednesday"),
                                   QStringLiteral("thursday"), QStringLiteral("friday"),  QStringLiteral("saturday"),
                                   QStringLiteral("sunday")};
    // Keywords are tried before dates, and the chart's own format before the default one. A word
    // that none of them reads is passed over, and the results of several "excludes" lines add up.
    for (const QString &raw : list.split(QRegularExpression(QStringLiteral("[,\\s]+")), Qt::SkipEmptyParts)) {
        const QString word = raw.toLower();
        if (word == QLatin1String("weekends") || word == QLatin1String("weekend"))
            weekends = true;
        else if (const qsizetype day = names.indexOf(word); day >= 0)
            weekdays.insert(int(day) + 1);
        else if (const std::optional<QDateTime> date = format.read(raw))
            dates.insert(date->date());
        else if (const std::optional<QDateTime> iso = GanttDateFormat().read(raw))
            dates.insert(iso->date());
    }
}

// Indexes the tasks by key, turns references into task indices, then settles the tasks from a
// stack of work. A task leaves the pending state once, for done or dropped, and does not return to
// it.
QList<GanttTask> GanttParser::_resolveTasks(const QList<TaskSpec> &specs, const GanttExcludedDays &excluded)
{
    enum class State { pending, done, dropped };
    const qsizetype n = specs.size();
    std::vector<State> state(static_cast<size_t>(n), State::pending);
    std::vector<GanttTask> tasks(static_cast<size_t>(n));

    // References find tasks anywhere in the chart, by id, by name, by name without white space;
    // a later task replaces an earlier one under one key.
    QHash<QString, qsizetype> byId, byName, byCompact;
    for (qsizetype i = 0; i < n; ++i) {
        const TaskSpec &s = specs[i];
        if (s.id && !P::trimmed(*s.id).isEmpty())
            byId.insert(_normalizeRef(*s.id), i);
        byName.insert(_normalizeRef(s.name), i);
        byCompact.insert(_compactRef(s.name), i);
    }
    // The tasks each task's references name (but itself), looked up once.
    auto lookUp = [&](qsizetype self, const QStringList &refs) {
        std::vector<qsizetype> out;
        for (const QString &ref : refs) {
            const QString key = _normalizeRef(ref);
            for (const auto &[index, indexKey] :
                 {std::pair{&byId, key}, std::pair{&byName, key}, std::pair{&byCompact, _compactRef(ref)}}) {
                const auto it = index->constFind(indexKey);
                if (it != index->constEnd()) {
                    // A reference that finds the task itself ends the search without a result, so
                    // a task cannot wait for itself. One that finds nothing under any key is
                    // ignored.
                    if (*it != self)
                        out.push_back(*it);
                    break;
                }
            }
        }
        return out;
    };
    std::vector<std::vector<qsizetype>> after(static_cast<size_t>(n)), until(static_cast<size_t>(n));
    for (qsizetype i = 0; i < n; ++i) {
        after[size_t(i)] = lookUp(i, specs[i].dependencies);
        until[size_t(i)] = lookUp(i, specs[i].until);
    }

    // Settles task i, or names a task it still waits for (and the round does not force its way).
    constexpr qsizetype settled = -1;
    // Writes to tasks and state only when it settles, so a task that had to wait can simply be
    // tried again from the beginning. With force, pending tasks are passed over instead of waited
    // for, so the call then settles the task or throws.
    auto attempt = [&](qsizetype i, bool force) -> qsizetype {
        const TaskSpec &spec = specs[i];
        // The tasks of a list that are settled; the first unsettled one when waiting.
        auto named = [&](const std::vector<qsizetype> &refs, std::vector<qsizetype> &out) -> qsizetype {
            // A dropped task adds nothing to out, so a reference to it counts like one that found
            // no task.
            for (qsizetype j : refs) {
                if (state[size_t(j)] == State::pending && !force)
                    return j;
                if (state[size_t(j)] == State::done)
                    out.push_back(j);
            }
            return settled;
        };
        // A written start takes precedence; the tasks after "after" then have no influence on the
        // time.
        std::optional<QDateTime> start = spec.start;
        if (!start && !after[size_t(i)].empty()) {
            std::vector<qsizetype> found;
            if (const qsizetype waits = named(after[size_t(i)], found); waits != settled)
                return waits;
            // The latest end decides: after tasks that end on a Tuesday and on a Friday, the start
            // is the Friday. When no task was found, start stays empty and the task above is used
            // instead.
            for (qsizetype j : found)
                if (!start || tasks[size_t(j)].end > *start)
                    start = tasks[size_t(j)].end;
        }
        if (!start) {
            // The task above: the nearest one that is not left out.
            qsizetype previous = i - 1;
            while (previous >= 0 && state[size_t(previous)] == State::dropped)
                --previous;
            if (previous >= 0 && state[size_t(previous)] == State::pending && !force)
                return previous;
            if (previous < 0 && spec.unreadable) {
                // A first task of unreadable date keeps its row where the chart's first date stands.
                for (const TaskSpec &other : specs)
                    if (other.start && (!start || *other.start < *start))
                        start = other.start;
                if (!start) {
                    state[size_t(i)] = State::dropped;
                    return settled;
                }
            } else if (previous < 0 || state[size_t(previous)] == State::pending) {
                // There is no task above to start from. Dropping counts as settling too, so tasks
                // that wait for this one are woken and look further up.
                state[size_t(i)] = State::dropped;
                return settled;
            } else {
                start = tasks[size_t(previous)].end;
            }
        }
        QDateTime end;
        if (spec.isMilestone || spec.unreadable || spec.isVertical) {
            end = *start;
        } else if (spec.end) {
            end = *spec.end;
        } else if (spec.duration) {
            // The rough length is tested first, so that no date is computed from a huge number.
            // The calendar test after it decides exactly: a length of just 100 years passes,
            // anything longer throws.
            if (spec.duration->approximateDays() > kMaxSpanDays + 1)
                throw GanttModel::spanTooLong();
            end = spec.duration->after(*start);
            if (!end.isValid() || start->addYears(GanttModel::maxSpanYears) < end)
                throw GanttModel::spanTooLong();
            // The comparison relies on Unit declaring units shorter than a day before days.
            // Lengths in those take no notice of excluded days.
            if (!excluded.isEmpty() && spec.duration->unit >= GanttDuration::Unit::days) {
                // At most as many more days as a span may hold, so that excluding every day ends.
                qint64 added = 0;
                // The limit moves along with end, and the day of the end itself is tested too.
                // Five days from a Monday end on Saturday at the hour of the start; with weekends
                // excluded, Saturday moves the end to Sunday, Sunday moves it to Monday, and
                // Monday stops the loop.
                for (QDate day = start->date(); day <= end.date() && added <= kMaxSpanDays; day = day.addDays(1))
                    if (excluded.contains(day)) {
                        end = end.addDays(1);
                        ++added;
                    }
                if (added > kMaxSpanDays)
                    throw GanttModel::spanTooLong();
            }
        } else if (!until[size_t(i)].empty()) {
            std::vector<qsizetype> found;
            if (const qsizetype waits = named(until[size_t(i)], found); waits != settled)
                return waits;
            // The earliest start among the named tasks is the end. When none of them was found,
            // the task lasts one day.
            for (qsizetype j : found)
                if (!end.isValid() || tasks[size_t(j)].start < end)
                    end = tasks[size_t(j)].start;
            if (!end.isValid())
                end = start->addDays(1);
        } else {
            end = start->addDays(1);
        }
        // Keeps the model's rule that end does not lie before start, for example when the written
        // end is earlier or an "until" task begins sooner. Such a task has no length.
        if (!end.isValid() || end < *start)
            end = *start;
        // Filled by position in the order of GanttTask's members. Swapping start with end, or id
        // with section, would still compile, so a change to the struct has to be followed here.
        tasks[size_t(i)] = GanttTask{DiagramSourceText::shown(spec.name),
                                     spec.id,
                                     spec.section,
                                     *start,
                                     end,
                                     spec.isMilestone,
                                     spec.status,
                                     spec.dependencies,
                                     spec.isVertical,
                                     spec.unreadable};
        state[size_t(i)] = State::done;
        return settled;
    };

    // In source order; a task that waits is tried again when what it waits for settles. When all
    // that is left waits in a circle, the first of them goes ahead without the tasks it waits for.
    std::vector<std::vector<qsizetype>> waiters(static_cast<size_t>(n));
    std::vector<qsizetype> queue;
    // Pushed from the last to the first because the vector serves as a stack: task 0 lies on top
    // and is taken first. The descending sorts below keep the same order for woken tasks.
    for (qsizetype i = n - 1; i >= 0; --i)
        queue.push_back(i);
    qsizetype firstPending = 0;
    for (;;) {
        while (!queue.empty()) {
            const qsizetype i = queue.back();
            queue.pop_back();
            // A task that was forced may still stand in a waiting list; when it is woken later, it
            // must not be settled again.
            if (state[size_t(i)] != State::pending)
                continue;
            if (const qsizetype waits = attempt(i, false); waits != settled) {
                // A task waits for one other at a time. If a second one is still pending at the
                // retry, it moves to that one's list.
                waiters[size_t(waits)].push_back(i);
                continue;
            }
            // Those that waited for it, in source order.
            std::vector<qsizetype> &woken = waiters[size_t(i)];
            std::sort(woken.begin(), woken.end(), std::greater<>());
            queue.insert(queue.end(), woken.begin(), woken.end());
            woken.clear();
        }
        // Only moves forward, since a settled task stays settled. Everything before it is
        // therefore done or dropped.
        while (firstPending < n && state[size_t(firstPending)] != State::pending)
            ++firstPending;
        if (firstPending == n)
            break;
        // Take X, then A "after B", then B "after A". X settles, while A and B wait for each
        // other; A is forced, finds B pending, and starts where X ends. B is then woken and starts
        // where A ends. Each forced call settles one task, so the outer loop comes to an end.
        attempt(firstPending, true);
        std::vector<qsizetype> &woken = waiters[size_t(firstPending)];
        std::sort(woken.begin(), woken.end(), std::greater<>());
        queue.insert(queue.end(), woken.begin(), woken.end());
        woken.clear();
    }
    QList<GanttTask> out;
    for (qsizetype i = 0; i < n; ++i)
        if (state[size_t(i)] == State::done)
            out.append(std::move(tasks[size_t(i)]));
    return out;
}

GanttModel GanttParser::parse(const QString &source)
{
    const GanttPatterns &p = patterns();
    GanttModel model;
    GanttDateFormat dates;
    std::optional<QString> section;
    QList<TaskSpec> specs;
    GanttExcludedDays excluded;
    bool header = false;
    bool inDescription = false; // the lines of "accDescr { ... }"
    const QStringList lines = source.split(QLatin1Char('\n'));
    for (qsizetype number = 1; number <= lines.size(); ++number) {
        const QString line = prepared(lines[number - 1]);
        if (line.isEmpty())
            continue;
        // Lines above the "gantt" line are skipped, and what follows the word on that line is not
        // read.
        if (!header) {
            header = p.header.match(line).hasMatch();
            continue;
        }
        if (inDescription) {
            // The line with the closing brace still belongs to the description, so anything after
            // the brace is dropped.
            inDescription = !line.contains(u'}');
            continue;
        }
        // Statements are tested before task lines because some can hold a colon: "axisFormat
        // %H:%M" would otherwise be tried as a task. p.excludes has to come before p.ignored,
        // which would swallow the line.
        if (const auto m = p.title.match(line); m.hasMatch()) {
            model.title = DiagramSourceText::shown(P::trimmed(m.captured(1)));
        } else if (const auto d = p.dateFormat.match(line); d.hasMatch()) {
            dates = GanttDateFormat(P::trimmed(d.captured(1)));
        } else if (const auto a = p.axisFormat.match(line); a.hasMatch()) {
            model.axisFormat = P::trimmed(a.captured(1));
        } else if (const auto s = p.section.match(line); s.hasMatch()) {
            section = DiagramSourceText::shown(P::trimmed(s.captured(1)));
        } else if (const auto e = p.excludes.match(line); e.hasMatch()) {
            excluded.read(e.captured(1), dates);
        } else if (p.ignored.match(line).hasMatch()) {
            inDescription = line.startsWith(QLatin1String("accdescr"), Qt::CaseInsensitive) && line.contains(u'{') &&
                            !line.contains(u'}');
        } else if (auto spec = _parseTaskLine(line, section, dates)) {
            // A date that cannot be read would put the task somewhere else: its row shows what
            // was written, where the task above ends, and takes no time.
            if (!spec->read && _hasUnreadableDate(line, dates)) {
                spec->unreadable = P::trimmed(line.mid(line.indexOf(u':') + 1));
                // Without times and references _resolveTasks falls back to the end of the task
                // above. The id and the status stay, so other tasks can still refer to this one.
                spec->start.reset();
                spec->end.reset();
                spec->duration.reset();
                spec->until.clear();
                spec->dependencies.clear();
                spec->isVertical = false;
            }
            // A spec that read only in part is added as well; _resolveTasks fills in what is
            // missing.
            specs.append(std::move(*spec));
        }
    }
    model.tasks = _resolveTasks(specs, excluded);
    // Keeps the model's rule that tasks is not empty after a parse. This is also reached when
    // there were task lines but each of them was dropped for want of a start.
    if (model.tasks.isEmpty())
        throw DiagramFormatError::nothingRead(QStringLiteral("No gantt tasks found in input:\n") + source, source);
    return model;
}
