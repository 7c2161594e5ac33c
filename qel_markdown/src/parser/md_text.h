#pragma once

#include <solvane_base/ecma_regex.h>

#include <QChar>
#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// White space for trimming and indentation: ECMAScript's "\s" set plus U+0085.
inline bool isMdWhiteSpace(QChar c)
{
    const char16_t u = c.unicode();
    if (u < 0x80)
        return u == u' ' || (u >= 0x09 && u <= 0x0D);
    return u == 0x85 || isEcmaSpace(c);
}

// Leading white-space characters; a tab counts one, like a space.
inline qsizetype mdIndentation(QStringView line)
{
    qsizetype i = 0;
    while (i < line.size() && isMdWhiteSpace(line[i]))
        ++i;
    return i;
}

inline QStringView mdLeftTrimmed(QStringView text) { return text.sliced(mdIndentation(text)); }

inline QStringView mdTrimmed(QStringView text)
{
    text = mdLeftTrimmed(text);
    qsizetype end = text.size();
    while (end > 0 && isMdWhiteSpace(text[end - 1]))
        --end;
    return text.first(end);
}

inline bool mdIsBlank(QStringView line) { return mdIndentation(line) == line.size(); }

// The first `c` at or after `from`, or -1. QStringView::indexOf(QChar) goes through the general
// substring search, which costs more than the short lines and runs a parse reads; long runs are
// searched eight characters at a time.
inline qsizetype mdIndexOf(QStringView text, char16_t c, qsizetype from = 0)
{
    const char16_t *p = text.utf16();
    const qsizetype n = text.size();
    qsizetype i = from < 0 ? 0 : from;
#if defined(__SSE2__)
    const __m128i needle = _mm_set1_epi16(short(c));
    for (; i + 8 <= n; i += 8) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        const int mask = _mm_movemask_epi8(_mm_cmpeq_epi16(chunk, needle));
        if (mask != 0)
            return i + (__builtin_ctz(unsigned(mask)) >> 1);
    }
#endif
    for (; i < n; ++i) {
        if (p[i] == c)
            return i;
    }
    return -1;
}

// How many times `c` occurs in the text.
inline qsizetype mdCount(QStringView text, char16_t c)
{
    const char16_t *p = text.utf16();
    const qsizetype n = text.size();
    qsizetype i = 0;
    qsizetype count = 0;
#if defined(__SSE2__)
    // Each lane counts its matches (a match compares as -1); lanes are summed before they overflow.
    const __m128i needle = _mm_set1_epi16(short(c));
    while (i + 8 <= n) {
        __m128i lanes = _mm_setzero_si128();
        for (int k = 0; k < 4096 && i + 8 <= n; ++k, i += 8) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
            lanes = _mm_sub_epi16(lanes, _mm_cmpeq_epi16(chunk, needle));
        }
        alignas(16) quint16 sums[8];
        _mm_store_si128(reinterpret_cast<__m128i *>(sums), lanes);
        for (quint16 sum : sums)
            count += sum;
    }
#endif
    for (; i < n; ++i)
        count += p[i] == c;
    return count;
}

// The first position at or after `from` that holds one of `needles`, or -1.
template <std::size_t N> inline qsizetype mdIndexOfAny(QStringView text, const char16_t (&needles)[N], qsizetype from = 0)
{
    const char16_t *p = text.utf16();
    const qsizetype n = text.size();
    qsizetype i = from < 0 ? 0 : from;
#if defined(__SSE2__)
    __m128i wanted[N];
    for (std::size_t k = 0; k < N; ++k)
        wanted[k] = _mm_set1_epi16(short(needles[k]));
    for (; i + 8 <= n; i += 8) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        __m128i hit = _mm_cmpeq_epi16(chunk, wanted[0]);
        for (std::size_t k = 1; k < N; ++k)
            hit = _mm_or_si128(hit, _mm_cmpeq_epi16(chunk, wanted[k]));
        const int mask = _mm_movemask_epi8(hit);
        if (mask != 0)
            return i + (__builtin_ctz(unsigned(mask)) >> 1);
    }
#endif
    for (; i < n; ++i) {
        for (std::size_t k = 0; k < N; ++k) {
            if (p[i] == needles[k])
                return i;
        }
    }
    return -1;
}

// Calls `at(i)` with every position of `c` in the text, in order.
template <class At> inline void mdForEachIndexOf(QStringView text, char16_t c, At &&at)
{
    const char16_t *p = text.utf16();
    const qsizetype n = text.size();
    qsizetype i = 0;
#if defined(__SSE2__)
    const __m128i needle = _mm_set1_epi16(short(c));
    for (; i + 8 <= n; i += 8) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        // Each matching character sets two neighbouring bits.
        for (unsigned mask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(chunk, needle))); mask != 0;) {
            const int bit = __builtin_ctz(mask);
            at(i + (bit >> 1));
            mask &= ~(3u << bit);
        }
    }
#endif
    for (; i < n; ++i) {
        if (p[i] == c)
            at(i);
    }
}

// Whether the text holds a character ECMAScript's "." does not take (\n, \r, U+2028, U+2029).
inline bool mdHasLineTerminator(QStringView text)
{
    const char16_t *p = text.utf16();
    const qsizetype n = text.size();
    qsizetype i = 0;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi16(0x0A);
    const __m128i cr = _mm_set1_epi16(0x0D);
    const __m128i evenBits = _mm_set1_epi16(short(0xFFFE));
    const __m128i separators = _mm_set1_epi16(0x2028);
    for (; i + 8 <= n; i += 8) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(chunk, lf), _mm_cmpeq_epi16(chunk, cr)),
                                         _mm_cmpeq_epi16(_mm_and_si128(chunk, evenBits), separators));
        if (_mm_movemask_epi8(hit) != 0)
            return true;
    }
#endif
    for (; i < n; ++i) {
        const char16_t c = p[i];
        if (c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029)
            return true;
    }
    return false;
}

// The last `c` before `before` (the end of the text by default), or -1.
inline qsizetype mdLastIndexOf(QStringView text, char16_t c, qsizetype before = -1)
{
    const char16_t *p = text.utf16();
    for (qsizetype i = (before < 0 || before > text.size() ? text.size() : before) - 1; i >= 0; --i) {
        if (p[i] == c)
            return i;
    }
    return -1;
}

// The text with "\r\n" and every lone "\r" as "\n", as the renderer reads line ends; the text
// itself (shared, not copied) when it holds no "\r". A text cut after a "\r" reads as the same
// lines once its "\n" follows, so a streamed text only grows.
inline QString mdWithLineFeeds(const QString &text)
{
    qsizetype at = mdIndexOf(text, u'\r');
    if (at < 0)
        return text;
    QString out;
    out.reserve(text.size());
    qsizetype from = 0;
    while (at >= 0) {
        out += QStringView(text).sliced(from, at - from);
        out += u'\n';
        from = at + 1;
        if (from < text.size() && text[from] == u'\n')
            ++from;
        at = mdIndexOf(text, u'\r', from);
    }
    out += QStringView(text).sliced(from);
    return out;
}
