#include "widgets/code_highlighter.h"

#include "widgets/highlight_engine.h"

#include <solvane_base/resident_pages.h>

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QLibrary>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

#include <cmath>
#include <set>
#include <string>

#ifdef Q_OS_LINUX
#include <climits>
#include <cstdlib>
#include <link.h>
#endif

namespace {

const char *const kHighlightScripts[] = {
    "/usr/share/javascript/highlight.js/highlight.min.js",
    "/usr/share/javascript/highlight.js/highlight.js",
};

// Words models write for a fence's language that highlight.js 9.18 names otherwise, or not at all
// ("c#", "c++" and "js" are among its own aliases).
struct LanguageWord {
    QStringView word;
    QStringView name;
};
constexpr LanguageWord kLanguageWords[] = {
    {u"c", u"cpp"},
    {u"cu", u"cpp"},
    {u"cuda", u"cpp"},
    {u"objective-c", u"objectivec"},
    {u"objective-c++", u"objectivec"},
    {u"shell", u"bash"},
    {u"shellscript", u"bash"},
    {u"terminal", u"shell"},
    {u"shell-session", u"shell"},
    {u"pwsh", u"powershell"},
    {u"batch", u"dos"},
    {u"py3", u"python"},
    {u"python3", u"python"},
    {u"python2", u"python"},
    {u"node", u"javascript"},
    {u"nodejs", u"javascript"},
    // Under this script engine the JavaScript grammar's JSX takes everything after the first tag
    // for markup, to the block's end; the TypeScript one leaves tags plain and colours the rest.
    {u"tsx", u"typescript"},
    {u"jsx", u"typescript"},
    {u"vue", u"xml"},
    {u"svelte", u"xml"},
    {u"htm", u"xml"},
    {u"xaml", u"xml"},
    {u"jsonc", u"json"},
    {u"json5", u"json"},
    {u"jsonl", u"json"},
    {u"kts", u"kotlin"},
    {u"ex", u"elixir"},
    {u"exs", u"elixir"},
    {u"sass", u"scss"},
    {u"mysql", u"sql"},
    {u"sqlite", u"sql"},
    {u"plsql", u"sql"},
    {u"tsql", u"sql"},
    {u"mssql", u"sql"},
    {u"psql", u"pgsql"},
    {u"make", u"makefile"},
    {u"conf", u"ini"},
    {u"env", u"ini"},
    {u"dotenv", u"ini"},
    {u"cfg", u"ini"},
    {u"proto", u"protobuf"},
    {u"latex", u"tex"},
    {u"asm", u"x86asm"},
    {u"nasm", u"x86asm"},
    {u"assembly", u"x86asm"},
    {u"vba", u"vbscript"},
    {u"f#", u"fsharp"},
    {u"systemverilog", u"verilog"},
    {u"ino", u"arduino"},
    {u"text", u"plaintext"},
    {u"txt", u"plaintext"},
    {u"plain", u"plaintext"},
};

// The cache holds at most this many characters of code; the oldest entries go first.
constexpr qsizetype kCacheChars = 8 * 1024 * 1024;

QString decodeEntity(QStringView name, bool *ok)
{
    *ok = true;
    if (name == u"amp")
        return QStringLiteral("&");
    if (name == u"lt")
        return QStringLiteral("<");
    if (name == u"gt")
        return QStringLiteral(">");
    if (name == u"quot")
        return QStringLiteral("\"");
    if (name == u"apos")
        return QStringLiteral("'");
    if (name.startsWith(u'#')) {
        bool number = false;
        const uint code = name.size() > 1 && (name[1] == u'x' || name[1] == u'X') ? name.mid(2).toUInt(&number, 16)
                                                                                  : name.mid(1).toUInt(&number, 10);
        if (number && code > 0 && code <= 0x10FFFF)
            return QString::fromUcs4(reinterpret_cast<const char32_t *>(&code), 1);
    }
    *ok = false;
    return {};
}

// The files of the shared objects loaded now, their links resolved as the system names mappings.
std::set<std::string> _loadedObjects()
{
    std::set<std::string> names;
#ifdef Q_OS_LINUX
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *out) {
            if (info->dlpi_name && info->dlpi_name[0] == '/') {
                char resolved[PATH_MAX];
                if (realpath(info->dlpi_name, resolved))
                    static_cast<std::set<std::string> *>(out)->insert(resolved);
            }
            return 0;
        },
        &names);
