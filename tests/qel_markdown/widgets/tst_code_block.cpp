/*
 * Checks code blocks from the inside out: first plain functions on plain values, then single
 * CodeBlockWidgets built by the Block helper, then fences that come through BlockParser or a
 * streaming MarkdownPreview. A widget shows its text at once and takes its colours later from the
 * one CodeHighlighter, so tests wait for isHighlighted before they read colours. That highlighter,
 * with its cache and script engine, is shared by all tests in the process; several therefore use
 * texts of their own or clear the cache, and the order of the slots matters.
 */
#include "screenshot.h"
#include "test_main.h"

#include "parser/block_parser.h"
#include "widgets/code_block.h"
#include "widgets/code_highlighter.h"

#include <qel_markdown/markdown_preview.h>

#include <solvane_base/resident_pages.h>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextLayout>
#include <QVBoxLayout>

// Code blocks: the highlighter's HTML and runs, the real highlight.js, folding, copying, scrolling,
// growing blocks, bad input and the look.

class TestCodeBlock : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs the slots in the order they stand in here, whatever the order of the
    // definitions below. The remarks on the first highlighting test and on the last one rely on
    // it.
    void parsesHighlighterHtml_data();
    void parsesHighlighterHtml();
    void nestedRunsTakeTheEnclosingColour();
    void paletteFollowsBackgroundLuminance();
    void paletteIsLegibleOnTheCodeBackgrounds();
    void scriptEngineLoadsWithTheFirstHighlight(); // first of the tests that highlight
    void realHighlighterColoursCode_data();
    void realHighlighterColoursCode();
    void languageNames_data();
    void languageNames();
    void fenceInfoAsModelsWriteIt_data();
    void fenceInfoAsModelsWriteIt();
    void jsxIsToldFromComparisons_data();
    void jsxIsToldFromComparisons();
    void sessionsAreToldFromScripts_data();
    void sessionsAreToldFromScripts();
    void unknownLanguageShowsPlain();
    void engineLetGoWhenIdleColoursTheSameAgain();
    void foldsPastTheLimit();
    void foldStateComesFromTheHost();
    void copyCopiesWholeCodeAndResetsPerTap();
    void copyIsExactlyTheCode_data();
    void copyIsExactlyTheCode();
    void tabsStopEveryFourColumns();
    void contextMenuSpeaksTheAppsLanguage();
    void longLinesScrollSideways();
    void tallViewPaintsTheExposedLinesOnly();
    void linesFollowTheStyleLineHeight_data();
    void linesFollowTheStyleLineHeight();
    void growingBlockHighlightsAtMostEvery250ms();
    void growingBlockTakesColoursOfAnEarlierText();
    void requestsOfGoneBlocksAreSkipped();
    void streamedFenceGrowsInPlace_data();
    void streamedFenceGrowsInPlace();
    void sheets();
    void badInputStaysResponsive(); // last: the worker is still busy with it when the test ends
};

namespace {

// One CodeBlockWidget with no preview around it, plus the things its context is made of. The
// widget is the last member and so is destroyed first, before the theme, config and style. The
// toggle callback holds this, so a Block must stay where it was made; tests that keep several put
// them on the heap.
struct Block {
    explicit Block(const QString &code, std::optional<QString> language, MarkdownTheme theme = MarkdownTheme::light(),
                   std::optional<bool> expanded = std::nullopt, int width = 560)
        : theme(std::move(theme))
    {
        // this->theme is the member; the bare name would be the parameter, which has been moved
        // from by now. An empty expanded means that the host remembers no fold state for the
        // block.
        MarkdownBlockContext context{this->theme, config,   style,
                                     nullptr,     expanded, [this](bool e) { toggles.append(e); }};
        widget = std::make_unique<CodeBlockWidget>(MdBlockPtr(makeMd<MdCodeBlock>(code, std::move(language))), context,
                                                   nullptr);
        // No layout sizes the widget here, so it gets by hand the height it asks for at its width.
        widget->resize(width, widget->heightForWidth(width));
    }
    // Hands the same widget a new text, as a streamed answer does. It passes no fold state, so
    // what stays folded or open afterwards is the widget's own doing, and it does not resize the
    // widget.
    void update(const QString &code, std::optional<QString> language)
    {
        MarkdownBlockContext context{theme, config, style, nullptr, std::nullopt, [this](bool e) { toggles.append(e); }};
        // updateBlock has to report true. QVERIFY in a helper returns from the helper alone: the
        // failure is recorded, but the calling test goes on.
        QVERIFY(widget->updateBlock(MdBlockPtr(makeMd<MdCodeBlock>(code, std::move(language))), context));
    }
    void relayout() { widget->resize(widget->width(), widget->heightForWidth(widget->width())); }
    // The document holds one text block a line, and folded lines are not in it at all, so this
    // number falls when the block folds.
    int shownLines() const { return widget->codeView()->document()->blockCount(); }

    MarkdownTheme theme;
    MarkdownConfig config;
    MarkdownTextStyle style{.fontSize = 16, .color = QColor(Qt::black)};
    // What the widget told its host, in order: true for an unfold, false for a fold.
    QList<bool> toggles;
    // Owned here until a parent takes it over; tests that hand it to a window or layout for good
    // call release().
    std::unique_ptr<CodeBlockWidget> widget;
};

// Lines "int v1 = 1;", "int v2 = 2;" and so on, with no newline at the end, so the count asked for
// is exactly the count of lines.
QString numberedLines(int count)
{
    QStringList lines;
    for (int i = 1; i <= count; ++i)
        lines << QStringLiteral("int v%1 = %1;").arg(i);
    return lines.join(u'\n');
}

// A node with text and no children; an empty class name stands for plain text.
HighlightNode leaf(const QString &className, const QString &text) { return {className, text, {}}; }

} // namespace

void TestCodeBlock::parsesHighlighterHtml_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shape"); // class names in order, children in brackets
    // An underscore is a piece of plain text, so "keyword[_] _" reads: a keyword with text in it,
    // then plain text.
    QTest::newRow("plain") << "int x;" << true << "int x;"
                           << "_";
    QTest::newRow("one span") << R"(<span class="hljs-keyword">int</span> x;)" << true << "int x;"
                              << "keyword[_] _";
    QTest::newRow("nested") << R"(<span class="hljs-function"><span class="hljs-keyword">void</span> f</span>)" << true
                            << "void f"
                            << "function[keyword[_] _]";
    // Named, hexadecimal and decimal entities in one string; the last two are both the apostrophe,
    // hence the pair of them in the expected text.
    QTest::newRow("entities") << R"(<span class="hljs-string">&quot;a&amp;b&lt;&gt;&#x27;&#39;&quot;</span>)" << true
                              << R"("a&b<>''")"
                              << "string[_]";
    // An embedded language's marker takes no colour: its text keeps the one around it.
    QTest::newRow("no prefix, no class") << R"(<span class="xml"><span>a</span></span>)" << true << "a"
                                         << "[[_]]";
    // An ampersand that begins no entity stays as it is and does not make the HTML invalid.
    QTest::newRow("stray ampersand") << "a & b" << true << "a & b"
                                     << "_";
    // This row and the two after it are refused as a whole: a span left open, one closed too
    // often, a tag other than span. Their text and shape stay empty because the test does not get
    // to them.
    QTest::newRow("unclosed") << R"(<span class="hljs-keyword">int)" << false << ""
                              << "";
    QTest::newRow("extra close") << "a</span>" << false << ""
                                 << "";
    QTest::newRow("unknown tag") << "<b>a</b>" << false << ""
                                 << "";
}

