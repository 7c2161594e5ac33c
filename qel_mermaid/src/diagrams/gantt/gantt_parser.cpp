#include "diagrams/gantt/gantt_parser.h"

#include "core/diagram_format_error.h"
#include "core/diagram_text_patterns.h"

#include <QRegularExpression>

namespace {

using P = DiagramTextPatterns;

// No span of 100 years has more days than this.
constexpr qint64 kMaxSpanDays = 36525;

struct GanttPatterns {
    QRegularExpression header, title, dateFormat, section, dashDate, slashDate, datePrefix, days, weeks, refSplit,
        spaces;
};

const GanttPatterns &patterns()
{
    static const GanttPatterns p = [] {
        const QString s = P::space();
        const QString any = P::anyButLineEnd();
        // ^\s*<word>\s+(.+?)\s*$  (any case)
        auto keyword = [&](QStringView word) {
            return QRegularExpression(QStringLiteral("^") + s + QStringLiteral("*") + P::caseless(word) + s +
                                      QStringLiteral("+(") + any + QStringLiteral("+?)") + s + QStringLiteral("*\\z"));
        };
        return GanttPatterns{
            // ^\s*gantt\b  (any case)
            QRegularExpression(QStringLiteral("^") + s + QStringLiteral("*") + P::caseless(u"gantt") +
                               QStringLiteral("\\b")),
            keyword(u"title"),
            keyword(u"dateFormat"),
            keyword(u"section"),
            QRegularExpression(QStringLiteral("^([0-9]{4})-([0-9]{2})-([0-9]{2})\\z")),
            QRegularExpression(QStringLiteral("^([0-9]{4})/([0-9]{2})/([0-9]{2})\\z")),
            QRegularExpression(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}")),
            QRegularExpression(QStringLiteral("^([0-9]+)d\\z")),
            QRegularExpression(QStringLiteral("^([0-9]+)w\\z")),
            QRegularExpression(QStringLiteral("[&") + s.mid(1, s.size() - 2) + QStringLiteral("]+")),
            QRegularExpression(s + QStringLiteral("+")),
        };
    }();
    return p;
}

QString prepared(const QString &line)
{
    const qsizetype comment = line.indexOf(QStringLiteral("%%"));
    return P::trimmed(comment < 0 ? line : line.left(comment));
}

GanttParser::DateRead calendarDate(const QRegularExpressionMatch &m)
{
    const QDate date(m.capturedView(1).toInt(), m.capturedView(2).toInt(), m.capturedView(3).toInt());
    // A day that does not exist is refused rather than carried into the next month.
    if (!date.isValid())
        return {GanttParser::DateRead::invalid, {}};
    return {GanttParser::DateRead::valid, date.startOfDay()};
}

} // namespace

QString GanttModel::spanTooLongMessage()
{
    return QStringLiteral("Gantt chart spans more than %1 years").arg(maxSpanYears);
}

QString toString(GanttTaskStatus status)
{
    static const char *const names[] = {"normal", "active", "done", "crit"};
    return QStringLiteral("GanttTaskStatus.") + QLatin1String(names[int(status)]);
}

QString GanttParser::_normalizeRef(const QString &text) { return P::trimmed(text).toLower(); }

QString GanttParser::_compactRef(const QString &text)
{
    QString out = text;
    out.remove(patterns().spaces);
    return out.toLower();
}

void GanttParser::TaskIndex::_put(QHash<QString, qsizetype> &index, const QString &key, qsizetype task, bool counted)
{
    const auto it = index.find(key);
    if (it != index.end() && counted) {
        const qsizetype old = *it;
        if (--_entries[old] == 0)
            _ends.erase(_ends.find(_tasks[old].end));
    }
    index.insert(key, task);
    if (counted && _entries[task]++ == 0)
        _ends.insert(_tasks[task].end);
}

void GanttParser::TaskIndex::add(qsizetype task)
{
    const GanttTask &t = _tasks[task];
    if (t.id && !P::trimmed(*t.id).isEmpty())
        _put(_byId, _normalizeRef(*t.id), task, true);
    _put(_byName, _normalizeRef(t.name), task, true);
    _put(_byCompact, _compactRef(t.name), task, false);
}

const GanttTask *GanttParser::TaskIndex::find(const QString &reference) const
{
    const QString key = _normalizeRef(reference);
    for (const auto &[index, indexKey] : {std::pair{&_byId, key}, std::pair{&_byName, key},
                                          std::pair{&_byCompact, _compactRef(reference)}}) {
        const auto it = index->constFind(indexKey);
        if (it != index->constEnd())
            return &_tasks[*it];
    }
    return nullptr;
}

std::optional<QDateTime> GanttParser::TaskIndex::latestEnd() const
{
    if (_ends.empty())
        return std::nullopt;
    return *_ends.rbegin();
}

std::optional<qint64> GanttParser::_parseDurationDays(const QString &text)
{
    const QString t = P::trimmed(text).toLower();
    const GanttPatterns &p = patterns();
    qint64 factor = 1;
    QRegularExpressionMatch m = p.days.match(t);
    if (!m.hasMatch()) {
        m = p.weeks.match(t);
        if (!m.hasMatch())
            return std::nullopt;
        factor = 7;
    }
    bool ok = false;
    const qint64 n = m.capturedView(1).toLongLong(&ok);
    if (!ok || n > kMaxSpanDays / factor)
        return kMaxSpanDays + 1;
    return n * factor;
}

