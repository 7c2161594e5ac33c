#include "diagrams/flowchart/flowchart_parser.h"

#include "core/diagram_format_error.h"
#include "core/diagram_source_text.h"

#include <solvane_base/ecma_regex.h>

#include <QRegularExpression>
#include <QSet>

namespace {

// The code point at i and its length in units; a lone surrogate stands for itself.
char32_t codePointAt(QStringView text, qsizetype i, qsizetype *units)
{
    const QChar c = text[i];
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
        *units = 2;
        return QChar::surrogateToUcs4(c, text[i + 1]);
    }
    *units = 1;
    return c.unicode();
}

// Ids may begin with a digit too ("1[Start] --> 2[Next]").
bool isIdStart(char32_t c) { return c == U'_' || QChar::isLetter(c) || QChar::isDigit(c); }

bool isIdPart(char32_t c) { return isIdStart(c) || QChar::isMark(c); }

// The end of the id that begins at `at`, or `at` when none does. A dot or dash between id
// characters belongs to the id ("v2.0", "api-gateway"); one before a dash is a stroke's.
qsizetype idEnd(QStringView text, qsizetype at)
{
    qsizetype units = 0;
    if (at >= text.size() || !isIdStart(codePointAt(text, at, &units)))
        return at;
    qsizetype end = at + units;
    for (;;) {
        if (end < text.size() && isIdPart(codePointAt(text, end, &units)))
            end += units;
        else if (end + 1 < text.size() && (text[end] == u'.' || text[end] == u'-') &&
                 isIdPart(codePointAt(text, end + 1, &units)))
            end += 1 + units;
        else
            return end;
    }
}

bool isAsciiIdPart(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
}

struct LinePatterns {
    QRegularExpression header, bareHeader, headerThenStatements, subgraphStart, subgraphBracket, subgraphEnd, styling,
        direction, accessible;
};

// Lines are trimmed before they are tested, and the quantifiers are possessive where giving
// characters back can never lead to a match, so that long runs of white space cost no backtracking.
const LinePatterns &linePatterns()
{
    constexpr auto own = EcmaRegex::Dialect::withPcreGroups;
    static const LinePatterns p{
        // ^\s*(graph|flowchart)\s+(TD|TB|BT|LR|RL)\s*;?\s*$
        EcmaRegex::compile(u"^\\s*+(graph|flowchart)\\s++(TD|TB|BT|LR|RL)\\s*+;?\\s*+$", true, own),
        // ^\s*(graph|flowchart)\s*;?\s*$
        EcmaRegex::compile(u"^\\s*+(graph|flowchart)\\s*+;?\\s*+$", true, own),
        // A header and statements behind its semicolon, on one line: "graph LR; A --> B".
        EcmaRegex::compile(u"^\\s*+(graph|flowchart)(?:\\s++(TD|TB|BT|LR|RL))?\\s*+;\\s*+(.+)$", true, own),
        // ^\s*subgraph\s+(.+?)\s*$; on a trimmed line the lazy title runs to the end.
        EcmaRegex::compile(u"^\\s*+subgraph\\s++(.++)$", true, own),
        // An id and the title in brackets, glued to the id or not: (\S+?)\s*\[(.+?)\]
        EcmaRegex::compile(u"^([^\\s\\[\\]\"]++)\\s*+\\[(.+)\\]$", false, own),
        // ^\s*end\s*$
        EcmaRegex::compile(u"^\\s*+end\\s*+$", true, own),
        // Styling and links: no nodes in them.
        EcmaRegex::compile(u"^(?:style|classDef|class|linkStyle|click)\\s", false, own),
        // A subgraph's own direction.
        EcmaRegex::compile(u"^direction\\s++(TB|TD|BT|RL|LR)\\s*+;?$", true, own),
        // The accessible title and description, shown by nothing: "accTitle: …", "accDescr { …".
        EcmaRegex::compile(u"^acc(?:Title|Descr)\\s*+(:|\\{)", false, own),
    };
    return p;
}

struct ShapeForm {
    QStringView opener;
    int closer;
    NodeShape shape;
};

constexpr QStringView kCloserTexts[] = {u"])", u"]]", u")]", u")))", u"))", u"}}", u"/]", u"\\]", u"]", u"}", u")", u"|"};

struct SpacedForm {
    QStringView opener;
    QStringView closer;
    EdgeLineStyle lineStyle;
    bool hasArrow;
    EdgeHead head = EdgeHead::arrow;
};

// "-- text -->", "-- text --o", "-- text --x", "-- text ---", and so on for dotted and thick: the
// heads before the plain line, whose closer begins theirs (".-" in ".-o").
constexpr SpacedForm kSpacedForms[] = {
    {u"--", u"-->", EdgeLineStyle::solid, true},
    {u"--", u"--o", EdgeLineStyle::solid, true, EdgeHead::circle},
    {u"--", u"--x", EdgeLineStyle::solid, true, EdgeHead::cross},
    {u"--", u"---", EdgeLineStyle::solid, false},
    {u"-.", u".->", EdgeLineStyle::dotted, true},
    {u"-.", u".-o", EdgeLineStyle::dotted, true, EdgeHead::circle},
    {u"-.", u".-x", EdgeLineStyle::dotted, true, EdgeHead::cross},
    {u"-.", u".-", EdgeLineStyle::dotted, false},
    {u"==", u"==>", EdgeLineStyle::thick, true},
    {u"==", u"==o", EdgeLineStyle::thick, true, EdgeHead::circle},
    {u"==", u"==x", EdgeLineStyle::thick, true, EdgeHead::cross},
    {u"==", u"===", EdgeLineStyle::thick, false},
};

// The head a mark names: "o" a circle, "x" a cross.
std::optional<EdgeHead> markHead(QChar c)
{
    if (c == u'o')
        return EdgeHead::circle;
    if (c == u'x')
        return EdgeHead::cross;
    return std::nullopt;
}

} // namespace

