/*
 * Checks the summary cards that list an answer's tool calls, both through their static helpers
 * (label, icon, summary, skill detection) and through live cards on screen. Data-driven tests feed
 * name and argument pairs to the helpers, while the others build calls with call() and timed() and
 * hand them to a CardHost, which shows the card and answers its callbacks. A click goes through
 * the card to the host's callback, which records it and then sets the new state on the card. The
 * card's height follows that state but its window does not, so a test calls fit() before it relies
 * on geometry after a change.
 */
#include "test_main.h"
#include "widget_test_util.h"

#include "services/tool_service.h"
#include "theme/app_theme.h"
#include "utils/json_utils.h"
#include "chat/skill_call_summary_card.h"
#include "chat/tool_call_summary_card.h"

#include <QPlainTextEdit>
#include <QScrollBar>

#include <memory>

namespace {

// A fixed base time keeps the results independent of the clock. Tests give offsets from it, and
// the expected durations depend on differences alone.
const QDateTime kT0 = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);

// Builds a call that counts as finished when a result is given and as not yet started when it is
// left out. The id comes from the name alone, so calls of the same tool share one id, such as the
// sixty read_file calls in updatesInPlace. Note that success defaults to true even without a
// result, so isSuccess alone does not say that a call has finished.
ToolCall call(const QString &name, Json arguments, std::optional<QString> result = std::nullopt, bool success = true)
{
    ToolCall c;
    c.id = name + QStringLiteral("-id");
    c.name = name;
    c.arguments = std::move(arguments);
    c.result = std::move(result);
    c.isSuccess = success;
    return c;
}

// Works on its own copy of the call and stamps both times as millisecond offsets from kT0, so
// timed(c, 200, 1500) is a call that lasted 1300 ms.
ToolCall timed(ToolCall c, qint64 startMs, qint64 endMs)
{
    c.startedAt = kT0.addMSecs(startMs);
    c.finishedAt = kT0.addMSecs(endMs);
    return c;
}

// A card on screen whose callbacks act as the chat panel's would.
template <class Card> struct CardHost {
    // Expanded and streaming are the defaults, so a call without a result counts as still to come
    // unless the test says otherwise. The callbacks capture this, so the host has to stay where it
    // was built: moving it would leave them pointing at the old object.
    explicit CardHost(QList<ToolCall> calls, bool expanded = true, bool streaming = true)
    {
        CallCardOptions options;
        options.calls = std::move(calls);
        options.isExpanded = expanded;
        options.isStreaming = streaming;
        // The new state is derived from the card's current options rather than kept here, so a
        // test that calls setExpanded directly cannot get out of step with the host.
        options.onToggle = [this] {
            ++toggles;
            card->setExpanded(!card->options().isExpanded);
        };
        // A closed row arrives as an empty optional and is logged as -1, which no row index can
        // be. Opening row 1, switching to row 2 and closing it therefore reads {1, 2, -1}.
        options.onSelect = [this](std::optional<int> index) {
            selections.append(index.value_or(-1));
            card->setSelectedIndex(index);
        };
        card = std::make_unique<Card>(std::move(options));
        card->resize(520, card->heightForWidth(520));
        card->show();
        // The outcome is stored instead of verified here, because a failing QVERIFY would return
        // from this constructor only and the test would carry on. Tests that send clicks check it
        // themselves.
        exposed = QTest::qWaitForWindowExposed(card.get());
    }
    // The card is a top-level window with no layout to resize it, so a changed heightForWidth
    // takes effect only through this call. Without it, rows pushed down by an opened box could lie
    // outside the window and miss their clicks.
    void fit() { card->resize(520, card->heightForWidth(520)); }
    // Needs an expanded card, since a collapsed one reports an empty rectangle for its rows and
    // there would be no row to hit.
    void clickRow(int row) { QTest::mouseClick(card.get(), Qt::LeftButton, {}, card->rowRect(row).center()); }

    std::unique_ptr<Card> card;
    int toggles = 0;
    QList<int> selections;
    bool exposed = false;
};

