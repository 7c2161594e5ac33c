#include "answer_corpus.h"
#include "parser/block_parser.h"
#include "parser/block_parser_p.h"
#include "parser/inline_parser.h"

#include <QRandomGenerator>
#include <QString>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Markdown parsing speed: the model answers of tests/fixtures/answers, a long mixed assistant answer, and
// single paragraphs dense with markers and deep quotes at two sizes ten times apart (the times
// should be about ten times apart too).

namespace {

QString mixedAnswer(qsizetype size)
{
    static const char section[] = R"md(## Section %1: overview

This paragraph explains **bold ideas**, *italic notes*, `inline_code()` and a [link](https://example.com/%1).
Formulas like $E = mc^2$ and $$\int_0^1 x\,dx$$ stand inline, with a footnote[^%1] and ~~old~~ ==new== text.
A second line of the same paragraph, with :rocket: and an image ![diagram](https://example.com/%1.png).

- First item with `code`
- Second item
  - nested item with **bold**
  - another one
- [x] done task
1. Step one
2. Step two

```python
def f(x):
    # double it
    return x * 2
```

| Name | Value | Note |
|:-----|:-----:|-----:|
| a | 1 | *x* |
| b | 2 | `y` |

$$
\sum_{i=1}^{n} i = \frac{n(n+1)}{2}
$$

> A quote with **emphasis**
> and a second line.

[^%1]: The footnote text.

---
)md";
    QString text;
    for (int n = 1; text.size() < size; ++n)
        text += QString::fromUtf8(section).arg(n);
    return text;
}

// One paragraph on one line: random words and markers, many of which find no partner.
QString denseMarkers(qsizetype size)
{
    static const char *const tokens[] = {"[",  "**", "$",  "`", "word", " ", "](",  "_",  "~~",
                                         "==", ":",  "![", "*", "^",    ")", "x_y", "$$", "  "};
    QRandomGenerator random(2024);
    QString text;
    while (text.size() < size)
        text += QLatin1String(tokens[random.bounded(int(std::size(tokens)))]);
    return text;
}

// Markers that never close: "[" without "](", one "**", "$" or "`" per line.
QString unmatched(const char *marker, qsizetype size)
{
    QString text;
    const QString m = QString::fromLatin1(marker);
    if (m == u"[") {
        while (text.size() < size)
            text += QStringLiteral("[a ");
        return text + u')';
    }
    if (m == u"`") {
        while (text.size() < size)
            text += QStringLiteral("a ` b\n");
        return text;
    }
    while (text.size() < size)
        text += m + QStringLiteral("a *b c\n");
    return text;
}

void parseBlocks(benchmark::State &state, const QString &text)
{
    const BlockParser parser;
    for (auto _ : state) {
        MdBlockList blocks = parser.parse(text);
        benchmark::DoNotOptimize(blocks);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size() * 2);
    state.counters["chars"] = double(text.size());
}

// Every answer of the corpus parsed into its tree and the tree dropped, as the message view does.
void BM_RealAnswers(benchmark::State &state)
{
    const BlockParser parser;
    qsizetype bytes = 0;
    for (const AnswerFile &a : answerCorpus())
        bytes += a.utf8.size();
    for (auto _ : state) {
        for (const AnswerFile &a : answerCorpus()) {
            MdBlockList blocks = parser.parse(a.text);
            benchmark::DoNotOptimize(blocks);
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
    state.counters["answers"] = double(answerCorpus().size());
}
// Repeated and interleaved with the other cases, compared by the median: the machine's load
// changes over a run.
BENCHMARK(BM_RealAnswers)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_MixedAnswer50KB(benchmark::State &state) { parseBlocks(state, mixedAnswer(50 * 1024)); }
BENCHMARK(BM_MixedAnswer50KB)->Unit(benchmark::kMillisecond);

void BM_DenseMarkers(benchmark::State &state) { parseBlocks(state, denseMarkers(state.range(0) * 1024)); }
BENCHMARK(BM_DenseMarkers)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_UnmatchedBrackets(benchmark::State &state) { parseBlocks(state, unmatched("[", state.range(0) * 1024)); }
BENCHMARK(BM_UnmatchedBrackets)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_UnmatchedBold(benchmark::State &state) { parseBlocks(state, unmatched("**", state.range(0) * 1024)); }
BENCHMARK(BM_UnmatchedBold)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_UnmatchedDollar(benchmark::State &state) { parseBlocks(state, unmatched("$", state.range(0) * 1024)); }
BENCHMARK(BM_UnmatchedDollar)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_UnmatchedBacktick(benchmark::State &state) { parseBlocks(state, unmatched("`", state.range(0) * 1024)); }
BENCHMARK(BM_UnmatchedBacktick)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_NestedQuotes10000(benchmark::State &state) { parseBlocks(state, QString(10000, u'>') + QStringLiteral(" deep")); }
BENCHMARK(BM_NestedQuotes10000)->Unit(benchmark::kMillisecond);

// One line of quote markers, 20 KB and 200 KB: each level strips its marker without reading the
// line again, so the times are about ten times apart.
void BM_NestedQuotes(benchmark::State &state)
{
    parseBlocks(state, QString(state.range(0) * 1024, u'>') + QStringLiteral(" deep"));
}
BENCHMARK(BM_NestedQuotes)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond);

// Quotes of many lines, every line holding its own markers.
void BM_NestedQuoteLines(benchmark::State &state)
{
    QString text;
    while (text.size() < state.range(0) * 1024)
        text += QString(200, u'>') + QStringLiteral(" a | b\n");
    parseBlocks(state, text);
}
BENCHMARK(BM_NestedQuoteLines)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond);

// The literal loop, for comparison: every rule over the whole rest at every step.
void BM_PlainSearchDenseMarkers(benchmark::State &state)
{
    const QString text = denseMarkers(state.range(0) * 1024);
    const InlineParser parser;
    for (auto _ : state) {
        MdInlineList nodes = parser.parsePlain(text);
        benchmark::DoNotOptimize(nodes);
    }
    state.counters["chars"] = double(text.size());
}
BENCHMARK(BM_PlainSearchDenseMarkers)->Arg(2)->Arg(20)->Unit(benchmark::kMillisecond);

// One line pattern against a long line that fails at its last character (white space, or colons
// for the table separator), 20 K and 200 K characters: the stored forms fail in time linear in the
// line, so the times are about ten times apart.
void BM_LongFailingLine(benchmark::State &state, MdLinePattern pattern, const QString &head, QChar run)
{
    const QString line = head + QString(state.range(0) * 1000, run) + QStringLiteral("a\r");
    const QRegularExpression &regex = mdLineRegex(pattern);
    for (auto _ : state) {
        QRegularExpressionMatch m = regex.match(line);
        benchmark::DoNotOptimize(m);
    }
    state.counters["chars"] = double(line.size());
}
BENCHMARK_CAPTURE(BM_LongFailingLine, heading, MdLinePattern::heading, QStringLiteral("#"), u' ')
    ->Arg(20)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LongFailingLine, taskList, MdLinePattern::taskList, QStringLiteral("- [x]"), u' ')
    ->Arg(20)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LongFailingLine, footnoteDef, MdLinePattern::footnoteDef, QStringLiteral("[^1]:"), u' ')
    ->Arg(20)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LongFailingLine, tableSeparator, MdLinePattern::tableSeparator, QStringLiteral("|"), u':')
    ->Arg(20)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Repetitions of different benchmarks in random order, unless the caller says otherwise.
    std::vector<char *> args(argv, argv + argc);
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    if (std::none_of(args.begin(), args.end(), [](const char *a) { return std::strstr(a, "interleaving"); }))
        args.insert(args.begin() + 1, interleave);
    argc = int(args.size());
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
