#include "diagrams/timeline/timeline_parser.h"

#include "core/diagram_format_error.h"
#include "core/diagram_source_text.h"
#include "core/diagram_text_patterns.h"

#include <solvane_base/ecma_regex.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// What JavaScript's "." does not match.
bool isLineEnd(QChar c)
{
    const char16_t u = c.unicode();
    return u == '\n' || u == '\r' || u == 0x2028 || u == 0x2029;
}

bool hasLineEnd(const QString &text)
{
    for (QChar c : text)
        if (isLineEnd(c))
            return true;
    return false;
}

bool startsWithWord(const QString &line, QStringView word, Qt::CaseSensitivity cs)
{
    // ASCII folding only, as the grammar's case-insensitive patterns have it.
    if (line.size() < word.size())
        return false;
    for (qsizetype i = 0; i < word.size(); ++i) {
        char16_t a = line[i].unicode(), b = word[i].unicode();
        if (cs == Qt::CaseInsensitive) {
            if (a >= 'A' && a <= 'Z')
                a = char16_t(a | 0x20);
            if (b >= 'A' && b <= 'Z')
                b = char16_t(b | 0x20);
        }
        if (a != b)
            return false;
    }
    return true;
}

// "^\s*word\s+(.+?)\s*$" on a trimmed line: the word, white space, then a rest without line
// terminators. Read by hand: the pattern's lazy group would cost quadratic time on long lines.
std::optional<QString> keywordLine(const QString &line, QStringView word, Qt::CaseSensitivity cs)
{
    if (!startsWithWord(line, word, cs) || line.size() == word.size() || !isEcmaSpace(line[word.size()]))
        return std::nullopt;
    const QString rest = DiagramTextPatterns::trimmed(line.mid(word.size()));
    if (rest.isEmpty() || hasLineEnd(rest))
        return std::nullopt;
    return rest;
}

bool isHeader(const QString &line) { return line.size() == 8 && startsWithWord(line, u"timeline", Qt::CaseInsensitive); }

std::optional<QString> sideWord(const QString &line)
{
    const auto rest = keywordLine(line, u"side", Qt::CaseInsensitive);
    if (!rest)
        return std::nullopt;
    for (QStringView word : {u"alternating", u"left", u"right"})
        if (rest->size() == word.size() && startsWithWord(*rest, word, Qt::CaseInsensitive))
            return rest;
    return std::nullopt;
}

// The events a line writes after its period: "a : b : c" is three. A colon separates only before
// white space or at the end, so "10:30" and "https://" stay inside their event.
QStringList splitEvents(const QString &text)
{
    QStringList events;
    qsizetype from = 0;
    auto take = [&](qsizetype to) {
        const QString event = DiagramTextPatterns::trimmed(text.mid(from, to - from));
        if (!event.isEmpty())
            events.append(DiagramSourceText::shown(event));
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char(':') && (i + 1 == text.size() || isEcmaSpace(text[i + 1]))) {
            take(i);
            from = i + 1;
        }
    }
    take(text.size());
    return events;
}

struct EventLine {
    QString period;
    QStringList events; // one or more
};

// "^\s*([^:]+?)\s*:\s*(.+?)\s*$": the text before the first colon, and the events behind it.
std::optional<EventLine> eventLine(const QString &line)
{
    const qsizetype colon = line.indexOf(QLatin1Char(':'));
    if (colon < 1)
        return std::nullopt;
    const QString period = DiagramSourceText::shown(DiagramTextPatterns::trimmed(line.left(colon)));
    const QString text = DiagramTextPatterns::trimmed(line.mid(colon + 1));
    if (period.isEmpty() || text.isEmpty() || hasLineEnd(text))
        return std::nullopt;
    QStringList events = splitEvents(text);
    if (events.isEmpty())
        return std::nullopt;
    return EventLine{period, events};
}

// The text before the first "%%", trimmed.
QString withoutComment(const QString &raw)
{
    const qsizetype at = raw.indexOf(QLatin1String("%%"));
    return DiagramTextPatterns::trimmed(at < 0 ? raw : raw.left(at));
}

// "^\s{2,}\S"
// How far a line is indented: its leading white space.
qsizetype indentOf(const QString &raw)
{
    qsizetype n = 0;
    while (n < raw.size() && isEcmaSpace(raw[n]))
        ++n;
    return n;
}

bool startsWithColon(const QString &raw)
{
    qsizetype n = 0;
    while (n < raw.size() && isEcmaSpace(raw[n]))
        ++n;
    return n < raw.size() && raw[n] == QLatin1Char(':');
}

