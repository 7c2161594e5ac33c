// The chat panel with a long conversation: opening a 1,000-message conversation until its first
// frame, scrolling a 500-message conversation with one 35,000 px answer from bottom to top in
// 100 steps (the slowest step is reported), and an answer of 50 KB streamed in at the bottom
// of a 200-message conversation (median and 99th percentile per chunk). Every step includes
// painting the window into an image, as a frame would.
#include "answer_corpus.h"
#include "bench_timing.h"
#include "gui_bench_main.h"
#include "controllers/chat_provider.h"
#include "controllers/settings_provider.h"
#include "services/conversation_service.h"
#include "chat/chat_panel.h"
#include "chat/message_list_view.h"
#include "controls/overlay.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

template <class T> T _await(const Future<T> &future)
{
    while (!future.isSettled())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    if (future.hasError())
        std::rethrow_exception(future.error());
    return future.value();
}

std::shared_ptr<SettingsProvider> _settings()
{
    static std::shared_ptr<SettingsProvider> settings = _await(SettingsProvider::create());
    return settings;
}

QString _answer(int i, int lines)
{
    QStringList out;
    for (int l = 0; l < lines; ++l)
        out << QStringLiteral("Answer %1, line %2: some words that make a line of ordinary length.").arg(i).arg(l);
    return out.join(QLatin1Char('\n'));
}

// A saved conversation of `count` messages; `tallIndex` (if any) gets a very long answer. The
// other answers are four lines, or with `realAnswers` the answers of tests/fixtures/answers in turn.
QString _conversation(int count, int tallIndex = -1, bool realAnswers = false)
{
    Conversation c(ConversationMode::ask);
    for (int i = 0; i < count; ++i) {
        const bool user = i % 2 == 0;
        const QList<AnswerFile> &real = answerCorpus();
        const QString answer = realAnswers && i != tallIndex ? real.at((i / 2) % real.size()).text
                                                             : _answer(i, i == tallIndex ? 1600 : 4);
        auto m = makeMessage(user ? MessageRole::user : MessageRole::assistant,
                             user ? QStringLiteral("Question %1?").arg(i) : answer);
        c.messages.append(m);
    }
    _await(ConversationService::instance().saveConversation(c));
    return c.id;
}

struct Window {
    Window()
    {
        chat = std::make_unique<ChatProvider>();
        chat->onSettingsChanged(_settings());
        window = std::make_unique<QWidget>();
        window->resize(1000, 800);
        panel = new ChatPanel(chat.get(), _settings(), nullptr, window.get());
        panel->setGeometry(window->rect());
        Overlay::install(window.get());
        window->show();
        QCoreApplication::processEvents();
    }
    void frame()
    {
        panel->messageList()->layoutNow();
        QImage image(window->size(), QImage::Format_ARGB32_Premultiplied);
        window->render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
    std::unique_ptr<ChatProvider> chat;
    std::unique_ptr<QWidget> window;
    ChatPanel *panel = nullptr;
};

// Opening a conversation of 1,000 messages until its first frame.
void _openConversation1000(benchmark::State &state, bool realAnswers)
{
    const QString id = _conversation(1000, -1, realAnswers);
    for (auto _ : state) {
        state.PauseTiming();
        Window w;
        state.ResumeTiming();
        _await(w.chat->loadChat(id));
        QCoreApplication::processEvents();
        w.frame();
    }
}
void BM_OpenConversation1000FourLineAnswers(benchmark::State &state) { _openConversation1000(state, false); }
// Answers with paragraphs, code, tables and formulas.
void BM_OpenConversation1000RealAnswers(benchmark::State &state) { _openConversation1000(state, true); }
BENCHMARK(BM_OpenConversation1000FourLineAnswers)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OpenConversation1000RealAnswers)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ScrollToTop(benchmark::State &state)
{
    const QString id = _conversation(500, 470);
    Window w;
    _await(w.chat->loadChat(id));
    w.frame();
    MessageListView *list = w.panel->messageList();
    double worst = 0;
    std::vector<double> steps;
    for (auto _ : state) {
        list->scrollToBottom();
        w.frame();
        for (int step = 1; step <= 100; ++step) {
            QElapsedTimer t;
            t.start();
            const int offset = list->scrollOffset();
            list->scrollTo(offset - std::max(1, offset / (101 - step)));
            w.frame();
            QCoreApplication::processEvents();
            const double ms = double(t.nsecsElapsed()) / 1e6;
            steps.push_back(ms);
            worst = std::max(worst, ms);
        }
    }
    std::sort(steps.begin(), steps.end());
    state.counters["worst_step_ms"] = worst;
    state.counters["median_step_ms"] = steps[steps.size() / 2];
    state.counters["rendered"] = w.panel->messageList()->count();
    state.counters["content_px"] = w.panel->messageList()->contentHeight();
}
BENCHMARK(BM_ScrollToTop)->Unit(benchmark::kMillisecond)->Iterations(3);

