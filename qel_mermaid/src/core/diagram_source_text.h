#pragma once

#include <QChar>
#include <QString>

// How diagram sources write names and line breaks, for the kinds that read them alike.
struct DiagramSourceText {
    // One character of a name: a letter or mark of any script, a decimal digit or "_". Surrogates
    // count too, so that names in the supplementary planes (rare CJK) stay whole.
    static bool isNameChar(QChar c);
    // The same as a pattern piece: a class that matches one such character.
    static QString nameCharClass();
    // The source as the parsers read it: every line end (CRLF, a lone CR) a line feed, and a
    // front matter block ("---" lines around "title: …", "config: …"), "%%{…}%%" directives and
    // "%%" comment lines before the header blanked out, line for line, so line numbers stay those of the source.
    // The front matter's title becomes a "title" line at the end for the kinds that show one.
    static QString prepared(const QString &source);
    // "<br>", "<br/>" and "<br />" in any case, with the blanks around them, as a line feed.
    static QString withLineBreaks(const QString &text);
    // Entity codes as characters: Mermaid's "#quot;", "#35;", "#9829;" and HTML's "&lt;",
    // "&amp;", "&#35;", "&#x2665;". An unknown name, or a number naming no printable
    // character, stays as written.
    static QString withEntitiesDecoded(const QString &text);
    // A written label as shown: its "<br>" line breaks, then its entity codes, read.
    static QString shown(const QString &text);
    // Whether the line ends in an entity code ("… #quot;"), whose ";" ends no statement.
    static bool endsWithEntityCode(const QString &line);
    // A Markdown string's text ("`**bold** text`" without its backquotes) as shown: without the
    // marks of bold and italic, its line ends kept.
    static QString withoutMarkdownMarks(const QString &text);
};
