#include "screenshot.h"
#include "test_main.h"

#include "widgets/code_block.h"
#include "widgets/code_highlighter.h"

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
    void parsesHighlighterHtml_data();
    void parsesHighlighterHtml();
    void nestedRunsTakeTheEnclosingColour();
    void paletteFollowsBackgroundLuminance();
    void scriptEngineLoadsWithTheFirstHighlight(); // first of the tests that highlight
    void realHighlighterColoursCode_data();
    void realHighlighterColoursCode();
    void languageNames_data();
    void languageNames();
    void unknownLanguageShowsPlain();
    void engineLetGoWhenIdleColoursTheSameAgain();
    void foldsPastTheLimit();
    void foldStateComesFromTheHost();
    void copyCopiesWholeCodeAndResetsPerTap();
    void contextMenuSpeaksTheAppsLanguage();
    void longLinesScrollSideways();
    void linesFollowTheStyleLineHeight_data();
    void linesFollowTheStyleLineHeight();
    void growingBlockHighlightsAtMostEvery250ms();
    void requestsOfGoneBlocksAreSkipped();
    void sheets();
    void badInputStaysResponsive(); // last: the worker is still busy with it when the test ends
};

namespace {

struct Block {
    explicit Block(const QString &code, std::optional<QString> language, MarkdownTheme theme = MarkdownTheme::light(),
                   std::optional<bool> expanded = std::nullopt, int width = 560)
        : theme(std::move(theme))
    {
        MarkdownBlockContext context{this->theme, config,   style,
                                     nullptr,     expanded, [this](bool e) { toggles.append(e); }};
        widget = std::make_unique<CodeBlockWidget>(MdBlockPtr(makeMd<MdCodeBlock>(code, std::move(language))), context,
                                                   nullptr);
        widget->resize(width, widget->heightForWidth(width));
    }
    void update(const QString &code, std::optional<QString> language)
    {
        MarkdownBlockContext context{theme, config, style, nullptr, std::nullopt, [this](bool e) { toggles.append(e); }};
        QVERIFY(widget->updateBlock(MdBlockPtr(makeMd<MdCodeBlock>(code, std::move(language))), context));
    }
    void relayout() { widget->resize(widget->width(), widget->heightForWidth(widget->width())); }
    int shownLines() const { return widget->codeView()->document()->blockCount(); }

    MarkdownTheme theme;
    MarkdownConfig config;
    MarkdownTextStyle style{.fontSize = 16, .color = QColor(Qt::black)};
    QList<bool> toggles;
    std::unique_ptr<CodeBlockWidget> widget;
};

QString numberedLines(int count)
{
    QStringList lines;
    for (int i = 1; i <= count; ++i)
        lines << QStringLiteral("int v%1 = %1;").arg(i);
    return lines.join(u'\n');
}

HighlightNode leaf(const QString &className, const QString &text) { return {className, text, {}}; }

} // namespace

void TestCodeBlock::parsesHighlighterHtml_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shape"); // class names in order, children in brackets
    QTest::newRow("plain") << "int x;" << true << "int x;"
                           << "_";
    QTest::newRow("one span") << R"(<span class="hljs-keyword">int</span> x;)" << true << "int x;"
                              << "keyword[_] _";
    QTest::newRow("nested") << R"(<span class="hljs-function"><span class="hljs-keyword">void</span> f</span>)" << true
                            << "void f"
                            << "function[keyword[_] _]";
    QTest::newRow("entities") << R"(<span class="hljs-string">&quot;a&amp;b&lt;&gt;&#x27;&#39;&quot;</span>)" << true
                              << R"("a&b<>''")"
                              << "string[_]";
    QTest::newRow("no prefix, no class") << R"(<span class="xml"><span>a</span></span>)" << true << "a"
                                         << "xml[[_]]";
    QTest::newRow("stray ampersand") << "a & b" << true << "a & b"
                                     << "_";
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
    if (!ok)
        return;
    QCOMPARE(highlightText(*nodes), text);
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
    QCOMPARE(runs.size(), size_t(6));
    QCOMPARE(runs[0].color, std::nullopt);
    QCOMPARE(runs[1].color, QColor::fromRgba(0xFFD73A49)); // keyword
    QCOMPARE(runs[2].color, QColor::fromRgba(0xFF6F42C1)); // unclassed: the function's
    QCOMPARE(runs[3].color, QColor::fromRgba(0xFF6F42C1)); // through an unclassed wrapper
    QCOMPARE(runs[4].color, QColor::fromRgba(0xFF24292E)); // params
    QCOMPARE(runs[5].color, QColor::fromRgba(0xFF24292E)); // unlisted: the default
    QCOMPARE(runs[5].start, 8);
    QCOMPARE(highlightColor("section", true), QColor::fromRgba(0xFFABB2BF));
    QCOMPARE(highlightColor("Keyword", false), QColor::fromRgba(0xFF24292E)); // compared exactly
}