void TestCodeBlock::parsesHighlighterHtml()
{
    QFETCH(QString, html);
    QFETCH(bool, ok);
    QFETCH(QString, text);
    QFETCH(QString, shape);
    const auto nodes = parseHighlightHtml(html);
    QCOMPARE(nodes.has_value(), ok);
    // There are no nodes to look at after a refusal, and reading an empty optional is undefined.
    if (!ok)
        return;
    QCOMPARE(highlightText(*nodes), text);
    // Writes the tree as one line, and is a std::function because it calls itself for the
    // children. A classed leaf is written as if it held one plain text, so keyword[_] comes out
    // whether the parser puts the text in the node or in a child of it.
    std::function<QString(const HighlightNodes &)> describe = [&](const HighlightNodes &list) {
        QStringList parts;
        for (const HighlightNode &n : list)
            parts << (n.children.empty() ? (n.className.isEmpty() ? QStringLiteral("_") : n.className + "[_]")
                                         : n.className + "[" + describe(n.children) + "]");
        return parts.join(u' ');
    };
    QCOMPARE(describe(*nodes), shape);
}

void TestCodeBlock::nestedRunsTakeTheEnclosingColour()
{
    const HighlightNodes nodes{
        leaf({}, "a"),
        {"function", {}, {leaf("keyword", "def"), leaf({}, " f"), {{}, {}, {leaf({}, "("), leaf("params", "x")}}}},
        leaf("section", "s"),
        leaf("string", ""),
    };
    const auto runs = highlightRuns(nodes, false);
    // Six runs for seven leaves: a, def, " f", the bracket, x and s. The leaf with empty text
    // gives none.
    QCOMPARE(runs.size(), size_t(6));
    // No class on the text nor around it leaves the colour unset, which differs from the default
    // colour that a class outside the palette gets further down.
    QCOMPARE(runs[0].color, std::nullopt);
    QCOMPARE(runs[1].color, QColor::fromRgba(0xFFD73A49)); // keyword
    QCOMPARE(runs[2].color, QColor::fromRgba(0xFF6F42C1)); // unclassed: the function's
    QCOMPARE(runs[3].color, QColor::fromRgba(0xFF6F42C1)); // through an unclassed wrapper
    QCOMPARE(runs[4].color, QColor::fromRgba(0xFF24292E)); // params
    QCOMPARE(runs[5].color, QColor::fromRgba(0xFF24292E)); // unlisted: the default
    // Starts count characters of the joined text: a is 0, def 1, " f" 4, the bracket 6, x 7, and
    // so s is 8.
    QCOMPARE(runs[5].start, 8);
    QCOMPARE(highlightColor("section", true), QColor::fromRgba(0xFFABB2BF));
    QCOMPARE(highlightColor("Keyword", false), QColor::fromRgba(0xFF24292E)); // compared exactly
}

void TestCodeBlock::paletteFollowsBackgroundLuminance()
{
    QVERIFY(!usesDarkPalette(QColor::fromRgba(0xFFF5F5F5)));
    QVERIFY(usesDarkPalette(QColor::fromRgba(0xFF282C34)));
    QVERIFY(!usesDarkPalette(QColor(Qt::white)));
    // The two greys bracket the point where the palette changes: 118 of 255 still counts as dark,
    // 189 already as light. A threshold moved past either of them fails here.
    QVERIFY(usesDarkPalette(QColor(0x76, 0x76, 0x76)));
    QVERIFY(!usesDarkPalette(QColor(0xBD, 0xBD, 0xBD)));
}

// Every colour of a palette against the code backgrounds it is chosen for (the library's themes
// and the chat's), at least the 3:1 that WCAG asks of text read at a glance.
void TestCodeBlock::paletteIsLegibleOnTheCodeBackgrounds()
{
    // The WCAG contrast ratio: lighter over darker, each with 0.05 added, so the order of the
    // arguments does not matter. Equal colours give 1, and white on black gives 1.05 / 0.05 = 21.
    const auto contrast = [](const QColor &a, const QColor &b) {
        const double la = relativeLuminance(a) + 0.05;
        const double lb = relativeLuminance(b) + 0.05;
        return std::max(la, lb) / std::min(la, lb);
    };
    // section stands in for the classes without an entry of their own, so the default colour is
    // measured too.
    const QStringList classes{"keyword",        "built_in",     "string",      "number",   "comment",  "function",
                              "title",          "class",        "type",        "variable", "operator", "literal",
                              "params",         "attr",         "meta",        "tag",      "name",     "selector-tag",
                              "selector-class", "selector-id",  "property",    "regexp",   "symbol",   "addition",
                              "deletion",       "meta-keyword", "meta-string", "section"};
    const QList<QColor> light{MarkdownTheme::light().codeBlockBackground, QColor::fromRgba(0xFFF6F8FA)};
    const QList<QColor> dark{MarkdownTheme::dark().codeBlockBackground, QColor::fromRgba(0xFF1E1E1E)};
    for (const QString &name : classes) {
        for (const QColor &background : light)
            QVERIFY2(contrast(highlightColor(name, false), background) >= 3.0, qPrintable(name));
        for (const QColor &background : dark)
            QVERIFY2(contrast(highlightColor(name, true), background) >= 3.0, qPrintable(name));
    }
    // A diff's added and removed lines differ from each other and from the plain lines around them.
    for (const bool isDark : {false, true}) {
        QVERIFY(highlightColor("addition", isDark) != highlightColor("deletion", isDark));
        QVERIFY(highlightColor("addition", isDark) != highlightColor("section", isDark));
        QVERIFY(highlightColor("deletion", isDark) != highlightColor("section", isDark));
    }
}

namespace {

// Whether the script engine's library is mapped into this process.
bool scriptEngineLoaded()
{
    // Linux lists a process's mappings in /proc/self/maps. Where the file cannot be opened the
    // answer is false, the same as for a library that is not loaded.
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt6Qml");
}

// Whether a script engine lives: its garbage-collected heap is a mapping of its own.
bool scriptHeapMapped()
{
    // Unlike the library, which stays mapped once loaded, this mapping goes away with the engine,
    // so it can tell an engine that was let go from one that still runs.
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("JSGCHeap");
}

// The clean pages of the Qt script library, which the engine brought in.
qint64 scriptLibraryResident()
{
    return residentpages::resident([](QByteArrayView path) { return path.contains("libQt6Qml.so"); });
}

// One colour for each character the view shows, so that two blocks of the same text can be
// compared as lists.
QList<QColor> coloursOf(const Block &block)
{
    QList<QColor> colours;
    for (int i = 0; i < block.widget->codeView()->toPlainText().size(); ++i)
        colours << block.widget->colorAt(i);
    return colours;
}

} // namespace

void TestCodeBlock::scriptEngineLoadsWithTheFirstHighlight()
{
    // Holds only while nothing in this process has highlighted before, so a slot that highlights
    // must not be put ahead of this one.
    QVERIFY(!scriptEngineLoaded());
    Block block("let n = 42;", QStringLiteral("rust"));
    // The 30 seconds are an upper limit for a loaded machine that also has to start the engine;
    // the wait ends as soon as the colours are there.
    QTRY_VERIFY_WITH_TIMEOUT(block.widget->isHighlighted(), 30000);
    QCOMPARE(block.widget->colorAt(0), highlightColor("keyword", false));
    QVERIFY(scriptEngineLoaded());
}

void TestCodeBlock::realHighlighterColoursCode_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("className");
    QTest::newRow("cpp") << "cpp"
                         << "#include <vector>\nint main() {\n    return 0; // done\n}"
                         << "return"
                         << "keyword";
    QTest::newRow("python") << "python"
                            << "def greet(name):\n    return f\"hi {name}\""
                            << "def"
                            << "keyword";
    // The word holds characters that are escaped in the highlighter's HTML. Its last character
    // gets the right colour only if the runs count decoded text, where the ampersand is one
    // character and not five.
    QTest::newRow("javascript") << "javascript"
                                << "const x = 'a & <b>';\nconsole.log(x);"
                                << "'a & <b>'"
                                << "string";
    QTest::newRow("rust") << "rust"
                          << "fn main() {\n    let n = 42;\n}"
                          << "42"
                          << "number";
    QTest::newRow("go") << "go"
                        << "// hello\npackage main\nfunc main() {}"
                        << "// hello"
                        << "comment";
    // Fence words as models write them, mapped to the highlighter's names.
    QTest::newRow("c#") << "c#"
                        << "public class A { int x = 1; }"
                        << "public"
                        << "keyword";
    QTest::newRow("c++") << "c++"
                         << "int main() { return 0; }"
                         << "return"
                         << "keyword";
    QTest::newRow("Python") << "Python"
                            << "def f(): pass"
                            << "def"
                            << "keyword";
    QTest::newRow("js") << "js"
                        << "const x = 1;"
                        << "const"
                        << "keyword";
    QTest::newRow("objective-c") << "objective-c"
                                 << "int f() { return 0; }"
                                 << "return"
                                 << "keyword";
    QTest::newRow("shell") << "shell"
                           << "echo \"hi\""
                           << "echo"
                           << "built_in";
    QTest::newRow("{r}") << "{r}"
                         << "x <- c(1, 25)"
                         << "25"
                         << "number";
}

