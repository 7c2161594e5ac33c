#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// highlight.js in a script engine. The engine lives in a module of its own, loaded on the first
// highlight, so the program does not load the script engine's library before its first frame.
class HighlightEngine {
public:
    virtual ~HighlightEngine() = default;
    // Each language: its name first, then its aliases.
    virtual QList<QStringList> languages() = 0;
    // The highlighter's HTML for `code` in the language named `name`; none when it fails.
    virtual std::optional<QString> highlight(const QString &name, const QString &code) = 0;
    // Stops a highlight under way; callable from any thread.
    virtual void interrupt() = 0;
    virtual void collectGarbage() = 0;
};

// The module's one entry: an engine that has run `script` (highlight.js), or null when it fails.
using MakeHighlightEngine = HighlightEngine *(*)(const QByteArray &script);
inline constexpr char kMakeHighlightEngineSymbol[] = "qelMakeHighlightEngine";
