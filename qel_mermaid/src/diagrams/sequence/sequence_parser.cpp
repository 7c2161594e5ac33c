#include "diagrams/sequence/sequence_parser.h"

#include "core/diagram_format_error.h"
#include "core/diagram_source_text.h"
#include "core/diagram_text_patterns.h"

#include <solvane_base/ecma_regex.h>

#include <QColor>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <limits>

namespace {

bool isAsciiLetter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

// The line's leading ASCII letters, lower-cased: the keyword a statement may begin with.
// Only ASCII folds, as in the grammar's case-insensitive patterns.
QString leadingWord(const QString &line)
{
    qsizetype n = 0;
    while (n < line.size() && n < 16 && isAsciiLetter(line[n]))
        ++n;
    return line.left(n).toLower();
}

struct Patterns {
    QRegularExpression participant, activation, note;
};

const Patterns &patterns()
{
    static const Patterns p{
        EcmaRegex::compile(u"^(participant|actor)\\s+(\\S+)(?:\\s+as\\s+(.+))?$", true),
        EcmaRegex::compile(u"^(activate|deactivate)\\s+(\\S+)$", true),
        EcmaRegex::compile(u"^Note\\s+(right of|left of|over)\\s+([^:]+):\\s*(.+)$", true),
    };
    return p;
}

enum class LineKind { statement, opener, end, elseLine };

// The words that open a block, as the lower-cased source writes them.
constexpr std::pair<QStringView, BlockType> kBlockWords[] = {
    {u"loop", BlockType::loop}, {u"alt", BlockType::alt},           {u"opt", BlockType::optBlock},
    {u"par", BlockType::par},   {u"critical", BlockType::critical}, {u"break", BlockType::breakBlock},
    {u"rect", BlockType::rect},
};

bool isBlockKeyword(QStringView word)
{
    for (const auto &[text, type] : kBlockWords)
        if (word == text)
            return true;
    return false;
}

// What JavaScript's "\w" matches, and so where "\b" sits: "loop每天" opens a loop labelled 每天,
// as people write a keyword straight before a label in their own script.
bool isWordChar(QChar c)
{
    const char16_t u = c.unicode();
    return isAsciiLetter(c) || (u >= '0' && u <= '9') || u == '_';
}

// A keyword counts only as a whole word: "parser->>B" is a message, not a par block.
bool endsAtWordBoundary(const QString &line, qsizetype length)
{
    return length >= line.size() || !isWordChar(line[length]);
}

// The word alone or followed by a blank: how a separator line ("and", "option") begins, so that
// a message from a participant of that name stays a message.
bool isSeparatorLine(const QString &line, QStringView word)
{
    return leadingWord(line) == word && (line.size() == word.size() || isEcmaSpace(line[word.size()]));
}

// The word that separates the sections of a block besides "else": "and" in par, "option" in critical.
QStringView separatorWord(BlockType type)
{
    switch (type) {
    case BlockType::par:
        return u"and";
    case BlockType::critical:
        return u"option";
    default:
        return {};
    }
}

LineKind classify(const QString &line)
{
    const QString word = leadingWord(line);
    if (word.isEmpty() || !endsAtWordBoundary(line, word.size()))
        return LineKind::statement;
    if (isBlockKeyword(word))
        return LineKind::opener;
    // Lines are trimmed, so "^end\s*$" is the word alone.
    if (word == QLatin1String("end") && line.size() == 3)
        return LineKind::end;
    if (word == QLatin1String("else"))
        return LineKind::elseLine;
    return LineKind::statement;
}

// The text behind a line's leading keyword, trimmed.
QString afterKeyword(const QString &line, qsizetype keywordLength)
{
    return DiagramTextPatterns::trimmed(line.mid(keywordLength));
}

} // namespace