// Checks the colours twice over: as the widget reports them for a position, and as the text layout
// of the painted line carries them.
void TestCodeBlock::realHighlighterColoursCode()
{
    QFETCH(QString, language);
    QFETCH(QString, code);
    QFETCH(QString, word);
    QFETCH(QString, className);
    for (const bool dark : {false, true}) {
        Block block(code, language, dark ? MarkdownTheme::dark() : MarkdownTheme::light());
        QTRY_VERIFY_WITH_TIMEOUT(block.widget->isHighlighted(), 30000);
        // Colouring must leave the text alone; positions in the code are used as positions in the
        // view from here on.
        QCOMPARE(block.widget->codeView()->toPlainText(), code);
        const int at = int(code.indexOf(word));
        QVERIFY(at >= 0);
        QCOMPARE(block.widget->colorAt(at), highlightColor(className, dark));
        // With the first character and the last both checked, a run that stops short of the word's
        // end is found.
        QCOMPARE(block.widget->colorAt(at + int(word.size()) - 1), highlightColor(className, dark));
        // The colours are on the text as painted: the view's layout carries them on the word's line.
        block.widget->grab();
        // A line break counts as one character in the document as it does in the string, so the
        // offset in the code finds the line the word stands on.
        const QTextBlock line = block.widget->codeView()->document()->findBlock(at);
        bool found = false;
        for (const QTextLayout::FormatRange &range : line.layout()->formats())
            found |= range.format.foreground().color() == highlightColor(className, dark);
        QVERIFY(found);
    }
}

void TestCodeBlock::languageNames_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("name");
    // The word doubles as the row's name, so each spelling can stand in the table once.
    const auto row = [](const char *word, const char *name) { QTest::newRow(word) << word << name; };
    row("python", "python");
    row("Python", "python");
    row("C#", "c#"); // the highlighter's own alias of "cs"
    row("c++", "c++");
    // Plain C is read with the C++ grammar.
    row("c", "cpp");
    row("objective-c", "objectivec");
    row("shell", "bash");
    row("console", "console");
    row("{r}", "r");
    // Of a braced word the part up to the comma is the language; the options after it are dropped.
    row("{r, echo=FALSE}", "r");
    row("{.python}", "python");
    row("python3", "python");
    row("PYTHON", "python");
    row("Dockerfile", "dockerfile");
    // JavaScript's grammar would take all after the first JSX tag for markup.
    row("jsx", "typescript");
    row("tsx", "typescript");
    // What follows the colon is a file name. The result stays the alias py and is not spelled out
    // as python, since the highlighter knows its own aliases.
    row("py:main.py", "py");
    row("ts:src/index.ts", "ts");
    row("js{1,3}", "js");
    row("{python}", "python");
    // A diff of some language is coloured as a diff; the language behind the hyphen is dropped.
    row("diff-js", "diff");
    row("env", "ini");
    row(".env", "ini");
    // An unknown word comes back unchanged. That there are no colours for it is found out later,
    // by the highlighter.
    row("no-such", "no-such");
}

void TestCodeBlock::languageNames()
{
    QFETCH(QString, word);
    QFETCH(QString, name);
    QCOMPARE(highlightLanguageName(word), name);
}

void TestCodeBlock::fenceInfoAsModelsWriteIt_data()
{
    QTest::addColumn<QString>("info");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("word");      // a word of the code
    QTest::addColumn<QString>("className"); // its class; empty: the highlighter lacks the language
    const auto row = [](const QString &info, const QString &code, const QString &word, const QString &className) {
        QTest::newRow(qPrintable(info)) << info << code << word << className;
    };
    // The export at the end comes after the tags, so it is a keyword only if the grammar finds its
    // way out of the markup.
    const QString jsx = "function App() {\n  return <div className=\"a\">{n}</div>;\n}\nexport default App;";
    row("tsx", jsx, "export", "keyword");
    row("jsx", jsx, "export", "keyword");
    row("ts", "interface P { n: number }", "interface", "keyword");
    row("js", "const x = 1;", "const", "keyword");
    row("TypeScript", "interface P { n: number }", "interface", "keyword");
    for (const char *shell : {"sh", "bash", "zsh", "shell"})
        row(shell, "export FOO=1 # set", "# set", "comment");
    // In a session the prompt itself has a class of its own, which a shell script's grammar would
    // not give to a lone dollar sign.
    for (const char *session : {"console", "shell-session"})
        row(session, "$ npm install\nadded 1 package", "$", "meta");
    for (const char *ps : {"ps1", "powershell", "PowerShell"})
        row(ps, "Get-ChildItem -Path .", "Get-ChildItem", "built_in");
    for (const char *dos : {"cmd", "bat"})
        row(dos, "@echo off\nREM hi", "REM hi", "comment");
    for (const char *c : {"c++", "cpp", "h", "hpp", "C"})
        row(c, "int main() { return 0; }", "return", "keyword");
    for (const char *cs : {"cs", "c#", "C#", "csharp"})
        row(cs, "public class A { }", "public", "keyword");
    for (const char *objc : {"objective-c", "objc"})
        row(objc, "@interface A : NSObject\n@end", "@end", "keyword");
    for (const char *kt : {"kotlin", "kt"})
        row(kt, "fun main() { val x = 1 }", "val", "keyword");
    row("swift", "func f() -> Int { return 1 }", "return", "keyword");
    for (const char *rs : {"rust", "rs"})
        row(rs, "fn main() { let n = 42; }", "42", "number");
    for (const char *go : {"go", "golang"})
        row(go, "package main\nfunc main() {}", "package", "keyword");
    row("vue", "<template><div>{{ msg }}</div></template>", "template", "name");
    row("svelte", "<script>\nlet count = 0;\n</script>", "let", "keyword");
    row("html", "<div class=\"a\">x</div>", "div", "name");
    row("xml", "<a href=\"x\">y</a>", "href", "attr");
    for (const char *json : {"json", "jsonc", "json5", "JSON"})
        row(json, "{\"a\": 1, // note\n \"b\": true}", "\"a\"", "attr");
    for (const char *yaml : {"yaml", "yml"})
        row(yaml, "a: 1 # note", "# note", "comment");
    for (const char *ini : {"toml", "ini"})
        row(ini, "[server]\nport = 8080", "port", "attr");
    row("env", "API_KEY=abc\n# note", "API_KEY", "attr");
    for (const char *docker : {"dockerfile", "Dockerfile"})
        row(docker, "FROM node:18\nRUN npm ci", "FROM", "keyword");
    row("makefile", "all: main.o\n\tcc -o app main.o # note", "# note", "comment");
    row("cmake", "project(A)", "project", "keyword");
    // The word starts behind the number sign, inside the directive. Its own class wins over the
    // one around it, and the bracketed name in the next row has yet another.
    row("cxx", "#include <vector>", "include", "keyword");
    row("hh", "#include <vector>", "<vector>", "string");
    for (const char *diff : {"diff", "patch", "diff-js"}) {
        row(diff, "@@ -1 +1 @@\n-old line\n+new line", "-old line", "deletion");
        // The info here reads "diff +": the added word gives the row a name of its own and at the
        // same time must not change the language.
        row(QStringLiteral("%1 +").arg(diff), "@@ -1 +1 @@\n-old line\n+new line", "+new line", "addition");
    }
    for (const char *sql : {"sql", "postgresql", "SQL"})
        row(sql, "SELECT id FROM t;", "SELECT", "keyword");
    for (const char *proto : {"proto", "protobuf"})
        row(proto, "syntax = \"proto3\";", "\"proto3\"", "string");
    row("nginx", "server {\n  listen 80;\n}", "80", "number");
    row("dart", "void main() { print('hi'); }", "'hi'", "string");
    row("lua", "local x = 1 -- note", "-- note", "comment");
    row("r", "x <- c(1, 25)", "25", "number");
    row("matlab", "x = 1; % note", "% note", "comment");
    for (const char *tex : {"latex", "tex"})
        row(tex, "\\documentclass{article}", "documentclass", "name");
    // The same grammar has to come out of aliases, capitals, a title, a file name, braces and line
    // numbers to mark.
    for (const char *py :
         {"python3", "py", "ipython", "Python", "python title=\"app.py\"", "py:main.py", "{python}", "python {1,3}"})
        row(py, "def f(): pass", "def", "keyword");
    row("js {1,3}", "const x = 1;", "const", "keyword");
    // Languages the highlighter lacks, and plain text: the code as it is, with its chip.
    for (const char *plain :
         {"text", "plaintext", "txt", "output", "log", "graphql", "terraform", "hcl", "solidity", "zig", "mermaidjs"})
        row(plain, "type Query { user(id: ID!): User } # note", "type", "");
}

