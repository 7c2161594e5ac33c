// The chat panel with a long conversation: opening a 1,000-message conversation until its first
// frame, switching between two such conversations (the longest UI-thread stall), scrolling a
// 500-message conversation with one tall answer from bottom to top in 100 steps (the slowest
// step's UI-thread time is reported), and an answer of 50 KB streamed in at the bottom of a
// 200-message conversation (median and 99th percentile per chunk), and the resident memory around
// opening and leaving long conversations and around a first visit to one kind of content (each in a
// process of its own). Every step includes painting the window into an image, as a frame would.
#include "answer_corpus.h"
#include "math_corpus.h"
#include "bench_timing.h"
#include "gui_bench_main.h"
#include "own_process.h"
#include "controllers/chat_provider.h"
#include "controllers/settings_provider.h"
#include "services/conversation_service.h"
#include "utils/allocator.h"
#include "chat/chat_panel.h"
#include "chat/message_list_view.h"
#include "controls/overlay.h"

#include <qel_markdown/markdown_preview.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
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

// A saved conversation of `count` messages, questions at even indexes and answers made by
// `answer` at odd ones.
QString _saveConversation(int count, const std::function<QString(int)> &answer)
{
    Conversation c(ConversationMode::ask);
    for (int i = 0; i < count; ++i) {
        const bool user = i % 2 == 0;
        c.messages.append(makeMessage(user ? MessageRole::user : MessageRole::assistant,
                                      user ? QStringLiteral("Question %1?").arg(i) : answer(i)));
    }
    _await(ConversationService::instance().saveConversation(c));
    return c.id;
}

// Answers of 4 lines; the answer at `tallIndex` (odd) is one paragraph of 1,600 soft-broken lines.
QString _conversation(int count, int tallIndex = -1)
{
    return _saveConversation(count, [tallIndex](int i) { return _answer(i, i == tallIndex ? 1600 : 4); });
}

// The real answers of the fixtures in turn; the one at `tallIndex` joins them until it has 110 KB
// (paragraphs, lists, code, tables and formulas).
QString _realConversation(int count, int tallIndex)
{
    const QList<AnswerFile> &corpus = answerCorpus();
    QString tall;
    for (qsizetype k = 0; tall.size() < 110 * 1024; ++k)
        tall += corpus.at(k % corpus.size()).text + QStringLiteral("\n\n");
    return _saveConversation(count,
                             [&](int i) { return i == tallIndex ? tall : corpus.at((i / 2) % corpus.size()).text; });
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
        QImage fresh;
        QImage &image = keepImage ? kept : fresh;
        if (image.size() != window->size())
            image = QImage(window->size(), QImage::Format_ARGB32_Premultiplied);
        window->render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
    std::unique_ptr<ChatProvider> chat;
    std::unique_ptr<QWidget> window;
    ChatPanel *panel = nullptr;
    // Frames paint into one image, as a window's backing store is kept between its frames: a new
    // 3 MB image each frame costs page faults the window does not have, as soon as the allocator
    // has given that memory back, and those faults made the worst frame.
    bool keepImage = false;
    QImage kept;
};

