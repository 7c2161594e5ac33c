/*
 * Takes whole recorded answers through MarkdownPreview and looks at the code blocks that come out.
 * The data slots make the rows; each test reads its answer, lays it out in a Shown or on a sheet
 * page, and finds the CodeBlockWidgets below it, for most checks in reading order. Copies travel
 * through the application's one clipboard, so it is cleared before each click. Colours arrive some
 * time after the text, so a test that reads or pictures them first waits for isHighlighted.
 */
#include "preview_settle.h"
#include "screenshot.h"
#include "test_main.h"

#include "widgets/code_block.h"
#include "widgets/code_highlighter.h"

#include <qel_markdown/markdown_preview.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>

// Code-heavy answers as models write them (tests/fixtures/code_answers/): every code block copies
// exactly its source lines, shows them unwrapped with their indentation and tabs, and is coloured
// by the language its fence names.
class TestCodeAnswers : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs private slots in the order of their declaration; a slot that ends in _data is
    // no test but fills the table of the test it is named after, which then runs once per row.
    void blocksCopyAndShowTheirSource_data();
    void blocksCopyAndShowTheirSource();
    void blocksReadAsMeant_data();
    void blocksReadAsMeant();
    void streamedAnswerEndsAsShownWhole_data();
    void streamedAnswerEndsAsShownWhole();
    void sheets_data();
    void sheets();
};

namespace {

// The names alone, without the directory, sorted so that the rows come in the same order on each
// run. Both the table of block counts and the sheets are driven by this list.
QStringList answerFiles()
{
    // Read from disk at run time: an .md file added to the directory gets its sheets without a
    // change here, but fails blocksCopyAndShowTheirSource_data until its blocks are counted there.
    return QDir(testsupport::fixturePath(QStringLiteral("code_answers")))
        .entryList({QStringLiteral("*.md")}, QDir::Files, QDir::Name);
}

// Takes a bare file name as answerFiles gives it. The bytes are decoded as UTF-8, since some
// answers hold Chinese text and emoji that the tests search for.
QString answerText(const QString &file)
{
    return QString::fromUtf8(testsupport::readFixture(QStringLiteral("code_answers/") + file));
}

// An answer laid out in a preview of its own, shown and settled by the time the constructor
// returns. The preview is a member, so the pointers that blocks() hands out are good just as long
// as this object lives; tests keep it in a local beside them.
struct Shown {
    explicit Shown(const QString &text, bool dark = false, int width = 720)
        : preview(text, dark ? MarkdownTheme::dark() : MarkdownTheme::light())
    {
        // A size in pixels does not change with the screen's dots per inch as one in points would,
        // so the layout depends less on the machine.
        QFont font = preview.font();
        font.setPixelSize(14);
        preview.setFont(font);
        // The height of 200 is a mere start: settlePreview replaces it by what the text needs at
        // this width.
        preview.resize(width, 200);
        preview.show();
        // Settling gives up after 50 rounds and does not ask about colours, so they may still be
        // on their way when the constructor is done.
        settlePreview(preview);
    }
    // The code blocks from the top down.
    QList<CodeBlockWidget *> blocks() const
    {
        // findChildren walks the widget tree, whose order need not be the reading order. A block
        // in a list item may have a y relative to some inner parent, so the corners are mapped to
        // the preview before they are compared.
        QList<CodeBlockWidget *> found = preview.findChildren<CodeBlockWidget *>();
        std::sort(found.begin(), found.end(), [this](CodeBlockWidget *a, CodeBlockWidget *b) {
            return a->mapTo(&preview, QPoint()).y() < b->mapTo(&preview, QPoint()).y();
        });
        return found;
    }
    bool highlighted() const
    {
        const QList<CodeBlockWidget *> all = blocks();
        return std::all_of(all.begin(), all.end(), [](CodeBlockWidget *b) { return b->isHighlighted(); });
    }