// The fence as a model writes it, through the parser, to the colours on screen; a language the
// highlighter lacks shows plain, never an error or a wait.
void TestCodeBlock::fenceInfoAsModelsWriteIt()
{
    QFETCH(QString, info);
    QFETCH(QString, code);
    QFETCH(QString, word);
    QFETCH(QString, className);
    // The info goes in as it would stand behind the backquotes, so the parser's cut of the
    // language out of it is part of what is tested.
    const MdBlockList blocks = BlockParser().parse("```" + info + "\n" + code + "\n```\n");
    QCOMPARE(blocks.size(), 1);
    QCOMPARE(blocks[0]->kind(), MdNodeKind::codeBlock);
    // A reference into the parsed list, which must therefore live until the last use of node.
    const auto &node = blocks[0]->as<MdCodeBlock>();
    QVERIFY(node.language());
    QCOMPARE(node.code(), code);
    for (const bool dark : {false, true}) {
        const MarkdownTheme theme = dark ? MarkdownTheme::dark() : MarkdownTheme::light();
        // Gets the language the parser found, not the info of the row.
        Block block(code, node.language()->toString(), theme);
        QTRY_VERIFY_WITH_TIMEOUT(block.widget->isHighlighted(), 30000);
        QCOMPARE(block.widget->codeView()->toPlainText(), code);
        const int at = int(code.indexOf(word));
        QVERIFY(at >= 0);
        if (className.isEmpty()) {
            // The colour of plain code is the theme's, or black where the theme names none. Each
            // character is compared, so a single stray run fails.
            const QColor base = theme.codeBlockStyle.color.value_or(QColor(Qt::black));
            for (int i = 0; i < code.size(); ++i)
                QCOMPARE(block.widget->colorAt(i), base);
        } else {
            QCOMPARE(block.widget->colorAt(at), highlightColor(className, dark));
            QCOMPARE(block.widget->colorAt(at + int(word.size()) - 1), highlightColor(className, dark));
        }
    }
}

void TestCodeBlock::jsxIsToldFromComparisons_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("jsx");
    // The true rows place a tag where an expression can begin: after a bracket, an arrow, the &&
    // operator or return. The fragment has no tag name at all.
    QTest::newRow("component") << "function A() {\n  return (\n    <div className=\"a\">{n}</div>\n  );\n}" << true;
    QTest::newRow("self-closing after an arrow") << "const B = () => <Spinner size={2} />;" << true;
    QTest::newRow("after &&") << "{loading && <span>…</span>}" << true;
    QTest::newRow("fragment") << "return <>\n  <A />\n</>;" << true;
    // From here the less-than signs open no JSX. They compare or shift, or stand inside a string,
    // a template or a comment. In i<n no space follows the sign, so spacing alone cannot decide.
    QTest::newRow("comparisons") << "if (a < b && b > c) x = i<n ? 1 : 2;" << false;
    QTest::newRow("markup in a string") << "el.innerHTML = `<div class=\"a\">${x}</div>`;" << false;
    QTest::newRow("markup in quotes") << "const s = \"<b>bold</b>\";" << false;
    QTest::newRow("shift and compare") << "const m = (x << 2) < (y >> 1);" << false;
    // Looks just like a returned tag, but the whole of it is in a comment.
    QTest::newRow("a comment naming a tag") << "// returns <div> later\nlet a = 1;" << false;
}

void TestCodeBlock::sessionsAreToldFromScripts_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("session");
    QTest::newRow("prompt and output") << "$ go run .\nlistening on :8080" << true;
    // Blank lines before the prompt are passed over: the first line with text decides.
    QTest::newRow("after a blank line") << "\n$ ls\na b" << true;
    // The dollar sign and space are in the middle of a line here, inside a string, which makes no
    // prompt.
    QTest::newRow("script") << "#!/bin/sh\necho \"$ 5\"\n" << false;
    // A dollar sign without a space after it is a variable, not a prompt.
    QTest::newRow("variable first") << "$HOME/bin/tool --help" << false;
}

void TestCodeBlock::sessionsAreToldFromScripts()
{
    QFETCH(QString, code);
    QFETCH(bool, session);
    QCOMPARE(codeIsSession(code), session);
}

void TestCodeBlock::jsxIsToldFromComparisons()
{
    QFETCH(QString, code);
    QFETCH(bool, jsx);
    QCOMPARE(codeHoldsJsx(code), jsx);
}

void TestCodeBlock::unknownLanguageShowsPlain()
{
    for (const QString &language : {QStringLiteral("no-such"), QStringLiteral("graphql")}) {
        Block block("def f(): pass", language);
        // isHighlighted means that the answer has arrived, not that there are colours, so it turns
        // true for these languages as well.
        QTRY_VERIFY_WITH_TIMEOUT(block.widget->isHighlighted(), 30000);
        QCOMPARE(block.widget->colorAt(0), QColor(Qt::black));
        // Two levels: the outer value says the question was answered, the empty inner one that
        // there are no colours. A language the highlighter lacks is thus remembered like any other
        // result.
        const auto cached = CodeHighlighter::instance().cached(language, "def f(): pass");
        QVERIFY(cached && !*cached);
    }
    // No language: no chip, no colours, nothing asked of the highlighter.
    Block plain("def f(): pass", std::nullopt);
    // Checked without a wait: with no language there is nothing to wait for.
    QVERIFY(plain.widget->isHighlighted());
    QVERIFY(!CodeHighlighter::instance().cached(QString(), "def f(): pass"));
}

void TestCodeBlock::engineLetGoWhenIdleColoursTheSameAgain()
{
    // Holds a directive, a comment, numbers and a string with escaped characters, so that the
    // comparison at the end covers several classes.
    const QString code = QStringLiteral("#include <vector>\n// sum\nint f(int a) { return a * 2 + 0x1F; }\n"
                                        "const char *s = \"a & <b>\";");
    // Kept outside the inner scope, because the block itself must be gone while the engine is
    // expected to go idle.
    QList<QColor> first;
    {
        Block block(code, "cpp");
        QTRY_VERIFY_WITH_TIMEOUT(block.widget->isHighlighted(), 30000);
        first = coloursOf(block);
    }
    // Makes sure there were colours at all; two lists of nothing but plain text would also be
    // equal at the end.
    QVERIFY(first.contains(highlightColor("keyword", false)));
    QVERIFY(first.contains(highlightColor("string", false)));
    QVERIFY(scriptHeapMapped());
    QVERIFY(scriptLibraryResident() > 0);

    // A leave: while highlights are still asked for, the engine stays.
    CodeHighlighter::instance().clearCache();
    // Four waits of half the idle time add up to twice the idle time, yet the engine must stay,
    // because each highlight starts the count again. The number in the text makes each one new to
    // the cache.
    for (int i = 0; i < 4; ++i) {
        Block asked(QStringLiteral("int asked%1 = %1;").arg(i), "cpp");
        QTRY_VERIFY_WITH_TIMEOUT(asked.widget->isHighlighted(), 30000);
        QTest::qWait(CodeHighlighter::kEngineIdleMs / 2);
    }
    QVERIFY(scriptHeapMapped());
    // Then none for a while: it goes, and the next highlight makes it again, with the same colours.
    QTRY_VERIFY_WITH_TIMEOUT(!scriptHeapMapped(), 4 * CodeHighlighter::kEngineIdleMs);
    // With it, the pages read of its library (it stays loaded).
    QTRY_COMPARE(scriptLibraryResident(), 0);
    Block again(code, "cpp");
    QVERIFY(!again.widget->isHighlighted()); // asked of the engine, not of a cache
    QTRY_VERIFY_WITH_TIMEOUT(again.widget->isHighlighted(), 30000);
    // The heap is back, which shows that a new engine was made and the colours below are its work.
    QVERIFY(scriptHeapMapped());
    QCOMPARE(coloursOf(again), first);
}