// 50 KB streamed as one paragraph of soft-broken lines (a newline every 12 chunks of 29 characters)
// into a conversation of 200 messages: the long-paragraph case, not a typical answer.
void BM_StreamOneSoftBrokenParagraph50K(benchmark::State &state)
{
    const QString id = _conversation(200);
    Window w;
    _await(w.chat->loadChat(id));
    w.frame();
    std::vector<double> chunks;
    for (auto _ : state) {
        // The controller streams into the message object its conversation holds, then notifies.
        ChatMessagePtr answer = makeMessage(MessageRole::assistant, QString());
        answer->status = MessageStatus::streaming;
        w.chat->currentConversation()->messages.append(answer);
        const QString piece = QStringLiteral("streamed words of an answer, ");
        int chunk = 0;
        while (answer->content.size() < 50 * 1024) {
            QElapsedTimer t;
            t.start();
            answer->content += piece;
            if (++chunk % 12 == 0)
                answer->content += QLatin1Char('\n');
            emit w.chat->changed();
            w.frame();
            chunks.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        answer->status = MessageStatus::done;
        w.chat->currentConversation()->messages.removeLast();
        emit w.chat->changed();
    }
    std::sort(chunks.begin(), chunks.end());
    state.counters["chunks"] = double(chunks.size());
    state.counters["median_chunk_ms"] = chunks[chunks.size() / 2];
    state.counters["p99_chunk_ms"] = chunks[chunks.size() * 99 / 100];
}
BENCHMARK(BM_StreamOneSoftBrokenParagraph50K)->Unit(benchmark::kMillisecond)->Iterations(1);

// `text` streamed in 20-character chunks at the bottom of a 20-message conversation: the time of
// each chunk on the UI thread, parse, layout and paint included, as elapsed (*_chunk_ms) and as
// the UI thread's CPU time (ui_cpu_*: what a busy machine does not inflate), split into the
// update (parse, build, layout: update_cpu_*) and the paint (paint_cpu_*).
void _streamInChunks(benchmark::State &state, const QString &text)
{
    const QString id = _conversation(20);
    Window w;
    _await(w.chat->loadChat(id));
    w.frame();
    std::vector<double> chunks, cpu, update, paint;
    for (auto _ : state) {
        ChatMessagePtr answer = makeMessage(MessageRole::assistant, QString());
        answer->status = MessageStatus::streaming;
        w.chat->currentConversation()->messages.append(answer);
        for (qsizetype at = 0; at < text.size(); at += 20) {
            QElapsedTimer t;
            t.start();
            const double cpu0 = benchtiming::threadSeconds();
            answer->content += QStringView(text).mid(at, 20);
            emit w.chat->changed();
            w.panel->messageList()->layoutNow();
            const double cpu1 = benchtiming::threadSeconds();
            w.frame();
            const double cpu2 = benchtiming::threadSeconds();
            chunks.push_back(double(t.nsecsElapsed()) / 1e6);
            cpu.push_back((cpu2 - cpu0) * 1e3);
            update.push_back((cpu1 - cpu0) * 1e3);
            paint.push_back((cpu2 - cpu1) * 1e3);
        }
        answer->status = MessageStatus::done;
        w.chat->currentConversation()->messages.removeLast();
        emit w.chat->changed();
    }
    state.counters["chunks"] = double(chunks.size());
    state.counters["median_chunk_ms"] = benchtiming::percentile(chunks, 0.5);
    state.counters["p99_chunk_ms"] = benchtiming::percentile(chunks, 0.99);
    state.counters["max_chunk_ms"] = benchtiming::percentile(chunks, 1);
    state.counters["ui_cpu_median_ms"] = benchtiming::percentile(cpu, 0.5);
    state.counters["ui_cpu_p99_ms"] = benchtiming::percentile(cpu, 0.99);
    state.counters["ui_cpu_max_ms"] = benchtiming::percentile(cpu, 1);
    state.counters["update_cpu_median_ms"] = benchtiming::percentile(update, 0.5);
    state.counters["update_cpu_p99_ms"] = benchtiming::percentile(update, 0.99);
    state.counters["paint_cpu_median_ms"] = benchtiming::percentile(paint, 0.5);
}

// One paragraph of `state.range(0)` KB.
void BM_StreamOneLongParagraph(benchmark::State &state)
{
    const qsizetype total = qsizetype(state.range(0)) * 1024;
    QString text;
    const QString sentence = QStringLiteral("The answer goes on with one more plain sentence of words. ");
    while (text.size() < total)
        text += sentence;
    text.truncate(total);
    _streamInChunks(state, text);
}
BENCHMARK(BM_StreamOneLongParagraph)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(1);

// About 50 KB of the real answers of tests/fixtures/answers one after another: paragraphs, lists,
// code, tables and formulas, as a long answer comes.
void BM_StreamRealAnswers50K(benchmark::State &state)
{
    QString text;
    for (const AnswerFile &answer : answerCorpus()) {
        if (text.size() >= 50 * 1024)
            break;
        text += answer.text + QStringLiteral("\n\n");
    }
    _streamInChunks(state, text);
}
BENCHMARK(BM_StreamRealAnswers50K)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toUtf8());
    return runOffscreenBenchmarks<QApplication>(argc, argv);
}
