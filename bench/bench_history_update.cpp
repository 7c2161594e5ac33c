// What the history list costs the UI thread with 1,000 conversations when the chat notifies:
// after a send (the open conversation's count grows), after a finished answer on an old
// conversation (its row moves into today's group), after a new chat's first answer (a row comes
// in at the top) and after a streamed chunk (nothing the list shows changed). Each is timed from
// the panel taking up the chat's state to the end of the layout and paint it causes, in the
// thread's CPU time (median and 99th percentile). Beside them, the panel's first fill with the
// 1,000 rows from nothing, which is what each of those updates cost when the list rebuilt itself.
#include "gui_bench_main.h"
#include "bench_timing.h"
#include "chat/chat_history_model.h"
#include "chat/chat_history_panel.h"
#include "controllers/chat_provider.h"
#include "llm/llm_client.h"
#include "probe_provider.h"
#include "services/conversation_service.h"

#include <QTemporaryDir>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

constexpr int kConversations = 1000;

template <class T> void settle(const Future<T> &future)
{
    while (!future.isSettled())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void drain()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

struct Setup {
    QTemporaryDir home;
    std::shared_ptr<ProbeProvider> probe = std::make_shared<ProbeProvider>();
    std::unique_ptr<ChatProvider> chat;
    std::unique_ptr<QWidget> window;
    ChatHistoryPanel *panel = nullptr;
    QStringList ids; // in list order, newest first

    Setup()
    {
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
        // Spread over some four months, three hours apart: a few today and yesterday, most earlier.
        const QDateTime now = QDateTime::currentDateTime();
        for (int i = 0; i < kConversations; ++i) {
            Conversation c(ConversationMode::ask);
            c.title = QStringLiteral("如何在 C++ 中实现 RAII 模式 %1").arg(i);
            c.updatedAt = now.addSecs(-3 * 3600 * i);
            c.messages.append(makeMessage(MessageRole::user, c.title));
            c.messages.append(makeMessage(MessageRole::assistant, QStringLiteral("answer %1").arg(i)));
            settle(ConversationService::instance().saveConversation(c));
        }
        chat = std::make_unique<ChatProvider>(
            [probe = probe](const LLMConfig &config) { return std::make_shared<LLMClient>(config, probe); });
        window = std::make_unique<QWidget>();
        window->resize(280, 720);
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        panel = new ChatHistoryPanel(chat.get());
        column->addWidget(panel);
        window->show();
        settle(chat->loadHistory());
        drain();
        panel->sync();
        drain();
        // The benchmark takes the panel's part of each notification itself, at the point where
        // the panel's once-a-frame timer would.
        QObject::disconnect(chat.get(), &ChatProvider::changed, panel, nullptr);
        for (const ConversationPtr &c : chat->modeState(ConversationMode::ask).conversations)
            ids << c->id;
    }

    // The panel brings its rows up to date and the view lays them out and paints.
    double timedUpdate()
    {
        const double start = benchtiming::threadSeconds();
        panel->sync();
        drain();
        return benchtiming::threadSeconds() - start;
    }

    // Ends the running answer as a stream would; waits until the conversation is saved.
    void endAnswer(const Future<Unit> &sent)
    {
        probe->emitter.push(StreamEvent::makeText(QStringLiteral("Here is the answer.")));
        probe->emitter.end();
        settle(sent);
        drain();
    }

    bool matchesRebuild() const
    {
        const ConversationPtr current = chat->currentConversation();
        return panel->model()->rows() == ChatHistoryModel::rowsFor(chat->modeState(ConversationMode::ask).conversations,
                                                                   current ? current->id : QString(),
                                                                   QDate::currentDate());
    }
};

// Made once and never destroyed: its widgets cannot be deleted after the application is gone.
Setup &setup()
{
    static Setup *s = new Setup;
    return *s;
}

void report(benchmark::State &state, const std::vector<double> &seconds)
{
    state.counters["median_ms"] = benchtiming::percentile(seconds, 0.5) * 1e3;
    state.counters["p99_ms"] = benchtiming::percentile(seconds, 0.99) * 1e3;
    state.counters["rows"] = double(setup().panel->model()->rowCount());
    if (!setup().matchesRebuild())
        state.SkipWithError("the rows differ from a full rebuild");
}

// An old conversation, opened untimed; `round` picks another one each time.
QString openOld(int round)
{
    Setup &s = setup();
    const QString id = s.ids[400 + round % 500];
    settle(s.chat->loadChat(id));
    drain();
    s.panel->sync();
    drain();
    return id;
}

void BM_HistoryUpdateAfterSend1000(benchmark::State &state)
{
    Setup &s = setup();
    std::vector<double> seconds;
    int round = 0;
    for (auto _ : state) {
        openOld(round++);
        const Future<Unit> sent = s.chat->sendMessage(QStringLiteral("再问一个问题"));
        drain();
        const double t = s.timedUpdate();
        state.SetIterationTime(t);
        seconds.push_back(t);
        s.endAnswer(sent);
        s.panel->sync();
        drain();
    }
    report(state, seconds);
}
BENCHMARK(BM_HistoryUpdateAfterSend1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);

void BM_HistoryUpdateAfterAnswerMovesRow1000(benchmark::State &state)
{
    Setup &s = setup();
    std::vector<double> seconds;
    int round = 100;
    for (auto _ : state) {
        openOld(round++);
        const Future<Unit> sent = s.chat->sendMessage(QStringLiteral("再问一个问题"));
        drain();
        s.panel->sync();
        drain();
        s.endAnswer(sent);
        const double t = s.timedUpdate();
        state.SetIterationTime(t);
        seconds.push_back(t);
    }
    report(state, seconds);
}
BENCHMARK(BM_HistoryUpdateAfterAnswerMovesRow1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);

void BM_HistoryUpdateNewChatAnswered1000(benchmark::State &state)
{
    Setup &s = setup();
    std::vector<double> seconds;
    for (auto _ : state) {
        s.chat->newChat();
        const Future<Unit> sent = s.chat->sendMessage(QStringLiteral("一个新的问题"));
        drain();
        s.panel->sync();
        drain();
        s.endAnswer(sent);
        const double t = s.timedUpdate();
        state.SetIterationTime(t);
        seconds.push_back(t);
        // Back to 1,000 (untimed).
        settle(s.chat->deleteChats({s.chat->currentConversation()->id}));
        drain();
        s.panel->sync();
        drain();
    }
    report(state, seconds);
}
BENCHMARK(BM_HistoryUpdateNewChatAnswered1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_HistoryUpdateStreamedChunkNothingChanged1000(benchmark::State &state)
{
    Setup &s = setup();
    openOld(7);
    const Future<Unit> sent = s.chat->sendMessage(QStringLiteral("流式回答"));
    drain();
    s.panel->sync();
    drain();
    std::vector<double> seconds;
    for (auto _ : state) {
        s.probe->emitter.push(StreamEvent::makeText(QStringLiteral("一段流式文本 ")));
        drain();
        const double t = s.timedUpdate();
        state.SetIterationTime(t);
        seconds.push_back(t);
    }
    s.endAnswer(sent);
    s.panel->sync();
    drain();
    report(state, seconds);
}
BENCHMARK(BM_HistoryUpdateStreamedChunkNothingChanged1000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);

// A new panel over the loaded list: its 1,000 rows from nothing, laid out and painted.
void BM_HistoryPanelFirstFill1000(benchmark::State &state)
{
    Setup &s = setup();
    std::vector<double> seconds;
    for (auto _ : state) {
        QWidget window;
        window.resize(280, 720);
        auto *column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        const double start = benchtiming::threadSeconds();
        auto *panel = new ChatHistoryPanel(s.chat.get());
        column->addWidget(panel);
        window.show();
        drain();
        const double t = benchtiming::threadSeconds() - start;
        if (panel->model()->rowCount() < kConversations)
            state.SkipWithError("the panel did not fill");
        state.SetIterationTime(t);
        seconds.push_back(t);
    }
    report(state, seconds);
}
BENCHMARK(BM_HistoryPanelFirstFill1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

SOLVANE_WIDGETS_BENCHMARK_MAIN()
