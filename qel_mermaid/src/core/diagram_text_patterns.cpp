/*
 * Builds pattern pieces that follow JavaScript's rules and uses them to cut diagram source into
 * statements. Source text goes through statementLines, which gives trimmed, non-empty lines;
 * blocksOpened can spread one-line blocks over several, and firstStatement finds where the
 * statements begin and enforces the cap. As blocksOpened can lengthen a list, an index from
 * afterHeader or firstStatement holds only for the list it was computed on.
 */
#include "core/diagram_text_patterns.h"

#include "core/diagram_statement_limit.h"

#include <solvane_base/ecma_regex.h>

QString DiagramTextPatterns::space()
{
    // The result is a single bracketed class, so a quantifier can be put right after it.
    return QStringLiteral("[\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}"
                          "\\x{205F}\\x{3000}\\x{FEFF}]");
}

QString DiagramTextPatterns::anyButLineEnd() { return QStringLiteral("[^\\n\\r\\x{2028}\\x{2029}]"); }

QString DiagramTextPatterns::caseless(QStringView word)
{
    QString out;
    for (QChar c : word) {
        const char16_t u = c.unicode();
        // Bit 0x20 is all that separates the two cases of an ASCII letter: 'p' is 0x70 and 'P' is
        // 0x50. Characters other than letters and '-' go in unescaped, so the word must hold no
        // other pattern characters.
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z')) {
            out += QLatin1Char('[');
            out += QChar(u | 0x20);
            out += QChar(u & ~0x20);
            out += QLatin1Char(']');
        } else if (u == '-') {
            out += QStringLiteral("\\-");
        } else {
            out += c;
        }
    }
    return out;
}

bool DiagramTextPatterns::isSpace(QChar c) { return isEcmaSpace(c); }

QString DiagramTextPatterns::trimmed(const QString &text) { return ecmaTrimmed(text).toString(); }

QStringList DiagramTextPatterns::blocksOpened(const QStringList &lines, const QString &keyword)
{
    // Group 1 is the head up to its brace, group 2 the body. Neither may hold a further brace, so
    // nested blocks and blocks left open on the line pass through unchanged. "class A { +int x }"
    // gives "class A {", "+int x" and "}".
    const QRegularExpression oneLine(lineStart() + QStringLiteral("(") + caseless(keyword) + space() +
                                     QStringLiteral("[^{}]*\\{)([^{}]*)\\}") + lineEnd());
    QStringList out;
    out.reserve(lines.size());
    for (const QString &line : lines) {
        const QRegularExpressionMatch m = oneLine.match(line);
        if (!m.hasMatch()) {
            out << line;
            continue;
        }
        out << m.captured(1);
        if (const QString body = trimmed(m.captured(2)); !body.isEmpty())
            out << body;
        out << QStringLiteral("}");
    }
    return out;
}

QStringList DiagramTextPatterns::statementLines(const QString &source)
{
    QStringList out;
    for (QString line : source.split(QLatin1Char('\n'))) {
        // The comment is cut before trimming, so blanks in front of it go too and a line holding
        // only a comment ends up empty and is dropped.
        const qsizetype comment = line.indexOf(QStringLiteral("%%"));
        if (comment >= 0)
            line.truncate(comment);
        line = trimmed(line);
        if (!line.isEmpty())
            out.append(line);
    }
    return out;
}

qsizetype DiagramTextPatterns::afterHeader(const QStringList &lines, const QRegularExpression &header)
{
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (header.match(lines[i]).hasMatch())
            return i + 1;
    return lines.size();
}

qsizetype DiagramTextPatterns::firstStatement(const QStringList &lines, const QRegularExpression &header)
{
    const qsizetype first = afterHeader(lines, header);
    // Only lines after the header count. With no header the count is 0, so the check passes and
    // the caller gets an index past the end.
    DiagramStatementLimit::check(lines.size() - first);
    return first;
}

// A possessive run gives nothing back, so a failed match is not tried again for each shorter run
// of blanks.
QString DiagramTextPatterns::lineStart() { return QStringLiteral("^") + space() + QStringLiteral("*+"); }

QString DiagramTextPatterns::lineEnd() { return space() + QStringLiteral("*+\\z"); }

// The group runs to the very end of the string, trailing blanks included, so it suits lines that
// are already trimmed.
QString DiagramTextPatterns::restOfLine() { return QStringLiteral("(") + anyButLineEnd() + QStringLiteral("++)\\z"); }

bool DiagramTextPatterns::isTitleOrDirection(const QString &line)
{
    static const QRegularExpression title(lineStart() + QStringLiteral("title") + space() + QStringLiteral("++") +
                                          restOfLine());
    return title.match(line).hasMatch() || directionWord(line);
}

std::optional<QString> DiagramTextPatterns::directionWord(const QString &line)
{
    static const QRegularExpression direction(lineStart() + caseless(u"direction") + space() + QStringLiteral("++(") +
                                              caseless(u"TB") + QLatin1Char('|') + caseless(u"TD") + QLatin1Char('|') +
                                              caseless(u"BT") + QLatin1Char('|') + caseless(u"LR") + QLatin1Char('|') +
                                              caseless(u"RL") + QLatin1Char(')') + lineEnd());
    // The word comes back as written, so "direction lr" gives "lr". A failed match has no group 1
    // and gives none.
    return optionalCapture(direction.match(line), 1);
}

std::optional<QString> DiagramTextPatterns::optionalCapture(const QRegularExpressionMatch &match, int group)
{
    // The start is -1 for a group that took no part, while a group that matched nothing has a real
    // start and gives an empty string.
    if (match.capturedStart(group) < 0)
        return std::nullopt;
    return match.captured(group);
}