qsizetype FlowchartLineScanner::ForwardSearch::find(qsizetype start)
{
    // The last answer holds for every later start up to it (and "none" for every later start).
    if (_from >= 0 && start >= _from && (_found < 0 || _found >= start))
        return _found;
    _from = start;
    _found = _scan(start);
    return _found;
}

FlowchartLineScanner::ForwardSearch FlowchartLineScanner::literal(QStringView needle)
{
    return ForwardSearch([text = _text, needle](qsizetype from) {
        return from > text.size() ? qsizetype(-1) : text.indexOf(needle, from);
    });
}

qsizetype FlowchartLineScanner::closerAt(Spaced spaced, qsizetype at, int *length) const
{
    const QStringView closer = kSpacedForms[spaced].closer;
    const QStringView rest = _text.sliced(std::min(at, _text.size()));
    if (length)
        *length = 1;
    // A dotted closer is written one way only.
    if (closer.front() == u'.')
        return rest.startsWith(closer) ? closer.size() : 0;
    // "-->", "--o", "---", "==>": a run of the stroke, at least as long as the closer's, and its head.
    const QChar c = closer.front();
    const qsizetype shortest = closer.size() - (closer.back() == c ? 0 : 1);
    qsizetype run = 0;
    while (run < rest.size() && rest[run] == c)
        ++run;
    if (run < shortest)
        return 0;
    const qsizetype end = closer.back() == c ? run : run + 1;
    if (closer.back() != c && (run >= rest.size() || rest[run] != closer.back()))
        return 0;
    if (length)
        *length = int(run - shortest) + 1;
    return end;
}

FlowchartLineScanner::ForwardSearch FlowchartLineScanner::spaceBefore(Spaced spaced)
{
    return ForwardSearch([this, text = _text, spaced](qsizetype from) {
        qsizetype i = from;
        while (i < text.size()) {
            if (!isEcmaSpace(text[i])) {
                ++i;
                continue;
            }
            qsizetype runEnd = i;
            while (runEnd < text.size() && isEcmaSpace(text[runEnd]))
                ++runEnd;
            // Every position of the run shares its end, so the first one answers for all.
            if (closerAt(spaced, runEnd) > 0)
                return i;
            i = runEnd;
        }
        return qsizetype(-1);
    });
}

FlowchartLineScanner::FlowchartLineScanner(QStringView line)
    : _text(line), _lineEnds([text = line](qsizetype from) {
          for (qsizetype i = std::max<qsizetype>(from, 0); i < text.size(); ++i)
              if (isEcmaLineTerminator(text[i]))
                  return i;
          return qsizetype(-1);
      }),
      _quotes(literal(u"\"")), _nonSpace([text = line](qsizetype from) {
          for (qsizetype i = std::max<qsizetype>(from, 0); i < text.size(); ++i)
              if (!isEcmaSpace(text[i]))
                  return i;
          return qsizetype(-1);
      })
{
    for (int i = 0; i < closerCount; ++i)
        _closers[size_t(i)].emplace(literal(kCloserTexts[i]));
    for (int i = 0; i < spacedCount; ++i)
        _spaced[size_t(i)].emplace(spaceBefore(Spaced(i)));
}

qsizetype FlowchartLineScanner::spaceEnd(qsizetype at)
{
    const qsizetype found = _nonSpace.find(at);
    return found < 0 ? _text.size() : found;
}

// ":::name" behind a node: the class, read and dropped.
qsizetype FlowchartLineScanner::classEnd(qsizetype at) const
{
    if (!_text.sliced(at).startsWith(u":::"))
        return at;
    qsizetype end = at + 3;
    qsizetype units = 0;
    while (end < _text.size() && (_text[end] == u'-' || isIdPart(codePointAt(_text, end, &units))))
        end += _text[end] == u'-' ? 1 : units;
    return end > at + 3 ? end : at;
}

FlowchartLineScanner::NodeMatch FlowchartLineScanner::withClass(FlowNodeToken token, qsizetype at) const
{
    const qsizetype end = classEnd(at);
    if (end > at)
        token.className = _text.sliced(at + 3, end - at - 3).toString();
    return NodeMatch{std::move(token), end};
}

// "(.+?)" followed by the closer: the label from labelStart up to the first closer at least one
// character on, when no line terminator comes first.
std::optional<QString> FlowchartLineScanner::labelUpTo(Closer closer, qsizetype labelStart, qsizetype *end)
{
    if (labelStart >= _text.size())
        return std::nullopt;
    qsizetype at = _closers[size_t(closer)]->find(labelStart + 1);
    if (at < 0)
        return std::nullopt;
    const qsizetype lineEnd = _lineEnds.find(labelStart);
    if (closer == square) {
        // "Set arr[i] = x]": a bracket opened in the label closes in it, not the node's. Without
        // enough closing brackets the first one ends the label.
        const auto depth = [&](qsizetype from, qsizetype to) {
            const QStringView part = _text.sliced(from, to - from);
            return part.count(u'[') - part.count(u']');
        };
        qsizetype open = depth(labelStart, at);
        for (qsizetype candidate = at; open > 0;) {
            const qsizetype next = _closers[size_t(closer)]->find(candidate + 1);
            if (next < 0 || (lineEnd >= 0 && lineEnd < next))
                break;
            // The bracket at the candidate closed an inner one.
            open += depth(candidate + 1, next) - 1;
            candidate = next;
            if (open <= 0)
                at = candidate;
        }
    }
    if (lineEnd >= 0 && lineEnd < at)
        return std::nullopt;
    *end = at + kCloserTexts[closer].size();
    return _text.sliced(labelStart, at - labelStart).toString();
}

// "\s*"([^"]*)"\s*" followed by the closer; line ends may stand between the quotes.
std::optional<QString> FlowchartLineScanner::quotedLabelUpTo(Closer closer, qsizetype labelStart, qsizetype *end)
{
    const qsizetype open = spaceEnd(labelStart);
    if (open >= _text.size() || _text[open] != u'"')
        return std::nullopt;
    const qsizetype close = _quotes.find(open + 1);
    if (close < 0)
        return std::nullopt;
    const qsizetype after = spaceEnd(close + 1);
    if (!_text.sliced(after).startsWith(kCloserTexts[closer]))
        return std::nullopt;
    *end = after + kCloserTexts[closer].size();
    return _text.sliced(open + 1, close - open - 1).toString();
}