GanttParser::DateRead GanttParser::_tryParseDate(const QString &text, const QString &dateFormat)
{
    const QString t = P::trimmed(text);
    if (t.isEmpty())
        return {};
    const GanttPatterns &p = patterns();
    if (dateFormat == QLatin1String("YYYY-MM-DD") || dateFormat == QLatin1String("YYYY/MM/DD")) {
        const QRegularExpressionMatch m = (dateFormat.at(4) == QLatin1Char('-') ? p.dashDate : p.slashDate).match(t);
        return m.hasMatch() ? calendarDate(m) : DateRead{};
    }
    // Any other format: an ISO-8601 date, with an optional time and zone.
    const QDateTime value = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (value.isValid())
        return {DateRead::valid, value};
    return {p.datePrefix.match(t).hasMatch() ? DateRead::invalid : DateRead::none, {}};
}

std::optional<GanttParser::TaskSpec> GanttParser::_parseTaskLine(const QString &line,
                                                                   const std::optional<QString> &section)
{
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    if (colon <= 0 || colon == line.size() - 1)
        return std::nullopt;
    TaskSpec spec;
    spec.name = P::trimmed(line.left(colon));
    spec.section = section;
    QStringList items;
    for (const QString &piece : line.mid(colon + 1).split(QLatin1Char(','))) {
        const QString item = P::trimmed(piece);
        if (!item.isEmpty())
            items.append(item);
    }
    if (spec.name.isEmpty() || items.isEmpty())
        return std::nullopt;
    for (const QString &item : std::as_const(items)) {
        const QString lower = item.toLower();
        if (lower == QLatin1String("done")) {
            spec.status = GanttTaskStatus::done;
        } else if (lower == QLatin1String("active")) {
            spec.status = GanttTaskStatus::active;
        } else if (lower == QLatin1String("crit") || lower == QLatin1String("critical")) {
            spec.status = GanttTaskStatus::crit;
        } else if (lower == QLatin1String("milestone")) {
            spec.isMilestone = true;
        } else if (lower.startsWith(QLatin1String("id:"))) {
            const QString id = P::trimmed(item.mid(3));
            if (!id.isEmpty())
                spec.id = id;
        } else if (lower.startsWith(QLatin1String("after "))) {
            for (const QString &piece : P::trimmed(item.mid(6)).split(patterns().refSplit)) {
                const QString ref = P::trimmed(piece);
                if (!ref.isEmpty())
                    spec.dependencies.append(ref);
            }
        } else {
            spec.timing.append(item);
        }
    }
    return spec;
}

std::optional<QDateTime> GanttParser::_resolveStartFromDependencies(const QStringList &references,
                                                                   const TaskIndex &index)
{
    std::optional<QDateTime> latest;
    for (const QString &reference : references)
        if (const GanttTask *task = index.find(reference); task && (!latest || task->end > *latest))
            latest = task->end;
    return latest;
}

std::optional<GanttTask> GanttParser::_resolveTask(const TaskSpec &spec, const QString &dateFormat,
                                                   const TaskIndex &index)
{
    std::optional<QDateTime> start, endDate;
    std::optional<qint64> days;
    const QStringList &timing = spec.timing;
    if (!timing.isEmpty()) {
        const DateRead first = _tryParseDate(timing[0], dateFormat);
        if (first.kind == DateRead::invalid)
            return std::nullopt;
        if (first.kind == DateRead::valid) {
            start = first.value;
            if (timing.size() > 1) {
                days = _parseDurationDays(timing[1]);
                if (!days) {
                    const DateRead second = _tryParseDate(timing[1], dateFormat);
                    if (second.kind == DateRead::invalid)
                        return std::nullopt;
                    if (second.kind == DateRead::valid)
                        endDate = second.value;
                }
            }
        } else {
            days = _parseDurationDays(timing[0]);
            if (timing.size() > 1) {
                const DateRead second = _tryParseDate(timing[1], dateFormat);
                if (second.kind == DateRead::invalid)
                    return std::nullopt;
                if (second.kind == DateRead::valid)
                    start = second.value;
            }
        }
    }
    if (!start)
        start = _resolveStartFromDependencies(spec.dependencies, index);
    if (!start)
        start = index.latestEnd();
    if (!start)
        return std::nullopt;

    QDateTime end;
    if (spec.isMilestone) {
        end = *start;
    } else if (endDate) {
        end = *endDate;
    } else if (days) {
        if (*days > kMaxSpanDays)
            throw DiagramFormatError(GanttModel::spanTooLongMessage());
        end = start->addDays(*days);
    } else {
        end = start->addDays(1);
    }
    if (!end.isValid() || end < *start)
        end = *start;
    return GanttTask{spec.name, spec.id, spec.section, *start, end, spec.isMilestone, spec.status, spec.dependencies};
}

GanttModel GanttParser::parse(const QString &source)
{
    const GanttPatterns &p = patterns();
    GanttModel model;
    QString dateFormat = QStringLiteral("YYYY-MM-DD");
    std::optional<QString> section;
    bool header = false;
    TaskIndex index(model.tasks);
    for (const QString &raw : source.split(QLatin1Char('\n'))) {
        const QString line = prepared(raw);
        if (line.isEmpty())
            continue;
        if (!header) {
            header = p.header.match(line).hasMatch();
            continue;
        }
        if (const auto m = p.title.match(line); m.hasMatch()) {
            model.title = P::trimmed(m.captured(1));
        } else if (const auto d = p.dateFormat.match(line); d.hasMatch()) {
            dateFormat = P::trimmed(d.captured(1));
        } else if (const auto s = p.section.match(line); s.hasMatch()) {
            section = P::trimmed(s.captured(1));
        } else if (const auto spec = _parseTaskLine(line, section)) {
            if (auto task = _resolveTask(*spec, dateFormat, index)) {
                model.tasks.append(std::move(*task));
                index.add(model.tasks.size() - 1);
            }
        }
    }
    if (model.tasks.isEmpty())
        throw DiagramFormatError(QStringLiteral("No gantt tasks found in input:\n") + source);
    return model;
}
