#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

// Pieces for writing the diagram grammars' patterns with JavaScript meanings in
// QRegularExpression: its own "\s", "." and case folding differ (Unicode folding would let
// U+017F match "s", and "$" would match before a final line feed).
struct DiagramTextPatterns {
    // JavaScript's "\s": white space and line terminators.
    static QString space();
    // JavaScript's ".": anything but a line terminator.
    static QString anyButLineEnd();
    // An ASCII word matched without regard to case, as "[pP][iI][eE]".
    static QString caseless(QStringView word);
    static bool isSpace(QChar c);
    // The text without JavaScript white space at either end.
    static QString trimmed(const QString &text);
    // The source's lines, each cut at its first "%%" (a comment) and trimmed; empty ones left out.
    static QStringList statementLines(const QString &source);
    // The lines with each block written on one line after `keyword` ("class A { +int x }",
    // "state B {}") spread over lines: its head to the brace, its body unless empty, the brace.
    static QStringList blocksOpened(const QStringList &lines, const QString &keyword);
    // The index of the first line after the first one the header matches (the line count when none does).
    static qsizetype afterHeader(const QStringList &lines, const QRegularExpression &header);
    // "^\s*" before a trimmed statement, "\s*$" after it, and "(.+?)\s*$" for its rest, possessive.
    static QString lineStart();
    static QString lineEnd();
    static QString restOfLine();
    // "title ..." or "direction TB|BT|LR|RL" (any case): statements class and state diagrams read past.
    static bool isTitleOrDirection(const QString &line);
    // The word of a "direction" line ("LR"), or none for any other line.
    static std::optional<QString> directionWord(const QString &line);
    // afterHeader, with DiagramStatementLimit checked on the statements that follow the header.
    static qsizetype firstStatement(const QStringList &lines, const QRegularExpression &header);
    // A group's text, or none when the group took no part in the match.
    static std::optional<QString> optionalCapture(const QRegularExpressionMatch &match, int group);
};