std::optional<FlowchartLineScanner::NodeMatch> FlowchartLineScanner::matchNode(qsizetype at)
{
    static constexpr ShapeForm shapes[] = {
        {u"([", stadiumEnd, NodeShape::stadium},
        {u"[[", doubleSquare, NodeShape::subroutine},
        {u"[(", cylinderEnd, NodeShape::cylinder},
        {u"(((", tripleRound, NodeShape::circle},
        {u"((", doubleRound, NodeShape::circle},
        {u"{{", doubleCurly, NodeShape::hexagon},
        {u"[/", slashSquare, NodeShape::parallelogram},
        {u"[\\", backslashSquare, NodeShape::parallelogramAlt},
        {u"[/", backslashSquare, NodeShape::trapezoid},
        {u"[\\", slashSquare, NodeShape::trapezoidAlt},
        {u">", square, NodeShape::asymmetric},
        {u"{", curly, NodeShape::diamond},
        {u"(", round, NodeShape::rounded},
        {u"[", square, NodeShape::rectangle},
    };
    if (at < 0 || at >= _text.size())
        return std::nullopt;
    // A quoted text where a node stands ("User" --> "Web server") names a node and labels it.
    if (_text[at] == u'"') {
        const qsizetype close = _quotes.find(at + 1);
        if (close < 0)
            return std::nullopt;
        const QString text =
            ecmaTrimmed(FlowchartParser::_shownText(_text.sliced(at + 1, close - at - 1).toString())).toString();
        if (text.isEmpty())
            return std::nullopt;
        return withClass({text, text, NodeShape::rectangle}, close + 1);
    }
    const qsizetype idStop = idEnd(_text, at);
    if (idStop == at)
        return std::nullopt;
    const QString id = _text.sliced(at, idStop - at).toString();
    if (_text.sliced(idStop).startsWith(u"@{"))
        return properties(id, idStop + 1);
    // The shape glued to the id, or behind blanks ("A [Start]"); a flag (">") only glued.
    const qsizetype shapeAt = spaceEnd(idStop);
    const QStringView behind = _text.sliced(shapeAt);
    for (const ShapeForm &form : shapes) {
        if (!behind.startsWith(form.opener) || (shapeAt > idStop && form.opener == u">"))
            continue;
        const qsizetype labelStart = shapeAt + form.opener.size();
        qsizetype end = 0;
        if (const auto label = quotedLabelUpTo(Closer(form.closer), labelStart, &end))
            return withClass({id, FlowchartParser::_shownText(*label), form.shape}, end);
        if (const auto label = labelUpTo(Closer(form.closer), labelStart, &end))
            return withClass({id, FlowchartParser::_labelText(ecmaTrimmed(*label)), form.shape}, end);
    }
    return withClass({id, std::nullopt, NodeShape::rectangle}, idStop);
}

std::optional<FlowchartLineScanner::NodeMatch> FlowchartLineScanner::properties(const QString &id, qsizetype open) const
{
    // The "}" that closes it: the first outside quotes.
    qsizetype close = -1;
    QChar quote;
    for (qsizetype i = open + 1; i < _text.size() && close < 0; ++i) {
        const QChar c = _text[i];
        if (!quote.isNull())
            quote = c == quote ? QChar() : quote;
        else if (c == u'"' || c == u'\'')
            quote = c;
        else if (c == u'}')
            close = i;
    }
    if (close < 0)
        return std::nullopt;
    FlowNodeToken token{id, std::nullopt, NodeShape::rectangle};
    bool named = false;
    // "key: value" pairs between commas; a quoted value may hold commas.
    const QStringView body = _text.sliced(open + 1, close - open - 1);
    qsizetype i = 0;
    while (i < body.size()) {
        const qsizetype colon = body.indexOf(u':', i);
        if (colon < 0)
            break;
        const QString key = ecmaTrimmed(body.sliced(i, colon - i)).toString().toLower();
        qsizetype v = colon + 1;
        while (v < body.size() && isEcmaSpace(body[v]))
            ++v;
        qsizetype next = v;
        QString value;
        if (v < body.size() && (body[v] == u'"' || body[v] == u'\'')) {
            const qsizetype q = body.indexOf(body[v], v + 1);
            next = q < 0 ? body.size() : q + 1;
            value = body.sliced(v + 1, (q < 0 ? body.size() : q) - v - 1).toString();
        }
        const qsizetype comma = body.indexOf(u',', next);
        const qsizetype stop = comma < 0 ? body.size() : comma;
        if (next == v)
            value = ecmaTrimmed(body.sliced(v, stop - v)).toString();
        if (key == u"shape") {
            token.shape = FlowchartParser::_namedShape(ecmaTrimmed(value));
            named = true;
        } else if (key == u"label") {
            token.label = FlowchartParser::_shownText(value);
        }
        i = stop + 1;
    }
    token.shapeOnly = named && !token.label;
    token.propertiesOnly = !named && !token.label;
    return withClass(token, close + 1);
}