    MarkdownPreview preview;
};

// Goes through the button as a user does. Clearing first makes a click that copied nothing return
// an empty string and not the code of the block before, which would pass for a copy.
QString copied(CodeBlockWidget *block)
{
    QApplication::clipboard()->clear();
    QTest::mouseClick(block->copyButton(), Qt::LeftButton);
    return QApplication::clipboard()->text();
}

// True when `code` stands in `source` as whole lines, each behind the same indent (a blank line
// of code may stand as a blank line of any indent, as it does in a list item).
bool standsInSource(const QString &code, const QString &source)
{
    // Fourteen indents are tried: one tab, then 0 to 12 spaces. The code "npm i" and "  cd x" from
    // a list item is found at three spaces, as the source lines "   npm i" and "     cd x".
    QStringList indents{QStringLiteral("\t")};
    for (int n = 0; n <= 12; ++n)
        indents << QString(n, u' ');
    // One indent holds for all lines of a try, so a copy that lost or gained spaces on a single
    // line is not found. Each line is escaped, as code is full of characters that mean something
    // in a pattern.
    for (const QString &indent : indents) {
        QStringList parts;
        for (const QString &line : code.split(u'\n'))
            parts << (line.isEmpty() ? QStringLiteral("[ \\t]*") : QRegularExpression::escape(indent + line));
        // The two ends tie the match to whole lines, so half a line copied does not pass. Code
        // that ends in a newline splits into a last empty part, and the source must then have a
        // blank line in that place.
        const QRegularExpression pattern(QStringLiteral("(^|\\n)") + parts.join(QStringLiteral("\\n")) +
                                         QStringLiteral("(\\n|$)"));
        if (pattern.match(source).hasMatch())
            return true;
    }
    return false;
}

} // namespace

void TestCodeAnswers::blocksCopyAndShowTheirSource_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("blocks");
    // The code blocks each answer holds, as a reader counts them.
    const QHash<QString, int> counts{
        {"en_cpp_thread_pool.md", 4},
        {"en_diff_review_fix.md", 4},
        {"en_dockerfile_node_multistage.md", 4},
        {"en_git_emoji_commits.md", 4},
        {"en_go_graceful_shutdown.md", 3},
        {"en_indented_code_legacy.md", 3},
        {"en_k8s_deployment_yaml.md", 3},
        {"en_long_lines_logs.md", 6},
        {"en_makefile_c_project.md", 5},
        {"en_powershell_windows_paths.md", 4},
        {"en_python_retry_decorator.md", 4},
        {"en_react_search_box_jsx.md", 4},
        {"en_readme_nested_fences.md", 5},
        {"en_rust_cli_errors.md", 4},
        {"en_shell_disk_full.md", 6},
        {"en_sql_orders_report.md", 4},
        {"en_streaming_cut_off.md", 2},
        {"en_vscode_settings_jsonc.md", 4},
        {"zh_cpp_smart_pointer_steps.md", 5},
        {"zh_python_pandas_cleaning.md", 3},
    };
    // The rows come from the directory and not from the table, so an answer without a count stops
    // here instead of being left out unnoticed.
    for (const QString &file : answerFiles()) {
        QVERIFY2(counts.contains(file), qPrintable(file + " has no count"));
        QTest::newRow(qPrintable(file)) << file << counts.value(file);
    }
    // The other direction: a count whose file is gone or renamed. Together with the check in the
    // loop the two sets of names are equal.
    QCOMPARE(answerFiles().size(), counts.size());
}

