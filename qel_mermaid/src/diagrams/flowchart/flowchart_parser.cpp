#include "diagrams/flowchart/flowchart_parser.h"

#include "core/diagram_format_error.h"

#include <solvane_base/ecma_regex.h>

#include <QRegularExpression>
#include <QSet>

namespace {

bool isIdStart(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_';
}

bool isIdPart(QChar c) { return isIdStart(c) || (c.unicode() >= '0' && c.unicode() <= '9'); }

qsizetype idEnd(QStringView text, qsizetype at)
{
    qsizetype end = at + 1;
    while (end < text.size() && isIdPart(text[end]))
        ++end;
    return end;
}

struct LinePatterns {
    QRegularExpression header, bareHeader, subgraphBracket, subgraphPlain, subgraphEnd;
};

// Lines are trimmed before they are tested, and the quantifiers are possessive where giving
// characters back can never lead to a match, so that long runs of white space cost no backtracking.
const LinePatterns &linePatterns()
{
    constexpr auto own = EcmaRegex::Dialect::withPcreGroups;
    static const LinePatterns p{
        // ^\s*(graph|flowchart)\s+(TD|TB|BT|LR|RL)\s*$
        EcmaRegex::compile(u"^\\s*+(graph|flowchart)\\s++(TD|TB|BT|LR|RL)\\s*+$", true, own),
        // ^\s*(graph|flowchart)\s*$
        EcmaRegex::compile(u"^\\s*+(graph|flowchart)\\s*+$", true, own),
        // ^\s*subgraph\s+(\S+)\s+\[(.+?)\]\s*$
        EcmaRegex::compile(u"^\\s*+subgraph\\s++(\\S++)\\s++\\[(.+?)\\]\\s*+$", true, own),
        // ^\s*subgraph\s+(.+?)\s*$; on a trimmed line the lazy title runs to the end.
        EcmaRegex::compile(u"^\\s*+subgraph\\s++(.++)$", true, own),
        // ^\s*end\s*$
        EcmaRegex::compile(u"^\\s*+end\\s*+$", true, own),
    };
    return p;
}

struct ShapeForm {
    QStringView opener;
    int closer;
    NodeShape shape;
};

struct EdgeForm {
    QStringView text;
    EdgeLineStyle lineStyle;
    bool hasArrow;
};

constexpr QStringView kCloserTexts[] = {u"])", u"]]", u")]", u"))", u"}}", u"/]", u"\\]", u"]", u"}", u")", u"|"};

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

FlowchartLineScanner::ForwardSearch FlowchartLineScanner::spaceBefore(QStringView needle)
{
    return ForwardSearch([text = _text, needle](qsizetype from) {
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
            if (text.sliced(runEnd).startsWith(needle))
                return i;
            i = runEnd;
        }
        return qsizetype(-1);
    });
}

FlowchartLineScanner::FlowchartLineScanner(QStringView line)
    : _text(line),
      _lineEnds([text = line](qsizetype from) {
          for (qsizetype i = std::max<qsizetype>(from, 0); i < text.size(); ++i)
              if (isEcmaLineTerminator(text[i]))
                  return i;
          return qsizetype(-1);
      }),
      _spacedArrow(spaceBefore(u"-->")), _spacedLine(spaceBefore(u"---"))
{
    for (int i = 0; i < closerCount; ++i)
        _closers[size_t(i)].emplace(literal(kCloserTexts[i]));
}

// "(.+?)" followed by the closer: the label from labelStart up to the first closer at least one
// character on, when no line terminator comes first.
std::optional<QString> FlowchartLineScanner::labelUpTo(Closer closer, qsizetype labelStart, qsizetype *end)
{
    if (labelStart >= _text.size())
        return std::nullopt;
    const qsizetype at = _closers[size_t(closer)]->find(labelStart + 1);
    if (at < 0)
        return std::nullopt;
    const qsizetype lineEnd = _lineEnds.find(labelStart);
    if (lineEnd >= 0 && lineEnd < at)
        return std::nullopt;
    *end = at + kCloserTexts[closer].size();
    return _text.sliced(labelStart, at - labelStart).toString();
}