// The three calls overlap on purpose: 0 to 400, 200 to 1500 and 300 to 900. Their lengths add up
// to 2300 ms, but the span from first start to last finish is 1500 ms, so a title that summed them
// would be caught.
QList<ToolCall> threeDoneCalls()
{
    return {timed(call("read_file", {{"path", "a.txt"}}, "{}"), 0, 400),
            timed(call("run_command", {{"command", "ls"}}, "{\"exitCode\":0}"), 200, 1500),
            timed(call("grep_search", {{"query", "TODO"}}, "[]"), 300, 900)};
}

} // namespace

// Qt Test pairs each slot ending in _data with the slot of the same name and runs the latter once
// per row. Because the Q_OBJECT class lives in a .cpp file, its generated .moc has to be included
// at the end.
class TestCallCards : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test function. The theme is a shared instance, so setting the mode here
    // gives each test the same starting point whatever ran before.
    void init() { AppTheme::instance().setMode(ThemeMode::light); }
    void labels_data();
    void labels();
    void everyBuiltInToolHasItsLook();
    void iconsAndSummaries_data();
    void iconsAndSummaries();
    void durations_data();
    void durations();
    void prettyResults();
    void titleFollowsProgress();
    void durationNeedsEveryTime();
    void unfinishedCallsOfAnEndedAnswer();
    void marks();
    void failedRowsOpenOneAtATime();
    void headerTogglesAndCollapsedHidesRows();
    void longResultScrollsInItsBox();
    void skillDetection_data();
    void skillDetection();
    void skillLabelsAndSubtitles_data();
    void skillLabelsAndSubtitles();
    void skillHeader();
    void updatesInPlace();
};

void TestCallCards::labels_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("label");
    const QList<std::pair<const char *, const char *>> builtins{
        {"read_file", "读取文件"},    {"write_file", "写入文件"},       {"edit_file", "编辑文件"},
        {"create_file", "创建文件"},  {"delete_file", "删除文件"},      {"list_directory", "列出目录"},
        {"search_files", "搜索文件"}, {"create_directory", "创建目录"}, {"get_file_info", "文件信息"},
        {"run_command", "执行命令"},  {"web_search", "网络搜索"},       {"grep_search", "内容搜索"}};
    // The tool name serves as both the row's title and its input. The labels are UTF-8 literals
    // and are decoded explicitly.
    for (const auto &[name, label] : builtins)
        QTest::newRow(name) << QString::fromUtf8(name) << QString::fromUtf8(label);
    // For a name outside the table, underscores become spaces and the first letter of each word is
    // raised.
    QTest::newRow("unknown tool") << "get_weather"
                                  << "Get Weather";
    // Each underscore yields its own space, so the double underscore leaves two and is not
    // squeezed into one.
    QTest::newRow("mcp tool keeps double spaces") << "mcp__files__read"
                                                  << "Mcp  Files  Read";
    // Only the first letter of a word changes: listPRs becomes ListPRs, with its inner capitals
    // kept rather than lowered.
    QTest::newRow("rest unchanged") << "mcp__gh__listPRs"
                                    << "Mcp  Gh  ListPRs";
    QTest::newRow("leading underscore") << "_x"
                                        << " X";
    QTest::newRow("empty") << ""
                           << "";
}

void TestCallCards::labels()
{
    QFETCH(QString, name);
    QFETCH(QString, label);
    QCOMPARE(ToolCallSummaryCard::labelFor(name), label);
}

void TestCallCards::everyBuiltInToolHasItsLook()
{
    // The core's tools, however many there are: none falls back to the look of an unknown tool.
    const char32_t unknownIcon = ToolCallSummaryCard::iconFor(QStringLiteral("not_built_in"));
    // Ties the count to the twelve entries in labels_data. A new built-in tool fails here until
    // this number is raised, a reminder to give it a row there too.
    QCOMPARE(ToolService::builtInToolNames().size(), 12);
    for (const QString &name : ToolService::builtInToolNames()) {
        QString titled = name;
        titled.replace(QLatin1Char('_'), QLatin1Char(' '));
        // An unknown name falls back to its own words with raised initials, such as "Read File"
        // for read_file. Comparing without case against "read file" therefore detects the
        // fallback, and a built-in tool has to differ from it.
        QVERIFY2(ToolCallSummaryCard::labelFor(name).compare(titled, Qt::CaseInsensitive) != 0, qPrintable(name));
        QVERIFY2(ToolCallSummaryCard::iconFor(name) != unknownIcon, qPrintable(name));
    }
}

