#pragma once

#include <QString>

// The order is fixed: the diagram block picks its message by the position.
enum class QelMermaidErrorType {
    parseFailed,        // choosing the pipeline threw
    unsupportedDiagram, // no header matched
    layoutFailed,       // never raised by the engine
    renderFailed,       // the pipeline threw while parsing, laying out or rendering
};

// "QelMermaidErrorType." followed by the value's name.
QString qelMermaidErrorTypeText(QelMermaidErrorType type);

// A diagram failure, handed to the view's callbacks; never thrown.
struct QelMermaidError {
    QelMermaidErrorType type = QelMermaidErrorType::renderFailed;
    QString message;
    // Why, in the user's words, when the engine can say more than the kind: a limit passed, the
    // first line it could not read with its number. Empty otherwise.
    QString reason = {};

    // "QelMermaidError(" + the type's text form + "): " + message
    QString toString() const;
    bool operator==(const QelMermaidError &other) const = default;
};