std::optional<FlowchartLineScanner::NodeMatch> FlowchartLineScanner::matchNode(qsizetype at)
{
    static constexpr ShapeForm shapes[] = {
        {u"([", stadiumEnd, NodeShape::stadium},
        {u"[[", doubleSquare, NodeShape::subroutine},
        {u"[(", cylinderEnd, NodeShape::cylinder},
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
    if (at < 0 || at >= _text.size() || !isIdStart(_text[at]))
        return std::nullopt;
    const qsizetype idStop = idEnd(_text, at);
    const QString id = _text.sliced(at, idStop - at).toString();
    const QStringView behind = _text.sliced(idStop);
    for (const ShapeForm &form : shapes) {
        if (!behind.startsWith(form.opener))
            continue;
        qsizetype end = 0;
        if (const auto label = labelUpTo(Closer(form.closer), idStop + form.opener.size(), &end))
            return NodeMatch{{id, ecmaTrimmed(*label).toString(), form.shape}, end};
    }
    return NodeMatch{{id, std::nullopt, NodeShape::rectangle}, idStop};
}

// "--\s+(.+?)\s+" followed by the closer, exactly as a backtracking matcher reads it: the label
// first starts behind the whole run of white space; failing that, a label of one white-space
// character out of that run, when the closer follows the run directly.
std::optional<FlowchartLineScanner::EdgeMatch>
FlowchartLineScanner::matchSpacedLabel(qsizetype at, QStringView closer, ForwardSearch &search, bool hasArrow)
{
    if (!_text.sliced(at).startsWith(u"--"))
        return std::nullopt;
    const qsizetype runStart = at + 2;
    qsizetype labelStart = runStart;
    while (labelStart < _text.size() && isEcmaSpace(_text[labelStart]))
        ++labelStart;
    if (labelStart == runStart)
        return std::nullopt;
    const FlowEdgeInfo base{EdgeLineStyle::solid, hasArrow, std::nullopt};
    if (labelStart < _text.size()) {
        const qsizetype labelEnd = search.find(labelStart + 1);
        const qsizetype lineEnd = _lineEnds.find(labelStart);
        if (labelEnd >= 0 && (lineEnd < 0 || lineEnd >= labelEnd)) {
            qsizetype runEnd = labelEnd;
            while (runEnd < _text.size() && isEcmaSpace(_text[runEnd]))
                ++runEnd;
            FlowEdgeInfo info = base;
            info.label = _text.sliced(labelStart, labelEnd - labelStart).toString();
            return EdgeMatch{info, runEnd + closer.size()};
        }
    }
    if (_text.sliced(labelStart).startsWith(closer)) {
        for (qsizetype s = labelStart - 2; s > runStart; --s) {
            if (isEcmaLineTerminator(_text[s]))
                continue;
            FlowEdgeInfo info = base;
            info.label = QString(_text[s]);
            return EdgeMatch{info, labelStart + closer.size()};
        }
    }
    return std::nullopt;
}

std::optional<FlowchartLineScanner::EdgeMatch> FlowchartLineScanner::matchEdge(qsizetype at)
{
    static constexpr EdgeForm piped[] = {
        {u"-->|", EdgeLineStyle::solid, true},  {u"---|", EdgeLineStyle::solid, false},
        {u"-.->|", EdgeLineStyle::dotted, true}, {u"-.-|", EdgeLineStyle::dotted, false},
        {u"==>|", EdgeLineStyle::thick, true},  {u"===|", EdgeLineStyle::thick, false},
    };
    static constexpr EdgeForm plain[] = {
        {u"-->", EdgeLineStyle::solid, true},  {u"---", EdgeLineStyle::solid, false},
        {u"-.->", EdgeLineStyle::dotted, true}, {u"-.-", EdgeLineStyle::dotted, false},
        {u"==>", EdgeLineStyle::thick, true},  {u"===", EdgeLineStyle::thick, false},
    };
    if (at < 0 || at >= _text.size())
        return std::nullopt;
    const QStringView rest = _text.sliced(at);
    for (const EdgeForm &form : piped) {
        if (!rest.startsWith(form.text))
            continue;
        qsizetype end = 0;
        if (const auto label = labelUpTo(pipe, at + form.text.size(), &end))
            return EdgeMatch{{form.lineStyle, form.hasArrow, *label}, end};
    }
    if (auto m = matchSpacedLabel(at, u"-->", _spacedArrow, true))
        return m;
    if (auto m = matchSpacedLabel(at, u"---", _spacedLine, false))
        return m;
    for (const EdgeForm &form : plain)
        if (rest.startsWith(form.text))
            return EdgeMatch{{form.lineStyle, form.hasArrow, std::nullopt}, at + form.text.size()};
    return std::nullopt;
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

QList<FlowToken> FlowchartParser::_tokenize(QStringView line)
{
    const QString trimmed = ecmaTrimmed(line).toString();
    FlowchartLineScanner scanner(trimmed);
    QList<FlowToken> tokens;
    qsizetype at = 0;
    for (;;) {
        while (at < trimmed.size() && isEcmaSpace(trimmed[at]))
            ++at;
        if (at >= trimmed.size())
            break;
        if (!tokens.isEmpty() && std::holds_alternative<FlowNodeToken>(tokens.last())) {
            if (auto edge = scanner.matchEdge(at)) {
                tokens.append(edge->info);
                at = edge->end;
                continue;
            }
        }
        auto node = scanner.matchNode(at);
        if (!node)
            break; // the rest of the line is not read
        tokens.append(node->token);
        at = node->end;
    }
    return tokens;
}

const FlowNode &FlowchartParser::_ensureNode(const FlowNodeToken &token, FlowchartModel &model)
{
    if (token.label)
        model.putNode({token.id, *token.label, token.shape});
    else if (!model.hasNode(token.id))
        model.putNode({token.id, token.id, NodeShape::rectangle});
    return *model.node(token.id);
}

void FlowchartParser::_parseStatement(QStringView line, FlowchartModel &model)
{
    std::optional<QString> previous;
    std::optional<FlowEdgeInfo> pending;
    for (const FlowToken &token : _tokenize(line)) {
        if (const auto *edge = std::get_if<FlowEdgeInfo>(&token)) {
            pending = *edge;
            continue;
        }
        const QString id = _ensureNode(std::get<FlowNodeToken>(token), model).id;
        if (pending && previous) {
            model.edges.append({*previous, id, pending->label, pending->lineStyle, pending->hasArrow});
            pending.reset();
        }
        previous = id;
    }
}

QStringList FlowchartParser::_extractNodeIds(QStringView line)
{
    static const QSet<QString> keywords{
        QStringLiteral("graph"), QStringLiteral("flowchart"), QStringLiteral("subgraph"), QStringLiteral("end"),
        QStringLiteral("td"),    QStringLiteral("tb"),        QStringLiteral("bt"),       QStringLiteral("lr"),
        QStringLiteral("rl"),    QStringLiteral("style"),     QStringLiteral("classdef"), QStringLiteral("click"),
    };
    QStringList words;
    qsizetype i = 0;
    while (i < line.size()) {
        if (!isIdStart(line[i])) {
            ++i;
            continue;
        }
        const qsizetype end = idEnd(line, i);
        const QString word = line.sliced(i, end - i).toString();
        if (!keywords.contains(word.toLower()))
            words.append(word);
        i = end;
    }
    return words;
}

FlowchartModel FlowchartParser::parse(const QString &source)
{
    const LinePatterns &p = linePatterns();
    FlowchartModel model;
    bool headerSeen = false;
    struct Open {
        FlowSubgraph subgraph;
        QSet<QString> members;
    };
    std::optional<Open> open;

    for (QString line : source.split(QLatin1Char('\n'))) {
        if (const qsizetype comment = line.indexOf(QStringLiteral("%%")); comment >= 0)
            line.truncate(comment);
        line = ecmaTrimmed(line).toString();
        if (line.isEmpty())
            continue;
        if (!headerSeen) {
            if (const auto m = p.header.match(line); m.hasMatch()) {
                model.direction = _parseDirection(m.captured(2));
                headerSeen = true;
            } else if (p.bareHeader.match(line).hasMatch()) {
                headerSeen = true;
            }
            continue;
        }
        if (const auto m = p.subgraphBracket.match(line); m.hasMatch()) {
            // Subgraphs do not nest: one still open is dropped.
            open = Open{{m.captured(1), m.captured(2), {}}, {}};
        } else if (const auto m = p.subgraphPlain.match(line); m.hasMatch()) {
            const QString title = ecmaTrimmed(m.captured(1)).toString();
            QString id = title;
            for (QChar &c : id)
                if (!isIdPart(c))
                    c = QLatin1Char('_');
            open = Open{{id, title, {}}, {}};
        } else if (p.subgraphEnd.match(line).hasMatch()) {
            if (open)
                model.subgraphs.append(std::move(open->subgraph));
            open.reset();
        } else {
            _parseStatement(line, model);
            if (open) {
                for (const QString &word : _extractNodeIds(line)) {
                    if (open->members.contains(word))
                        continue;
                    open->members.insert(word);
                    open->subgraph.nodeIds.append(word);
                }
            }
        }
    }
    if (model.nodes().isEmpty())
        throw DiagramFormatError(QStringLiteral("No flowchart nodes found in input:\n") + source);
    return model;
}