#endif
    return names;
}

// The module that holds the engine: beside the program, else where the build made it. `files`
// gains the shared objects that came with it (the module and the Qt script library).
MakeHighlightEngine _engineMaker(std::set<std::string> &files)
{
    const QString paths[] = {
        QCoreApplication::applicationDirPath() + QStringLiteral("/" QEL_HIGHLIGHT_ENGINE_NAME),
        QStringLiteral(QEL_HIGHLIGHT_ENGINE_FILE),
    };
    const std::set<std::string> before = _loadedObjects();
    for (const QString &path : paths) {
        // Never unloaded: the engine's code stays while the process runs.
        QLibrary module(path);
        if (auto make = reinterpret_cast<MakeHighlightEngine>(module.resolve(kMakeHighlightEngineSymbol))) {
            for (const std::string &name : _loadedObjects())
                if (!before.count(name))
                    files.insert(name);
            return make;
        }
    }
    return nullptr;
}

// The engine and what it knows, living in the worker thread.
class HighlightWorker : public QObject {
public:
    HighlightResult highlight(const QString &language, const QString &code)
    {
        if (!_loaded)
            _load();
        if (!_engine)
            return nullptr;
        auto name = _names.constFind(highlightLanguageName(language));
        if (name == _names.cend())
            return nullptr;
        // The JavaScript grammar's JSX takes all after the first tag for markup here (see "jsx"),
        // and the shell grammar colours a command's output as more commands.
        const QStringView grammar = *name == u"javascript" && codeHoldsJsx(code) ? u"typescript"
                                    : *name == u"bash" && codeIsSession(code)    ? u"shell"
                                                                                 : QStringView();
        if (!grammar.isEmpty()) {
            if (const auto other = _names.constFind(grammar.toString()); other != _names.cend())
                name = other;
        }
        const std::optional<QString> html = _engine->highlight(*name, code);
        if (!html)
            return nullptr;
        auto nodes = parseHighlightHtml(*html);
        if (!nodes || nodes->empty() || highlightText(*nodes) != code)
            return nullptr;
        return std::make_shared<const HighlightNodes>(std::move(*nodes));
    }

    // From any thread.
    void interrupt()
    {
        const QMutexLocker lock(&_engineLock);
        if (_engine)
            _engine->interrupt();
    }
    // The engine and its compiled languages go; the next highlight loads them again.
    void release()
    {
        std::unique_ptr<HighlightEngine> engine;
        {
            const QMutexLocker lock(&_engineLock);
            engine = std::move(_engine);
        }
        _loaded = false;
        _names.clear();
    }
    // The engine's libraries stay loaded, never unmapped, but the pages read from them can go
    // with the engine: the next one reads them again from the page cache.
    void releaseLibraryPages()
    {
        if (_engine || _engineFiles.empty())
            return;
        residentpages::release([this](QByteArrayView path) {
            return _engineFiles.count(std::string(path.data(), size_t(path.size()))) > 0;
        });
    }
    void collectGarbage()
    {
        if (_engine)
            _engine->collectGarbage();
    }

private:
    void _load()
    {
        _loaded = true;
        QByteArray script;
        for (const char *path : kHighlightScripts) {
            QFile file(QString::fromLatin1(path));
            if (file.open(QIODevice::ReadOnly)) {
                script = file.readAll();
                break;
            }
        }
        if (script.isEmpty())
            return;
        const MakeHighlightEngine make = _engineMaker(_engineFiles);
        std::unique_ptr<HighlightEngine> engine(make ? make(script) : nullptr);
        if (!engine)
            return;
        for (const QStringList &names : engine->languages()) {
            _names.insert(names.front(), names.front()); // a name over another language's alias
            for (qsizetype k = 1; k < names.size(); ++k) {
                const QString alias = names[k].toLower();
                if (!_names.contains(alias))
                    _names.insert(alias, names.front());
            }
        }
        const QMutexLocker lock(&_engineLock);
        _engine = std::move(engine);
    }

