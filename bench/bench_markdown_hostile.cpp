#include "parser/block_parser.h"

#include <QString>

#include <benchmark/benchmark.h>

// Lines a hostile or broken model reply may hold: long runs of one marker on one line, and deep
// nesting over many lines, each at 2,000 and 16,000 characters (or levels). A parse linear in the
// text takes about eight times as long at the larger size; a quadratic one sixty-four times.

namespace {

QString repeated(QStringView piece, qsizetype size)
{
    QString text;
    text.reserve(size + piece.size());
    while (text.size() < size)
        text += piece;
    return text;
}

struct Hostile {
    const char *name;
    const char16_t *piece; // repeated over the line
};

const Hostile kHostile[] = {
    {"underscores", u"_"},
    {"stars", u"*"},
    {"starStarA", u"**a"},
    {"starsAroundX", nullptr},
    {"backquotes", u"`"},
    {"brackets", u"["},
    {"imageOpens", u"!["},
    {"angles", u"<"},
    {"dollars", u"$"},
    {"tildes", u"~"},
    {"nestedStars", u"*a **b *c "},
    {"backslashes", u"\\"},
    {"linkOpens", u"[a]("},
    {"tagOpens", u"<a "},
    {"codeOpens", u"`a ``b "},
    {"underscoreMix", u"_a __b "},
    {"markMix", u"==a ~~b "},
    {"formulaOpens", u"$a \\(b \\[c "},
    {"tripleStars", u"***a "},
};

// After a word, so that a run of "_", "*", "`" or "~" is a paragraph, not a rule or a fence.
QString hostileLine(const Hostile &h, qsizetype size)
{
    if (!h.piece) // "**" x N, "x", "**" x N
        return QStringLiteral("a ") + QString(size / 2, u'*') + u'x' + QString(size / 2, u'*');
    return QStringLiteral("a ") + repeated(QStringView(h.piece), size);
}

void BM_HostileLine(benchmark::State &state)
{
    const Hostile &h = kHostile[state.range(0)];
    const QString text = hostileLine(h, state.range(1));
    state.SetLabel(h.name);
    const BlockParser parser;
    for (auto _ : state) {
        MdBlockList blocks = parser.parse(text);
        benchmark::DoNotOptimize(blocks);
    }
    state.counters["chars"] = double(text.size());
}
BENCHMARK(BM_HostileLine)
    ->ArgsProduct({benchmark::CreateDenseRange(0, int(std::size(kHostile)) - 1, 1), {2000, 16000}})
    ->Unit(benchmark::kMillisecond);

// Nesting over many lines, `depth` levels: quotes, lists and brackets opened one a line.
QString deepNesting(int kind, int depth)
{
    QString text;
    for (int k = 1; k <= depth; ++k) {
        if (kind == 0)
            text += QString(k, u'>') + QStringLiteral(" level\n");
        else if (kind == 1)
            text += QString(2 * (k - 1), u' ') + QStringLiteral("- level\n");
        else
            text += QStringLiteral("[*level ");
    }
    if (kind == 2)
        text += QString(depth, u']') + u'\n';
    return text;
}

const char *const kNestingNames[] = {"quotes", "lists", "brackets"};

void BM_DeepNesting(benchmark::State &state)
{
    const QString text = deepNesting(int(state.range(0)), int(state.range(1)));
    state.SetLabel(kNestingNames[state.range(0)]);
    const BlockParser parser;
    for (auto _ : state) {
        MdBlockList blocks = parser.parse(text);
        benchmark::DoNotOptimize(blocks);
    }
    state.counters["chars"] = double(text.size());
}
BENCHMARK(BM_DeepNesting)->ArgsProduct({{0, 1, 2}, {250, 1000}})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