// Three texts are held against each other: the copy must stand in the source, the view must be the
// start of the copy, and the view's line count must follow from the copy's.
void TestCodeAnswers::blocksCopyAndShowTheirSource()
{
    QFETCH(QString, file);
    QFETCH(int, blocks);
    const QString source = answerText(file);
    Shown shown(source);
    const QList<CodeBlockWidget *> all = shown.blocks();
    // Comes before the loop, since with a block too many or too few the checks below would still
    // pass on the blocks that are there.
    QCOMPARE(all.size(), blocks);
    for (CodeBlockWidget *block : all) {
        const QString code = copied(block);
        QVERIFY2(!code.isEmpty(), qPrintable(file));
        QVERIFY2(standsInSource(code, source), qPrintable(file + ": copies\n" + code));
        // Unfolded or folded, the view shows the code's first lines as they are, tabs and all.
        const QString view = block->codeView()->toPlainText();
        // A prefix is enough because a folded block shows its first lines and a blank last line is
        // left out of the view; the line count below catches a view that is too short.
        QVERIFY2(code.startsWith(view), qPrintable(file + ": shows\n" + view));
        // Lines as the view counts them: "a\nb" has one newline and gives 2; "a\n" gives 1 + 1 - 1
        // = 1, as its blank last line is not shown. A foldable block is still folded here and
        // shows 15.
        const qsizetype lines = code.count(u'\n') + 1 - (code.endsWith(u'\n') ? 1 : 0);
        QCOMPARE(qsizetype(block->codeView()->document()->blockCount()), block->isFoldable() ? 15 : lines);
        // Never wrapped: one laid-out line a line of code, whatever its length.
        for (QTextBlock line = block->codeView()->document()->begin(); line.isValid(); line = line.next())
            QVERIFY2(line.layout()->lineCount() == 1, qPrintable(file + ": wraps " + line.text()));
    }
}