// Opening a conversation of 1,000 messages until its first frame.
void _openConversation1000(benchmark::State &state, bool realAnswers)
{
    const QString id = realAnswers ? _realConversation(1000, -1) : _conversation(1000);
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

// Switching back and forth between two 1,000-message conversations of real answers (about 2 MB
// of file each), 10 times each way: the longest slice of UI-thread work from asking for the other
// one until it is painted, its CPU time (stall_cpu_ms, what a busy machine does not inflate) and
// its elapsed time (stall_wall_ms), the time until the other conversation is on screen, and the
// CPU time of the slowest frame that first paints one (first_paint_cpu_ms). The frames paint into
// one kept image, as into a window's backing store.
void BM_SwitchBetweenTwo1000MessageConversations(benchmark::State &state)
{
    const QString first = _realConversation(1000, -1);
    const QString second = _realConversation(1000, -1);
    Window w;
    w.keepImage = true;
    _await(w.chat->loadChat(second));
    w.frame();
    std::vector<double> stallsCpu, stallsWall, shown, firstPaints;
    bool toFirst = true;
    for (auto _ : state) {
        for (int round = 0; round < 20; ++round, toFirst = !toFirst) {
            const QString id = toFirst ? first : second;
            double worstCpu = 0;
            double worstWall = 0;
            QElapsedTimer total;
            total.start();
            const auto slice = [&](const std::function<void()> &work) {
                QElapsedTimer wall;
                wall.start();
                const double cpu = benchtiming::threadSeconds();
                work();
                worstCpu = std::max(worstCpu, (benchtiming::threadSeconds() - cpu) * 1e3);
                worstWall = std::max(worstWall, double(wall.nsecsElapsed()) / 1e6);
            };
            Future<Unit> switched;
            slice([&] { switched = w.chat->loadChat(id); });
            // Painted once it shows; the save of the one left may still be under way then.
            bool painted = false;
            while (!painted || !switched.isSettled()) {
                if (!painted && w.chat->currentConversation() && w.chat->currentConversation()->id == id) {
                    const double before = benchtiming::threadSeconds();
                    slice([&] { w.frame(); });
                    firstPaints.push_back((benchtiming::threadSeconds() - before) * 1e3);
                    painted = true;
                    shown.push_back(double(total.nsecsElapsed()) / 1e6);
                    continue;
                }
                slice([] { QCoreApplication::processEvents(); });
                usleep(200);
            }
            stallsCpu.push_back(worstCpu);
            stallsWall.push_back(worstWall);
        }
    }
    state.counters["stall_cpu_ms"] = benchtiming::percentile(stallsCpu, 1);
    state.counters["stall_cpu_median_ms"] = benchtiming::percentile(stallsCpu, 0.5);
    state.counters["stall_wall_ms"] = benchtiming::percentile(stallsWall, 1);
    state.counters["stall_wall_median_ms"] = benchtiming::percentile(stallsWall, 0.5);
    state.counters["shown_median_ms"] = benchtiming::percentile(shown, 0.5);
    state.counters["first_paint_cpu_ms"] = benchtiming::percentile(firstPaints, 1);
}
BENCHMARK(BM_SwitchBetweenTwo1000MessageConversations)->Unit(benchmark::kMillisecond)->Iterations(1);

constexpr int kScrollMessages = 500;
constexpr int kTallIndex = 471;

// From the bottom to the top in 100 steps, each at least a wheel turn (a smaller one would stay
// within the distance that keeps following the bottom).
void _scrollToTop(benchmark::State &state, const QString &id)
{
    Window w;
    _await(w.chat->loadChat(id));
    w.frame();
    MessageListView *list = w.panel->messageList();
    std::vector<double> steps;
    double worstWall = 0;
    for (auto _ : state) {
        list->scrollToBottom();
        w.frame();
        for (int step = 1; step <= 100; ++step) {
            QElapsedTimer wall;
            wall.start();
            const double cpu = benchtiming::threadSeconds();
            const int offset = list->scrollOffset();
            list->scrollTo(offset - std::max(120, offset / (101 - step)));
            w.frame();
            QCoreApplication::processEvents();
            steps.push_back((benchtiming::threadSeconds() - cpu) * 1e3);
            worstWall = std::max(worstWall, double(wall.nsecsElapsed()) / 1e6);
        }
    }
    state.counters["worst_step_ms"] = benchtiming::percentile(steps, 1);
    state.counters["p99_step_ms"] = benchtiming::percentile(steps, 0.99);
    state.counters["median_step_ms"] = benchtiming::percentile(steps, 0.5);
    state.counters["worst_wall_ms"] = worstWall;
    state.counters["rendered"] = list->count();
    state.counters["content_px"] = list->contentHeight();
    // The list holds the conversation's last count() messages.
    state.counters["tall_px"] = list->itemHeight(list->count() - (kScrollMessages - kTallIndex));
}

void BM_ScrollToTop(benchmark::State &state) { _scrollToTop(state, _conversation(kScrollMessages, kTallIndex)); }
BENCHMARK(BM_ScrollToTop)->Unit(benchmark::kMillisecond)->Iterations(3);

// Real answers, the tall one 110 KB of them.
void BM_ScrollToTopRealAnswers(benchmark::State &state)
{
    _scrollToTop(state, _realConversation(kScrollMessages, kTallIndex));
}
BENCHMARK(BM_ScrollToTopRealAnswers)->Unit(benchmark::kMillisecond)->Iterations(3);

struct Resident {
    double total = 0;
    // Pages of no file (the heaps, stacks and the script engine's memory), as against mapped
    // files such as fonts, which the system may drop and read again.
    double anonymous = 0;
    // Of those: the main heap, the heaps of other threads' malloc arenas, other mappings of no
    // file (large blocks, stacks, the script engine's own heap); and the font files read.
    double heap = 0;
    double arenas = 0;
    double unnamed = 0;
    double fonts = 0;
};

// Resident memory in MiB, after the allocator gave back what it could.
Resident _resident()
{
    malloc_trim(0);
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return {};
    Resident r;
    enum class Kind { other, heap, arena, font } kind = Kind::other;
    bool anonymous = false;
    const auto kib = [](const QByteArray &line) {
        return line.mid(line.indexOf(':') + 1).trimmed().split(' ').front().toDouble() / 1024.0;
    };
    for (const QByteArray &line : smaps.readAll().split('\n')) {
        const qsizetype dash = line.indexOf('-');
        const qsizetype space = line.indexOf(' ');
        if (dash > 0 && space > dash && !line.endsWith(" kB")) {
            // A mapping's header: range, permissions, offset, device, inode, name.
            const QList<QByteArray> fields = line.simplified().split(' ');
            const QByteArray name = fields.size() > 5 ? fields.at(5) : QByteArray();
            const quint64 start = line.left(dash).toULongLong(nullptr, 16);
            anonymous = name.isEmpty();
            // A thread's arena heap starts on a 64 MiB boundary (glibc's largest heap).
            kind = name == "[heap]"                                                              ? Kind::heap
                   : anonymous && fields.value(1).startsWith("rw") && start % (64ULL << 20) == 0 ? Kind::arena
                   : name.endsWith(".ttf") || name.endsWith(".otf") || name.endsWith(".ttc")     ? Kind::font
                                                                                                 : Kind::other;
            continue;
        }
        if (line.startsWith("Anonymous:")) {
            r.anonymous += kib(line);
        } else if (line.startsWith("Rss:")) {
            const double mib = kib(line);
            r.total += mib;
            if (kind == Kind::heap)
                r.heap += mib;
            else if (kind == Kind::arena)
                r.arenas += mib;
            else if (kind == Kind::font)
                r.fonts += mib;
            else if (anonymous)
                r.unnamed += mib;
        }
    }
    return r;
}

// The bytes the allocator has handed out and not got back, in MiB: what is still live, as against
// the resident pages, which a fragmented heap keeps too.
double _heapInUseMiB()
{
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

// The saves of the conversations left, which hold a copy of them until written, and the rows
// left, deleted a few per turn; then the time the panel waits before it gives memory back.
void _settle(MessageListView *list)
{
    _await(ConversationService::instance().whenIdle());
    while (list->hasDiscardedRows())
        QCoreApplication::processEvents();
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    // The user stays on the new chat: the panel gives back what the one left held once 3 s pass.
    QElapsedTimer stay;
    stay.start();
    while (stay.elapsed() < 4000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
}

// Read from the bottom to the top half a screen at a time, each step painted.
void _readToTop(Window &w)
{
    MessageListView *list = w.panel->messageList();
    w.frame();
    while (list->scrollOffset() > 0 || w.panel->renderStart() > 0) {
        list->scrollTo(list->scrollOffset() - list->viewport()->height() / 2);
        w.frame();
        QCoreApplication::processEvents();
    }
}

// The conversation `id` read to its top, then a new chat, settled.
void _visitAndLeave(Window &w, const QString &id)
{
    _await(w.chat->loadChat(id));
    _readToTop(w);
    w.chat->newChat();
    QCoreApplication::processEvents();
    w.frame();
    _settle(w.panel->messageList());
}

// Opening a 1,000-message conversation of real answers (read to the top) and then one with a 50 KB
// answer, then a new chat: memory before, while open and after leaving, in the first round and
// the last.
void BM_MemoryAfterLeaving(benchmark::State &state)
{
    if (runInOwnProcess(state, "BM_MemoryAfterLeaving"))
        return;
    const QString big = _realConversation(1000, -1);
    QString fifty;
    for (qsizetype k = 0; fifty.size() < 50 * 1024; ++k)
        fifty += answerCorpus().at(k % answerCorpus().size()).text + QStringLiteral("\n\n");
    const QString tall = _saveConversation(2, [&](int) { return fifty; });
    // Every fixture answer once, each built and painted (read to the top a screen at a time): what
    // stays once made (fonts and their glyphs, the highlighter's languages, formula fonts) is in
    // the figure before.
    const QString warmUp = _realConversation(2 * int(answerCorpus().size()), -1);
    Window w;
    MessageListView *list = w.panel->messageList();
    const auto settle = [list] { _settle(list); };
    // The first visit of the process, from the empty window: what it leaves is mostly what the
    // first showing of such text makes once.
    settle();
    const Resident fresh = _resident();
    _visitAndLeave(w, warmUp);
    const Resident firstLeft = _resident();
    std::vector<Resident> before, open, after;
    std::vector<double> heapBefore, heapAfter;
    for (auto _ : state) {
        settle();
        before.push_back(_resident());
        heapBefore.push_back(_heapInUseMiB());
        _await(w.chat->loadChat(big));
        w.frame();
        while (list->scrollOffset() > 0 || w.panel->messageList()->count() < 1000) {
            const int at = list->scrollOffset();
            list->scrollTo(at - std::max(400, at / 4));
            w.frame();
            QCoreApplication::processEvents();
            if (at == 0 && list->scrollOffset() == 0 && list->count() >= 1000)
                break;
        }
        _await(w.chat->loadChat(tall));
        w.frame();
        open.push_back(_resident());
        w.chat->newChat();
        QCoreApplication::processEvents();
        w.frame();
        settle();
        after.push_back(_resident());
        heapAfter.push_back(_heapInUseMiB());
    }
    state.counters["fresh_mib"] = fresh.total;
    state.counters["first_visit_ratio"] = firstLeft.total / fresh.total;
    state.counters["first_heap_grew_mib"] = firstLeft.heap - fresh.heap;
    state.counters["first_arenas_grew_mib"] = firstLeft.arenas - fresh.arenas;
    state.counters["first_fonts_grew_mib"] = firstLeft.fonts - fresh.fonts;
    state.counters["before_mib"] = before.front().total;
    state.counters["open_mib"] = open.front().total;
    state.counters["after_mib"] = after.front().total;
    state.counters["after_ratio"] = after.front().total / before.front().total;
    state.counters["last_before_mib"] = before.back().total;
    state.counters["last_after_ratio"] = after.back().total / before.back().total;
    state.counters["anon_before_mib"] = before.front().anonymous;
    state.counters["anon_after_mib"] = after.front().anonymous;
    state.counters["heap_before_mib"] = heapBefore.front();
    state.counters["heap_after_mib"] = heapAfter.front();
}
BENCHMARK(BM_MemoryAfterLeaving)->Unit(benchmark::kMillisecond)->Iterations(3);

// A conversation of one kind of content only, each answer shown once: the fixture answers without
// code and formulas, their code blocks alone, the formulas of tests/fixtures/math_formulas.txt ten
// to an answer, the diagrams of tests/fixtures/mermaid, or two pictures of 1200 × 800 an answer.
enum class Content { real, prose, code, formulas, diagrams, pictures };

QStringList _answersOf(Content kind)
{
    QStringList answers;
    switch (kind) {
    case Content::real:
        for (const AnswerFile &answer : answerCorpus())
            answers << answer.text;
        break;
    case Content::prose:
    case Content::code:
        for (const AnswerFile &answer : answerCorpus()) {
            static const QRegularExpression inlineMath(QStringLiteral("\\$[^$\\n]+\\$"));
            QStringList prose, code;
            bool inCode = false, inMath = false;
            for (const QString &line : answer.text.split(u'\n')) {
                const QString t = line.trimmed();
                if (!inMath && t.startsWith(u"```")) {
                    inCode = !inCode;
                    code << line;
                    continue;
                }
                if (inCode) {
                    code << line;
                } else if (t == u"$$" || t == u"\\[" || t == u"\\]") {
                    inMath = !inMath;
                } else if (!inMath && !t.startsWith(u"$$")) {
                    prose << QString(line).remove(inlineMath);
                }
            }
            const QString text = (kind == Content::prose ? prose : code).join(u'\n').trimmed();
            if (!text.isEmpty())
                answers << text;
        }
        break;
    case Content::formulas: {
        const QStringList &formulas = mathCorpus();
        for (qsizetype i = 0; i < formulas.size(); i += 10) {
            QString text;
            for (const QString &f : formulas.mid(i, 10))
                text += QStringLiteral("$$\n%1\n$$\n\n").arg(f);
            answers << text;
        }
        break;
    }
    case Content::diagrams: {
        const QDir root(QStringLiteral(SOLVANE_SOURCE_DIR "/tests/fixtures/mermaid"));
        for (const QString &folder : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            const QDir dir(root.filePath(folder));
            for (const QString &name : dir.entryList({QStringLiteral("*.mmd")}, QDir::Files, QDir::Name)) {
                QFile file(dir.filePath(name));
                if (file.open(QIODevice::ReadOnly))
                    answers << QStringLiteral("```mermaid\n%1\n```").arg(QString::fromUtf8(file.readAll()).trimmed());
            }
        }
        break;
    }
    case Content::pictures:
        for (int i = 0; i < 20; ++i) {
            QString text = QStringLiteral("Two pictures:\n\n");
            for (int k = 0; k < 2; ++k) {
                QImage image(1200, 800, QImage::Format_RGB32);
                for (int y = 0; y < image.height(); ++y)
                    for (int x = 0; x < image.width(); ++x)
                        image.setPixel(x, y, qRgb((x + 7 * i) & 255, (y + 13 * k) & 255, (x ^ y) & 255));
                QByteArray png;
                QBuffer buffer(&png);
                buffer.open(QIODevice::WriteOnly);
                image.save(&buffer, "PNG");
                text +=
                    QStringLiteral("![picture](data:image/png;base64,%1)\n\n").arg(QString::fromLatin1(png.toBase64()));
            }
            answers << text;
        }
        break;
    }
    return answers;
}

// The first visit of the process, from the empty window, to a conversation of one kind (each
// answer once, read to the top half a screen at a time), then a new chat: the memory before and
// after, per kind of mapping, and the allocator's bytes in use.
void _memoryFirstVisit(benchmark::State &state, Content kind, const char *name)
{
    if (runInOwnProcess(state, name))
        return;
    const QStringList answers = _answersOf(kind);
    const QString id = _saveConversation(2 * int(answers.size()), [&](int i) { return answers.at(i / 2); });
    Window w;
    MessageListView *list = w.panel->messageList();
    for (auto _ : state) {
        _settle(list);
        const Resident fresh = _resident();
        const double heapFresh = _heapInUseMiB();
        _visitAndLeave(w, id);
        const Resident left = _resident();
        state.counters["fresh_mib"] = fresh.total;
        state.counters["left_mib"] = left.total;
        state.counters["ratio"] = left.total / fresh.total;
        state.counters["anon_fresh_mib"] = fresh.anonymous;
        state.counters["anon_left_mib"] = left.anonymous;
        state.counters["heap_grew_mib"] = left.heap - fresh.heap;
        state.counters["arenas_grew_mib"] = left.arenas - fresh.arenas;
        state.counters["unnamed_grew_mib"] = left.unnamed - fresh.unnamed;
        state.counters["fonts_grew_mib"] = left.fonts - fresh.fonts;
        state.counters["in_use_fresh_mib"] = heapFresh;
        state.counters["in_use_left_mib"] = _heapInUseMiB();
    }
}
#define SOLVANE_MEMORY_FIRST_VISIT(kind)                                                                                 \
    void BM_MemoryFirstVisit_##kind(benchmark::State &state)                                                             \
    {                                                                                                                    \
        _memoryFirstVisit(state, Content::kind, "BM_MemoryFirstVisit_" #kind);                                           \
    }                                                                                                                    \
    BENCHMARK(BM_MemoryFirstVisit_##kind)->Unit(benchmark::kMillisecond)->Iterations(1)
SOLVANE_MEMORY_FIRST_VISIT(real);
SOLVANE_MEMORY_FIRST_VISIT(prose);
SOLVANE_MEMORY_FIRST_VISIT(code);
SOLVANE_MEMORY_FIRST_VISIT(formulas);
SOLVANE_MEMORY_FIRST_VISIT(diagrams);
SOLVANE_MEMORY_FIRST_VISIT(pictures);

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
// update (parse, build, layout: update_cpu_*) and the paint (paint_cpu_*), with the medians of the
// first and the last fifth of the chunks. The paint is of the whole window into an image, or with
// `damageOnly` the window's own frame, which paints what the views marked for repainting.
void _streamInChunks(benchmark::State &state, const QString &text, bool damageOnly = false)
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
            MessageListView *list = w.panel->messageList();
            list->layoutNow();
            if (damageOnly) {
                // The message view's frame: its pending text built, laid out and marked for painting.
                if (QWidget *row = list->rowAt(list->count() - 1))
                    for (MarkdownPreview *preview : row->findChildren<MarkdownPreview *>())
                        preview->flush();
            }
            const double cpu1 = benchtiming::threadSeconds();
            if (damageOnly)
                QCoreApplication::processEvents();
            else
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
    const auto fifth = [](const std::vector<double> &v, bool last) {
        const auto n = qsizetype(v.size() / 5);
        return benchtiming::percentile(
            last ? std::vector<double>(v.end() - n, v.end()) : std::vector<double>(v.begin(), v.begin() + n), 0.5);
    };
    state.counters["ui_cpu_first_fifth_ms"] = fifth(cpu, false);
    state.counters["ui_cpu_last_fifth_ms"] = fifth(cpu, true);
    state.counters["last_over_first"] = fifth(cpu, true) / std::max(1e-9, fifth(cpu, false));
    state.counters["update_last_fifth_ms"] = fifth(update, true);
    state.counters["paint_last_fifth_ms"] = fifth(paint, true);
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

// One paragraph of real words: the prose lines of tests/fixtures/answers (words, links, bold,
// inline code and formulas mixed), joined by spaces until it has `size` characters.
QString _realWordParagraph(qsizetype size)
{
    static const QRegularExpression listItem(QStringLiteral("^(?:[-*+]|\\d+[.)])\\s"));
    const auto isListItem = [](QStringView t) { return listItem.match(t.toString()).hasMatch(); };
    QString text;
    while (text.size() < size) {
        for (const AnswerFile &answer : answerCorpus()) {
            bool inBlock = false;
            for (QStringView line : QStringView(answer.text).split(u'\n')) {
                const QStringView t = line.trimmed();
                if (t.startsWith(u"```") || t == u"$$" || t == u"\\[" || t == u"\\]") {
                    inBlock = !inBlock;
                    continue;
                }
                if (inBlock || t.isEmpty() || t.startsWith(u'#') || t.startsWith(u'|') || t.startsWith(u'>') ||
                    t.startsWith(u"$$") || isListItem(t))
                    continue;
                text += t;
                text += u' ';
            }
        }
    }
    text.truncate(size);
    return text;
}

// 200 KB of a real-word paragraph streamed in 20-character chunks, the window painted as a frame
// paints it (only what was marked for repainting); also the medians of the first and the last fifth.
void BM_StreamRealWordParagraph200K(benchmark::State &state)
{
    _streamInChunks(state, _realWordParagraph(200 * 1024), true);
}
BENCHMARK(BM_StreamRealWordParagraph200K)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    // As the program's main() does, before any thread starts.
    setUpAllocator();
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toUtf8());
    return runOffscreenBenchmarks<QApplication>(argc, argv);
}