// The stroke of an edge: "-" twice or more and ">", "-" three times or more, "-", dots, "-" and
// ">" or not, "=" twice or more and ">", "=" three times or more.
std::optional<FlowchartLineScanner::Stroke> FlowchartLineScanner::stroke(qsizetype at) const
{
    const qsizetype n = _text.size();
    const auto runEnd = [&](qsizetype from, QChar c) {
        while (from < n && _text[from] == c)
            ++from;
        return from;
    };
    if (at >= n)
        return std::nullopt;
    // A circle or cross end ("--o", "--x"), unless the letter begins an id ("--oxen").
    const auto markerEnd = [&](qsizetype e) {
        qsizetype units = 0;
        return e < n && markHead(_text[e]) && (e + 1 >= n || !isIdPart(codePointAt(_text, e + 1, &units)));
    };
    const QChar c = _text[at];
    if (c == u'-' && at + 1 < n && _text[at + 1] == u'.') {
        const qsizetype e = runEnd(at + 1, u'.');
        if (e >= n || _text[e] != u'-')
            return std::nullopt;
        // Each dot past the first adds a layer ("-..->").
        const int dots = int(e - at - 1);
        if (e + 1 < n && _text[e + 1] == u'>')
            return Stroke{EdgeLineStyle::dotted, true, e + 2, EdgeHead::arrow, dots};
        if (markerEnd(e + 1))
            return Stroke{EdgeLineStyle::dotted, true, e + 2, *markHead(_text[e + 1]), dots};
        return Stroke{EdgeLineStyle::dotted, false, e + 1, EdgeHead::arrow, dots};
    }
    if (c != u'-' && c != u'=')
        return std::nullopt;
    const EdgeLineStyle style = c == u'-' ? EdgeLineStyle::solid : EdgeLineStyle::thick;
    const qsizetype e = runEnd(at, c);
    const int run = int(e - at);
    if (run >= 2 && e < n && _text[e] == u'>')
        return Stroke{style, true, e + 1, EdgeHead::arrow, run - 1};
    if (run >= 2 && markerEnd(e))
        return Stroke{style, true, e + 1, *markHead(_text[e]), run - 1};
    if (run >= 3)
        return Stroke{style, false, e, EdgeHead::arrow, run - 2};
    return std::nullopt;
}

// A labelled form between the halves of a stroke, exactly as a backtracking matcher reads
// "--\s+(.+?)\s+-->" and its kin: the label first starts behind the whole run of white space;
// failing that, a label of one white-space character out of that run, when the closer follows
// the run directly.
std::optional<FlowchartLineScanner::EdgeMatch> FlowchartLineScanner::matchSpacedLabel(qsizetype at, Spaced spaced)
{
    const SpacedForm &form = kSpacedForms[spaced];
    if (!_text.sliced(at).startsWith(form.opener))
        return std::nullopt;
    const qsizetype runStart = at + form.opener.size();
    qsizetype labelStart = runStart;
    while (labelStart < _text.size() && isEcmaSpace(_text[labelStart]))
        ++labelStart;
    if (labelStart == runStart)
        return std::nullopt;
    FlowEdgeInfo base{form.lineStyle, form.hasArrow, std::nullopt};
    base.head = form.head;
    // "-- text --oxen": the letter begins an id, so that is no head.
    const auto headEnds = [&](qsizetype end) {
        qsizetype units = 0;
        return form.head == EdgeHead::arrow || end >= _text.size() || !isIdPart(codePointAt(_text, end, &units));
    };
    if (labelStart < _text.size()) {
        const qsizetype lineEnd = _lineEnds.find(labelStart);
        // A closer whose head letter begins an id is passed over for the next one.
        for (qsizetype from = labelStart + 1;;) {
            const qsizetype labelEnd = _spaced[size_t(spaced)]->find(from);
            if (labelEnd < 0 || (lineEnd >= 0 && lineEnd < labelEnd))
                break;
            qsizetype runEnd = labelEnd;
            while (runEnd < _text.size() && isEcmaSpace(_text[runEnd]))
                ++runEnd;
            int length = 1;
            const qsizetype closer = closerAt(spaced, runEnd, &length);
            if (!headEnds(runEnd + closer)) {
                from = runEnd;
                continue;
            }
            FlowEdgeInfo info = base;
            info.label = FlowchartParser::_labelText(_text.sliced(labelStart, labelEnd - labelStart));
            info.length = length;
            return EdgeMatch{info, runEnd + closer};
        }
    }
    int length = 1;
    if (const qsizetype closer = closerAt(spaced, labelStart, &length); closer > 0 && headEnds(labelStart + closer)) {
        for (qsizetype s = labelStart - 2; s > runStart; --s) {
            if (isEcmaLineTerminator(_text[s]))
                continue;
            FlowEdgeInfo info = base;
            info.label = QString(_text[s]);
            info.length = length;
            return EdgeMatch{info, labelStart + closer};
        }
    }
    return std::nullopt;
}

std::optional<FlowchartLineScanner::EdgeMatch> FlowchartLineScanner::matchGluedLabel(qsizetype at) const
{
    const qsizetype n = _text.size();
    if (at + 2 >= n)
        return std::nullopt;
    const QChar c = _text[at];
    const bool dotted = c == u'-' && _text[at + 1] == u'.';
    if (!dotted && c != u'-' && c != u'=')
        return std::nullopt;
    qsizetype labelStart = at + 2;
    if (!dotted) {
        labelStart = at;
        while (labelStart < n && _text[labelStart] == c)
            ++labelStart;
        if (labelStart - at < 2)
            return std::nullopt;
    }
    // The label begins right behind the opening half: "-- text -->" is the spaced form's.
    if (labelStart >= n || isEcmaSpace(_text[labelStart]) || QStringView(u"->.=|<").contains(_text[labelStart]))
        return std::nullopt;
    const EdgeLineStyle style = dotted ? EdgeLineStyle::dotted : c == u'-' ? EdgeLineStyle::solid : EdgeLineStyle::thick;
    // A glued label is short; looking no further keeps a line of openers without closers linear.
    constexpr qsizetype longestLabel = 200;
    for (qsizetype p = labelStart + 1; p < n && p - labelStart <= longestLabel; ++p) {
        if (isEcmaLineTerminator(_text[p]))
            return std::nullopt;
        qsizetype end = -1;
        bool arrow = false;
        int length = 1;
        if (dotted) {
            if (_text[p] != u'.' || p + 1 >= n || _text[p + 1] != u'-')
                continue;
            arrow = p + 2 < n && _text[p + 2] == u'>';
            end = p + (arrow ? 3 : 2);
        } else {
            if (_text[p] != c)
                continue;
            qsizetype run = p;
            while (run < n && _text[run] == c)
                ++run;
            arrow = run - p >= 2 && run < n && _text[run] == u'>';
            if (!arrow && run - p < 3) {
                p = run - 1;
                continue;
            }
            // "A---B---C" is a chain of open links; "---No-->" a label.
            if (!arrow && labelStart - at >= 3)
                return std::nullopt;
            end = arrow ? run + 1 : run;
            length = int(run - p) - (arrow ? 1 : 2);
        }
        const QString label = FlowchartParser::_labelText(_text.sliced(labelStart, p - labelStart));
        if (ecmaTrimmed(label).isEmpty())
            return std::nullopt;
        FlowEdgeInfo info{style, arrow, ecmaTrimmed(label).toString()};
        info.length = length;
        return EdgeMatch{info, end};
    }
    return std::nullopt;
}