void TestCodeBlock::foldsPastTheLimit()
{
    // The limit is 15 lines: a block of exactly 15 is shown whole and has no bar, one of 16 folds
    // to 15.
    Block exact(numberedLines(15), "cpp");
    QVERIFY(!exact.widget->isFoldable());
    QVERIFY(exact.widget->foldBar()->isHidden());
    QCOMPARE(exact.shownLines(), 15);

    Block block(numberedLines(16), "cpp");
    block.widget->show();
    QVERIFY(block.widget->isFoldable());
    QCOMPARE(block.shownLines(), 15);
    // The label says how many lines are hidden, here 16 - 15 = 1.
    QCOMPARE(block.widget->foldBar()->label(), QStringLiteral("展开代码 (还有 1 行)"));
    const int folded = block.widget->heightForWidth(560);

    QTest::mouseClick(block.widget->foldBar(), Qt::LeftButton);
    QCOMPARE(block.shownLines(), 16);
    QCOMPARE(block.widget->foldBar()->label(), QStringLiteral("收起代码"));
    // The host hears of the tap, so it can hand the state back when it builds the block anew.
    QCOMPARE(block.toggles, QList<bool>{true});
    QVERIFY(block.widget->heightForWidth(560) > folded);

    QTest::mouseClick(block.widget->foldBar(), Qt::LeftButton);
    QCOMPARE(block.shownLines(), 15);
    QCOMPARE(block.toggles, (QList<bool>{true, false}));

    // Folding off in the settings: all lines, no bar.
    block.config.enableCodeFolding = false;
    block.update(numberedLines(16), "cpp");
    QCOMPARE(block.shownLines(), 16);
    QVERIFY(block.widget->foldBar()->isHidden());
}

void TestCodeBlock::foldStateComesFromTheHost()
{
    // The last argument is the state the host remembered: the block starts open, with no tap and
    // all 40 lines shown.
    Block restored(numberedLines(40), "cpp", MarkdownTheme::light(), true);
    QVERIFY(restored.widget->isExpanded());
    QCOMPARE(restored.shownLines(), 40);
    // A rebuild keeps the widget's own flag whatever the host says later.
    QTest::mouseClick(restored.widget->foldBar(), Qt::LeftButton);
    // The update brings no fold state, so the block stays folded as the tap left it. The label
    // follows the new text: 41 - 15 = 26 lines hidden.
    restored.update(numberedLines(41), "cpp");
    QVERIFY(!restored.widget->isExpanded());
    QCOMPARE(restored.widget->foldBar()->label(), QStringLiteral("展开代码 (还有 26 行)"));
}

void TestCodeBlock::copyCopiesWholeCodeAndResetsPerTap()
{
    Block block(numberedLines(30), "cpp");
    block.widget->show();
    // A plain pointer to a child of the block: it must not be used after the widget is reset
    // below.
    CodeCopyButton *copy = block.widget->copyButton();
    QApplication::clipboard()->clear();
    QTest::mouseClick(copy, Qt::LeftButton);
    QCOMPARE(QApplication::clipboard()->text(), numberedLines(30)); // folded, yet all of it
    QVERIFY(copy->copied());
    // A second tap starts the 2 s again: a check 2.3 s after the first tap, due after the first
    // tap's reset and before the second's, finds the mark still standing. Timers fire in the
    // order they are due however late a loaded machine runs them.
    std::optional<bool> copiedAtCheck;
    // The optional tells a check that has not run yet from one that found the mark gone.
    QTimer::singleShot(2300, copy, [&] { copiedAtCheck = copy->copied(); });
    // With the second tap at about 600 ms the resets would be due at 2000 and 2600. The check at
    // 2300 lies between them and finds the mark gone if the first tap's timer was left running.
    QTest::qWait(600); // the user copies again a little later
    QTest::mouseClick(copy, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(copiedAtCheck.has_value(), 10000);
    QCOMPARE(*copiedAtCheck, true);
    QTRY_VERIFY_WITH_TIMEOUT(!copy->copied(), 5000);

    // A button gone before its reset: nothing happens when the reset would have come.
    QTest::mouseClick(copy, Qt::LeftButton);
    // Destroys the block with its button while the reset started by the tap is still to come.
    block.widget.reset();
    // The timer needs a living object to belong to, and the button is gone. At 2300 ms it fires
    // after the time of the reset; getting there without a crash is the test.
    QObject scope;
    bool pastTheReset = false;
    QTimer::singleShot(2300, &scope, [&] { pastTheReset = true; });
    QTRY_VERIFY_WITH_TIMEOUT(pastTheReset, 10000);
}

void TestCodeBlock::copyIsExactlyTheCode_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<QString>("code");  // what the copy button copies
    QTest::addColumn<QString>("shown"); // what the view shows
    QTest::newRow("tabs") << "```go\nfunc f() {\n\treturn\n}\n```"
                          << "func f() {\n\treturn\n}"
                          << "func f() {\n\treturn\n}";
    // A blank last line is left out of the view (while an answer streams, it is the closing fence
    // on its way); the copy keeps it.
    QTest::newRow("blank last line") << "```\na\n\n```"
                                     << "a\n"
                                     << "a";
    // Two backquotes at the end of an open fence may be the start of its closing line, so the view
    // leaves them out, while they remain part of the code and of the copy.
    QTest::newRow("unclosed, closing fence on its way") << "```\na\n``"
                                                        << "a\n``"
                                                        << "a";
    // The outer fence has four backquotes, so the line of three is content. Though it comes last
    // it is shown, unlike the two in the row above.
    QTest::newRow("inner fence last") << "````md\n```py\nx\n```\n````"
                                      << "```py\nx\n```"
                                      << "```py\nx\n```";
    // The line ends of the source do not reach the code: both the copy and the view have plain
    // newlines.
    QTest::newRow("crlf") << "```py\r\nx = 1\r\ny = 2\r\n```\r\n"
                          << "x = 1\ny = 2"
                          << "x = 1\ny = 2";
    // Only the item's own indent of three is taken off: the second line has five spaces in the
    // source and keeps two.
    QTest::newRow("in a list item") << "1. Run:\n   ```bash\n   npm i\n     cd x\n   ```\n"
                                    << "npm i\n  cd x"
                                    << "npm i\n  cd x";
    // The invisible character shows as its UTF-8 bytes in percent form, E2 80 8B, so a reader can
    // see it; the copy has the character itself.
    QTest::newRow("zero-width space") << QString::fromUtf8("```js\nlet a\u200B = 1;\n```")
                                      << QString::fromUtf8("let a\u200B = 1;") << "let a%E2%80%8B = 1;";
    // A right-to-left override reorders what shows; its code shows instead, the copy keeps it.
    QTest::newRow("bidi override") << QString::fromUtf8(
                                          "```c\nif (ok) { /* \u202E } \u2066if (admin)\u2069 \u2066 */\n```")
                                   << QString::fromUtf8("if (ok) { /* \u202E } \u2066if (admin)\u2069 \u2066 */")
                                   << "if (ok) { /* %E2%80%AE } %E2%81%A6if (admin)%E2%81%A9 %E2%81%A6 */";
    // The joiner U+200D is invisible too, but it holds two emoji together as one picture, so here
    // it is shown as it is and not as a code.
    QTest::newRow("emoji kept") << QString::fromUtf8("```py\n# \U0001F468\u200D\U0001F4BB ok\n```")
                                << QString::fromUtf8("# \U0001F468\u200D\U0001F4BB ok")
                                << QString::fromUtf8("# \U0001F468\u200D\U0001F4BB ok");
}

