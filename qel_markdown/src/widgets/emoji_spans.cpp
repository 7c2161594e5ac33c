#include "widgets/emoji_spans.h"

#include <QTextLayout>

#include <algorithm>
#include <array>
#include <utility>

namespace {

const QString kColorEmojiFamily = QStringLiteral("Noto Color Emoji");

using Range = std::pair<char32_t, char32_t>;

// Code points shown as emoji without a selector (their default presentation). Whole pictograph
// blocks are taken: the few text-default signs there have no better face than the colour one.
constexpr std::array kEmojiByDefault{
    Range{0x231A, 0x231B},   Range{0x23E9, 0x23EC},   Range{0x23F0, 0x23F0},   Range{0x23F3, 0x23F3},
    Range{0x25FD, 0x25FE},   Range{0x2614, 0x2615},   Range{0x2648, 0x2653},   Range{0x267F, 0x267F},
    Range{0x2693, 0x2693},   Range{0x26A1, 0x26A1},   Range{0x26AA, 0x26AB},   Range{0x26BD, 0x26BE},
    Range{0x26C4, 0x26C5},   Range{0x26CE, 0x26CE},   Range{0x26D4, 0x26D4},   Range{0x26EA, 0x26EA},
    Range{0x26F2, 0x26F3},   Range{0x26F5, 0x26F5},   Range{0x26FA, 0x26FA},   Range{0x26FD, 0x26FD},
    Range{0x2705, 0x2705},   Range{0x270A, 0x270B},   Range{0x2728, 0x2728},   Range{0x274C, 0x274C},
    Range{0x274E, 0x274E},   Range{0x2753, 0x2755},   Range{0x2757, 0x2757},   Range{0x2795, 0x2797},
    Range{0x27B0, 0x27B0},   Range{0x27BF, 0x27BF},   Range{0x2B1B, 0x2B1C},   Range{0x2B50, 0x2B50},
    Range{0x2B55, 0x2B55},   Range{0x1F004, 0x1F004}, Range{0x1F0CF, 0x1F0CF}, Range{0x1F18E, 0x1F18E},
    Range{0x1F191, 0x1F19A}, Range{0x1F1E6, 0x1F1FF}, Range{0x1F201, 0x1F201}, Range{0x1F21A, 0x1F21A},
    Range{0x1F22F, 0x1F22F}, Range{0x1F232, 0x1F23A}, Range{0x1F250, 0x1F251}, Range{0x1F300, 0x1F64F},
    Range{0x1F680, 0x1F6FF}, Range{0x1F7E0, 0x1F7FF}, Range{0x1F900, 0x1F9FF}, Range{0x1FA70, 0x1FAFF},
};

constexpr char32_t kZwj = 0x200D;
constexpr char32_t kEmojiSelector = 0xFE0F;
constexpr char32_t kKeycap = 0x20E3;

bool inRanges(char32_t c)
{
    const auto it = std::upper_bound(kEmojiByDefault.begin(), kEmojiByDefault.end(), c,
                                     [](char32_t v, const Range &r) { return v < r.first; });
    return it != kEmojiByDefault.begin() && c <= std::prev(it)->second;
}

bool isRegionalIndicator(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }
bool isKeycapBase(char32_t c) { return (c >= u'0' && c <= u'9') || c == u'#' || c == u'*'; }
bool isSkinTone(char32_t c) { return c >= 0x1F3FB && c <= 0x1F3FF; }
bool isTag(char32_t c) { return c >= 0xE0020 && c <= 0xE007F; }
// What may follow a joiner: a pictograph or one of the signs (♀, ♂, ⚕, ❤, …) sequences use.
bool isJoinable(char32_t c) { return inRanges(c) || (c >= 0x2190 && c <= 0x2BFF); }

class Reader {
public:
    explicit Reader(QStringView text) : _text(text) {}

    qsizetype size() const { return _text.size(); }
    char32_t at(qsizetype i) const
    {
        if (i >= _text.size())
            return 0;
        const QChar c = _text[i];
        if (c.isHighSurrogate() && i + 1 < _text.size() && _text[i + 1].isLowSurrogate())
            return QChar::surrogateToUcs4(c, _text[i + 1]);
        return c.unicode();
    }
    static qsizetype width(char32_t c) { return c > 0xFFFF ? 2 : 1; }