    bool _loaded = false;
    QMutex _engineLock; // interrupt() comes from other threads
    std::unique_ptr<HighlightEngine> _engine;
    QHash<QString, QString> _names;     // a language's name and lower-cased aliases to its name
    std::set<std::string> _engineFiles; // the shared objects loaded for the engine
};

} // namespace

QString highlightLanguageName(QStringView word)
{
    QString name = word.toString().toLower();
    // "{r}", "{r, echo=FALSE}", "{.python}": the braces of R Markdown and Pandoc chunks.
    if (name.startsWith(u'{')) {
        name.remove(0, 1);
        if (name.startsWith(u'.'))
            name.remove(0, 1);
        qsizetype end = 0;
        while (end < name.size() && name[end] != u',' && name[end] != u'}')
            ++end;
        name.truncate(end);
    }
    // "py:main.py", "js{1,3}": a file name or marked lines glued to the word; ".env": a file name.
    for (qsizetype i = 1; i < name.size(); ++i) {
        if (name[i] == u':' || name[i] == u'{') {
            name.truncate(i);
            break;
        }
    }
    if (name.startsWith(u'.'))
        name.remove(0, 1);
    // "diff-js": a diff of code in that language.
    if (name.startsWith(u"diff-"))
        name.truncate(4);
    for (const LanguageWord &known : kLanguageWords) {
        if (known.word == name)
            return known.name.toString();
    }
    return name;
}

bool codeHoldsJsx(const QString &code)
{
    // A tag where an expression starts (after "return", "(", "=", "=>", "?", ":", "&&", "," or at a
    // line's start), and a closing tag or "/>": comparisons ("a < b", "i<n") and markup in strings
    // never stand so.
    static const QRegularExpression opening(
        QStringLiteral(R"((?:^|[(=,:?&|{\[]|=>|\breturn)\s*<(?:>|[A-Za-z][\w.:-]*(?:\s|/?>)))"),
        QRegularExpression::MultilineOption);
    static const QRegularExpression closing(QStringLiteral(R"(</[A-Za-z][\w.:-]*\s*>|</>|/>)"));
    return code.contains(u'<') && opening.match(code).hasMatch() && closing.match(code).hasMatch();
}

bool codeIsSession(const QString &code)
{
    // "$ " never starts a line of a script.
    const QStringView text = QStringView(code).trimmed();
    return text.startsWith(u"$ ");
}

namespace {

struct LuminanceChannel {
    static double linear(double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
};

void appendRuns(const HighlightNodes &nodes, std::optional<QColor> inherited, bool dark, int &position,
                std::vector<HighlightRun> &out)
{
    for (const HighlightNode &node : nodes) {
        const std::optional<QColor> color =
            node.className.isEmpty() ? inherited : std::optional<QColor>(highlightColor(node.className, dark));
        if (node.children.empty()) {
            if (node.text.isEmpty())
                continue;
            out.push_back({position, int(node.text.size()), color});
            position += int(node.text.size());
        } else {
            appendRuns(node.children, color, dark, position, out);
        }
    }
}

void appendText(const HighlightNodes &nodes, QString &out)
{
    for (const HighlightNode &node : nodes) {
        if (node.children.empty())
            out += node.text;
        else
            appendText(node.children, out);
    }
}

} // namespace

std::optional<HighlightNodes> parseHighlightHtml(const QString &html)
{
    HighlightNodes root;
    std::vector<HighlightNodes *> stack{&root};
    QString text;
    const auto flush = [&] {
        if (!text.isEmpty())
            stack.back()->push_back({{}, std::exchange(text, {}), {}});
    };
    const qsizetype n = html.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = html[i];
        if (c == u'<') {
            const qsizetype end = html.indexOf(u'>', i);
            if (end < 0)
                return std::nullopt;
            const QStringView tag = QStringView(html).mid(i + 1, end - i - 1);
            flush();
            if (tag == u"/span") {
                if (stack.size() < 2)
                    return std::nullopt;
                stack.pop_back();
            } else if (tag.startsWith(u"span")) {
                QString className;
                const qsizetype at = tag.indexOf(u"class=\"");
                if (at >= 0) {
                    const qsizetype from = at + 7;
                    const qsizetype to = tag.indexOf(u'"', from);
                    if (to < 0)
                        return std::nullopt;
                    // A class without the prefix marks code of an embedded language ("xml" around
                    // JSX, "bash" after a prompt): no colour of its own.
                    const QStringView name = tag.mid(from, to - from);
                    if (name.startsWith(u"hljs-"))
                        className = name.mid(5).toString();
                }
                stack.back()->push_back({className, {}, {}});
                stack.push_back(&stack.back()->back().children);
            } else {
                return std::nullopt;
            }
            i = end + 1;
        } else if (c == u'&') {
            const qsizetype end = html.indexOf(u';', i);
            bool ok = false;
            QString decoded;
            if (end > i && end - i <= 10)
                decoded = decodeEntity(QStringView(html).mid(i + 1, end - i - 1), &ok);
            if (ok) {
                text += decoded;
                i = end + 1;
            } else {
                text += c;
                ++i;
            }
        } else {
            text += c;
            ++i;
        }
    }
    flush();
    if (stack.size() != 1)
        return std::nullopt;
    return root;
}