struct SequenceParser::Context {
    QStringList lines;
    std::vector<LineKind> kinds;
    std::vector<qsizetype> closeOf;        // an opener's end line; lines.size() when unclosed
    std::vector<QList<qsizetype>> elsesOf; // an opener's own else lines
    SequenceModel model;
    QHash<QString, qsizetype> known;
    // "autonumber": the next message's number while numbering is on, and the step.
    std::optional<int> nextNumber;
    int numberStep = 1;
    // The box whose "end" has not come yet.
    std::optional<ParticipantBox> openBox;

    void ensureParticipant(const QString &id)
    {
        if (known.contains(id))
            return;
        known.insert(id, model.participants.size());
        model.participants.append({id, id, false});
    }

    // A declaration after the id's first use, or a second one, is dropped whole.
    void declareParticipant(const Participant &participant)
    {
        if (known.contains(participant.id))
            return;
        known.insert(participant.id, model.participants.size());
        model.participants.append(participant);
        if (openBox)
            openBox->ids.append(participant.id);
    }

    void closeBox()
    {
        if (openBox && !openBox->ids.isEmpty())
            model.boxes.append(*openBox);
        openBox.reset();
    }
};

std::optional<SequenceParser::ArrowMatch> SequenceParser::_findArrow(QStringView line)
{
    const qsizetype n = line.size();
    auto suffixAt = [&](qsizetype at) -> qsizetype {
        if (at >= n)
            return 0;
        const char16_t c = line[at].unicode();
        if (c == '>')
            return at + 1 < n && line[at + 1] == u'>' ? 2 : 1;
        return c == 'x' || c == ')' ? 1 : 0;
    };
    for (qsizetype i = 0; i < n; ++i) {
        if (line[i] != u'-')
            continue;
        for (const qsizetype dashes : {2, 1}) {
            if (dashes == 2 && !(i + 1 < n && line[i + 1] == u'-'))
                continue;
            if (const qsizetype suffix = suffixAt(i + dashes)) {
                const qsizetype length = dashes + suffix;
                return ArrowMatch{i, length, *_matchArrowType(line.sliced(i, length))};
            }
        }
    }
    return std::nullopt;
}

std::optional<MessageType> SequenceParser::_matchArrowType(QStringView arrow)
{
    static const std::pair<QStringView, MessageType> table[] = {
        {u"-->>", MessageType::dottedArrow}, {u"->>", MessageType::solidArrow},      {u"--x", MessageType::dottedCross},
        {u"-x", MessageType::solidCross},    {u"--)", MessageType::dottedOpenArrow}, {u"-)", MessageType::solidOpenArrow},
        {u"-->", MessageType::dottedLine},   {u"->", MessageType::solidLine},
    };
    for (const auto &[text, type] : table)
        if (arrow == text)
            return type;
    return std::nullopt;
}

QString SequenceParser::_boxLabel(const QString &rest)
{
    // A colour first ("Aqua", "rgb(240, 240, 255)", "#eef", "transparent"), then the label.
    static const QRegularExpression function(QStringLiteral("^(?:rgba?|hsla?)\\s*\\([^)]*\\)\\s*"),
                                             QRegularExpression::CaseInsensitiveOption);
    if (const auto m = function.match(rest); m.hasMatch())
        return DiagramTextPatterns::trimmed(rest.mid(m.capturedLength()));
    const qsizetype blank = rest.indexOf(QLatin1Char(' '));
    const QString first = blank < 0 ? rest : rest.left(blank);
    if (first.compare(QLatin1String("transparent"), Qt::CaseInsensitive) == 0 || QColor::isValidColorName(first))
        return blank < 0 ? QString() : DiagramTextPatterns::trimmed(rest.mid(blank + 1));
    return rest;
}

BlockType SequenceParser::_parseBlockType(QStringView keyword)
{
    for (const auto &[text, type] : kBlockWords)
        if (keyword == text)
            return type;
    return BlockType::rect;
}