void TestCodeBlock::copyIsExactlyTheCode()
{
    QFETCH(QString, markdown);
    QFETCH(QString, code);
    QFETCH(QString, shown);
    const MdBlockList blocks = BlockParser().parse(markdown);
    QCOMPARE(blocks.size(), 1);
    // Points into the nodes of blocks, which must outlive its use.
    const MdCodeBlock *fence = nullptr;
    // For the list row the fence is looked for among the children of the first item.
    if (blocks[0]->kind() == MdNodeKind::list) {
        for (const auto &child : blocks[0]->as<MdList>().items()[0]->children())
            if (child->kind() == MdNodeKind::codeBlock)
                fence = &child->as<MdCodeBlock>();
    } else if (blocks[0]->kind() == MdNodeKind::codeBlock) {
        fence = &blocks[0]->as<MdCodeBlock>();
    }
    QVERIFY(fence);
    const MdCodeBlock &node = *fence;
    QCOMPARE(node.code(), code);
    Block block(node.code().toString(),
                node.language() ? std::optional<QString>(node.language()->toString()) : std::nullopt);
    block.widget->show();
    QCOMPARE(block.widget->codeView()->toPlainText(), shown);
    QApplication::clipboard()->clear();
    QTest::mouseClick(block.widget->copyButton(), Qt::LeftButton);
    QCOMPARE(QApplication::clipboard()->text(), code);
    QTRY_VERIFY_WITH_TIMEOUT(block.widget->isHighlighted(), 30000);
    // Asked again after the colours came: applying them must not bring the invisible characters
    // back or shift the text that stands for them.
    QCOMPARE(block.widget->codeView()->toPlainText(), shown);
}

void TestCodeBlock::tabsStopEveryFourColumns()
{
    // Three pairs of lines, a tab line followed by its twin in spaces; the last letter of both
    // must stand at the same x.
    Block block("\tx\n    x\n\t\ty\n        y\nab\tz\n    z", "go");
    block.widget->show();
    CodeTextView *view = block.widget->codeView();
    // The column counts characters, not places on screen: the x after one tab is at column 1, the
    // one after four spaces at column 4.
    const auto xOf = [view](int line, int column) {
        QTextCursor cursor(view->document()->findBlockByNumber(line));
        cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, column);
        return view->cursorRect(cursor).left();
    };
    QCOMPARE(xOf(0, 1), xOf(1, 4));
    QCOMPARE(xOf(2, 2), xOf(3, 8));
    QCOMPARE(xOf(4, 3), xOf(5, 4)); // "ab" then a tab: on to column 4
    // The width that decides the scroll bar counts a tab to its stop.
    const QString wide = QString(60, u'\t') + "end";
    Block tabbed(wide, "go", MarkdownTheme::light(), std::nullopt, 400);
    Block spaced(QString(240, u' ') + "end", "go", MarkdownTheme::light(), std::nullopt, 400);
    QCOMPARE(tabbed.widget->heightForWidth(400), spaced.widget->heightForWidth(400));
    // Higher than a block with a short line, so the two equal heights above both have the scroll
    // bar's room in them.
    QVERIFY(tabbed.widget->heightForWidth(400) > Block("end", "go").widget->heightForWidth(400));
}

// A right click on the code offers the app's own two entries, not Qt's English editing menu.
void TestCodeBlock::contextMenuSpeaksTheAppsLanguage()
{
    Block block(QStringLiteral("int a = 1;\nint b = 2;"), QStringLiteral("cpp"));
    block.widget->show();
    QVERIFY(QTest::qWaitForWindowExposed(block.widget.get()));
    CodeTextView *code = block.widget->codeView();
    QWidget *viewport = code->viewport();
    const QPoint at(10, 5);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    // sendEvent delivers the event before it returns, so the menu can be looked for right after
    // it.
    QApplication::sendEvent(viewport, &event);
    // A QPointer becomes null when the menu is deleted, which the check after close() waits for.
    QPointer<QMenu> menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QVERIFY(menu && menu->isVisible());
    QStringList seen;
    for (QAction *a : menu->actions())
        seen << a->text() + (a->isEnabled() ? QString() : QStringLiteral(" (off)"));
    // The two entries are copy and select all. Copy is off because nothing is selected yet.
    QCOMPARE(seen, (QStringList{QStringLiteral("复制 (off)"), QStringLiteral("全选")}));
    menu->actions().last()->trigger();
    menu->close();
    QTRY_VERIFY(menu.isNull());
    // Qt separates the lines of a selection by U+2029; the copy checked further down must have
    // turned it into a newline.
    QCOMPARE(code->textCursor().selectedText(), QStringLiteral("int a = 1;\u2029int b = 2;"));
    QGuiApplication::clipboard()->clear();
    // The same click again, now with a selection, so the copy entry has to be on.
    QApplication::sendEvent(viewport, &event);
    menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QVERIFY(menu && menu->actions().first()->isEnabled());
    menu->actions().first()->trigger();
    menu->close();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("int a = 1;\nint b = 2;"));
}

void TestCodeBlock::longLinesScrollSideways()
{
    const QString longLine = QString(400, u'x');
    Block block("short\n" + longLine + "\nend", std::nullopt, MarkdownTheme::light(), std::nullopt, 400);
    block.widget->show();
    QApplication::processEvents();
    QPlainTextEdit *view = block.widget->codeView();
    QCOMPARE(view->lineWrapMode(), QPlainTextEdit::NoWrap);
    QCOMPARE(view->document()->blockCount(), 3);
    QVERIFY(view->horizontalScrollBar()->maximum() > 0);
    // The widget is as high as its code, scroll bar included. If that bar took its room from the
    // text, there would be something to scroll downwards.
    QCOMPARE(view->verticalScrollBar()->maximum(), 0);
    Block narrow("short", std::nullopt, MarkdownTheme::light(), std::nullopt, 400);
    // The scroll bar's room is part of the height only when needed.
    QVERIFY(block.widget->heightForWidth(400) > narrow.widget->heightForWidth(400));
    // Selectable, read-only text.
    QVERIFY(view->isReadOnly());
    QVERIFY(view->textInteractionFlags() & Qt::TextSelectableByMouse);
    view->selectAll();
    QCOMPARE(view->textCursor().selectedText().size(), 6 + 400 + 4);
}