QColor highlightColor(const QString &className, bool dark)
{
    struct Entry {
        const char16_t *name;
        QRgb light;
        QRgb dark;
    };
    // Past the usual classes: a diff's added and removed lines, and the word and file of
    // "#include <vector>" coloured like their kind. The dark comment grey is lighter than the usual
    // 0xFF5C6370, which gave 2.3:1 to 2.8:1 on the dark code backgrounds.
    static const Entry table[] = {
        {u"keyword", 0xFFD73A49, 0xFFC678DD},        {u"built_in", 0xFF005CC5, 0xFFE5C07B},
        {u"string", 0xFF032F62, 0xFF98C379},         {u"number", 0xFF005CC5, 0xFFD19A66},
        {u"comment", 0xFF6A737D, 0xFF7F848E},        {u"function", 0xFF6F42C1, 0xFF61AFEF},
        {u"title", 0xFF6F42C1, 0xFF61AFEF},          {u"class", 0xFF6F42C1, 0xFFE5C07B},
        {u"type", 0xFF005CC5, 0xFFE06C75},           {u"variable", 0xFF24292E, 0xFFE06C75},
        {u"operator", 0xFFD73A49, 0xFF56B6C2},       {u"literal", 0xFF005CC5, 0xFF56B6C2},
        {u"params", 0xFF24292E, 0xFFE06C75},         {u"attr", 0xFF005CC5, 0xFFD19A66},
        {u"meta", 0xFF6F42C1, 0xFF61AFEF},           {u"tag", 0xFF22863A, 0xFFE06C75},
        {u"name", 0xFF22863A, 0xFFE06C75},           {u"selector-tag", 0xFF22863A, 0xFFE06C75},
        {u"selector-class", 0xFF6F42C1, 0xFFD19A66}, {u"selector-id", 0xFF005CC5, 0xFF61AFEF},
        {u"property", 0xFF005CC5, 0xFF56B6C2},       {u"regexp", 0xFF032F62, 0xFF98C379},
        {u"symbol", 0xFF005CC5, 0xFF61AFEF},         {u"addition", 0xFF22863A, 0xFF98C379},
        {u"deletion", 0xFFB31D28, 0xFFE06C75},       {u"meta-keyword", 0xFFD73A49, 0xFFC678DD},
        {u"meta-string", 0xFF032F62, 0xFF98C379},
    };
    // Asked once per node of a highlight, tens of thousands of times for a long block.
    static const QHash<QString, const Entry *> byName = [] {
        QHash<QString, const Entry *> names;
        for (const Entry &entry : table)
            names.insert(QString::fromUtf16(entry.name), &entry);
        return names;
    }();
    if (const Entry *entry = byName.value(className))
        return QColor::fromRgba(dark ? entry->dark : entry->light);
    return QColor::fromRgba(dark ? 0xFFABB2BF : 0xFF24292E);
}

double relativeLuminance(const QColor &color)
{
    return 0.2126 * LuminanceChannel::linear(color.redF()) + 0.7152 * LuminanceChannel::linear(color.greenF()) +
           0.0722 * LuminanceChannel::linear(color.blueF());
}