// In order: a stroke with a label between bars, a label between the halves of a stroke, a
// stroke alone.
std::optional<FlowchartLineScanner::EdgeMatch> FlowchartLineScanner::matchOneWay(qsizetype at)
{
    const std::optional<Stroke> s = stroke(at);
    const auto edge = [&](std::optional<QString> label, qsizetype end) {
        FlowEdgeInfo info{s->lineStyle, s->hasArrow, std::move(label)};
        info.head = s->head;
        info.length = s->length;
        return EdgeMatch{info, end};
    };
    if (s) {
        const qsizetype bar = spaceEnd(s->end);
        qsizetype end = 0;
        if (bar < _text.size() && _text[bar] == u'|') {
            // A quoted label may hold a bar: -->|"a | b"|.
            if (const auto label = quotedLabelUpTo(pipe, bar + 1, &end))
                return edge(FlowchartParser::_shownText(*label), end);
            if (const auto label = labelUpTo(pipe, bar + 1, &end))
                return edge(FlowchartParser::_labelText(*label), end);
        }
    }
    for (int form = 0; form < spacedCount; ++form)
        if (auto m = matchSpacedLabel(at, Spaced(form)))
            return m;
    if (auto m = matchGluedLabel(at))
        return m;
    if (s)
        return edge(std::nullopt, s->end);
    return std::nullopt;
}

std::optional<FlowchartLineScanner::EdgeMatch> FlowchartLineScanner::matchEdge(qsizetype at)
{
    if (at < 0 || at >= _text.size())
        return std::nullopt;
    // "~~~": an invisible link, which places its nodes and draws nothing.
    if (_text.sliced(at).startsWith(u"~~~")) {
        qsizetype end = at;
        while (end < _text.size() && _text[end] == u'~')
            ++end;
        FlowEdgeInfo info{EdgeLineStyle::solid, false, std::nullopt};
        info.invisible = true;
        info.length = int(end - at) - 2;
        return EdgeMatch{info, end};
    }
    // An edge id ("e1@-->") names the edge for styling only.
    if (const qsizetype idStop = idEnd(_text, at); idStop > at && idStop < _text.size() && _text[idStop] == u'@') {
        if (idStop + 1 < _text.size() && _text[idStop + 1] != u'{')
            return matchEdge(idStop + 1);
        return std::nullopt;
    }
    // A circle or cross at the start ("o--o", "x--x") heads both ends when the end has the same;
    // otherwise it is a plain start.
    if (const std::optional<EdgeHead> mark = markHead(_text[at]);
        mark && at + 1 < _text.size() && (_text[at + 1] == u'-' || _text[at + 1] == u'=')) {
        std::optional<EdgeMatch> m = matchOneWay(at + 1);
        if (m && m->info.hasArrow && m->info.head == *mark)
            m->info.hasArrowStart = true;
        return m;
    }
    if (_text[at] != u'<')
        return matchOneWay(at);
    // "<-->" and its kin: an arrow with a head at either end.
    std::optional<EdgeMatch> m = matchOneWay(at + 1);
    if (!m || !m->info.hasArrow || m->info.head != EdgeHead::arrow)
        return std::nullopt;
    m->info.hasArrowStart = true;
    return m;
}

FlowDirection FlowchartParser::_parseDirection(const QString &text)
{
    const QString upper = text.toUpper();
    if (upper == QLatin1String("TD") || upper == QLatin1String("TB"))
        return FlowDirection::topDown;
    if (upper == QLatin1String("BT"))
        return FlowDirection::bottomTop;
    if (upper == QLatin1String("LR"))
        return FlowDirection::leftRight;
    if (upper == QLatin1String("RL"))
        return FlowDirection::rightLeft;
    return FlowDirection::topDown;
}

QString FlowchartParser::_labelText(QStringView label)
{
    const QStringView t = ecmaTrimmed(label);
    if (t.size() >= 2 && t.front() == u'"' && t.back() == u'"')
        return _shownText(t.sliced(1, t.size() - 2).toString());
    return _shownText(label.toString());
}

QString FlowchartParser::_shownText(const QString &text)
{
    QString shown = text;
    const QStringView t = ecmaTrimmed(shown);
    if (t.size() >= 2 && t.front() == u'`' && t.back() == u'`')
        shown = DiagramSourceText::withoutMarkdownMarks(t.sliced(1, t.size() - 2).toString());
    shown.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
    // Models escape quotes as in code: "Read \"config\"".
    shown.replace(QStringLiteral("\\\""), QStringLiteral("\""));
    // Labels are HTML where Mermaid draws them: the tags of inline formatting that models write
    // ("<b>Step 1</b>") go, their text stays. Before the entity codes, so "&lt;b&gt;" stays.
    if (shown.contains(u'<')) {
        static const QRegularExpression inlineTag =
            EcmaRegex::compile(u"</?(?:b|i|u|s|em|strong|small|big|sub|sup|code|mark|span|font)(?:\\s[^<>]*)?/?>", true);
        shown.remove(inlineTag);
    }
    shown = DiagramSourceText::withEntitiesDecoded(DiagramSourceText::withLineBreaks(shown));
    if (!shown.contains(u'\n'))
        return shown;
    // A label continued on the next lines of the source keeps their indentation out.
    QStringList lines = shown.split(u'\n');
    for (QString &line : lines)
        line = ecmaTrimmed(line).toString();
    return lines.join(u'\n');
}

