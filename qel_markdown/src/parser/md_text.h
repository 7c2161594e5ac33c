#pragma once

#include <solvane_base/ecma_regex.h>

#include <QChar>
#include <QStringView>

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

inline QStringView mdLeftTrimmed(QStringView text)
{
    return text.sliced(mdIndentation(text));
}

inline QStringView mdTrimmed(QStringView text)
{
    text = mdLeftTrimmed(text);
    qsizetype end = text.size();
    while (end > 0 && isMdWhiteSpace(text[end - 1]))
        --end;
    return text.first(end);
}

inline bool mdIsBlank(QStringView line)
{
    return mdIndentation(line) == line.size();
}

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
    const __m128i needle = _mm_set1_epi16(short(c));
    for (; i + 8 <= n; i += 8) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        count += __builtin_popcount(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(chunk, needle)))) / 2;
    }
#endif
    for (; i < n; ++i)
        count += p[i] == c;
    return count;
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