bool usesDarkPalette(const QColor &background)
{
    // Not a number counts as light.
    return relativeLuminance(background) < 0.5;
}

std::vector<HighlightRun> highlightRuns(const HighlightNodes &nodes, bool dark)
{
    std::vector<HighlightRun> runs;
    int position = 0;
    appendRuns(nodes, std::nullopt, dark, position, runs);
    return runs;
}

QString highlightText(const HighlightNodes &nodes)
{
    QString text;
    appendText(nodes, text);
    return text;
}

CodeHighlighter &CodeHighlighter::instance()
{
    static CodeHighlighter highlighter;
    return highlighter;
}

CodeHighlighter::CodeHighlighter()
{
    auto *worker = new HighlightWorker;
    _worker = worker;
    _thread.setObjectName(QStringLiteral("code highlighter"));
    worker->moveToThread(&_thread);
    // The engine is made and dropped in the worker thread that owns it.
    connect(
        &_thread, &QThread::finished, worker, [worker] { worker->release(); }, Qt::DirectConnection);
    _thread.start(QThread::LowPriority);
    _engineIdle.setSingleShot(true);
    _engineIdle.setInterval(kEngineIdleMs);
    connect(&_engineIdle, &QTimer::timeout, this, [worker] {
        QMetaObject::invokeMethod(
            worker,
            [worker] {
                worker->release();
                worker->releaseLibraryPages();
            },
            Qt::QueuedConnection);
    });
}

CodeHighlighter::~CodeHighlighter()
{
    static_cast<HighlightWorker *>(_worker)->interrupt();
    _thread.quit();
    _thread.wait();
    delete _worker;
}

std::optional<HighlightResult> CodeHighlighter::cached(const QString &language, const QString &code) const
{
    const auto it = _cache.constFind(Key{language, code});
    if (it == _cache.cend())
        return std::nullopt;
    return *it;
}

CodeHighlighter::Interest CodeHighlighter::request(const QString &language, const QString &code)
{
    const Key key{language, code};
    if (_cache.contains(key))
        return nullptr;
    if (const auto it = _pending.constFind(key); it != _pending.cend()) {
        if (Interest held = it->lock())
            return held;
    }
    auto interest = std::make_shared<const int>(0);
    _pending.insert(key, interest);
    if (_engineIdle.isActive())
        _engineIdle.start();
    auto *worker = static_cast<HighlightWorker *>(_worker);
    QMetaObject::invokeMethod(
        worker,
        [this, worker, language, code, wanted = std::weak_ptr<const int>(interest)] {
            if (wanted.expired()) {
                QMetaObject::invokeMethod(
                    this, [this, language, code] { _drop(language, code); }, Qt::QueuedConnection);
                return;
            }
            HighlightResult result = worker->highlight(language, code);
            QMetaObject::invokeMethod(
                this, [this, language, code, result] { _store(language, code, result); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    return interest;
}

void CodeHighlighter::clearCache()
{
    _cache.clear();
    _order.clear();
    _cachedChars = 0;
    auto *worker = static_cast<HighlightWorker *>(_worker);
    QMetaObject::invokeMethod(
        worker, [worker] { worker->collectGarbage(); }, Qt::QueuedConnection);
    _engineIdle.start();
}

void CodeHighlighter::_drop(const QString &language, const QString &code)
{
    // A newer request for the same text may stand in the entry: keep that one.
    const auto it = _pending.find(Key{language, code});
    if (it != _pending.end() && it->expired())
        _pending.erase(it);
}

void CodeHighlighter::_store(const QString &language, const QString &code, HighlightResult result)
{
    const Key key{language, code};
    _pending.remove(key);
    if (!_cache.contains(key)) {
        _cache.insert(key, std::move(result));
        _order.push_back(key);
        _cachedChars += code.size() + language.size();
        while (_cachedChars > kCacheChars && _order.size() > 1) {
            const Key &old = _order.front();
            _cachedChars -= old.first.size() + old.second.size();
            _cache.remove(old);
            _order.pop_front();
        }
    }
    emit highlighted(language, code);
}