NodeShape FlowchartParser::_namedShape(QStringView name)
{
    static const QHash<QString, NodeShape> shapes{
        {QStringLiteral("rounded"), NodeShape::rounded},
        {QStringLiteral("event"), NodeShape::rounded},
        {QStringLiteral("stadium"), NodeShape::stadium},
        {QStringLiteral("pill"), NodeShape::stadium},
        {QStringLiteral("terminal"), NodeShape::stadium},
        {QStringLiteral("subroutine"), NodeShape::subroutine},
        {QStringLiteral("subproc"), NodeShape::subroutine},
        {QStringLiteral("fr-rect"), NodeShape::subroutine},
        {QStringLiteral("framed-rectangle"), NodeShape::subroutine},
        {QStringLiteral("cyl"), NodeShape::cylinder},
        {QStringLiteral("cylinder"), NodeShape::cylinder},
        {QStringLiteral("database"), NodeShape::cylinder},
        {QStringLiteral("db"), NodeShape::cylinder},
        {QStringLiteral("circle"), NodeShape::circle},
        {QStringLiteral("circ"), NodeShape::circle},
        {QStringLiteral("dbl-circ"), NodeShape::circle},
        {QStringLiteral("double-circle"), NodeShape::circle},
        {QStringLiteral("sm-circ"), NodeShape::circle},
        {QStringLiteral("small-circle"), NodeShape::circle},
        {QStringLiteral("start"), NodeShape::circle},
        {QStringLiteral("fr-circ"), NodeShape::circle},
        {QStringLiteral("framed-circle"), NodeShape::circle},
        {QStringLiteral("stop"), NodeShape::circle},
        {QStringLiteral("diamond"), NodeShape::diamond},
        {QStringLiteral("diam"), NodeShape::diamond},
        {QStringLiteral("decision"), NodeShape::diamond},
        {QStringLiteral("question"), NodeShape::diamond},
        {QStringLiteral("hex"), NodeShape::hexagon},
        {QStringLiteral("hexagon"), NodeShape::hexagon},
        {QStringLiteral("prepare"), NodeShape::hexagon},
        {QStringLiteral("lean-r"), NodeShape::parallelogram},
        {QStringLiteral("lean-right"), NodeShape::parallelogram},
        {QStringLiteral("in-out"), NodeShape::parallelogram},
        {QStringLiteral("lean-l"), NodeShape::parallelogramAlt},
        {QStringLiteral("lean-left"), NodeShape::parallelogramAlt},
        {QStringLiteral("out-in"), NodeShape::parallelogramAlt},
        {QStringLiteral("trap-b"), NodeShape::trapezoid},
        {QStringLiteral("trapezoid"), NodeShape::trapezoid},
        {QStringLiteral("trapezoid-bottom"), NodeShape::trapezoid},
        {QStringLiteral("priority"), NodeShape::trapezoid},
        {QStringLiteral("trap-t"), NodeShape::trapezoidAlt},
        {QStringLiteral("trapezoid-top"), NodeShape::trapezoidAlt},
        {QStringLiteral("manual"), NodeShape::trapezoidAlt},
        {QStringLiteral("inv-trapezoid"), NodeShape::trapezoidAlt},
        {QStringLiteral("odd"), NodeShape::asymmetric},
    };
    return shapes.value(name.toString().toLower(), NodeShape::rectangle);
}

std::optional<QList<FlowToken>> FlowchartParser::_tokenize(QStringView line)
{
    const QString trimmed = ecmaTrimmed(line).toString();
    FlowchartLineScanner scanner(trimmed);
    QList<FlowToken> tokens;
    // An edge or "&" wants a node behind it.
    const auto wantsNode = [&] {
        return !tokens.isEmpty() && (std::holds_alternative<FlowEdgeInfo>(tokens.last()) ||
                                     tokens.last() == FlowToken(FlowSeparator::ampersand));
    };
    const auto afterNode = [&] { return !tokens.isEmpty() && std::holds_alternative<FlowNodeToken>(tokens.last()); };
    qsizetype at = 0;
    for (;;) {
        while (at < trimmed.size() && isEcmaSpace(trimmed[at]))
            ++at;
        if (at >= trimmed.size())
            break;
        if (trimmed[at] == u';') {
            if (wantsNode())
                return std::nullopt;
            tokens.append(FlowSeparator::statementEnd);
            ++at;
            continue;
        }
        if (afterNode()) {
            if (trimmed[at] == u'&') {
                tokens.append(FlowSeparator::ampersand);
                ++at;
                continue;
            }
            if (auto edge = scanner.matchEdge(at)) {
                tokens.append(edge->info);
                at = edge->end;
                continue;
            }
        }
        auto node = scanner.matchNode(at);
        if (!node)
            return std::nullopt;
        tokens.append(node->token);
        at = node->end;
    }
    if (wantsNode())
        return std::nullopt;
    return tokens;
}

const FlowNode &FlowchartParser::_ensureNode(const FlowNodeToken &token, FlowchartModel &model)
{
    if (token.shapeOnly) {
        const FlowNode *held = model.node(token.id);
        model.putNode({token.id, held ? held->label : token.id, token.shape});
    } else if (token.label)
        model.putNode({token.id, *token.label, token.shape});
    else if (!model.hasNode(token.id))
        model.putNode({token.id, token.id, NodeShape::rectangle});
    return *model.node(token.id);
}