void TestCodeAnswers::blocksReadAsMeant_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("index");      // of the code block, from the top
    QTest::addColumn<QString>("piece");  // a piece of one line of the shown code
    QTest::addColumn<QString>("colour"); // the class that colours its first character; empty: plain
    // The fence word each row's block names stands in the row's name.
    const auto row = [](const char *name, const char *file, int index, const char *, const char *piece,
                        const char *colour) {
        // The fence word has no parameter name and goes nowhere: it is there for whoever reads the
        // table, while the test takes the language from the fixture. Pieces are decoded as UTF-8
        // because some hold Chinese or emoji.
        QTest::newRow(name) << QString::fromUtf8(file) << index << QString::fromUtf8(piece) << QString::fromUtf8(colour);
    };
    row("python decorator", "en_python_retry_decorator.md", 0, "python", "def retry(", "keyword");
    row("python docstring", "en_python_retry_decorator.md", 0, "python", "\"\"\"Retry a function", "string");
    row("py word", "en_python_retry_decorator.md", 1, "py", "@retry(attempts=4", "meta");
    row("python in a list item", "en_python_retry_decorator.md", 3, "python", "from tenacity import", "keyword");
    row("c++ include", "en_cpp_thread_pool.md", 0, "cpp", "#include <condition_variable>", "meta");
    // The piece starts at the R, so the prefix of a raw string has to take the string's colour
    // along with the quoted part.
    row("c++ raw string", "en_cpp_thread_pool.md", 1, "c++", "R\"(C:", "string");
    row("console prompt", "en_cpp_thread_pool.md", 2, "console", "g++ -std", "");
    row("cmake", "en_cpp_thread_pool.md", 3, "cmake", "cmake_minimum_required", "keyword");
    // The tab belongs to the piece: the search succeeds only if the view kept it, and the colour
    // is then read at the quote behind it.
    row("go tab-indented", "en_go_graceful_shutdown.md", 0, "go", "\t\"context\"", "string");
    row("go keyword after tabs", "en_go_graceful_shutdown.md", 0, "go", "\tdefer stop()", "keyword");
    row("bash session's output", "en_go_graceful_shutdown.md", 2, "bash", "{\"time\":", "");
    row("go.mod without a word", "en_go_graceful_shutdown.md", 1, "", "module example.com", "");
    row("toml", "en_rust_cli_errors.md", 0, "toml", "[package]", "section");
    row("rust attribute", "en_rust_cli_errors.md", 1, "rust", "#[derive(Debug, Error)]", "meta");
    row("rust lifetime", "en_rust_cli_errors.md", 1, "rust", "fn sum_column", "keyword");
    row("text output", "en_rust_cli_errors.md", 3, "text", "Caused by:", "");
    row("sql keyword", "en_sql_orders_report.md", 0, "sql", "WITH monthly AS", "keyword");
    row("sql comment", "en_sql_orders_report.md", 0, "sql", "-- Monthly revenue", "comment");
    row("mysql", "en_sql_orders_report.md", 3, "mysql", "SELECT DATE_FORMAT", "keyword");
    row("du output keeps its tab", "en_shell_disk_full.md", 1, "console", "143G\t/var", "");
    row("bash comment", "en_shell_disk_full.md", 3, "bash", "# images unused", "comment");
    row("root prompt", "en_shell_disk_full.md", 5, "console", "lsof +L1", "");
    row("dockerfile", "en_dockerfile_node_multistage.md", 0, "dockerfile", "FROM node:20-alpine AS deps", "keyword");
    row("yaml key", "en_dockerfile_node_multistage.md", 2, "yaml", "    build:", "attr");
    row("yaml anchor", "en_k8s_deployment_yaml.md", 0, "yaml", "labels: &labels", "attr");
    row("yaml block scalar", "en_k8s_deployment_yaml.md", 0, "yaml", "exec /app/server", "string");
    row("yml in a list item", "en_k8s_deployment_yaml.md", 2, "yml", "folded: >", "attr");
    row("jsonc comment", "en_vscode_settings_jsonc.md", 0, "jsonc", "// Editor", "comment");
    row("jsonc block comment", "en_vscode_settings_jsonc.md", 0, "jsonc", "/* Python", "comment");
    row("json with a comment", "en_vscode_settings_jsonc.md", 1, "json", "// turns on all strict", "comment");
    row("diff addition", "en_diff_review_fix.md", 0, "diff", "+import re", "addition");
    row("diff deletion", "en_diff_review_fix.md", 0, "diff", "-    cleaned = text", "deletion");
    // The leading space is the diff's own mark of an unchanged line; trimming it would make the
    // search fail.
    row("diff context keeps its space", "en_diff_review_fix.md", 0, "diff", " from decimal import", "");
    row("patch", "en_diff_review_fix.md", 1, "patch", "+@pytest.mark.parametrize", "addition");
    row("makefile recipe tab", "en_makefile_c_project.md", 0, "makefile", "\t$(CC) $(CFLAGS) -c", "variable");
    row("makefile comment", "en_makefile_c_project.md", 0, "makefile", "# ---- configuration", "comment");
    row("js with JSX, before the tags", "en_react_search_box_jsx.md", 0, "js", "const controller = new", "keyword");
    // This row and the next read code that follows the tags. They lose their colours if the
    // grammar goes into markup at the first tag and does not come out again.
    row("js with JSX, after the tags", "en_react_search_box_jsx.md", 0, "js", "// Used like this:", "comment");
    row("js with JSX, after the tags, keyword", "en_react_search_box_jsx.md", 0, "js", "export const Example", "keyword");
    row("tsx", "en_react_search_box_jsx.md", 1, "tsx", "interface SearchBoxProps", "keyword");
    row("javascript comparisons", "en_react_search_box_jsx.md", 2, "javascript", "// generics-looking", "comment");
    row("jsx test after the tag", "en_react_search_box_jsx.md", 3, "jsx", "expect(await", "");
    row("python with Chinese comments", "zh_python_pandas_cleaning.md", 0, "python", "# 读取数据", "comment");
    row("python with a Chinese string", "zh_python_pandas_cleaning.md", 0, "python", "\"订单编号\"", "string");
    row("c++ in a list item", "zh_cpp_smart_pointer_steps.md", 0, "cpp", "#include <memory>", "meta");
    row("c++ in a nested item", "zh_cpp_smart_pointer_steps.md", 2, "cpp", "struct Node {", "keyword");
    // The inner fence is content of the outer, longer one, so it shows as a line of the markdown
    // block and is coloured as such.
    row("four backquotes around three", "en_readme_nested_fences.md", 0, "markdown", "```bash", "code");
    row("tilde fence inside", "en_readme_nested_fences.md", 0, "markdown", "~~~sh", "");
    row("five backquotes", "en_readme_nested_fences.md", 1, "md", "````markdown", "code");
    row("a fence line inside tildes", "en_readme_nested_fences.md", 2, "text", "Use ``` to open", "");
    row("fence of four closes only at four", "en_readme_nested_fences.md", 3, "", "still inside", "");
    // Indented code is read inside list items only: at the top level it stays paragraph text.
    row("indented in a list item", "en_indented_code_legacy.md", 0, "", "host = \"0.0.0.0\"", "");
    row("indented command in a list item", "en_indented_code_legacy.md", 1, "", "./server --config", "");
    row("unclosed fence at the end", "en_streaming_cut_off.md", 1, "bash", "echo \"done:", "built_in");
    row("minified js", "en_long_lines_logs.md", 1, "js", "!function(e,t)", "");
    row("log shows plain", "en_long_lines_logs.md", 0, "log", "2024-06-11T08:41:57", "");
    row("css data address", "en_long_lines_logs.md", 5, "css", ".icon-check", "selector-class");
    row("emoji in a log", "en_git_emoji_commits.md", 0, "console", "a1b2c3d", "");
    row("emoji in bash strings", "en_git_emoji_commits.md", 1, "bash", "echo \"❌ Commit", "built_in");
    row("powershell", "en_powershell_windows_paths.md", 0, "powershell", "Get-ChildItem", "built_in");
    row("bat", "en_powershell_windows_paths.md", 1, "bat", "@echo off", "");
    row("ini registry file", "en_powershell_windows_paths.md", 3, "ini", "[HKEY_LOCAL_MACHINE", "section");
}

