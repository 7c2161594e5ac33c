/*
 * Guesses how many tokens a chat request will use without running a tokenizer. Text is decoded to
 * code points, sorted into four script classes and weighted; images follow a size formula chosen
 * by protocol. The request total adds both to small fixed amounts per message, per tool call and
 * per request. Nothing is kept between calls.
 */
#include "services/token_estimator.h"

#include <cmath>

namespace {

inline bool _isCjk(char32_t c)
{
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0x20000 && c <= 0x2A6DF) || (c >= 0x2A700 && c <= 0x2CEAF) || (c >= 0x2CEB0 && c <= 0x2EBEF) ||
           (c >= 0x30000 && c <= 0x3134F);
}

inline int _ceilDiv(int a, int b) { return (a + b - 1) / b; }

} // namespace

int estimateTokens(const QString &text)
{
    if (text.isEmpty())
        return 0;
    qint64 cjk = 0, kana = 0, hangul = 0, other = 0;
    const char16_t *p = reinterpret_cast<const char16_t *>(text.constData());
    const char16_t *end = p + text.size();
    while (p < end) {
        char32_t c = *p++;
        // Joins a surrogate pair into one code point, so D83D DE00 becomes U+1F600 and counts
        // once. A lone surrogate stays as it is and falls into the other class.
        if (c >= 0xD800 && c <= 0xDBFF && p < end && *p >= 0xDC00 && *p <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(*p++) - 0xDC00);
        if (c < 0x3040)
            ++other; // nothing below U+3040 is weighted
        else if (_isCjk(c))
            ++cjk;
        else if (c <= 0x30FF)
            ++kana;
        else if (c >= 0xAC00 && c <= 0xD7AF)
            ++hangul;
        else
            ++other;
    }
    // Two CJK characters and three ASCII ones give 3.6 + 1.05 = 4.65, hence 5.
    const double sum = double(cjk) * 1.8 + double(kana) * 1.5 + double(hangul) * 1.2 + double(other) * 0.35;
    return int(std::ceil(sum));
}

int estimateImageTokens(int width, int height, const QString &protocol)
{
    if (protocol == QLatin1String("anthropic"))
        return int(std::ceil(double(width) * double(height) / 750.0));
    if (protocol == QLatin1String("gemini")) {
        if (width <= 768 && height <= 768)
            return 258;
        return _ceilDiv(width, 768) * _ceilDiv(height, 768) * 258;
    }
    // Any other protocol lands here: 1024 by 1024 is 2 * 2 tiles, so 4 * 170 + 85 = 765.
    return _ceilDiv(width, 512) * _ceilDiv(height, 512) * 170 + 85;
}

int estimateInputTokens(const QString &protocol, const ChatMessageList &messages, const QString &systemPrompt,
                        const std::optional<QString> &toolDefinitionsJson)
{
    int total = estimateTokens(systemPrompt) + 4;
    for (const auto &m : messages) {
        total += 4;
        if (!m->content.isEmpty())
            total += estimateTokens(m->content);
        for (const ImageAttachment &img : m->images)
            total += estimateImageTokens(img.width.value_or(1024), img.height.value_or(1024), protocol);
        for (const ToolCall &call : m->toolCalls) {
            total += 4 + estimateTokens(call.name) + estimateTokens(json::toCompact(call.arguments));
            if (call.result)
                total += estimateTokens(*call.result);
        }
    }
    total += 3;
    if (toolDefinitionsJson)
        total += estimateTokens(*toolDefinitionsJson);
    return total;
}