std::optional<SequenceParser::ParsedMessage> SequenceParser::_tryParseMessage(Context &context, const QString &line)
{
    const auto arrow = _findArrow(line);
    if (!arrow)
        return std::nullopt;
    QString from = DiagramTextPatterns::trimmed(line.left(arrow->start));
    // "A<<->>B" and "A<<-->>B": a head at both ends.
    const bool twoWay = from.endsWith(QLatin1String("<<")) &&
                        (arrow->type == MessageType::solidArrow || arrow->type == MessageType::dottedArrow);
    if (twoWay)
        from = DiagramTextPatterns::trimmed(from.chopped(2));
    const QString rest = line.mid(arrow->start + arrow->length);
    const qsizetype colon = rest.indexOf(QLatin1Char(':'));
    QString to = DiagramTextPatterns::trimmed(colon < 0 ? rest : rest.left(colon));
    const QString text = colon < 0 ? QString() : DiagramTextPatterns::trimmed(rest.mid(colon + 1));
    // The activation shorthand: "+" before the receiver activates it, "-" deactivates the sender.
    // A sign before another arrow character ("my-x->>B") is no shorthand.
    std::optional<Activation> activation;
    if ((to.startsWith(QLatin1Char('+')) || to.startsWith(QLatin1Char('-'))) &&
        (to.size() == 1 || (to[1] != u'-' && to[1] != u'>'))) {
        const bool activate = to.front() == QLatin1Char('+');
        to = DiagramTextPatterns::trimmed(to.mid(1));
        activation = Activation{activate ? to : from, activate, true};
    }
    // Another "<" before the arrow is no form read here: the line is left out rather than making
    // a participant named with it.
    if (from.isEmpty() || to.isEmpty() || from.endsWith(QLatin1Char('<')))
        return std::nullopt;
    context.ensureParticipant(from);
    context.ensureParticipant(to);
    ParsedMessage parsed{{{from, to, DiagramSourceText::shown(text), arrow->type, std::nullopt, twoWay}}, activation};
    if (context.nextNumber) {
        parsed.message.message.number = *context.nextNumber;
        context.nextNumber = int(std::clamp<qint64>(qint64(*context.nextNumber) + context.numberStep,
                                                    std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    }
    return parsed;
}

bool SequenceParser::_readAutonumber(Context &context, const QString &line)
{
    // "autonumber", "autonumber 10", "autonumber 10 5" or "autonumber off".
    static const QRegularExpression blanks(DiagramTextPatterns::space() + QStringLiteral("+"));
    const QStringList words = line.split(blanks, Qt::SkipEmptyParts);
    if (words.isEmpty() || words.size() > 3 || words[0].toLower() != QLatin1String("autonumber"))
        return false;
    if (words.size() == 2 && words[1].toLower() == QLatin1String("off")) {
        context.nextNumber.reset();
        return true;
    }
    int values[2] = {1, 1};
    for (qsizetype i = 1; i < words.size(); ++i) {
        bool ok = false;
        values[i - 1] = words[i].toInt(&ok);
        if (!ok)
            return false;
    }
    context.nextNumber = values[0];
    context.numberStep = values[1];
    return true;
}

std::vector<SequenceEvent> SequenceParser::_parseEvents(Context &context, qsizetype start, qsizetype end)
{
    const Patterns &p = patterns();
    std::vector<SequenceEvent> events;
    for (qsizetype i = start; i < end; ++i) {
        QString line = context.lines[i];
        const LineKind kind = context.kinds[size_t(i)];
        if (kind == LineKind::end) {
            context.closeBox(); // a box's end, or a stray one
            continue;
        }
        if (kind == LineKind::opener) {
            const QString keyword = leadingWord(line);
            const qsizetype close = std::min(context.closeOf[size_t(i)], end);
            Block block;
            block.type = _parseBlockType(keyword);
            block.label = DiagramSourceText::shown(afterKeyword(line, keyword.size()));
            qsizetype sectionStart = i + 1;
            QString sectionLabel, sectionKeyword;
            bool first = true;
            auto finishSection = [&](qsizetype sectionEnd) {
                std::vector<SequenceEvent> sectionEvents = _parseEvents(context, sectionStart, sectionEnd);
                if (first)
                    block.events = std::move(sectionEvents);
                else
                    block.elseBlocks.push_back({sectionLabel, sectionKeyword, std::move(sectionEvents)});
                first = false;
            };
            for (const qsizetype elseLine : context.elsesOf[size_t(i)]) {
                if (elseLine >= close)
                    break;
                finishSection(elseLine);
                sectionStart = elseLine + 1;
                sectionKeyword = leadingWord(context.lines[elseLine]);
                sectionLabel = DiagramSourceText::shown(afterKeyword(context.lines[elseLine], sectionKeyword.size()));
            }
            finishSection(close);
            events.push_back({BlockEvent{std::move(block)}});
            i = close; // the end line
            continue;
        }

        QString word = leadingWord(line);
        // "create participant W as Worker": the participant is declared, drawn from its first message.
        bool creates = false;
        if (word == QLatin1String("create") && line.size() > word.size() && isEcmaSpace(line[word.size()])) {
            line = afterKeyword(line, word.size());
            word = leadingWord(line);
            creates = true;
        }
        const bool wordThenBlank = word.size() < line.size() && isEcmaSpace(line[word.size()]);
        if (word == QLatin1String("box") && (wordThenBlank || line.size() == word.size())) {
            context.closeBox();
            context.openBox = ParticipantBox{DiagramSourceText::shown(_boxLabel(afterKeyword(line, word.size()))), {}};
            continue;
        }
        // A participant's end; its menu of links is read and not drawn. Their text may hold an
        // arrow's characters ("https://my-x.com"), so they are no messages.
        if (wordThenBlank && word == QLatin1String("destroy")) {
            const QString id = DiagramTextPatterns::trimmed(afterKeyword(line, word.size()));
            if (!id.isEmpty() && !id.contains(u' ') && !context.model.destroyed.contains(id)) {
                context.ensureParticipant(id);
                context.model.destroyed.append(id);
            }
            continue;
        }
        if (wordThenBlank && (word == QLatin1String("link") || word == QLatin1String("links")))
            continue;
        // "accTitle: …" and "accDescr: …" describe the diagram for screen readers; nothing is drawn.
        if ((word == QLatin1String("acctitle") || word == QLatin1String("accdescr")) &&
            afterKeyword(line, word.size()).startsWith(QLatin1Char(':')))
            continue;
        if (word == QLatin1String("title") && wordThenBlank) {
            context.model.title = DiagramSourceText::shown(afterKeyword(line, word.size()));
            continue;
        }
        if (word == QLatin1String("participant") || word == QLatin1String("actor")) {
            if (const auto m = p.participant.match(line); m.hasMatch()) {
                const QString id = m.captured(2);
                // An alias in double quotes ("Service A") is shown without them.
                QString alias = DiagramTextPatterns::trimmed(m.captured(3));
                if (alias.size() >= 2 && alias.front() == u'"' && alias.back() == u'"')
                    alias = alias.mid(1, alias.size() - 2);
                const qsizetype before = context.model.participants.size();
                context.declareParticipant(
                    {id, m.hasCaptured(3) ? DiagramSourceText::shown(DiagramTextPatterns::trimmed(alias)) : id,
                     word == QLatin1String("actor")});
                if (creates && context.model.participants.size() > before)
                    context.model.created.append(id);
                continue;
            }
        }
        if (word == QLatin1String("activate") || word == QLatin1String("deactivate")) {
            if (const auto m = p.activation.match(line); m.hasMatch()) {
                const QString id = m.captured(2);
                context.ensureParticipant(id);
                events.push_back({ActivationEvent{{id, word == QLatin1String("activate"), false}}});
                continue;
            }
        }
        if (word == QLatin1String("note")) {
            if (const auto m = p.note.match(line); m.hasMatch()) {
                const QString where = m.captured(1).toLower();
                const NotePosition position = where.startsWith(QLatin1String("right"))  ? NotePosition::rightOf
                                              : where.startsWith(QLatin1String("left")) ? NotePosition::leftOf
                                                                                        : NotePosition::over;
                QStringList ids;
                for (const QString &piece : m.captured(2).split(QLatin1Char(','))) {
                    const QString id = DiagramTextPatterns::trimmed(piece);
                    // "over A,,B" names two participants, not one without a name.
                    if (!id.isEmpty())
                        ids.append(id);
                }
                if (ids.isEmpty())
                    continue;
                for (const QString &id : ids)
                    context.ensureParticipant(id);
                events.push_back(
                    {NoteEvent{{position, ids, DiagramSourceText::shown(DiagramTextPatterns::trimmed(m.captured(3)))}}});
                continue;
            }
        }
        if (word == QLatin1String("autonumber") && _readAutonumber(context, line))
            continue;
        if (auto parsed = _tryParseMessage(context, line)) {
            events.push_back({std::move(parsed->message)});
            if (parsed->activation)
                events.push_back({ActivationEvent{*parsed->activation}});
        }
    }
    return events;
}

SequenceModel SequenceParser::parse(const QString &source)
{
    QStringList prepared;
    for (const QString &raw : source.split(QLatin1Char('\n'))) {
        QString line = DiagramTextPatterns::trimmed(raw);
        // A statement may end in a semicolon ("App->>DB: query;", "end;"), but not one of an entity code.
        if (line.endsWith(QLatin1Char(';')) && !DiagramSourceText::endsWithEntityCode(line))
            line = DiagramTextPatterns::trimmed(line.chopped(1));
        if (line.isEmpty() || line.startsWith(QLatin1String("%%")))
            continue;
        prepared.append(line);
    }
    // Only what follows the header is read; without a header line, everything is.
    qsizetype first = 0;
    for (qsizetype i = 0; i < prepared.size(); ++i) {
        if (prepared[i].size() == 15 && leadingWord(prepared[i]) == QLatin1String("sequencediagram")) {
            first = i + 1;
            break;
        }
    }

    Context context;
    context.lines = prepared.mid(first);
    const qsizetype n = context.lines.size();
    context.kinds.resize(size_t(n), LineKind::statement);
    context.closeOf.assign(size_t(n), n);
    context.elsesOf.resize(size_t(n));

    // Block ranges in one pass: an end closes the innermost open block, an else separates the
    // innermost open block's sections; the statement reader then follows these ranges.
    std::vector<qsizetype> open;
    for (qsizetype i = 0; i < n; ++i) {
        const LineKind kind = classify(context.lines[i]);
        if (kind == LineKind::opener) {
            if (int(open.size()) == DiagramPipelineBase::maxNestingDepth)
                throw DiagramFormatError::nestedTooDeep(DiagramPipelineBase::maxNestingDepth);
            open.push_back(i);
            context.kinds[size_t(i)] = kind;
        } else if (kind == LineKind::end) {
            context.kinds[size_t(i)] = kind;
            if (!open.empty()) {
                context.closeOf[size_t(open.back())] = i;
                open.pop_back();
            }
        } else if (!open.empty() && (kind == LineKind::elseLine || [&] {
                       const QStringView word = separatorWord(_parseBlockType(leadingWord(context.lines[open.back()])));
                       return !word.isEmpty() && isSeparatorLine(context.lines[i], word);
                   }())) {
            // A separator outside every block is read as any other line.
            context.kinds[size_t(i)] = LineKind::elseLine;
            context.elsesOf[size_t(open.back())].append(i);
        }
    }

    context.model.events = _parseEvents(context, 0, n);
    context.closeBox(); // one left open takes the rest
    // A frame with nothing in it would hide that nothing could be read.
    if (context.model.events.empty() && context.model.participants.isEmpty())
        throw DiagramFormatError::nothingRead(QStringLiteral("No sequence diagram statements found in input:\n") + source,
                                              source);
    return std::move(context.model);
}
