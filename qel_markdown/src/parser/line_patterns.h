#pragma once

#include <QStringView>

#include <optional>

// The block parser's line patterns matched by hand, exactly as the ECMAScript patterns stored in
// BlockParser match a whole line (a test holds each to its pattern). A regular-expression match
// costs an allocation and a few hundred instructions per line; these read the line once.
enum class MdLinePattern {
    codeBlockStart,  // ^ {0,3}(`{3,}(?=[^`]*$)|~{3,})(.*)$
    codeBlockEnd,    // ^ {0,3}(`{3,}|~{3,})[ \t]*$
    latexBlockStart, // ^(?:\$\$?|\\\[)$
    heading,         // ^(#{1,6})\s+(.+)$
    divider,         // ^[-*_]{3,}$
    tableSeparator,  // ^\|?[\s:]*[-:]+[-|\s:]*\|?$
    blockquote,      // ^>\s?(.*)$
    taskList,        // ^ {0,3}[-*+]\s+\[([ xX])\]\s+(.+)$
    unorderedList,   // ^ {0,3}[-*+]\s+(.+)$
    orderedList,     // ^ {0,3}(\d+)[.)]\s+(.+)$
    footnoteDef,     // ^\[\^([^\]]+)\]:\s*(.+)$
};

// The groups of a matching line; a pattern with one group leaves group2 empty.
struct MdLineMatch {
    QStringView group1;
    QStringView group2;
};

std::optional<MdLineMatch> mdMatchLine(MdLinePattern pattern, QStringView line);

// A fence: group1 is the run of backquotes or tildes, group2 the info string after it (untrimmed).
std::optional<MdLineMatch> mdCodeBlockStart(QStringView line);
// A line that may close a fence: group1 is its run; it closes one opened by a run of the same
// character no longer than it.
std::optional<MdLineMatch> mdCodeBlockEnd(QStringView line);
bool mdIsLatexBlockStart(QStringView line);
std::optional<MdLineMatch> mdHeading(QStringView line);
bool mdIsDivider(QStringView line);
bool mdIsTableSeparator(QStringView line);
std::optional<MdLineMatch> mdBlockquote(QStringView line);
std::optional<MdLineMatch> mdTaskItem(QStringView line);
std::optional<MdLineMatch> mdUnorderedItem(QStringView line);
std::optional<MdLineMatch> mdOrderedItem(QStringView line);
std::optional<MdLineMatch> mdFootnoteDef(QStringView line);