void TestCodeAnswers::blocksReadAsMeant()
{
    QFETCH(QString, file);
    QFETCH(int, index);
    QFETCH(QString, piece);
    QFETCH(QString, colour);
    // The default theme is the light one, which is why highlightColor is asked below for the light
    // palette.
    Shown shown(answerText(file));
    const QList<CodeBlockWidget *> all = shown.blocks();
    QVERIFY(index < all.size());
    CodeBlockWidget *block = all[index];
    QTRY_VERIFY_WITH_TIMEOUT(block->isHighlighted(), 30000);
    // The piece may stand past the fifteenth line, which a folded block does not hold in its view,
    // so the block is unfolded before the search.
    if (block->isFoldable() && !block->isExpanded())
        QTest::mouseClick(block->foldBar(), Qt::LeftButton);
    // Asked again because the click has changed the view; it passes at once if the colours still
    // stand.
    QTRY_VERIFY_WITH_TIMEOUT(block->isHighlighted(), 30000);
    const QString view = block->codeView()->toPlainText();
    // The first place counts, so a piece must be long enough not to turn up earlier in the block
    // with another meaning.
    const qsizetype at = view.indexOf(piece);
    QVERIFY2(at >= 0, qPrintable(view));
    // The colour of the piece's first character that is not white space.
    qsizetype first = at;
    // White space shows no text colour. For a piece such as "\tdefer stop()" this moves from the
    // tab to the d.
    while (first < view.size() && view[first].isSpace())
        ++first;
    // Plain: the code's own colour, never a highlighter's.
    const QColor expected =
        colour.isEmpty() ? block->codeView()->palette().color(QPalette::Text) : highlightColor(colour, false);
    // Names are compared, "#rrggbb", so a failure prints two colours that can be read.
    QCOMPARE(block->colorAt(int(first)).name(), expected.name());
}

// Each row sets the preview once per seven characters and then looks at the lines of all blocks,
// so its cost grows faster than the length of the answer.
void TestCodeAnswers::streamedAnswerEndsAsShownWhole_data()
{
    QTest::addColumn<QString>("file");
    for (const char *file : {"en_streaming_cut_off.md", "en_readme_nested_fences.md", "zh_cpp_smart_pointer_steps.md",
                             "en_makefile_c_project.md", "en_diff_review_fix.md"})
        QTest::newRow(file) << QString::fromUtf8(file);
}