void TestCodeBlock::paletteFollowsBackgroundLuminance()
{
    QVERIFY(!usesDarkPalette(QColor::fromRgba(0xFFF5F5F5)));
    QVERIFY(usesDarkPalette(QColor::fromRgba(0xFF282C34)));
    QVERIFY(!usesDarkPalette(QColor(Qt::white)));
    QVERIFY(usesDarkPalette(QColor(0x76, 0x76, 0x76)));
    QVERIFY(!usesDarkPalette(QColor(0xBD, 0xBD, 0xBD)));
}

namespace {

// Whether the script engine's library is mapped into this process.
bool scriptEngineLoaded()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt6Qml");
}

// Whether a script engine lives: its garbage-collected heap is a mapping of its own.
bool scriptHeapMapped()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("JSGCHeap");
}

// The clean pages of the Qt script library, which the engine brought in.
qint64 scriptLibraryResident()
{
    return residentpages::resident([](QByteArrayView path) { return path.contains("libQt6Qml.so"); });
}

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
    QVERIFY(!scriptEngineLoaded());
    Block block("let n = 42;", QStringLiteral("rust"));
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
                            << "def greet(name):\n    return f\"hi {name}\"\n"
                            << "def"
                            << "keyword";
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

void TestCodeBlock::realHighlighterColoursCode()
{
    QFETCH(QString, language);
    QFETCH(QString, code);
    QFETCH(QString, word);
    QFETCH(QString, className);
    for (const bool dark : {false, true}) {
        Block block(code, language, dark ? MarkdownTheme::dark() : MarkdownTheme::light());
        QTRY_VERIFY_WITH_TIMEOUT(block.widget->isHighlighted(), 30000);
        QCOMPARE(block.widget->codeView()->toPlainText(), code);
        const int at = int(code.indexOf(word));
        QVERIFY(at >= 0);
        QCOMPARE(block.widget->colorAt(at), highlightColor(className, dark));
        QCOMPARE(block.widget->colorAt(at + int(word.size()) - 1), highlightColor(className, dark));
        // The colours are on the text: the view's layout carries them on the word's line.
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
    const auto row = [](const char *word, const char *name) { QTest::newRow(word) << word << name; };
    row("python", "python");
    row("Python", "python");
    row("C#", "c#"); // the highlighter's own alias of "cs"
    row("c++", "c++");
    row("c", "cpp");
    row("objective-c", "objectivec");
    row("shell", "bash");
    row("console", "console");
    row("{r}", "r");
    row("{r, echo=FALSE}", "r");
    row("{.python}", "python");
    row("tsx", "typescript");
    row("python3", "python");
    row("no-such", "no-such");
}

void TestCodeBlock::languageNames()
{
    QFETCH(QString, word);
    QFETCH(QString, name);
    QCOMPARE(highlightLanguageName(word), name);
}

void TestCodeBlock::unknownLanguageShowsPlain()
{
    for (const QString &language : {QStringLiteral("no-such"), QStringLiteral("graphql")}) {
        Block block("def f(): pass", language);
        QTRY_VERIFY_WITH_TIMEOUT(block.widget->isHighlighted(), 30000);
        QCOMPARE(block.widget->colorAt(0), QColor(Qt::black));
        const auto cached = CodeHighlighter::instance().cached(language, "def f(): pass");
        QVERIFY(cached && !*cached);
    }
    // No language: no chip, no colours, nothing asked of the highlighter.
    Block plain("def f(): pass", std::nullopt);
    QVERIFY(plain.widget->isHighlighted());
    QVERIFY(!CodeHighlighter::instance().cached(QString(), "def f(): pass"));
}

void TestCodeBlock::engineLetGoWhenIdleColoursTheSameAgain()
{
    const QString code = QStringLiteral("#include <vector>\n// sum\nint f(int a) { return a * 2 + 0x1F; }\n"
                                        "const char *s = \"a & <b>\";");
    QList<QColor> first;
    {
        Block block(code, "cpp");
        QTRY_VERIFY_WITH_TIMEOUT(block.widget->isHighlighted(), 30000);
        first = coloursOf(block);
    }
    QVERIFY(first.contains(highlightColor("keyword", false)));
    QVERIFY(first.contains(highlightColor("string", false)));
    QVERIFY(scriptHeapMapped());
    QVERIFY(scriptLibraryResident() > 0);

    // A leave: while highlights are still asked for, the engine stays.
    CodeHighlighter::instance().clearCache();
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
    QVERIFY(scriptHeapMapped());
    QCOMPARE(coloursOf(again), first);
}

void TestCodeBlock::foldsPastTheLimit()
{
    Block exact(numberedLines(15), "cpp");
    QVERIFY(!exact.widget->isFoldable());
    QVERIFY(exact.widget->foldBar()->isHidden());
    QCOMPARE(exact.shownLines(), 15);

    Block block(numberedLines(16), "cpp");
    block.widget->show();
    QVERIFY(block.widget->isFoldable());
    QCOMPARE(block.shownLines(), 15);
    QCOMPARE(block.widget->foldBar()->label(), QStringLiteral("展开代码 (还有 1 行)"));
    const int folded = block.widget->heightForWidth(560);

    QTest::mouseClick(block.widget->foldBar(), Qt::LeftButton);
    QCOMPARE(block.shownLines(), 16);
    QCOMPARE(block.widget->foldBar()->label(), QStringLiteral("收起代码"));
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
    Block restored(numberedLines(40), "cpp", MarkdownTheme::light(), true);
    QVERIFY(restored.widget->isExpanded());
    QCOMPARE(restored.shownLines(), 40);
    // A rebuild keeps the widget's own flag whatever the host says later.
    QTest::mouseClick(restored.widget->foldBar(), Qt::LeftButton);
    restored.update(numberedLines(41), "cpp");
    QVERIFY(!restored.widget->isExpanded());
    QCOMPARE(restored.widget->foldBar()->label(), QStringLiteral("展开代码 (还有 26 行)"));
}

void TestCodeBlock::copyCopiesWholeCodeAndResetsPerTap()
{
    Block block(numberedLines(30), "cpp");
    block.widget->show();
    CodeCopyButton *copy = block.widget->copyButton();
    QApplication::clipboard()->clear();
    QTest::mouseClick(copy, Qt::LeftButton);
    QCOMPARE(QApplication::clipboard()->text(), numberedLines(30)); // folded, yet all of it
    QVERIFY(copy->copied());
    // A second tap starts the 2 s again: a check 2.3 s after the first tap, due after the first
    // tap's reset and before the second's, finds the mark still standing. Timers fire in the
    // order they are due however late a loaded machine runs them.
    std::optional<bool> copiedAtCheck;
    QTimer::singleShot(2300, copy, [&] { copiedAtCheck = copy->copied(); });
    QTest::qWait(600); // the user copies again a little later
    QTest::mouseClick(copy, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(copiedAtCheck.has_value(), 10000);
    QCOMPARE(*copiedAtCheck, true);
    QTRY_VERIFY_WITH_TIMEOUT(!copy->copied(), 5000);

    // A button gone before its reset: nothing happens when the reset would have come.
    QTest::mouseClick(copy, Qt::LeftButton);
    block.widget.reset();
    QObject scope;
    bool pastTheReset = false;
    QTimer::singleShot(2300, &scope, [&] { pastTheReset = true; });
    QTRY_VERIFY_WITH_TIMEOUT(pastTheReset, 10000);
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
    QApplication::sendEvent(viewport, &event);
    QPointer<QMenu> menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QVERIFY(menu && menu->isVisible());
    QStringList seen;
    for (QAction *a : menu->actions())
        seen << a->text() + (a->isEnabled() ? QString() : QStringLiteral(" (off)"));
    QCOMPARE(seen, (QStringList{QStringLiteral("复制 (off)"), QStringLiteral("全选")}));
    menu->actions().last()->trigger();
    menu->close();
    QTRY_VERIFY(menu.isNull());
    QCOMPARE(code->textCursor().selectedText(), QStringLiteral("int a = 1;\u2029int b = 2;"));
    QGuiApplication::clipboard()->clear();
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

void TestCodeBlock::linesFollowTheStyleLineHeight_data()
{
    QTest::addColumn<double>("height");
    QTest::addColumn<int>("step");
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
    const QRect code = view->geometry();
    int first = -1, last = -1;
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
    QSignalSpy spy(&CodeHighlighter::instance(), &CodeHighlighter::highlighted);
    QString code = "fn main() {\n";
    Block block(code, "rust", MarkdownTheme::light(), true);
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 40; ++i) {
        code += QStringLiteral("    let v%1 = %1;\n").arg(i);
        block.update(code, "rust");
        QCOMPARE(block.widget->codeView()->toPlainText(), code); // plain text at once
        QTest::qWait(20);
    }
    const qint64 elapsed = clock.elapsed();
    QTRY_VERIFY_WITH_TIMEOUT(block.widget->isHighlighted(), 30000);
    qsizetype ours = 0;
    for (const QList<QVariant> &call : spy)
        ours += call.at(0).toString() == "rust" && call.at(1).toString().startsWith("fn main() {\n");
    // One request per 250 ms window, plus the first and the last.
    QVERIFY2(ours <= elapsed / 250 + 3, qPrintable(QString::number(ours)));
    QVERIFY(ours < 40);
    QCOMPARE(block.widget->colorAt(0), highlightColor("keyword", false));
}

void TestCodeBlock::requestsOfGoneBlocksAreSkipped()
{
    QSignalSpy spy(&CodeHighlighter::instance(), &CodeHighlighter::highlighted);
    for (int i = 0; i < 30; ++i) {
        Block gone(QStringLiteral("// gone %1\n").arg(i) + numberedLines(300), "cpp", MarkdownTheme::light(), true);
    }
    // Two blocks of one text share a request; the one that stays gets its colours.
    auto first = std::make_unique<Block>("int shared = 1;", "cpp");
    Block second("int shared = 1;", "cpp");
    first.reset();
    QTRY_VERIFY_WITH_TIMEOUT(second.widget->isHighlighted(), 60000);
    QCOMPARE(second.widget->colorAt(0), highlightColor("keyword", false));
    qsizetype gone = 0;
    for (const QList<QVariant> &call : spy)
        gone += call.at(1).toString().startsWith("// gone");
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
    QVERIFY(!block.widget->isHighlighted());
    // Shown as in a message list: a window onto the middle of the block.
    QWidget window;
    window.resize(600, 400);
    block.widget->setParent(&window);
    block.widget->move(0, -40000);
    window.show();
    block.update(huge + "\nint tail;", "cpp"); // grows while the worker is busy: no wait either
    QCOMPARE(block.shownLines(), 10001);
    block.widget->setParent(nullptr);

    // A 10 KB language name: shown (elided) in the chip, the code plain.
    const QString name(10240, u'L');
    Block named("x = 1", name);
    named.widget->show();
    QCOMPARE(named.widget->colorAt(0), QColor(Qt::black));
    QVERIFY(named.widget->heightForWidth(560) < 200);
    named.widget->grab();
}

void TestCodeBlock::sheets()
{
    const std::pair<const char *, QString> samples[] = {
        {"cpp", "#include <iostream>\n\n// Prints a greeting.\nint main() {\n    std::string name = \"world\";\n"
                "    std::cout << \"hello \" << name << 42 << std::endl;\n    return 0;\n}"},
        {"python", "class Greeter:\n    def greet(self, name: str) -> str:\n        return f\"hi {name}\"  # done\n"},
        {"javascript", "const add = (a, b) => a + b;\nfunction main() {\n  console.log(add(1, 2), /ab+c/);\n}"},
        {"json", "{\n  \"name\": \"solvane\",\n  \"version\": 3,\n  \"ok\": true\n}"},
        {"rust", "fn main() {\n    let v: Vec<u32> = (1..=10).collect();\n    println!(\"{:?}\", v);\n}"},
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
            layout->addWidget(blocks.back()->widget.get());
        }
        blocks.push_back(std::make_unique<Block>(numberedLines(20) + "\n" + QString(120, u'='), std::nullopt, theme));
        layout->addWidget(blocks.back()->widget.get());
        layout->addStretch(1); // blocks keep their own heights
        sheet.resize(620, 1400);
        sheet.show();
        for (auto &block : blocks)
            QTRY_VERIFY_WITH_TIMEOUT(block->widget->isHighlighted(), 30000);
        QTest::mouseClick(blocks[0]->widget->copyButton(), Qt::LeftButton);
        QApplication::processEvents();
        testsupport::saveScreenshot(&sheet, dark ? "code_blocks_dark" : "code_blocks_light");
        for (auto &block : blocks)
            block->widget.release(); // owned by the layout now
    }
}

SOLVANE_TEST_MAIN(TestCodeBlock)
#include "tst_code_block.moc"