void TestCallCards::iconsAndSummaries_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<uint>("icon");
    QTest::addColumn<QString>("summary");
    QTest::newRow("read_file") << "read_file"
                               << R"({"path":"src/main.cpp"})" << 0xE7F9u << "src/main.cpp";
    // Both arguments are present, so this row fixes which one is shown: the pattern, not the path.
    QTest::newRow("search_files by pattern") << "search_files"
                                             << R"({"pattern":"*.md","path":"x"})" << 0xEC4Cu << "*.md";
    QTest::newRow("grep_search shares the icon") << "grep_search"
                                                 << R"({"query":"TODO"})" << 0xEC4Cu << "TODO";
    QTest::newRow("web_search") << "web_search"
                                << R"({"query":"天气"})" << 0xE61Fu << "天气";
    QTest::newRow("command in its folder") << "run_command"
                                           << R"({"command":"ls","working_directory":"/tmp"})" << 0xE6EBu << "[/tmp] ls";
    // The folder prefix is written even when there is no command, which leaves the trailing space
    // after the bracket.
    QTest::newRow("folder without command") << "run_command"
                                            << R"({"working_directory":"/tmp"})" << 0xE6EBu << "[/tmp] ";
    QTest::newRow("missing path") << "delete_file"
                                  << "{}" << 0xE6A6u << "";
    // A JSON number where text is expected is shown as its digits instead of being dropped or
    // causing a failure.
    QTest::newRow("number shows its digits") << "get_file_info"
                                             << R"({"path":42})" << 0xE692u << "42";
    // The path is there but stays unused: arguments of a tool that is not built in are not
    // interpreted.
    QTest::newRow("mcp tool has none") << "mcp__files__read"
                                       << R"({"path":"a"})" << 0xE6C1u << "";
}

void TestCallCards::iconsAndSummaries()
{
    QFETCH(QString, name);
    QFETCH(QString, arguments);
    QFETCH(uint, icon);
    QFETCH(QString, summary);
    const ToolCall c = call(name, json::parse(arguments));
    QCOMPARE(uint(ToolCallSummaryCard::iconFor(name)), icon);
    // A matching code alone would not show that the icon font can draw it, so the icon has to come
    // out non-null as well.
    QVERIFY(!AppIcon::iconfont(ToolCallSummaryCard::iconFor(name)).isNull());
    QCOMPARE(ToolCallSummaryCard::summaryFor(c), summary);
}

void TestCallCards::durations_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << qint64(0) << "0ms";
    QTest::newRow("850") << qint64(850) << "850ms";
    // The unit changes at exactly 1000 ms: 999 is still shown in milliseconds, while 1000 becomes
    // seconds with one decimal.
    QTest::newRow("999") << qint64(999) << "999ms";
    QTest::newRow("1000") << qint64(1000) << "1.0s";
    QTest::newRow("12345") << qint64(12345) << "12.3s";
    // Seconds are not broken into minutes, so 61000 ms reads 61.0s.
    QTest::newRow("61000") << qint64(61000) << "61.0s";
}

void TestCallCards::durations()
{
    QFETCH(qint64, ms);
    QFETCH(QString, text);
    QCOMPARE(callcard::formatDuration(ms), text);
}