    // The end of the emoji sequence starting at `i`, or `i` when none starts there.
    qsizetype sequenceEnd(qsizetype i) const
    {
        const char32_t first = at(i);
        qsizetype end = i + width(first);
        if (isKeycapBase(first)) {
            qsizetype k = end;
            if (at(k) == kEmojiSelector)
                ++k;
            return at(k) == kKeycap ? k + 1 : i;
        }
        if (isRegionalIndicator(first)) {
            const char32_t second = at(end);
            return isRegionalIndicator(second) ? end + width(second) : end;
        }
        // A sign shown as text by default becomes emoji with the selector; plain letters never.
        if (!inRanges(first) && !(first >= 0xA9 && at(end) == kEmojiSelector))
            return i;
        for (;;) {
            const char32_t c = at(end);
            if (c == kEmojiSelector || c == kKeycap || isSkinTone(c) || isTag(c)) {
                end += width(c);
            } else if (c == kZwj && isJoinable(at(end + 1))) {
                end += 1 + width(at(end + 1));
            } else {
                return end;
            }
        }
    }

private:
    QStringView _text;
};

QTextCharFormat emojiFormat(QTextCharFormat format, const QFont &fallback)
{
    QStringList families = format.fontFamilies().toStringList();
    if (families.isEmpty())
        families = fallback.families().isEmpty() ? QStringList{fallback.family()} : fallback.families();
    families.removeAll(kColorEmojiFamily);
    families.prepend(kColorEmojiFamily);
    format.setFontFamilies(families);
    return format;
}

} // namespace

std::vector<EmojiSpan> findEmojiSpans(QStringView text)
{
    std::vector<EmojiSpan> spans;
    const Reader reader(text);
    qsizetype i = 0;
    while (i < reader.size()) {
        // Most text is passed over at once: below U+00A9 only keycap bases start one, and past
        // the symbol blocks of the BMP (Han, kana, Hangul) only a character the selector follows.
        const char16_t c = text[i].unicode();
        const bool selected = i + 1 < text.size() && text[i + 1].unicode() == kEmojiSelector;
        if ((c < 0xA9 && !isKeycapBase(c)) || (c > 0x2BFF && !QChar::isSurrogate(c) && !selected)) {
            ++i;
            continue;
        }
        const qsizetype end = reader.sequenceEnd(i);
        if (end == i) {
            i += Reader::width(reader.at(i));
            continue;
        }
        if (!spans.empty() && spans.back().start + spans.back().length == int(i))
            spans.back().length += int(end - i);
        else
            spans.push_back({int(i), int(end - i)});
        i = end;
    }
    return spans;
}

void formatEmojiSpans(QTextLayout &layout)
{
    const std::vector<EmojiSpan> spans = findEmojiSpans(layout.text());
    if (spans.empty())
        return;
    // Qt draws the emoji selector U+FE0F from a text face, which cuts the sequence around it in
    // two (a keycap becomes the digit and an empty key). The colour face's sequences leave the
    // selector out, so inside a sequence it goes to the end, where it draws nothing; the text
    // keeps its length and every position its place.
    QString text = layout.text();
    bool moved = false;
    for (const EmojiSpan &span : spans) {
        QChar *at = text.data() + span.start;
        QChar *end = at + span.length;
        if (std::find(at, end - 1, QChar(kEmojiSelector)) == end - 1)
            continue;
        std::stable_partition(at, end, [](QChar c) { return c != QChar(kEmojiSelector); });
        moved = true;
    }
    if (moved)
        layout.setText(text);
    const QList<QTextLayout::FormatRange> formats = layout.formats();
    QList<QTextLayout::FormatRange> out;
    out.reserve(formats.size() + qsizetype(spans.size()) * 2);
    // Each format is cut where emoji begin and end; the emoji parts keep all else it sets.
    std::vector<bool> covered(size_t(layout.text().size()), false);
    for (const QTextLayout::FormatRange &range : formats) {
        int from = range.start;
        const int to = range.start + range.length;
        for (int p = std::max(0, from); p < std::min(to, int(covered.size())); ++p)
            covered[size_t(p)] = true;
        for (const EmojiSpan &span : spans) {
            const int a = std::max(from, span.start);
            const int b = std::min(to, span.start + span.length);
            if (a >= b)
                continue;
            if (a > from)
                out.append({from, a - from, range.format});
            out.append({a, b - a, emojiFormat(range.format, layout.font())});
            from = b;
        }
        if (from < to)
            out.append({from, to - from, range.format});
    }
    // Emoji in text no format covers take the layout's font, the colour face first.
    for (const EmojiSpan &span : spans) {
        int p = span.start;
        const int end = span.start + span.length;
        while (p < end) {
            if (covered[size_t(p)]) {
                ++p;
                continue;
            }
            const int from = p;
            while (p < end && !covered[size_t(p)])
                ++p;
            QTextCharFormat format;
            format.setFont(layout.font(), QTextCharFormat::FontPropertiesAll);
            out.append({from, p - from, emojiFormat(format, layout.font())});
        }
    }
    layout.setFormats(out);
}
