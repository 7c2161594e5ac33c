/*
 * Hands out memory for a parse by moving a pointer through blocks that grow in size up to a limit,
 * and frees them all at once. `MdStore` is the parser's way in: its text functions return views of
 * the source or the arena, copying where no existing run of characters will do. The store and each
 * node made through it count as holders, so the arena and the views outlive the store while a node
 * remains.
 */
#include "md_arena.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace {

// Small: a streamed paragraph keeps one storage per chunk for the nodes it settled (see
// MdInlineResume).
constexpr std::size_t kFirstBlock = 512;
constexpr std::size_t kLargestBlock = 1 << 20;

} // namespace

MdArena::MdArena(QString source) : _source(std::move(source))
{
    // Nodes take about as many bytes as the text has characters; the first block fits most answers.
    _nextSize = std::clamp<std::size_t>(std::size_t(_source.size()) * 2, kFirstBlock, kLargestBlock);
}

// Frees raw memory and runs no destructor on what lies in it; the aligned delete has to match the
// aligned new in `allocate`.
MdArena::~MdArena()
{
    for (const Block &block : _blocks)
        ::operator delete[](block.begin, std::align_val_t(alignof(std::max_align_t)));
}

void *MdArena::allocate(std::size_t bytes, std::size_t align)
{
    auto aligned = [align](std::byte *p) {
        // Rounds up to a multiple of `align`, which has to be a power of two: 13 with 8 gives 20 &
        // ~7, which is 16.
        return reinterpret_cast<std::byte *>((reinterpret_cast<std::uintptr_t>(p) + align - 1) & ~(align - 1));
    };
    std::byte *at = _at ? aligned(_at) : nullptr;
    if (!at || at + bytes > _end) {
        // The added `align` covers the bytes skipped to reach an aligned address, and a request
        // above the largest block size still gets one block to itself. What was left of the old
        // block goes unused.
        const std::size_t size = std::max(_nextSize, bytes + align);
        auto *block = static_cast<std::byte *>(::operator new[](size, std::align_val_t(alignof(std::max_align_t))));
        _blocks.push_back({block, block + size});
        _end = block + size;
        _nextSize = std::min(_nextSize * 2, kLargestBlock);
        at = aligned(block);
    }
    _at = at + bytes;
    return at;
}

char16_t *MdArena::chars(qsizetype size)
{
    return static_cast<char16_t *>(allocate(std::size_t(size) * sizeof(char16_t), alignof(char16_t)));
}

bool MdArena::holds(QStringView text) const
{
    const auto within = [&](const void *begin, const void *end) {
        return static_cast<const void *>(text.data()) >= begin &&
               static_cast<const void *>(text.data() + text.size()) <= end;
    };
    if (text.isEmpty() || within(_source.constData(), _source.constData() + _source.size()))
        return true;
    return std::any_of(_blocks.rbegin(), _blocks.rend(), [&](const Block &b) { return within(b.begin, b.end); });
}

MdStore::MdStore(QString source) : _arena(new MdArena(std::move(source))) { _arena->hold(); }

MdStore::~MdStore() { _arena->drop(); }

QStringView MdStore::copy(QStringView text) const
{
    char16_t *to = _arena->chars(text.size());
    std::memcpy(to, text.utf16(), std::size_t(text.size()) * sizeof(char16_t));
    return QStringView(to, text.size());
}

MdString MdStore::text(QStringView text) const { return MdString::borrowed(_arena->holds(text) ? text : copy(text)); }

MdString MdStore::mended(QStringView text) const
{
    char16_t *to = _arena->chars(text.size());
    const char16_t *from = text.utf16();
    for (qsizetype i = 0; i < text.size(); ++i)
        to[i] = from[i] == u'\n' ? u' ' : from[i];
    return MdString::borrowed(QStringView(to, text.size()));
}

QStringView MdStore::joined(const QList<QStringView> &lines, qsizetype from, qsizetype to) const
{
    if (from >= to)
        return {};
    bool adjacent = true;
    // A gap of one character is taken for the line feed, so "ab" at 0 and "cd" at 3 become one
    // view; a trimmed line end widens the gap and forces the copy below.
    for (qsizetype k = from + 1; k < to && adjacent; ++k)
        adjacent = lines[k].data() == lines[k - 1].data() + lines[k - 1].size() + 1;
    if (adjacent) {
        const QStringView whole(lines[from].data(), lines[to - 1].data() + lines[to - 1].size());
        return _arena->holds(whole) ? whole : copy(whole);
    }
    // Starts with the line feeds between the lines, one fewer than the lines themselves.
    qsizetype size = to - from - 1;
    for (qsizetype k = from; k < to; ++k)
        size += lines[k].size();
    char16_t *out = _arena->chars(size);
    QStringView result(out, size);
    for (qsizetype k = from; k < to; ++k) {
        if (k > from)
            *out++ = u'\n';
        std::memcpy(out, lines[k].utf16(), std::size_t(lines[k].size()) * sizeof(char16_t));
        out += lines[k].size();
    }
    return result;
}
