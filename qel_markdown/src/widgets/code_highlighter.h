#pragma once

#include <QColor>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThread>
#include <QTimer>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

// One node of a highlighted text: a class name (without the "hljs-" prefix), a text, children.
struct HighlightNode {
    QString className;
    QString text;
    std::vector<HighlightNode> children;
};
using HighlightNodes = std::vector<HighlightNode>;
// A finished highlight: the nodes, or null when the code shows plain (unknown language, failure).
using HighlightResult = std::shared_ptr<const HighlightNodes>;

// The highlighter's HTML (spans with class names, escaped text) as nodes; none when malformed.
std::optional<HighlightNodes> parseHighlightHtml(const QString &html);

// A coloured stretch of the shown text; no colour: the base style's.
struct HighlightRun {
    int start = 0;
    int length = 0;
    std::optional<QColor> color;
};

// The highlighter's name for a fence's language word as models write it: lower-cased, without
// the braces and dot of "{r}" or "{.python}", the file name or line marks glued on ("py:main.py",
// "js{1,3}"), "diff-js" as "diff", and with the common words highlight.js 9.18 does not know under
// its own name ("objective-c" is "objectivec", "shell" commands are "bash", plain "c" is "cpp").
// Any other word comes back lower-cased, for the highlighter's own names and aliases.
QString highlightLanguageName(QStringView word);
// True when JavaScript code holds JSX tags (a React component written under "js"); such code is
// highlighted with the TypeScript grammar, as "jsx" is.
bool codeHoldsJsx(const QString &code);
// True when shell code is a session: commands after "$ " prompts and their output, highlighted
// with the session grammar ("console"), which leaves the output plain.
bool codeIsSession(const QString &code);

// The colour of a class name in the light or dark palette.
QColor highlightColor(const QString &className, bool dark);
// The relative luminance of a colour as WCAG 2 defines it, 0 to 1.
double relativeLuminance(const QColor &color);
// True when the dark palette applies on this background (WCAG relative luminance below 0.5).
bool usesDarkPalette(const QColor &background);
// The runs of `nodes`: a nested node without a class takes the nearest enclosing class's colour.
std::vector<HighlightRun> highlightRuns(const HighlightNodes &nodes, bool dark);
// The text the nodes hold, in order.
QString highlightText(const HighlightNodes &nodes);

// highlight.js in a QJSEngine owned by one worker thread. Results come back on the UI thread and
// are cached by (language, code); the UI thread never waits for the engine.
class CodeHighlighter : public QObject {
    Q_OBJECT
public:
    static CodeHighlighter &instance();
    ~CodeHighlighter() override;

    // The cached result; none while it is not known yet.
    std::optional<HighlightResult> cached(const QString &language, const QString &code) const;
    // Held by whoever waits for a request; when nobody holds it any more (the blocks moved on),
    // the worker skips the request if it has not started it yet.
    using Interest = std::shared_ptr<const int>;
    // Starts highlighting unless cached or already under way; `highlighted` tells when done.
    Interest request(const QString &language, const QString &code);
    // Forgets every result (requests under way still report) and lets the engine free its garbage;
    // the engine itself goes once no highlight was asked for kEngineIdleMs, and the next request
    // makes it again on the worker.
    void clearCache();
    static constexpr int kEngineIdleMs = 2000;

signals:
    void highlighted(const QString &language, const QString &code);

private:
    CodeHighlighter();
    void _store(const QString &language, const QString &code, HighlightResult result);
    void _drop(const QString &language, const QString &code);

    using Key = std::pair<QString, QString>;
    QThread _thread;
    QObject *_worker = nullptr;
    QHash<Key, HighlightResult> _cache;
    std::deque<Key> _order; // oldest first, for eviction
    qsizetype _cachedChars = 0;
    QHash<Key, std::weak_ptr<const int>> _pending;
    QTimer _engineIdle; // runs from a clearCache() until the engine is let go
};
