/*
 * Runs a highlight.js script in a QJSEngine and offers it as a HighlightEngine through one C-named
 * factory. The factory loads the script once; loading leaves a JavaScript wrapper function and a
 * language table that later calls read, so an engine whose load failed is never handed out.
 */
#include "widgets/highlight_engine.h"

#include <QJSEngine>
#include <QJSValue>

#include <memory>

namespace {

class ScriptHighlightEngine : public HighlightEngine {
public:
    bool load(const QByteArray &script)
    {
        // The build picks its export by what the host offers: a CommonJS "exports" object here.
        _engine.globalObject().setProperty(QStringLiteral("exports"), _engine.newObject());
        // Its end-of-life notice goes to a console this host does not have.
        _engine.evaluate(QStringLiteral("var console = { log: function () {}, warn: function () {}, "
                                        "error: function () {}, info: function () {} };"));
        if (_engine.evaluate(QString::fromUtf8(script)).isError())
            return false;
        // In a plain call `this` is the global object, so the wrapper becomes a global that is
        // fetched below. Each language is one space-joined string: cpp with aliases cc and hpp
        // gives "cpp cc hpp", split below into three names, the language's own first.
        const QJSValue names = _engine.evaluate(QStringLiteral(
            "(function () {"
            "  var h = exports.highlight ? exports : hljs;"
            "  this.__solvaneHighlight = function (lang, code) { return h.highlight(lang, code, true).value; };"
            "  return h.listLanguages().map(function (l) {"
            "    var d = h.getLanguage(l);"
            "    return [l].concat((d && d.aliases) || []).join(' ');"
            "  });"
            "})()"));
        if (names.isError() || !names.isArray())
            return false;
        const int count = names.property(QStringLiteral("length")).toInt();
        for (int i = 0; i < count; ++i) {
            const QStringList language = names.property(quint32(i)).toString().split(u' ', Qt::SkipEmptyParts);
            if (!language.isEmpty())
                _languages.append(language);
        }
        _highlight = _engine.globalObject().property(QStringLiteral("__solvaneHighlight"));
        return true;
    }

    QList<QStringList> languages() override { return _languages; }

    std::optional<QString> highlight(const QString &name, const QString &code) override
    {
        // A script exception comes back as an error value, not a C++ exception, and so ends as
        // nullopt.
        const QJSValue value = _highlight.call({QJSValue(name), QJSValue(code)});
        if (value.isError() || !value.isString())
            return std::nullopt;
        return value.toString();
    }

    // The flag stays set: later highlight() calls give nullopt too.
    void interrupt() override { _engine.setInterrupted(true); }
    void collectGarbage() override { _engine.collectGarbage(); }

private:
    QJSEngine _engine;
    // Declared after the engine it belongs to, so it is destroyed first.
    QJSValue _highlight;
    QList<QStringList> _languages;
};

} // namespace

extern "C" Q_DECL_EXPORT HighlightEngine *qelMakeHighlightEngine(const QByteArray &script)
{
    auto engine = std::make_unique<ScriptHighlightEngine>();
    if (!engine->load(script))
        return nullptr;
    // The caller owns the engine from here.
    return engine.release();
}

static_assert(std::is_same_v<decltype(&qelMakeHighlightEngine), MakeHighlightEngine>);