void TestCallCards::prettyResults()
{
    // A call without a result gives an empty string, so callers need no separate check.
    QCOMPARE(callcard::prettyResult(std::nullopt), QString());
    QCOMPARE(callcard::prettyResult(QStringLiteral("{\"a\":1,\"b\":[true]}")),
             QStringLiteral("{\n  \"a\": 1,\n  \"b\": [\n    true\n  ]\n}"));
    // Text that does not parse as JSON comes back unchanged, even when it contains a brace.
    QCOMPARE(callcard::prettyResult(QStringLiteral("Error: not JSON {")), QStringLiteral("Error: not JSON {"));
    // Key order and non-ASCII text survive.
    QCOMPARE(callcard::prettyResult(QStringLiteral("{\"z\":\"错误\",\"a\":2}")),
             QStringLiteral("{\n  \"z\": \"错误\",\n  \"a\": 2\n}"));
    // A result too long to lay out is cut with a note, JSON or not.
    const QString huge = QStringLiteral("{\"output\":\"") + QString(300 * 1024, QLatin1Char('x')) + QStringLiteral("\"}");
    const QString shown = callcard::prettyResult(huge);
    // The margin of 200 characters leaves room for the note added after the cut.
    QVERIFY(shown.size() < callcard::kMaxShownChars + 200);
    // The start matches the raw input, so an overlong result is cut as it came and not indented
    // first.
    QVERIFY(shown.startsWith(huge.left(1000)));
    QVERIFY(shown.contains(QStringLiteral("内容过长")));
    // The note gives the full length before the cut, here 11 + 307200 + 2 = 307213 characters.
    QVERIFY(shown.contains(QString::number(huge.size())));
    // A result nested 100000 levels, short enough to be laid out, is shown as it came.
    const QString deep = QString(100000, QLatin1Char('[')) + QString(100000, QLatin1Char(']'));
    // Makes sure the 200000 characters stay under the length limit, so that the nesting and not
    // the size is what the next check exercises.
    QVERIFY(deep.size() <= callcard::kMaxShownChars);
    QCOMPARE(callcard::prettyResult(deep), deep);
}

void TestCallCards::titleFollowsProgress()
{
    QList<ToolCall> calls = threeDoneCalls();
    // Leaves one call finished, one running and one waiting, which gives the 1 of 3 in the title.
    // Their time stamps remain, so progress cannot be read from finishedAt.
    calls[1].result.reset();
    calls[1].isRunning = true;
    calls[2].result.reset();
    CardHost<ToolCallSummaryCard> host(calls);
    QCOMPARE(host.card->titleText(), QStringLiteral("正在执行… (1/3)"));
    QVERIFY(host.card->showsHeaderSpinner());
    host.card->setCalls(threeDoneCalls());
    // Overlapping calls count once: earliest start (0) to latest finish (1500).
    QCOMPARE(host.card->titleText(), QStringLiteral("已执行 3 步操作 · 1.5s"));
    QVERIFY(!host.card->showsHeaderSpinner());
}

void TestCallCards::durationNeedsEveryTime()
{
    QList<ToolCall> calls = threeDoneCalls();
    // One missing start is enough to drop the whole duration from the title. A total over the
    // remaining calls would pass for the real one.
    calls[0].startedAt.reset();
    CardHost<ToolCallSummaryCard> host(calls);
    QCOMPARE(host.card->titleText(), QStringLiteral("已执行 3 步操作"));
    // An empty list has no total, which is different from a total of 0 ms, and it does not count
    // as done although no call in it is unfinished.
    QCOMPARE(callcard::totalDurationMs({}), std::nullopt);
    QVERIFY(!callcard::allDone({}));
}

void TestCallCards::unfinishedCallsOfAnEndedAnswer()
{
    QList<ToolCall> calls = threeDoneCalls();
    calls[2].result.reset();
    CardHost<ToolCallSummaryCard> host(calls, true, /*streaming*/ true);
    // While the answer streams, a call not yet started carries no unfinished mark.
    QCOMPARE(host.card->markFor(2), CallSummaryCard::Mark::success);
    // Ending the stream changes the meaning of the missing result: the call can no longer be
    // waiting for its turn, so its mark and the title both turn to unfinished without a new
    // setCalls.
    host.card->setStreaming(false);
    QCOMPARE(host.card->markFor(2), CallSummaryCard::Mark::unfinished);
    QCOMPARE(host.card->markFor(0), CallSummaryCard::Mark::success);
    QVERIFY(!host.card->showsHeaderSpinner());
    QCOMPARE(host.card->titleText(), QStringLiteral("执行未完成 (2/3)"));
    // An unfinished call has no result to show, so its row cannot be opened.
    QVERIFY(!host.card->canOpen(2));
}

