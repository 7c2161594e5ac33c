#pragma once

#include <QString>

// Names as diagrams write them, in any script.
struct DiagramNamePattern {
    // A pattern piece for a name: letters, combining marks, decimal digits and "_" of any
    // script; with innerHyphens also single "-" between them ("AI-Agent"; "A--B" stays two
    // names around an arrow).
    static QString name(bool innerHyphens = false);
    // Whether a character can be part of a name.
    static bool isNameChar(QChar c);
    // Generic types as shown: "List~T~" is "List<T>", nested ones too ("Map~K, List~V~~").
    static QString genericText(const QString &text);
};