// Streamed in pieces of a few characters, an answer's code blocks show no fence line on its way
// and end as the whole answer shows them.
void TestCodeAnswers::streamedAnswerEndsAsShownWhole()
{
    QFETCH(QString, file);
    const QString text = answerText(file);
    Shown whole(text);
    QStringList expected;
    for (CodeBlockWidget *block : whole.blocks())
        expected << copied(block);
    // Starts empty at the same width and theme as the whole answer, so the way the text arrived is
    // what differs between the two.
    Shown streamed(QString(), false);
    // The bound lies 7 past the size so that the last step holds the whole text: for 20 characters
    // end is 7, 14 and 21, and left(21) gives all 20; for 21 characters it stops at 21.
    for (qsizetype end = 7; end < text.size() + 7; end += 7) {
        streamed.preview.setData(text.left(end));
        streamed.preview.flush();
        for (CodeBlockWidget *block : streamed.blocks()) {
            for (QTextBlock line = block->codeView()->document()->begin(); line.isValid(); line = line.next()) {
                const QString trimmed = line.text().trimmed();
                // Fails on a block's last line that is one or two backquotes and nothing else, the
                // start of a closing fence. Three or more pass, as a nested fence can be content,
                // and so does a line with another line after it.
                QVERIFY2(
                    trimmed.isEmpty() || trimmed.count(u'`') != trimmed.size() || trimmed.size() >= 3 ||
                        line.next().isValid(),
                    qPrintable(QStringLiteral("%1 at %2 shows a fence on its way: %3").arg(file).arg(end).arg(trimmed)));
            }
        }
    }
    settlePreview(streamed.preview);
    QStringList got;
    for (CodeBlockWidget *block : streamed.blocks())
        got << copied(block);
    // Comparing the lists also compares the number of blocks and their order.
    QCOMPARE(got, expected);
}

void TestCodeAnswers::sheets_data()
{
    QTest::addColumn<QString>("file");
    for (const QString &file : answerFiles())
        QTest::newRow(qPrintable(file)) << file;
}

// Makes four pictures of each answer, light and dark at a wide and a narrow width. What they look
// like is not compared here; the test asks that colours came and that a picture was saved.
void TestCodeAnswers::sheets()
{
    QFETCH(QString, file);
    const QString text = answerText(file);
    for (const bool dark : {false, true}) {
        for (const int width : {720, 340}) {
            QWidget page;
            MarkdownPreview *preview = showSheetPreview(page, text, dark, width);
            const auto blocks = preview->findChildren<CodeBlockWidget *>();
            QTRY_VERIFY_WITH_TIMEOUT(
                std::all_of(blocks.begin(), blocks.end(), [](CodeBlockWidget *b) { return b->isHighlighted(); }), 30000);
            // The page began 200 high. Now it gets what the text needs at this width plus the two
            // margins of 16, in both directions; the events and the flush after it let the layout
            // follow before the picture is taken.
            page.resize(width + 32, preview->heightForWidth(width) + 32);
            QCoreApplication::processEvents();
            preview->flush();
            // Gives for example code_answer_en_rust_cli_errors_dark_340, a name of its own for
            // each combination, so no picture overwrites another.
            const QString name = QStringLiteral("code_answer_%1_%2_%3")
                                     .arg(QFileInfo(file).completeBaseName(), dark ? "dark" : "light")
                                     .arg(width);
            QVERIFY(!testsupport::saveScreenshot(&page, name).isEmpty());
        }
    }
}

// The class with Q_OBJECT is defined in this .cpp, so the code that moc makes for it is included
// below, where the class is known.
SOLVANE_TEST_MAIN(TestCodeAnswers)
#include "tst_code_answers.moc"