void TestCallCards::marks()
{
    ToolCall running = call("run_command", {{"command", "sleep 1"}});
    running.isRunning = true;
    running.result = QStringLiteral("{}"); // a spinner wins over a stored result and isSuccess
    // The rows cover running, succeeded, failed and not yet started, in that order. The host
    // streams by default, so the last one has no result and still shows the success mark.
    CardHost<ToolCallSummaryCard> host(
        {running, call("read_file", {}, "{}"), call("read_file", {}, "{}", false), call("read_file", {})});
    QCOMPARE(host.card->markFor(0), CallSummaryCard::Mark::running);
    QCOMPARE(host.card->markFor(1), CallSummaryCard::Mark::success);
    QCOMPARE(host.card->markFor(2), CallSummaryCard::Mark::failure);
    QCOMPARE(host.card->markFor(3), CallSummaryCard::Mark::success);
    // Of the four states, only the failed call can be opened. Having a result is not enough, as
    // rows 0 and 1 show.
    QVERIFY(!host.card->canOpen(0) && !host.card->canOpen(1) && host.card->canOpen(2) && !host.card->canOpen(3));
}

void TestCallCards::failedRowsOpenOneAtATime()
{
    CardHost<ToolCallSummaryCard> host({call("read_file", {{"path", "ok"}}, "{}"),
                                        call("read_file", {{"path", "a"}}, "{\"error\":\"File not found: a\"}", false),
                                        call("write_file", {{"path", "b"}}, "denied", false)});
    QVERIFY(host.exposed);
    host.clickRow(0); // a successful row never opens
    QVERIFY(host.selections.isEmpty());
    QVERIFY(!host.card->resultBox());
    host.clickRow(1);
    QCOMPARE(host.selections, QList<int>({1}));
    QVERIFY(host.card->resultBox());
    // The box shows the result after prettyResult, so the one-line JSON appears indented, while
    // "denied" further down is not JSON and appears as it is.
    QCOMPARE(host.card->resultBox()->toPlainText(), QStringLiteral("{\n  \"error\": \"File not found: a\"\n}"));
    // Opening the box raises the wanted height at once, but the window keeps its old size until
    // fit() runs.
    QVERIFY(host.card->heightForWidth(520) > host.card->height());
    host.fit();
    // The box sits under its row and above the next one.
    QVERIFY(host.card->resultBox()->geometry().top() > host.card->rowRect(1).bottom());
    QVERIFY(host.card->resultBox()->geometry().bottom() < host.card->rowRect(2).top());
    host.clickRow(2); // another failed row replaces it
    QCOMPARE(host.selections, QList<int>({1, 2}));
    QCOMPARE(host.card->resultBox()->toPlainText(), QStringLiteral("denied"));
    host.fit();
    host.clickRow(2); // a second tap closes
    QCOMPARE(host.selections, QList<int>({1, 2, -1}));
    QVERIFY(!host.card->resultBox());
    // The box's text is selectable plain text, never markup.
    host.card->setCalls({call("read_file", {}, widgettest::markupLookingText(), false)});
    // Selects through the card and not by a click, so the host's selections list stays as it was.
    host.card->setSelectedIndex(0);
    QCOMPARE(host.card->resultBox()->toPlainText(), widgettest::markupLookingText());
    QVERIFY(host.card->resultBox()->isReadOnly());
    QVERIFY(host.card->resultBox()->textInteractionFlags() & Qt::TextSelectableByMouse);
}

void TestCallCards::headerTogglesAndCollapsedHidesRows()
{
    CardHost<ToolCallSummaryCard> host(threeDoneCalls(), /*expanded*/ false);
    QVERIFY(host.exposed);
    const int collapsed = host.card->heightForWidth(520);
    // Rows of a collapsed card have no place on screen, which is reported as a default QRect and
    // not as a stale position.
    QCOMPARE(host.card->rowRect(0), QRect());
    QTest::mouseClick(host.card.get(), Qt::LeftButton, {}, host.card->headerRect().center());
    QCOMPARE(host.toggles, 1);
    // Allows at least 30 pixels for each of the three rows, a lower bound that leaves the exact
    // row height free to change.
    QVERIFY(host.card->heightForWidth(520) >= collapsed + 3 * 30);
    host.fit();
    QVERIFY(host.card->rowRect(2).isValid());
    // Clicking a row of the open card is not a header tap.
    host.clickRow(0);
    QCOMPARE(host.toggles, 1);
}

