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
    // "<br>", "<br/>" and "<br />" in any case, with the blanks around them, as a line feed.
    static QString withLineBreaks(const QString &text);
};