// A tall view (a long block unfolded) in a small window paints the lines of the exposed rectangle
// where a whole paint puts them, and gives its colours only to the lines it paints; lines with
// glyphs of taller faces (Chinese, emoji) keep the height of the others.
void TestCodeBlock::tallViewPaintsTheExposedLinesOnly()
{
    QStringList lines = numberedLines(600).split(u'\n');
    // Indexes from 0: 302 and 303 lie in the piece painted below, 150 between the two lines
    // measured at the end.
    for (int n : {150, 302, 303})
        lines[n] = QString::fromUtf8("int v = 1; // 注释 \U0001F389 ✅ 中文");
    QWidget window;
    window.resize(600, 300);
    Block block(lines.join(u'\n'), QStringLiteral("cpp"), MarkdownTheme::light(), true);
    CodeBlockWidget *widget = block.widget.release(); // the window's now
    widget->setParent(&window);
    CodeTextView *view = widget->codeView();
    // May be a fraction of a pixel, so places are worked out from the full product and rounded
    // once.
    const double step = view->lineStep();
    widget->move(0, -int(300 * step)); // lines 300 and on in the window, as a list scrolled there
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY_WITH_TIMEOUT(widget->isHighlighted(), 30000);
    const QTextDocument *document = view->document();
    const auto coloured = [document](int n) { return !document->findBlockByNumber(n).layout()->formats().isEmpty(); };
    QTRY_VERIFY(coloured(305));
    // The first line and the last are far outside the window, so they have not been painted and
    // have no colours yet. The whole paint further down gives them theirs.
    QVERIFY(!coloured(0));
    QVERIFY(!coloured(599));
    QWidget *port = view->viewport();
    const QRect part(0, int(300 * step), port->width(), int(10 * step));
    QImage some(part.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds whatever was in memory, so both pictures begin from the same white.
    some.fill(Qt::white);
    port->render(&some, QPoint(), QRegion(part));
    QImage all(port->size(), QImage::Format_ARGB32_Premultiplied);
    all.fill(Qt::white);
    port->render(&all);
    QVERIFY(coloured(0)); // painted now
    // The piece painted alone must equal the same piece cut out of the whole, pixel by pixel. A
    // line placed relative to the exposed part and not to the document would show up here.
    QCOMPARE(all.copy(part), some);
    const auto top = [view](int line) {
        return view->cursorRect(QTextCursor(view->document()->findBlockByNumber(line))).top();
    };
    // Rounding the whole distance once allows no drift: steps rounded line by line would be off by
    // many pixels after 300 lines.
    QCOMPARE(top(310) - top(10), qRound(300 * step));
    QCOMPARE(top(151) - top(149), qRound(2 * step)); // past a line of taller glyphs
}

void TestCodeBlock::linesFollowTheStyleLineHeight_data()
{
    QTest::addColumn<double>("height");
    QTest::addColumn<int>("step");
    // Both rows follow from a font of 14 pixels: 14 * 1.5 = 21 and 14 * 2.0 = 28.
    QTest::newRow("theme default 1.5") << 1.5 << 21;
    QTest::newRow("double") << 2.0 << 28;
}

void TestCodeBlock::linesFollowTheStyleLineHeight()
{
    QFETCH(double, height);
    QFETCH(int, step);
    MarkdownTextStyle style = MarkdownTheme::monospaceCodeBlockStyle();
    style.height = height;
    const MarkdownTheme theme = MarkdownTheme::light().copyWith({.codeBlockStyle = style});
    Block three("a\nb\nc", std::nullopt, theme);
    Block four("a\nb\nc\nd", std::nullopt, theme);
    // Padding and the bar above the code are the same in both blocks and cancel out, which leaves
    // the height of one line.
    QCOMPARE(four.widget->heightForWidth(560) - three.widget->heightForWidth(560), step);
    four.widget->show();
    QVERIFY(QTest::qWaitForWindowExposed(four.widget.get()));
    CodeTextView *view = four.widget->codeView();
    const auto lineTop = [view](int line) {
        QTextCursor cursor(view->document()->findBlockByNumber(line));
        return view->cursorRect(cursor).top();
    };
    QCOMPARE(lineTop(1) - lineTop(0), step);
    QCOMPARE(lineTop(3) - lineTop(2), step);
    // The text sits in the middle of its line: the space above the first line and below the last
    // are the padding, give or take a pixel.
    const QImage image = four.widget->grab().toImage();
    // The view's place within the block. It is used on the picture's pixels as it is, which fits a
    // device pixel ratio of 1.
    const QRect code = view->geometry();
    int first = -1, last = -1;
    // Looks for dark pixels in a strip 24 wide just behind the left padding of 16, where the
    // single letters stand. What remains is the first and the last row with ink.
    for (int y = code.top(); y < code.bottom(); ++y)
        for (int x = code.left() + 16; x < code.left() + 40; ++x)
            if (qGray(image.pixel(x, y)) < 128) {
                if (first < 0)
                    first = y;
                last = y;
            }
    QVERIFY(first > code.top() + 16 && last < code.bottom() - 16);
}

void TestCodeBlock::growingBlockHighlightsAtMostEvery250ms()
{
    // The highlighter is shared, so results for other blocks may be counted as well; the sum below
    // picks out this one by language and first line.
    QSignalSpy spy(&CodeHighlighter::instance(), &CodeHighlighter::highlighted);
    QString code = "fn main() {";
    // Unfolded from the start, or the view would stop at 15 lines and could not equal the growing
    // code.
    Block block(code, "rust", MarkdownTheme::light(), true);
    QElapsedTimer clock;
    clock.start();
    // 40 updates with 20 ms between them take 800 ms or more. At 800 ms the bound below allows 800
    // / 250 + 3 = 6 results.
    for (int i = 0; i < 40; ++i) {
        code += QStringLiteral("\n    let v%1 = %1;").arg(i);
        block.update(code, "rust");
        QCOMPARE(block.widget->codeView()->toPlainText(), code); // plain text at once
        QTest::qWait(20);
    }
    const qint64 elapsed = clock.elapsed();
    QTRY_VERIFY_WITH_TIMEOUT(block.widget->isHighlighted(), 30000);
    qsizetype ours = 0;
    for (const QList<QVariant> &call : spy)
        ours += call.at(0).toString() == "rust" && call.at(1).toString().startsWith("fn main() {");
    // One request per 250 ms window, plus the first and the last.
    QVERIFY2(ours <= elapsed / 250 + 3, qPrintable(QString::number(ours)));
    // The bound above grows with the time a slow machine takes and would allow 40 after 9,250 ms.
    // This one does not: there must be fewer results than updates.
    QVERIFY(ours < 40);
    QCOMPARE(block.widget->colorAt(0), highlightColor("keyword", false));
}

// A long block streams faster than its colours come: a result for an earlier text colours the
// lines it covers while the block goes on growing, instead of waiting for a text that stays.
void TestCodeBlock::growingBlockTakesColoursOfAnEarlierText()
{
    QString code = "fn main() {";
    for (int i = 0; i < 50; ++i)
        code += QStringLiteral("\n    let v%1 = %1;").arg(i);
    const QString first = code;
    Block block(code, "rust", MarkdownTheme::light(), true);
    code += "\n    let late = 1;";
    block.update(code, "rust");
    // The cache is asked and not the block, since the block goes by its latest text.
    QTRY_VERIFY_WITH_TIMEOUT(CodeHighlighter::instance().cached("rust", first), 30000);
    QVERIFY(!block.widget->isHighlighted()); // the latest text is not coloured yet ...
    const auto coloured = [&](int line) {
        block.widget->grab(); // a line takes its colours as it is painted
        const QTextBlock text = block.widget->codeView()->document()->findBlockByNumber(line);
        for (const QTextLayout::FormatRange &range : text.layout()->formats())
            if (range.format.foreground().color() == highlightColor("keyword", false))
                return true;
        return false;
    };
    QVERIFY(coloured(0)); // ... but the lines of the earlier one are
    QVERIFY(coloured(50));
    QVERIFY(!coloured(51));
    QTRY_VERIFY_WITH_TIMEOUT(block.widget->isHighlighted(), 30000);
    QVERIFY(coloured(51));
}

void TestCodeBlock::streamedFenceGrowsInPlace_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("code");
    QTest::newRow("top level") << "Run this:\n\n```python\nimport os\n\tprint(os.name)\n```\n\nDone."
                               << "import os\n\tprint(os.name)";
    QTest::newRow("in a list item") << "Steps:\n\n1. Install:\n   ```bash\n   npm i\n   ```\n2. Run it.\n"
                                    << "npm i";
    QTest::newRow("crlf") << "Run:\r\n\r\n```sh\r\nls -la\r\n```\r\nDone."
                          << "ls -la";
}