void TestCallCards::longResultScrollsInItsBox()
{
    QStringList lines;
    for (int i = 0; i < 400; ++i)
        lines << QStringLiteral("line %1").arg(i);
    CardHost<ToolCallSummaryCard> host({call("run_command", {{"command", "seq 400"}}, lines.join('\n'), false)});
    host.card->setSelectedIndex(0);
    host.fit();
    QPlainTextEdit *box = host.card->resultBox();
    QVERIFY(box);
    // The box stops growing at 180 pixels, and the rest of the 400 lines is reached by scrolling.
    QCOMPARE(box->height(), 180);
    // The scroll range may be set only once pending layout events have run, so this retries
    // instead of checking once.
    QTRY_VERIFY(box->verticalScrollBar()->maximum() > 0);
    // A short result gets a short box.
    host.card->setCalls({call("run_command", {}, QStringLiteral("one line"), false)});
    // Row 0 stays selected across setCalls, so the box is still there and has to shrink to its new
    // text.
    QVERIFY(host.card->resultBox()->height() < 60);
}

void TestCallCards::skillDetection_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<bool>("skill");
    QTest::addColumn<bool>("manual");
    // Two questions are asked of each call: does it touch the skills folder, and is the file there
    // a SKILL.md. The second is true for reading, writing and editing alike.
    QTest::newRow("manual read") << "read_file"
                                 << R"({"path":"/home/u/.solvane/skills/pdf/SKILL.md"})" << true << true;
    QTest::newRow("resource read") << "read_file"
                                   << R"({"path":"/home/u/.solvane/skills/pdf/reference.md"})" << true << false;
    QTest::newRow("manual written") << "write_file"
                                    << R"({"path":"w/.solvane/skills/x/SKILL.md"})" << true << true;
    QTest::newRow("manual edited") << "edit_file"
                                   << R"({"path":".solvane/skills/x/SKILL.md"})" << true << true;
    // For run_command the command text is searched instead of a path, and the next rows show that
    // a command argument of another tool is ignored.
    QTest::newRow("script run") << "run_command"
                                << R"({"command":"python ~/.solvane/skills/pdf/fill.py a.pdf"})" << true << false;
    QTest::newRow("plain command") << "run_command"
                                   << R"({"command":"ls -la"})" << false << false;
    QTest::newRow("command of another tool not looked at") << "write_file"
                                                           << R"({"command":".solvane/skills/x"})" << false << false;
    QTest::newRow("skills folder itself") << "list_directory"
                                          << R"({"path":"/w/.solvane/skills"})" << true << false;
    // The match is a plain substring test without a closing slash, so a sibling folder such as
    // skills-backup counts as a skill too. The row above depends on the same rule, as its path
    // ends right after "skills".
    QTest::newRow("substring test") << "read_file"
                                    << R"({"path":"/w/.solvane/skills-backup/a"})" << true << false;
    QTest::newRow("case-sensitive") << "read_file"
                                    << R"({"path":"/w/.Solvane/Skills/a/SKILL.md"})" << false << false;
    // The file name alone does not make a manual: without the skills folder in its path the call
    // is not a skill call at all.
    QTest::newRow("manual outside the folder") << "read_file"
                                               << R"({"path":"/w/docs/SKILL.md"})" << false << false;
    QTest::newRow("no arguments") << "read_file"
                                  << "{}" << false << false;
}

void TestCallCards::skillDetection()
{
    QFETCH(QString, name);
    QFETCH(QString, arguments);
    QFETCH(bool, skill);
    QFETCH(bool, manual);
    const ToolCall c = call(name, json::parse(arguments));
    QCOMPARE(SkillCallDetector::isSkillCall(c), skill);
    QCOMPARE(SkillCallDetector::isSkillMdLoad(c), manual);
}