void FlowchartParser::_parseStatements(const QList<FlowToken> &tokens, FlowchartModel &model)
{
    // Groups of nodes joined by "&"; an edge between two groups joins each node of the first to
    // each node of the second.
    QStringList previous;
    QStringList group;
    std::optional<FlowEdgeInfo> pending;
    bool joining = false;
    const auto closeGroup = [&] {
        if (group.isEmpty())
            return;
        if (pending) {
            for (const QString &from : std::as_const(previous))
                for (const QString &to : std::as_const(group)) {
                    FlowEdge edge{from,
                                  to,
                                  pending->label,
                                  pending->lineStyle,
                                  pending->hasArrow,
                                  pending->hasArrowStart,
                                  pending->head,
                                  pending->invisible};
                    edge.length = pending->length;
                    model.edges.append(edge);
                }
        }
        pending.reset();
        previous = std::move(group);
        group.clear();
    };
    for (const FlowToken &token : tokens) {
        if (const auto *node = std::get_if<FlowNodeToken>(&token)) {
            const QString id = _ensureNode(*node, model).id;
            if (!joining)
                closeGroup();
            group.append(id);
            joining = false;
        } else if (const auto *edge = std::get_if<FlowEdgeInfo>(&token)) {
            closeGroup();
            pending = *edge;
        } else if (std::get<FlowSeparator>(token) == FlowSeparator::ampersand) {
            joining = true;
        } else {
            closeGroup();
            previous.clear();
        }
    }
    closeGroup();
}

struct FlowchartParser::Styling {
    QHash<QString, FlowStyle> classes;
    QHash<QString, QStringList> classesOf; // by node id, in the order given
    QHash<QString, FlowStyle> styleOf;     // by node id
    // "linkStyle" lines in order: the edge numbers (none: "default") and the style.
    QList<std::pair<std::optional<QList<qsizetype>>, FlowStyle>> links;
};

bool FlowchartParser::_readStyling(const QString &line, Styling &styling)
{
    if (!linePatterns().styling.match(line).hasMatch())
        return false;
    // The keyword, its first argument and the rest, split at white space.
    qsizetype keyEnd = 0;
    while (keyEnd < line.size() && !isEcmaSpace(line[keyEnd]))
        ++keyEnd;
    const QString keyword = line.first(keyEnd);
    const QString rest = ecmaTrimmed(QStringView(line).sliced(keyEnd)).toString();
    qsizetype argEnd = 0;
    while (argEnd < rest.size() && !isEcmaSpace(rest[argEnd]))
        ++argEnd;
    QString first = rest.first(argEnd);
    const QString properties = ecmaTrimmed(QStringView(rest).sliced(argEnd)).toString();
    if (first.endsWith(u';'))
        first.chop(1);
    const QStringList names = first.split(u',', Qt::SkipEmptyParts);
    if (keyword == u"classDef") {
        const FlowStyle style = FlowStyle::parse(properties);
        for (const QString &name : names)
            styling.classes[name] = styling.classes.value(name).overlaid(style);
    } else if (keyword == u"class") {
        // "class A,B done": the class names may be listed with commas too.
        QString classes = properties;
        if (classes.endsWith(u';'))
            classes.chop(1);
        for (const QString &id : names)
            for (const QString &name : classes.split(QRegularExpression(QStringLiteral("[\\s,]+")), Qt::SkipEmptyParts))
                styling.classesOf[id].append(name);
    } else if (keyword == u"style") {
        for (const QString &id : names)
            styling.styleOf[id] = styling.styleOf.value(id).overlaid(FlowStyle::parse(properties));
    } else if (keyword == u"linkStyle") {
        std::optional<QList<qsizetype>> numbers;
        if (first != u"default") {
            numbers.emplace();
            for (const QString &name : names) {
                bool ok = false;
                const qsizetype n = name.toLongLong(&ok);
                if (ok && n >= 0)
                    numbers->append(n);
            }
        }
        styling.links.append({numbers, FlowStyle::parse(properties)});
    }
    return true;
}

void FlowchartParser::_applyStyling(const Styling &styling, FlowchartModel &model)
{
    const FlowStyle base = styling.classes.value(QStringLiteral("default"));
    const QList<FlowNode> &nodes = model.nodes();
    for (qsizetype i = 0; i < nodes.size(); ++i) {
        FlowStyle style = base;
        for (const QString &name : styling.classesOf.value(nodes[i].id))
            style = style.overlaid(styling.classes.value(name));
        style = style.overlaid(styling.styleOf.value(nodes[i].id));
        if (style != nodes[i].style)
            model.setNodeStyle(i, style);
    }
    // "default" lies under the numbered lines wherever it is written.
    for (const auto &[numbers, style] : styling.links)
        if (!numbers)
            for (FlowEdge &edge : model.edges)
                edge.style = edge.style.overlaid(style);
    for (const auto &[numbers, style] : styling.links)
        if (numbers)
            for (const qsizetype n : *numbers)
                if (n < model.edges.size())
                    model.edges[n].style = model.edges[n].style.overlaid(style);
}

FlowSubgraph FlowchartParser::_parseSubgraphStart(const QString &rest)
{
    if (const auto m = linePatterns().subgraphBracket.match(rest); m.hasMatch())
        return {m.captured(1), _labelText(m.captured(2)), {}, std::nullopt, std::nullopt};
    const QString title = _labelText(rest);
    QString id = title;
    for (QChar &c : id)
        if (!isAsciiIdPart(c))
            c = QLatin1Char('_');
    return {id, title, {}, std::nullopt, std::nullopt};
}

QStringList FlowchartParser::_statementLines(const QString &source)
{
    // At most this many lines make one statement; a quote left open runs no further.
    constexpr qsizetype longestRun = 30;
    QStringList lines = source.split(QLatin1Char('\n'));
    for (QString &line : lines) {
        if (const qsizetype comment = line.indexOf(QStringLiteral("%%")); comment >= 0)
            line.truncate(comment);
        line = ecmaTrimmed(line).toString();
    }
    // What a run of lines leaves open: a quote, a "@{" without its "}". Kept line by line, so
    // that a run costs the length of its lines once.
    struct Open {
        bool quote = false;
        bool properties = false;
        void add(const QString &line)
        {
            quote = quote != (line.count(u'"') % 2 == 1);
            if (const qsizetype at = line.lastIndexOf(QStringLiteral("@{")); at >= 0)
                properties = line.indexOf(u'}', at) < 0;
            else if (properties && line.contains(u'}'))
                properties = false;
        }
        bool any() const { return quote || properties; }
    };
    QStringList out;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].isEmpty())
            continue;
        QString joined = lines[i];
        qsizetype last = i;
        Open open;
        open.add(lines[i]);
        if (open.any()) {
            for (qsizetype k = i + 1; k < lines.size() && k - i < longestRun; ++k) {
                open.add(lines[k]);
                if (!open.any()) {
                    for (qsizetype j = i + 1; j <= k; ++j)
                        joined += u'\n' + lines[j];
                    last = k;
                    break;
                }
            }
        }
        out.append(joined);
        i = last;
    }
    return out;
}