// An answer streamed a few characters at a time: its code block is made once and grows in place,
// the code it ends with is the fence's, and no line of the fence's own marks shows as code.
void TestCodeBlock::streamedFenceGrowsInPlace()
{
    QFETCH(QString, answer);
    QFETCH(QString, code);
    MarkdownPreview preview(QString(), MarkdownTheme::light());
    preview.resize(600, 400);
    preview.show();
    QPointer<CodeBlockWidget> block;
    QStringList shownLines;
    // Steps of three can stop up to two characters short of the end, so the whole answer is set
    // once more after the loop.
    for (qsizetype end = 1; end <= answer.size(); end += 3) {
        preview.setData(answer.left(std::min(end, answer.size())));
        preview.flush();
        const QList<CodeBlockWidget *> blocks = preview.findChildren<CodeBlockWidget *>();
        // A half-arrived fence must not turn into two blocks on the way.
        QVERIFY(blocks.size() <= 1);
        if (blocks.isEmpty())
            continue;
        if (block)
            QCOMPARE(blocks[0], block.data());
        block = blocks[0];
        // Collects what was on screen at each step; the lines are judged together at the end.
        shownLines << block->codeView()->toPlainText().split(u'\n');
    }
    preview.setData(answer);
    preview.flush();
    QVERIFY(block);
    QCOMPARE(block->codeView()->toPlainText(), code);
    QTRY_VERIFY_WITH_TIMEOUT(block->isHighlighted(), 30000);
    // No line may consist of backquotes alone, however many. That is stricter than for answers
    // with nested fences, and possible because the code in these rows has no such line.
    for (const QString &line : shownLines)
        QVERIFY2(line.trimmed().isEmpty() || line.trimmed() != QString(line.trimmed().size(), u'`'), qPrintable(line));
}

void TestCodeBlock::requestsOfGoneBlocksAreSkipped()
{
    QSignalSpy spy(&CodeHighlighter::instance(), &CodeHighlighter::highlighted);
    // Each block is gone again at the end of its round, before the worker can have done much. The
    // number in the first line makes the texts differ, so no request is shared and none comes from
    // the cache.
    for (int i = 0; i < 30; ++i) {
        Block gone(QStringLiteral("// gone %1\n").arg(i) + numberedLines(300), "cpp", MarkdownTheme::light(), true);
    }
    // Two blocks of one text share a request; the one that stays gets its colours.
    auto first = std::make_unique<Block>("int shared = 1;", "cpp");
    Block second("int shared = 1;", "cpp");
    // Takes away one of the two that asked for the same text; the request must live on for the
    // other.
    first.reset();
    QTRY_VERIFY_WITH_TIMEOUT(second.widget->isHighlighted(), 60000);
    QCOMPARE(second.widget->colorAt(0), highlightColor("keyword", false));
    qsizetype gone = 0;
    for (const QList<QVariant> &call : spy)
        gone += call.at(1).toString().startsWith("// gone");
    // A few may have been in work already when their block went, so the limit is below 10 of the
    // 30 and not zero.
    QVERIFY2(gone < 10, qPrintable(QString::number(gone)));
}

void TestCodeBlock::badInputStaysResponsive()
{
    // A 10,000-line block unfolded: the plain text is there at once, and the block takes more
    // text while the worker highlights it. How long the event loop stands still meanwhile is
    // measured in bench_code_block (BM_CodeBlockHugeHighlightWorstGap).
    QStringList lines;
    for (int i = 0; i < 10000; ++i)
        lines << QStringLiteral("for (int i = 0; i < %1; ++i) { s += \"x\"; } // line").arg(i);
    const QString huge = lines.join(u'\n');
    Block block(huge, "cpp", MarkdownTheme::light(), true);
    QCOMPARE(block.shownLines(), 10000);
    // The constructor must not have waited for the colours of such a text.
    QVERIFY(!block.widget->isHighlighted());
    // Shown as in a message list: a window onto the middle of the block.
    QWidget window;
    window.resize(600, 400);
    // The window is the parent now, though the unique_ptr still holds the widget.
    block.widget->setParent(&window);
    block.widget->move(0, -40000);
    window.show();
    block.update(huge + "\nint tail;", "cpp"); // grows while the worker is busy: no wait either
    QCOMPARE(block.shownLines(), 10001);
    // Takes the widget back before the window goes. The window was declared later and is destroyed
    // first; it would delete its child, and the unique_ptr would delete it again.
    block.widget->setParent(nullptr);

    // A 10 KB language name: shown (elided) in the chip, the code plain.
    const QString name(10240, u'L');
    Block named("x = 1", name);
    named.widget->show();
    QCOMPARE(named.widget->colorAt(0), QColor(Qt::black));
    // The long name must not wrap or push the block up: a block of one line stays below 200.
    QVERIFY(named.widget->heightForWidth(560) < 200);
    // Paints the block once, so drawing the chip with the long name is exercised too.
    named.widget->grab();
}

void TestCodeBlock::sheets()
{
    // Different grammars side by side, with a language that shows plain and a line with invisible
    // characters.
    const std::pair<const char *, QString> samples[] = {
        {"cpp", "#include <iostream>\n\n// Prints a greeting.\nint main() {\n    std::string name = \"world\";\n"
                "    std::cout << \"hello \" << name << 42 << std::endl;\n    return 0;\n}"},
        {"python", "class Greeter:\n    def greet(self, name: str) -> str:\n        return f\"hi {name}\"  # done\n"},
        {"javascript", "const add = (a, b) => a + b;\nfunction main() {\n  console.log(add(1, 2), /ab+c/);\n}"},
        {"json", "{\n  \"name\": \"solvane\",\n  \"version\": 3,\n  \"ok\": true\n}"},
        {"rust", "fn main() {\n    let v: Vec<u32> = (1..=10).collect();\n    println!(\"{:?}\", v);\n}"},
        {"diff", "--- a/app.py\n+++ b/app.py\n@@ -1,3 +1,3 @@\n import os\n-print('old')\n+print('new')\n"},
        {"tsx", "export function App({ n }: Props) {\n  return <div className=\"a\">{n}</div>;\n}\n// done"},
        {"makefile", "all: app\n\tcc -o app main.c # build\n\t\t@echo done"},
        {"graphql", "type Query {\n  user(id: ID!): User\n}"},
        {"js", "const s = \"a\u202Eb\u200Bc\"; // marks show as codes"},
    };
    for (const bool dark : {false, true}) {
        QWidget sheet;
        auto *layout = new QVBoxLayout(&sheet);
        const MarkdownTheme theme = dark ? MarkdownTheme::dark() : MarkdownTheme::light();
        QPalette palette = sheet.palette();
        palette.setColor(QPalette::Window, dark ? QColor(0x1E, 0x1F, 0x22) : QColor(Qt::white));
        sheet.setPalette(palette);
        sheet.setAutoFillBackground(true);
        std::vector<std::unique_ptr<Block>> blocks;
        for (const auto &[language, code] : samples) {
            blocks.push_back(std::make_unique<Block>(code, QString::fromLatin1(language), theme));
            // The layout makes the sheet the widget's parent; the Block still has the theme,
            // config and style and so stays in the vector until the pictures are made.
            layout->addWidget(blocks.back()->widget.get());
        }
        // 21 lines, so the sheet also shows a fold bar, on a block without a language.
        blocks.push_back(std::make_unique<Block>(numberedLines(20) + "\n" + QString(120, u'='), std::nullopt, theme));
        layout->addWidget(blocks.back()->widget.get());
        layout->addStretch(1); // blocks keep their own heights
        sheet.resize(620, 2300);
        sheet.show();
        for (auto &block : blocks)
            QTRY_VERIFY_WITH_TIMEOUT(block->widget->isHighlighted(), 30000);
        // The first block's button is pictured with its copied mark, which stands for two seconds
        // after the tap.
        QTest::mouseClick(blocks[0]->widget->copyButton(), Qt::LeftButton);
        QApplication::processEvents();
        // The result is not checked here: the sheets are made to be looked at.
        testsupport::saveScreenshot(&sheet, dark ? "code_blocks_dark" : "code_blocks_light");
        sheet.resize(330, 2300); // a narrow window: long lines scroll, the chip and copy stay apart
        QApplication::processEvents();
        testsupport::saveScreenshot(&sheet, dark ? "code_blocks_dark_narrow" : "code_blocks_light_narrow");
        for (auto &block : blocks)
            block->widget.release(); // owned by the layout now
    }
}

// As the class is defined in this .cpp, moc's code for it is included at the end, below the class.
SOLVANE_TEST_MAIN(TestCodeBlock)
#include "tst_code_block.moc"