void TestCallCards::skillLabelsAndSubtitles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("subtitle");
    // The subtitle is what follows the skills folder: /h/.solvane/skills/pdf/reference.md becomes
    // pdf/reference.md.
    QTest::newRow("resource") << "read_file"
                              << R"({"path":"/h/.solvane/skills/pdf/reference.md"})"
                              << "读取技能资源"
                              << "pdf/reference.md";
    // A command is shown whole, because cutting it at the folder would lose the program that runs
    // the script.
    QTest::newRow("script") << "run_command"
                            << R"({"command":"bash .solvane/skills/a/run.sh"})"
                            << "执行技能脚本"
                            << "bash .solvane/skills/a/run.sh";
    QTest::newRow("write") << "write_file"
                           << R"({"path":".solvane/skills/a/out.txt"})"
                           << "写入技能文件"
                           << "a/out.txt";
    QTest::newRow("create") << "create_file"
                            << R"({"path":".solvane/skills/a/b.txt"})"
                            << "写入技能文件"
                            << "a/b.txt";
    QTest::newRow("edit") << "edit_file"
                          << R"({"path":".solvane/skills/a/c.py"})"
                          << "编辑技能文件"
                          << "a/c.py";
    // With nothing after the folder the subtitle would be empty, so the full path is shown. The
    // next row holds this for a path ending in a slash.
    QTest::newRow("folder itself") << "list_directory"
                                   << R"({"path":"/w/.solvane/skills"})"
                                   << "技能操作"
                                   << "/w/.solvane/skills";
    QTest::newRow("slash only") << "list_directory"
                                << R"({"path":"/w/.solvane/skills/"})"
                                << "技能操作"
                                << "/w/.solvane/skills/";
    // The cut is made at the first match, so a second skills folder deeper in the path remains in
    // the subtitle.
    QTest::newRow("first occurrence") << "read_file"
                                      << R"({"path":"/a/.solvane/skills/b/.solvane/skills/c"})"
                                      << "读取技能资源"
                                      << "b/.solvane/skills/c";
}

void TestCallCards::skillLabelsAndSubtitles()
{
    QFETCH(QString, name);
    QFETCH(QString, arguments);
    QFETCH(QString, label);
    QFETCH(QString, subtitle);
    const ToolCall c = call(name, json::parse(arguments));
    QCOMPARE(SkillCallSummaryCard::actionLabelFor(c), label);
    QCOMPARE(SkillCallSummaryCard::subtitleFor(c), subtitle);
}

void TestCallCards::skillHeader()
{
    // The read, from 100 to 300, lies wholly inside the script's 0 to 850, so the title has to say
    // 850ms and not the sum of 1050.
    ToolCall script = timed(call("run_command", {{"command", "sh .solvane/skills/a/x.sh"}}, "{}"), 0, 850);
    ToolCall read = timed(call("read_file", {{"path", ".solvane/skills/a/b.md"}}, "{}"), 100, 300);
    CardHost<SkillCallSummaryCard> host({script, read});
    QCOMPARE(host.card->titleText(), QStringLiteral("已执行 2 项技能操作 · 850ms"));
    QVERIFY(!host.card->showsHeaderSpinner());
    // The script keeps its stored result while marked as running, and yet the title counts it as
    // open: 1 of 2.
    script.isRunning = true;
    host.card->setCalls({script, read});
    QCOMPARE(host.card->titleText(), QStringLiteral("正在执行技能… (1/2)"));
    QVERIFY(host.card->showsHeaderSpinner());
    QCOMPARE(host.card->markFor(0), CallSummaryCard::Mark::running);
    script.isRunning = false;
    // Neither running nor finished, the script becomes unfinished only when the stream ends two
    // lines below.
    script.result.reset();
    host.card->setCalls({script, read});
    host.card->setStreaming(false);
    QCOMPARE(host.card->titleText(), QStringLiteral("技能执行未完成 (1/2)"));
    QVERIFY(!host.card->showsHeaderSpinner());
}

void TestCallCards::updatesInPlace()
{
    // Sixty calls finishing one by one: one card throughout, its title following.
    QList<ToolCall> calls;
    for (int i = 0; i < 60; ++i) {
        ToolCall c = call("read_file", {{"path", QStringLiteral("f%1").arg(i).toStdString()}});
        c.isRunning = true;
        calls.append(c);
    }
    CardHost<ToolCallSummaryCard> host(calls);
    for (int i = 0; i < 60; ++i) {
        calls[i].isRunning = false;
        calls[i].result = QStringLiteral("{}");
        // The whole list is passed again after each single change, so the card goes through sixty
        // updates with a mix of finished and running rows.
        host.card->setCalls(calls);
    }
    // These calls carry no times, so the title ends without a duration.
    QCOMPARE(host.card->titleText(), QStringLiteral("已执行 60 步操作"));
    // The height does not depend on the width, which means that a narrower card does not wrap its
    // title or rows onto further lines.
    QCOMPARE(host.card->heightForWidth(520), host.card->heightForWidth(300));
}

SOLVANE_TEST_MAIN(TestCallCards)
#include "tst_call_cards.moc"