// A finite decimal number, or none.
std::optional<double> readNumber(const QString &text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace

bool TimelineParser::_looksLikeTimelineDirective(const QString &line)
{
    return keywordLine(line, u"title", Qt::CaseSensitive) || keywordLine(line, u"section", Qt::CaseSensitive) ||
           eventLine(line) || sideWord(line) || keywordLine(line, u"style", Qt::CaseInsensitive) || isHeader(line);
}

TimelineSideMode TimelineParser::_parseSideMode(const QString &word)
{
    const QString lower = word.toLower();
    if (lower == QLatin1String("left"))
        return TimelineSideMode::left;
    if (lower == QLatin1String("right"))
        return TimelineSideMode::right;
    return TimelineSideMode::alternating;
}

TimelineStyle TimelineParser::_parseStyle(const QString &value, const TimelineStyle &current)
{
    TimelineStyle style = current;
    QString text = value;
    text.replace(QLatin1Char(','), QLatin1Char(' '));
    text.replace(QLatin1Char(';'), QLatin1Char(' '));
    QString token;
    QList<QString> tokens;
    for (QChar c : text) {
        if (isEcmaSpace(c)) {
            if (!token.isEmpty())
                tokens.append(token);
            token.clear();
        } else {
            token += c;
        }
    }
    if (!token.isEmpty())
        tokens.append(token);

    for (const QString &t : tokens) {
        const qsizetype eq = t.indexOf(QLatin1Char('='));
        if (eq <= 0 || eq == t.size() - 1)
            continue;
        const QString key = DiagramTextPatterns::trimmed(t.left(eq)).toLower();
        const QString val = DiagramTextPatterns::trimmed(t.mid(eq + 1)).toLower();
        if (key == QLatin1String("cardspacing")) {
            // Out of reason is held to the range, so no source can push the cards miles apart.
            if (const auto n = readNumber(val); n && *n >= 0)
                style.cardSpacing = std::min(*n, TimelineStyle::maxCardSpacing);
        } else if (key == QLatin1String("axiswidth")) {
            if (const auto n = readNumber(val); n && *n > 0)
                style.axisWidth = std::clamp(*n, TimelineStyle::minAxisWidth, TimelineStyle::maxAxisWidth);
        } else if (key == QLatin1String("marker")) {
            if (val == QLatin1String("filled"))
                style.markerStyle = TimelineMarkerStyle::filled;
            else if (val == QLatin1String("outlined"))
                style.markerStyle = TimelineMarkerStyle::outlined;
        }
    }
    return style;
}

TimelineModel TimelineParser::parse(const QString &source)
{
    TimelineModel model;
    const QStringList lines = source.split(QLatin1Char('\n'));
    bool header = false;
    std::optional<QString> section;
    qsizetype i = 0;
    while (i < lines.size()) {
        const QString line = withoutComment(lines[i++]);
        if (line.isEmpty())
            continue;
        if (!header) {
            header = isHeader(line);
            continue;
        }
        if (const auto title = keywordLine(line, u"title", Qt::CaseSensitive)) {
            model.title = DiagramSourceText::shown(*title);
        } else if (const auto side = sideWord(line)) {
            model.sideMode = _parseSideMode(*side);
        } else if (const auto style = keywordLine(line, u"style", Qt::CaseInsensitive)) {
            model.style = _parseStyle(*style, model.style);
        } else if (const auto name = keywordLine(line, u"section", Qt::CaseSensitive)) {
            section = DiagramSourceText::shown(*name);
        } else {
            // "2020 : a : b", or a period alone ("2021") whose events follow on ": c" lines.
            const auto event = eventLine(line);
            const QString period = event ? event->period : DiagramSourceText::shown(line);
            if (!event && (line.contains(u':') || _looksLikeTimelineDirective(line)))
                continue;
            const qsizetype known = model.events.size();
            if (event)
                for (const QString &text : event->events)
                    model.events.append({period, text, section});
            const qsizetype indent = indentOf(lines[i - 1]);
            while (i < lines.size()) {
                const QString &raw = lines[i];
                const QString next = withoutComment(raw);
                if (next.isEmpty()) {
                    ++i;
                    continue;
                }
                // A line indented two or more deeper than the period's goes on with its last
                // event; one level with it is the next period.
                const bool deeper = indentOf(raw) >= indent + 2 && model.events.size() > known;
                if (_looksLikeTimelineDirective(next) || !(startsWithColon(raw) || deeper))
                    break;
                ++i;
                if (next.startsWith(QLatin1Char(':'))) {
                    // ": d" adds events to the same period.
                    for (const QString &text : splitEvents(next.mid(1)))
                        model.events.append({period, text, section});
                } else {
                    // A deeper line goes on with the last event's text.
                    model.events.last().text += QLatin1Char('\n') + next;
                }
            }
        }
    }
    if (model.events.isEmpty())
        throw DiagramFormatError::nothingRead(QStringLiteral("No timeline events found in input:\n") + source, source);
    return model;
}