FlowchartModel FlowchartParser::parse(const QString &source)
{
    const LinePatterns &p = linePatterns();
    FlowchartModel model;
    bool headerSeen = false;
    // Subgraphs nest. Each is known by its number in the order of opening; the open ones are a
    // stack, innermost last.
    QList<FlowSubgraph> opened;
    QList<std::optional<int>> parentOf; // by number
    QList<int> open, closed;            // numbers; closed in the order of their "end" lines
    // The subgraph each node lies in, and whether the node was given its label or shape there:
    // a node belongs where it is first mentioned inside a subgraph, unless a later subgraph
    // defines it while the first only referred to it.
    struct Place {
        int subgraph = 0;
        bool defined = false;
    };
    QHash<QString, Place> placed;
    QSet<QString> labelled; // ids given a label or shape somewhere
    Styling styling;

    bool inDescription = false; // between "accDescr {" and its "}"
    for (QString line : _statementLines(source)) {
        if (inDescription) {
            inDescription = !line.contains(u'}');
            continue;
        }
        if (!headerSeen) {
            if (const auto m = p.header.match(line); m.hasMatch()) {
                model.direction = _parseDirection(m.captured(2));
                headerSeen = true;
                continue;
            }
            if (p.bareHeader.match(line).hasMatch()) {
                headerSeen = true;
                continue;
            }
            const auto m = p.headerThenStatements.match(line);
            if (!m.hasMatch())
                continue;
            model.direction = _parseDirection(m.captured(2));
            headerSeen = true;
            line = m.captured(3);
        }
        if (const auto m = p.accessible.match(line); m.hasMatch()) {
            inDescription = m.captured(1) == u'{' && !line.contains(u'}');
        } else if (const auto m = p.subgraphStart.match(line); m.hasMatch()) {
            parentOf.append(open.isEmpty() ? std::nullopt : std::optional<int>(open.last()));
            open.append(int(opened.size()));
            opened.append(_parseSubgraphStart(ecmaTrimmed(m.captured(1)).toString()));
        } else if (p.subgraphEnd.match(line).hasMatch()) {
            // A stray "end" does nothing.
            if (!open.isEmpty())
                closed.append(open.takeLast());
        } else if (const auto m = p.direction.match(line); m.hasMatch()) {
            // A subgraph's own direction; at the top it changes nothing.
            if (!open.isEmpty())
                opened[open.last()].direction = _parseDirection(m.captured(1));
        } else if (!_readStyling(line, styling)) {
            // A line is read whole or skipped whole: never half-read into nodes.
            const std::optional<QList<FlowToken>> tokens = _tokenize(line);
            if (!tokens) {
                model.unread.append(line);
                continue;
            }
            // "e1@{ animate: true }" sets properties of an edge, not a node.
            if (tokens->size() == 1)
                if (const auto *node = std::get_if<FlowNodeToken>(&tokens->first());
                    node && node->propertiesOnly && !model.hasNode(node->id))
                    continue;
            _parseStatements(*tokens, model);
            for (const FlowToken &token : *tokens) {
                const auto *node = std::get_if<FlowNodeToken>(&token);
                if (node && (node->label || node->shapeOnly))
                    labelled.insert(node->id);
                if (node && !node->className.isEmpty())
                    styling.classesOf[node->id].append(node->className);
            }
            if (!open.isEmpty()) {
                const int here = open.last();
                for (const FlowToken &token : *tokens) {
                    const auto *node = std::get_if<FlowNodeToken>(&token);
                    if (!node)
                        continue;
                    const bool defines = node->label || node->shapeOnly;
                    const auto at = placed.find(node->id);
                    if (at != placed.end() && (at->defined || !defines || at->subgraph == here)) {
                        at->defined = at->defined || defines;
                        continue;
                    }
                    if (at != placed.end())
                        opened[at->subgraph].nodeIds.removeOne(node->id);
                    placed.insert(node->id, {here, defines});
                    opened[here].nodeIds.append(node->id);
                }
            }
        }
    }
    // Subgraphs still open at the end are dropped; what lay in them stays where it is.
    QHash<int, qsizetype> indexOf;
    for (const int number : std::as_const(closed)) {
        indexOf.insert(number, model.subgraphs.size());
        model.subgraphs.append(opened[number]);
    }
    for (qsizetype i = 0; i < closed.size(); ++i)
        if (const std::optional<int> parent = parentOf[closed[i]])
            if (const auto at = indexOf.constFind(*parent); at != indexOf.constEnd())
                model.subgraphs[i].parent = *at;
    // An edge may end at a subgraph ("one --> two"): a bare id that names one is that subgraph,
    // not a node of its own.
    QSet<QString> subgraphEnds;
    for (const FlowSubgraph &subgraph : std::as_const(model.subgraphs))
        if (model.hasNode(subgraph.id) && !labelled.contains(subgraph.id))
            subgraphEnds.insert(subgraph.id);
    model.removeNodes(subgraphEnds);
    for (FlowSubgraph &subgraph : model.subgraphs)
        subgraph.nodeIds.removeIf([&](const QString &id) { return subgraphEnds.contains(id); });
    _applyStyling(styling, model);
    if (model.nodes().isEmpty())
        throw DiagramFormatError::nothingRead(QStringLiteral("No flowchart nodes found in input:\n") + source, source);
    return model;
}
