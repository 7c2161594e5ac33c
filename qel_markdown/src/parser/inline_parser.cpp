#include "inline_parser.h"

#include "html_tags.h"
#include "link_definitions.h"
#include "md_text.h"

#include <solvane_base/ecma_regex.h>
#include <solvane_base/html_entity.h>

#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>

using Rule = InlineParser::Rule;

namespace {

constexpr QStringView kHardBreak = u"  \n";

// How deep spans nest in spans before the innermost content is read as text.
constexpr int kMaxInlineDepth = 16;

// The nodes of one parse, gathered on the stack and then moved into the arena.
using InlineBuffer = QVarLengthArray<MdInlinePtr, 16>;

// Chinese and Japanese characters: ideographs, kana, CJK and full-width punctuation. Not Hangul,
// which puts spaces between its words.
bool isWideChar(char32_t u)
{
    return (u >= 0x2E80 && u <= 0x2FFF) || (u >= 0x3000 && u <= 0x30FF) || (u >= 0x31C0 && u <= 0x31FF) ||
           (u >= 0x3400 && u <= 0x4DBF) || (u >= 0x4E00 && u <= 0x9FFF) || (u >= 0xF900 && u <= 0xFAFF) ||
           (u >= 0xFE30 && u <= 0xFE4F) || (u >= 0xFF00 && u <= 0xFF60) || (u >= 0xFFE0 && u <= 0xFFE6) ||
           (u >= 0x20000 && u <= 0x3FFFF);
}

bool isEmphasisMarker(QChar c) { return c == u'*' || c == u'_' || c == u'~' || c == u'='; }

// The character next to the line feed at `at` of `around` (backwards when `back`), past blanks
// and emphasis markers ("**粗体**\n继续"), or 0.
char32_t besideLineFeed(QStringView around, qsizetype at, bool back)
{
    const qsizetype step = back ? -1 : 1;
    qsizetype i = at + step;
    while (i >= 0 && i < around.size() && (around[i] == u' ' || around[i] == u'\t' || isEmphasisMarker(around[i])))
        i += step;
    if (i < 0 || i >= around.size())
        return 0;
    const QChar c = around[i];
    if (back && c.isLowSurrogate() && i > 0 && around[i - 1].isHighSurrogate())
        return QChar::surrogateToUcs4(around[i - 1], c);
    if (!back && c.isHighSurrogate() && i + 1 < around.size() && around[i + 1].isLowSurrogate())
        return QChar::surrogateToUcs4(c, around[i + 1]);
    return c.unicode();
}

// Plain text: line feeds become spaces (in a copy), but a line feed between two Chinese or
// Japanese characters joins them, with the blanks around it; none for a run that comes to nothing.
// `text` lies in `around`, the text it was cut from.
MdInlinePtr textNode(QStringView text, const MdStore &store, QStringView around = {})
{
    if (mdIndexOf(text, u'\n') < 0)
        return store.make<MdText>(store.text(text));
    if (around.isEmpty())
        around = text;
    const qsizetype offset = text.data() - around.data();
    QString joined;
    qsizetype from = 0; // the text not yet copied into `joined`
    for (qsizetype k = mdIndexOf(text, u'\n'); k >= 0; k = mdIndexOf(text, u'\n', k + 1)) {
        if (!isWideChar(besideLineFeed(around, offset + k, true)) ||
            !isWideChar(besideLineFeed(around, offset + k, false)))
            continue;
        qsizetype b = k;
        while (b > from && (text[b - 1] == u' ' || text[b - 1] == u'\t'))
            --b;
        joined += text.sliced(from, b - from);
        from = k + 1;
        while (from < text.size() && (text[from] == u' ' || text[from] == u'\t'))
            ++from;
    }
    if (from == 0)
        return store.make<MdText>(store.mended(text));
    joined += text.sliced(from);
    if (joined.isEmpty())
        return {};
    return store.make<MdText>(store.mended(joined));
}

bool startsWithNoCase(QStringView text, qsizetype at, QStringView word)
{
    return at + word.size() <= text.size() && text.sliced(at, word.size()).compare(word, Qt::CaseInsensitive) == 0;
}

// The characters of `text` raised or lowered ("<sup>2</sup>" is "²"), or none when one has no such form.
std::optional<QString> shifted(QStringView text, bool up)
{
    static constexpr QStringView kFrom = u"0123456789+-=()n";
    static constexpr QStringView kUp =
        u"\u2070\u00B9\u00B2\u00B3\u2074\u2075\u2076\u2077\u2078\u2079\u207A\u207B\u207C\u207D\u207E\u207F";
    static constexpr QStringView kDown =
        u"\u2080\u2081\u2082\u2083\u2084\u2085\u2086\u2087\u2088\u2089\u208A\u208B\u208C\u208D\u208E\u2099";
    if (text.isEmpty() || text.size() > 8)
        return std::nullopt;
    QString out;
    for (QChar c : text) {
        const qsizetype k = kFrom.indexOf(c);
        if (k < 0)
            return std::nullopt;
        out += (up ? kUp : kDown)[k];
    }
    return out;
}

// An entity ("&nbsp;", "&lt;", "&#8594;") at `at`: its length and character, or 0.
qsizetype entityAt(QStringView t, qsizetype at, QString *character)
{
    const qsizetype semi = mdIndexOf(t.sliced(at, std::min<qsizetype>(t.size() - at, 10)), u';');
    if (semi < 2)
        return 0;
    const char32_t c = htmlentity::character(t.sliced(at + 1, semi - 1));
    if (c == 0)
        return 0;
    *character = QString::fromUcs4(&c, 1);
    return semi + 1;
}

bool isCjkPunctuation(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x3000 && u <= 0x303F) || (u >= 0xFF00 && u <= 0xFF65) || (u >= 0x2018 && u <= 0x201F) || u == 0x2026;
}

// A character of an address: ASCII but for white space, controls and <>"`; past the host also
// other letters (a Chinese page name), but never Chinese punctuation.
bool isUrlChar(QChar c, bool pastHost)
{
    const char16_t u = c.unicode();
    if (u < 128)
        return u > 32 && u != 127 && u != u'<' && u != u'>' && u != u'"' && u != u'`';
    return pastHost && !isEcmaSpace(c) && !isEcmaLineTerminator(c) && !isCjkPunctuation(c) && c.isLetterOrNumber();
}

// An address that starts with "http://", "https://", "mailto:" or "www." at `at` (after no letter or digit)
// runs to white space; punctuation that ends a sentence is not part of it, nor a ")" that opens
// nowhere in it. Its length, or 0.
qsizetype urlAt(QStringView t, qsizetype at)
{
    if (at > 0 && isEcmaWordChar(t[at - 1]))
        return 0;
    qsizetype e = at;
    if (startsWithNoCase(t, at, u"www."))
        e += 4;
    else if (startsWithNoCase(t, at, u"https://"))
        e += 8;
    else if (startsWithNoCase(t, at, u"http://"))
        e += 7;
    else if (startsWithNoCase(t, at, u"mailto:"))
        e += 7;
    else
        return 0;
    const qsizetype hostFrom = e;
    bool pastHost = false;
    for (; e < t.size() && isUrlChar(t[e], pastHost); ++e) {
        if (t[e] == u'/' || t[e] == u'?' || t[e] == u'#')
            pastHost = true;
    }
    for (;;) {
        if (e == hostFrom)
            return 0;
        const QChar last = t[e - 1];
        if (QStringView(u".,:;!?'*_~").contains(last)) {
            --e;
        } else if (last == u')' || last == u']') {
            const QStringView url = t.sliced(at, e - at);
            if (mdCount(url, last == u')' ? u'(' : u'[') >= mdCount(url, last.unicode()))
                break;
            --e;
        } else {
            break;
        }
    }
    if (e == hostFrom || !isEcmaWordChar(t[hostFrom]))
        return 0;
    return e - at;
}

// A bare mail address around the "@" at `*at` ("name@host.org", as GFM links them), starting at or
// after `from` and not inside a word (but after Chinese): its length, `*at` set to its start; or 0. The host's
// last label holds a letter, so that "lodash@4.17.21" stays text.
qsizetype mailAt(QStringView t, qsizetype from, qsizetype *at)
{
    const auto isLocal = [](QChar c) {
        return c.unicode() < 128 && (isEcmaWordChar(c) || c == u'.' || c == u'+' || c == u'-');
    };
    const auto isHost = [](QChar c) { return c.unicode() < 128 && (isEcmaWordChar(c) || c == u'-'); };
    qsizetype b = *at;
    while (b > from && isLocal(t[b - 1]))
        --b;
    if (b == *at || (b > 0 && t[b - 1].isLetterOrNumber() && !isWideChar(t[b - 1].unicode())))
        return 0;
    qsizetype e = *at + 1;
    qsizetype dots = 0;
    qsizetype lastLabel = e;
    while (e < t.size()) {
        qsizetype l = e;
        while (l < t.size() && isHost(t[l]))
            ++l;
        if (l == e)
            break;
        lastLabel = e;
        e = l;
        if (e + 1 < t.size() && t[e] == u'.' && isHost(t[e + 1])) {
            ++e;
            ++dots;
        } else {
            break;
        }
    }
    if (dots == 0 || t[e - 1] == u'-' || t[e - 1] == u'_')
        return 0;
    bool letter = false;
    for (qsizetype i = lastLabel; i < e; ++i)
        letter = letter || (t[i] >= u'A' && t[i] <= u'z' && t[i].isLetter());
    if (!letter)
        return 0;
    *at = b;
    return e - b;
}

// "<https://…>", "<mailto:…>" or "<name@host.org>" at `at`: its length (`url` set), or 0.
qsizetype autolinkAt(QStringView t, qsizetype at, QStringView *url, bool *mail)
{
    qsizetype e = at + 1;
    while (e < t.size() && e - at < 2048 && isUrlChar(t[e], true))
        ++e;
    if (e == t.size() || t[e] != u'>')
        return 0;
    const QStringView inside = t.sliced(at + 1, e - at - 1);
    *mail = false;
    if (startsWithNoCase(inside, 0, u"http://") || startsWithNoCase(inside, 0, u"https://") ||
        startsWithNoCase(inside, 0, u"mailto:")) {
        if (inside.size() <= 8)
            return 0;
    } else {
        const qsizetype atSign = mdIndexOf(inside, u'@');
        if (atSign <= 0 || mdIndexOf(inside, u'.', atSign) < atSign + 2 || inside.back() == u'.')
            return 0;
        *mail = true;
    }
    *url = inside;
    return e + 1 - at;
}

// A reference link at `at` ("[text][label]", "[label][]" or "[label]") whose label is defined: its
// length, text and target; 0 for none (an undefined reference stays text).
qsizetype referenceAt(QStringView t, qsizetype at, const MdLinkDefinitions &definitions, QStringView *text,
                      QString *target)
{
    const auto bracketEnd = [&](qsizetype from) {
        for (qsizetype i = from; i < t.size() && i - from < 1000; ++i) {
            if (t[i] == u']')
                return i;
            if (t[i] == u'[')
                return qsizetype(-1);
        }
        return qsizetype(-1);
    };
    if (at + 1 >= t.size() || t[at + 1] == u'^')
        return 0;
    const qsizetype close = bracketEnd(at + 1);
    if (close < 0 || mdIsBlank(t.sliced(at + 1, close - at - 1)))
        return 0;
    *text = t.sliced(at + 1, close - at - 1);
    qsizetype end = close + 1;
    QStringView label = *text;
    if (end < t.size() && t[end] == u'[') {
        const qsizetype second = bracketEnd(end + 1);
        if (second < 0)
            return 0;
        if (second > end + 1)
            label = t.sliced(end + 1, second - end - 1);
        end = second + 1;
    }
    *target = definitions.target(label);
    return target->isEmpty() ? 0 : end - at;
}

// Where the tag `name` opened before `from` closes on its line, within `reach` characters and with
// no other tag between, or -1.
qsizetype closingTagAt(QStringView run, qsizetype from, QStringView name, qsizetype reach = 40)
{
    const qsizetype end = mdIndexOf(run, u'<', from);
    if (end <= from || end - from > reach || mdIndexOf(run.sliced(from, end - from), u'\n') >= 0)
        return -1;
    QStringView closeName;
    bool closes = false;
    return mdTextTagAt(run, end, &closeName, &closes) && closes && closeName == name ? end : -1;
}

// Plain text as models write it: "<br>" is a line break, "<https://…>" and bare http(s) and mailto
// addresses are links, entities ("&nbsp;") their characters, and a few inline HTML tags around words
// ("<kbd>", "<sup>", "<u>") show their text without the tags, comments nothing; any other "<" or
// "&" is text.
// `run` lies in `around`, the text of the parse.
void appendPlain(InlineBuffer &out, QStringView run, const MdStore &store, QStringView around)
{
    static constexpr char16_t kStarts[] = {u'<', u'&', u':', u'w', u'[', u'@'};
    const MdLinkDefinitions *definitions = store.notes().definitions;
    bool commentsClose = true; // till a "<!--" finds no "-->" after it
    qsizetype from = 0;        // the text not yet appended
    const auto flush = [&](qsizetype to) {
        if (to <= from)
            return;
        if (MdInlinePtr node = textNode(run.sliced(from, to - from), store, around))
            out.append(std::move(node));
    };
    // A bare address at [at, at + length) as a link to it, opened with `scheme` before it.
    const auto appendAddress = [&](qsizetype at, qsizetype length, QStringView scheme) {
        flush(at);
        const QStringView address = run.sliced(at, length);
        const MdString url =
            scheme.isEmpty() ? store.text(address) : store.text(store.copy(scheme.toString() + address.toString()));
        out.append(store.make<MdLink>(store.nodes(MdInlinePtr(store.make<MdText>(store.text(address)))), url));
        return at + length;
    };
    for (qsizetype k = mdIndexOfAny(run, kStarts); k >= 0; k = mdIndexOfAny(run, kStarts, k)) {
        if (run[k] == u'[') {
            QStringView label;
            QString target;
            // "[*a*][1]": the label's marks took its first part, and "[1]" alone would link "1"; both
            // stay as typed.
            const qsizetype before = run.data() - around.data() + k - 1;
            const bool secondPart = k > from ? run[k - 1] == u']' : k == 0 && before >= 0 && around[before] == u']';
            const qsizetype length = definitions && !definitions->isEmpty() && !secondPart
                                         ? referenceAt(run, k, *definitions, &label, &target)
                                         : 0;
            if (length == 0) {
                ++k;
                continue;
            }
            flush(k);
            out.append(store.make<MdLink>(store.nodes(textNode(label, store, around)), store.text(store.copy(target))));
            from = k = k + length;
            continue;
        }
        if (run[k] == u'w') {
            // "www.example.com" opens as https, as GFM links it; not inside another address or a word.
            const bool inside = k > 0 && (QStringView(u"/.:@-").contains(run[k - 1]));
            const qsizetype length = inside ? 0 : urlAt(run, k);
            if (length == 0) {
                ++k;
                continue;
            }
            from = k = appendAddress(k, length, u"https://");
            continue;
        }
        if (run[k] == u':') {
            // The scheme before the colon.
            const qsizetype at = k >= 5 && startsWithNoCase(run, k - 5, u"https")    ? k - 5
                                 : k >= 4 && startsWithNoCase(run, k - 4, u"http")   ? k - 4
                                 : k >= 6 && startsWithNoCase(run, k - 6, u"mailto") ? k - 6
                                                                                     : -1;
            const qsizetype length = at >= from ? urlAt(run, at) : 0;
            if (length == 0) {
                ++k;
                continue;
            }
            from = k = appendAddress(at, length, {});
            continue;
        }
        if (run[k] == u'@') {
            qsizetype at = k;
            const qsizetype length = mailAt(run, from, &at);
            if (length == 0) {
                ++k;
                continue;
            }
            from = k = appendAddress(at, length, u"mailto:");
            continue;
        }
        if (run[k] == u'&') {
            QString character;
            const qsizetype length = entityAt(run, k, &character);
            if (length == 0) {
                ++k;
                continue;
            }
            flush(k);
            out.append(store.make<MdText>(store.text(store.copy(character))));
            from = k = k + length;
            continue;
        }
        QStringView url;
        bool mail = false;
        if (const qsizetype length = autolinkAt(run, k, &url, &mail)) {
            flush(k);
            const MdString address =
                mail ? store.text(store.copy(QStringLiteral("mailto:") + url.toString())) : store.text(url);
            out.append(store.make<MdLink>(store.nodes(MdInlinePtr(store.make<MdText>(store.text(url)))), address));
            from = k = k + length;
            continue;
        }
        if (run.sliced(k).startsWith(u"<!--")) {
            // A comment shows nothing, nor one of the spaces around it; one the run does not close
            // is text (and so is every later one).
            const qsizetype close = commentsClose ? run.indexOf(u"-->", k + 4) : -1;
            commentsClose = close >= 0;
            if (close < 0) {
                ++k;
                continue;
            }
            flush(k);
            const bool spaceBefore = k == 0 || run[k - 1] == u' ';
            from = k = close + 3;
            if (spaceBefore && k < run.size() && run[k] == u' ')
                from = ++k;
            continue;
        }
        QStringView name;
        bool closing = false;
        QStringView attributes;
        if (const qsizetype length = mdTextTagAt(run, k, &name, &closing, &attributes)) {
            flush(k);
            from = k = k + length;
            if (name == u"img") {
                if (const QStringView src = mdTagAttribute(attributes, u"src"); !src.isEmpty())
                    out.append(store.make<MdImage>(store.text(mdTagAttribute(attributes, u"alt")), store.text(src)));
                continue;
            }
            // Words in "<b>", "<em>", "<del>", "<mark>" or "<a href=…>" show as their Markdown
            // forms would; a tag without its closer on the line shows nothing.
            const auto span = [&](QStringView tag) -> MdInlinePtr {
                const qsizetype close = closing ? -1 : closingTagAt(run, k, tag, 200);
                if (close < 0 || close == k)
                    return {};
                MdInlinePtr inner = textNode(run.sliced(k, close - k), store, around);
                const MdInlineNodes children = inner ? store.nodes(std::move(inner)) : MdInlineNodes();
                MdInlinePtr node;
                if (tag == u"b" || tag == u"strong")
                    node = store.make<MdBold>(children);
                else if (tag == u"i" || tag == u"em")
                    node = store.make<MdItalic>(children);
                else if (tag == u"s" || tag == u"del" || tag == u"strike")
                    node = store.make<MdStrikethrough>(children);
                else if (tag == u"mark")
                    node = store.make<MdHighlight>(children);
                else if (const QStringView href = mdTagAttribute(attributes, u"href"); tag == u"a" && !href.isEmpty())
                    node = store.make<MdLink>(children, store.text(href));
                else
                    return {};
                from = k = close + mdTextTagAt(run, close);
                return node;
            };
            if (MdInlinePtr node = span(name)) {
                out.append(std::move(node));
                continue;
            }
            // "<kbd>Ctrl</kbd>" is a key, shown as a code chip; "<sup>2</sup>" raised where its
            // characters have such a form.
            const qsizetype close = closing ? -1 : closingTagAt(run, k, name);
            if (close >= 0 && name == u"kbd") {
                out.append(store.make<MdInlineCode>(store.text(run.sliced(k, close - k))));
                from = k = close + mdTextTagAt(run, close);
                continue;
            }
            if (close >= 0 && (name == u"sup" || name == u"sub")) {
                if (const auto raised = shifted(run.sliced(k, close - k), name == u"sup")) {
                    out.append(store.make<MdText>(store.text(store.copy(*raised))));
                    from = k = close + mdTextTagAt(run, close);
                }
                continue;
            }
            if (name == u"br") {
                // The line feed after "<br>" is the same break.
                out.append(MdLineBreak::instance());
                while (k < run.size() && (run[k] == u' ' || run[k] == u'\n'))
                    ++k;
                from = k;
            }
            continue;
        }
        ++k;
    }
    flush(run.size());
}

// The earliest-match loop shared by both searches; `findFirst(p)` is one step over the rest from p.
// Each match is noted in `steps` when given.
template <class FindFirst> MdInlineNodes parseLoop(QStringView text, const MdStore &store, FindFirst &&findFirst,
                                                   std::vector<InlineParser::Step> *steps = nullptr)
{
    auto appendText = [&store, text](InlineBuffer &out, QStringView run) { appendPlain(out, run, store, text); };
    InlineBuffer out;
    qsizetype p = 0;
    while (p < text.size()) {
        std::optional<InlineParser::InlineMatch> m = findFirst(p);
        if (!m)
            break;
        appendText(out, text.mid(p, m->start));
        out.append(std::move(m->node));
        if (steps)
            steps->push_back({p + m->start, p + m->start + m->length, out.size()});
        p += m->start + m->length;
    }
    if (p < text.size())
        appendText(out, text.mid(p));
    return store.nodes(out);
}

bool isEmojiNameChar(QChar c) { return isEcmaWordChar(c) || c == u'+' || c == u'-'; }

// ---- searches for the fast scanner: each returns the first hit at or after x, or n ----

qsizetype found(qsizetype i, qsizetype n) { return i < 0 ? n : i; }

struct CharSearch {
    char16_t c;
    qsizetype operator()(QStringView t, qsizetype x) const
    {
        return x >= t.size() ? t.size() : found(mdIndexOf(t, c, x), t.size());
    }
};

// A dollar that no backslash escapes: "\\$" is a dollar sign inside a formula, and closes none.
struct UnescapedDollarSearch {
    qsizetype operator()(QStringView t, qsizetype x) const
    {
        for (qsizetype i = x < t.size() ? mdIndexOf(t, u'$', x) : -1; i >= 0; i = mdIndexOf(t, u'$', i + 1)) {
            if (i == 0 || t[i - 1] != u'\\')
                return i;
        }
        return t.size();
    }
};

// A short marker: its first character found by a fast character search, the rest compared.
struct TextSearch {
    QStringView needle;
    qsizetype operator()(QStringView t, qsizetype x) const
    {
        const qsizetype n = t.size();
        const qsizetype m = needle.size();
        for (qsizetype i = x; i + m <= n; ++i) {
            i = mdIndexOf(t, needle.front().unicode(), i);
            if (i < 0 || i + m > n)
                return n;
            qsizetype k = 1;
            while (k < m && t[i + k] == needle[k])
                ++k;
            if (k == m)
                return i;
        }
        return n;
    }
};

// "  \n", found from its line feed: spaces are too common to search for.
struct HardBreakSearch {
    qsizetype operator()(QStringView t, qsizetype x) const
    {
        for (qsizetype i = CharSearch{u'\n'}(t, x + 2); i < t.size(); i = CharSearch{u'\n'}(t, i + 1)) {
            if (t[i - 1] == u' ' && t[i - 2] == u' ')
                return i - 2;
        }
        return t.size();
    }
};

// The characters ECMAScript's "." does not take.
struct LineEndSearch {
    qsizetype operator()(QStringView t, qsizetype x) const
    {
        static constexpr char16_t kTerminators[] = {u'\n', u'\r', 0x2028, 0x2029};
        return x >= t.size() ? t.size() : found(mdIndexOfAny(t, kTerminators, x), t.size());
    }
};

bool isAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// What a backslash escapes: ASCII punctuation, and a line feed (a hard break).
bool isEscapable(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x21 && u <= 0x2F) || (u >= 0x3A && u <= 0x40) || (u >= 0x5B && u <= 0x60) || (u >= 0x7B && u <= 0x7E) ||
           u == u'\n';
}

// What a citation in escaped brackets holds besides an opening caret: "\\[1, 3–5\\]".
bool isCitationChar(QChar c) { return isAsciiDigit(c) || c == u' ' || c == u',' || c == u'-' || c == u'\u2013'; }

// The first characters of the inline rules (a hard break is found from its line feed).
constexpr char16_t kMarkerChars[] = u"\n![`$*_~=:\\";

// Sentence punctuation, Latin and Chinese: a formula of only these and white space is none
// ("$ a$、$b $" holds no formula "、").
constexpr QStringView kSentencePunctuation = u",.;:!?\u3001\u3002\uFF0C\uFF1B\uFF1A\uFF01\uFF1F\u2026\u201C\u201D"
                                             u"\u2018\u2019\uFF08\uFF09\u300A\u300B\u3010\u3011\u300C\u300D";

bool isFormulaChar(QChar c)
{
    if (c.unicode() < 128 && isEcmaWordChar(c))
        return true;
    return !isEcmaSpace(c) && !isEcmaLineTerminator(c) && c != u'$' && !kSentencePunctuation.contains(c);
}

// A marker that closes emphasis; when `flanked`, "(?<!\s)" before it: only right after something
// other than white space.
struct CloserSearch {
    QStringView marker;
    bool flanked = true;
    qsizetype operator()(QStringView t, qsizetype x) const
    {
        for (x = TextSearch{marker}(t, x); x < t.size(); x = TextSearch{marker}(t, x + 1)) {
            if (!flanked || (x > 0 && !isEcmaSpace(t[x - 1])))
                return x;
        }
        return t.size();
    }
};

// "__(?!\w)": a closing "__" that no letter, digit or underscore follows ("my__name__x" has none).
struct UnderscorePairCloser {
    qsizetype operator()(QStringView t, qsizetype x) const
    {
        for (x = TextSearch{u"__"}(t, x); x < t.size(); x = TextSearch{u"__"}(t, x + 1)) {
            if (x + 2 >= t.size() || !isEcmaWordChar(t[x + 2]))
                return x;
        }
        return t.size();
    }
};

// "(?!\s)" after the opening marker that ends before `at`.
bool opensAt(QStringView t, qsizetype at) { return at < t.size() && !isEcmaSpace(t[at]); }

// From x, the first three stars after something other than white space, or else the first line end.
struct TripleStarSearch {
    qsizetype operator()(QStringView t, qsizetype x) const
    {
        // Stars and line ends in one search: the line may be long, and the three stars near.
        static constexpr char16_t kStarOrLineEnd[] = {u'*', u'\n', u'\r', 0x2028, 0x2029};
        const qsizetype n = t.size();
        qsizetype k = x < n ? mdIndexOfAny(t, kStarOrLineEnd, x) : -1;
        for (; k >= 0 && t[k] == u'*'; k = mdIndexOfAny(t, kStarOrLineEnd, k + 1)) {
            if (k + 2 < n && t[k + 1] == u'*' && t[k + 2] == u'*' && !isEcmaSpace(t[k - 1]))
                return k;
        }
        return found(k, n);
    }
};

// Bold around italic written with three stars on each side (***a***), the first alternative of
// "\*\*(?!\s)(\*(?!\s).+?(?<!\s)\*|.+?)(?<!\s)\*\*" for bold at `q`: where the last three stars
// start, or the text's size when they are not on the line. `search` is a TripleStarSearch (the
// scanner's remembers its answer: a line of "***a " asks it at every step).
template <class Search = TripleStarSearch>
qsizetype tripleStarClose(QStringView t, qsizetype q, Search &&search = Search{})
{
    const qsizetype n = t.size();
    if (q + 3 >= n || t[q + 2] != u'*' || isEcmaSpace(t[q + 3]) || isEcmaLineTerminator(t[q + 3]))
        return n;
    const qsizetype k = search(t, q + 4);
    return k < n && t[k] == u'*' ? k : n;
}

// The content of a bold span that the pattern read as `content`, from the text `t` it lies in: one
// that holds an italic opened inside it and closes with three stars ("**a *b***") takes the first
// of them, which closes that italic.
QStringView boldWithItalicLast(QStringView t, QStringView content)
{
    const qsizetype end = content.data() - t.data() + content.size() + 2;
    if (end < t.size() && t[end] == u'*' && !content.startsWith(u'*') && mdCount(content, u'*') % 2 == 1)
        return t.sliced(content.data() - t.data(), content.size() + 1);
    return content;
}

// The content of the bold span that opens at q (which the rule matched there).
template <class Search> QStringView boldStarContent(QStringView t, qsizetype q, Search &&search)
{
    if (const qsizetype k = tripleStarClose(t, q, search); k < t.size())
        return t.sliced(q + 2, k + 1 - (q + 2));
    const qsizetype end = CloserSearch{u"**"}(t, q + 3);
    return boldWithItalicLast(t, t.sliced(q + 2, end - (q + 2)));
}

// Whether the bold span that opens with three stars at q closes two of them first ("***a** b*",
// "***a** b* and ***c***"), leaving the third without a partner: then an italic at the same
// place is the reading, around that bold span.
template <class Search = TripleStarSearch> bool italicOutsideBold(QStringView t, qsizetype q, Search &&search = Search{})
{
    if (q + 2 >= t.size() || t[q + 2] != u'*')
        return false;
    const qsizetype two = CloserSearch{u"**"}(t, q + 3);
    const QStringView inner = t.sliced(q + 2, two - (q + 2));
    return mdCount(inner, u'*') % 2 == 1 && two < tripleStarClose(t, q, search);
}

// Whether an italic match with this content stands: one that begins or ends with a star ("**a* b*",
// "*a **") gives way to bold, unless a bold span in it takes that star: "***a** b*" (a bold span
// opens the content and closes in it), "*a **b***" (the content ends with one that holds no "**").
// Read from the text alone: parsing the content to decide would parse nested spans again at every level.
bool italicKept(QStringView c)
{
    const qsizetype n = c.size();
    if (n == 0)
        return false;
    if (c[0] == u'*' &&
        (n < 5 || c[1] != u'*' || isEcmaSpace(c[2]) || italicOutsideBold(c, 0) || CloserSearch{u"**"}(c, 3) >= n))
        return false;
    if (c[n - 1] == u'*') {
        if (n < 5 || c[n - 2] != u'*' || isEcmaSpace(c[n - 3]))
            return false;
        qsizetype k = n - 5;
        while (k >= 0 && !(c[k] == u'*' && c[k + 1] == u'*' && !isEcmaSpace(c[k + 2])))
            --k;
        if (k < 0 || TextSearch{u"**"}(c, k + 2) != n - 2)
            return false;
    }
    return true;
}

// Where the italic opened by the star at q closes, as
// "\*(?!\s)((?:\*\*(?!\s).+?(?<!\s)\*\*|.)+?)(?<!\s)(?!\*\*(?!\s).+?(?<!\s)\*\*.*?(?<!\s)\*)\*" reads it,
// given `c`, the first star from q + 2 after something other than white space, and the end of q's
// line; the text's size for none. A bold span that opens at or just before such a star is taken
// whole ("*a **b** c*", "*这是**重点**内容*") when a closing star follows it on the line, else that
// star closes. `open` (when given) is set when appended text may change the answer. `boldCloser(x)`
// and `starCloser(x)` are CloserSearch for "**" and "*" from x (the scanner's remember their answers).
// Past its first bold span the walk depends only on where that span ends; `chains` (when given, and
// `open` not) keeps the answer of every walk from there, so that the openers of a line of
// "**a**a**a…" do not walk the same spans each again.
template <class BoldCloser, class StarCloser>
qsizetype italicStarClose(QStringView t, qsizetype q, qsizetype c, qsizetype lineEnd, BoldCloser &&boldCloser,
                          StarCloser &&starCloser, bool *open = nullptr,
                          std::unordered_map<qsizetype, qsizetype> *chains = nullptr)
{
    const qsizetype n = t.size();
    bool undecided = false;
    const auto answer = [&](qsizetype at) {
        if (open)
            *open = undecided;
        return at;
    };
    if (c >= lineEnd) {
        undecided = lineEnd == n;
        return answer(n);
    }
    // The end of a bold span opened at b followed on the line by a closing star, or -1.
    const auto boldThenCloser = [&](qsizetype b) -> qsizetype {
        if (b + 2 >= n) {
            undecided = true;
            return -1;
        }
        if (t[b] != u'*' || t[b + 1] != u'*' || isEcmaSpace(t[b + 2]))
            return -1;
        const qsizetype k = boldCloser(b + 3);
        if (k >= lineEnd || starCloser(k + 2) >= lineEnd) {
            undecided = undecided || lineEnd == n;
            return -1;
        }
        return k + 2;
    };
    QVarLengthArray<qsizetype, 16> walked;
    const auto settle = [&](qsizetype at) {
        if (chains) {
            for (qsizetype w : walked)
                (*chains)[w] = at;
        }
        return answer(at);
    };
    for (qsizetype from = q + 1;;) {
        qsizetype after = c - 1 >= from ? boldThenCloser(c - 1) : -1;
        if (after < 0)
            after = boldThenCloser(c);
        if (after < 0)
            return settle(c);
        if (chains && !open) {
            if (const auto known = chains->find(after); known != chains->end())
                return settle(known->second);
            walked.append(after);
        }
        from = after;
        c = starCloser(after);
    }
}

// The last position of `a` directly followed by `b`, or -1.
qsizetype lastPair(QStringView t, char16_t a, char16_t b)
{
    for (qsizetype i = mdLastIndexOf(t, b); i > 0; i = mdLastIndexOf(t, b, i)) {
        if (t[i - 1] == a)
            return i - 1;
    }
    return -1;
}

// A position found by searching from the end, looked for only once something needs it.
class LastOf {
public:
    explicit LastOf(qsizetype (*find)(QStringView)) : _find(find) {}
    qsizetype operator()(QStringView t)
    {
        if (_at == kUnknown)
            _at = _find(t);
        return _at;
    }

private:
    static constexpr qsizetype kUnknown = -2;
    qsizetype (*_find)(QStringView);
    qsizetype _at = kUnknown;
};

// The closing "]" of a link's label opened at `q`, as "\[((?:[^\[\]]|\[[^\[\]]*\])+)\]" reads it on one
// line: brackets inside pair one level deep ("[see [1]](u)", a badge "[![b](i)](u)"), so that in
// "arr[0] and [a](u)" or "[Name], [a](u)" only "a" links. -1 where the label cannot close (at a
// line's end, a bracket inside a pair, an empty label), the text's size where it is not closed yet.
qsizetype linkLabelEnd(QStringView t, qsizetype q)
{
    // (Labels are short: a plain loop beats a vector search set up for each of them.)
    bool inner = false;
    for (qsizetype i = q + 1; i < t.size(); ++i) {
        const char16_t c = t[i].unicode();
        if (c == u']') {
            if (!inner)
                return i == q + 1 ? -1 : i;
            inner = false;
        } else if (c == u'[') {
            if (inner)
                return -1;
            inner = true;
        } else if (c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029) {
            return -1;
        }
    }
    return t.size();
}

// The second part of a reference link "[text][label]" or "[text][]" whose text closes at `e`: the
// closing "]" of its label, or -1 (the text's size where it is not closed yet).
qsizetype referenceLabelEnd(QStringView t, qsizetype e)
{
    if (e + 1 >= t.size() || t[e + 1] != u'[')
        return -1;
    static constexpr char16_t kBrackets[] = {u'[', u']'};
    const qsizetype c = mdIndexOfAny(t, kBrackets, e + 2);
    return c < 0 ? t.size() : t[c] == u']' ? c : -1;
}

// The target of the reference whose text is [q, e] and second label ends at `c`, empty when its
// label has no definition.
QString referenceTarget(QStringView t, qsizetype q, qsizetype e, qsizetype c, const MdLinkDefinitions *definitions)
{
    if (!definitions || definitions->isEmpty())
        return {};
    return definitions->target(c > e + 2 ? t.sliced(e + 2, c - e - 2) : t.sliced(q + 1, e - q - 1));
}

// The target of a link from `from` (just after its "](", not a ")"), as
// "\(((?:[^()]|\([^()]*\))+|[^)]+)\)" reads it: with parentheses that pair inside it (a page named
// Function_(mathematics)), else up to the first ")". `close` is the closing ")", the text's size when
// there is none yet; `open` whether appended text may still change it.
struct LinkTarget {
    qsizetype close;
    bool open;
};

LinkTarget linkTarget(QStringView t, qsizetype from)
{
    const qsizetype n = t.size();
    const auto firstClose = [&](bool open) {
        const qsizetype close = CharSearch{u')'}(t, from + 1);
        return LinkTarget{close, open || close == n};
    };
    for (qsizetype i = from; i < n;) {
        if (t[i] == u')')
            return {i, false};
        if (t[i] != u'(') {
            ++i;
            continue;
        }
        qsizetype j = i + 1;
        while (j < n && t[j] != u'(' && t[j] != u')')
            ++j;
        if (j == n)
            return firstClose(true); // the pair may still close
        if (t[j] == u'(')
            return firstClose(false); // brackets inside brackets: the first ")" ends it
        i = j + 1;
    }
    return firstClose(true);
}

// The address of a link's or picture's target, without the title or angle brackets models write
// around it ("u \"Title\"", "<u>"); a target of another form as written.
QStringView linkDestination(QStringView target)
{
    QStringView url;
    return mdReadLinkDestination(target, &url) ? url : target;
}

// The end of the run of backquotes that starts at `at`.
qsizetype codeRunEnd(QStringView t, qsizetype at)
{
    while (at < t.size() && t[at] == u'`')
        ++at;
    return at;
}

// Where the code span opened by the backquotes from `q` closes: the first run after them of exactly
// as many backquotes, not part of a longer run. `complete` is false when that run touches the end
// of the text (more backquotes may lengthen it). The text's size for none.
qsizetype codeCloserAfter(QStringView t, qsizetype q, bool *complete = nullptr)
{
    const qsizetype open = codeRunEnd(t, q);
    const qsizetype length = open - q;
    for (qsizetype k = mdIndexOf(t, u'`', open + 1); k >= 0; k = mdIndexOf(t, u'`', k)) {
        const qsizetype e = codeRunEnd(t, k);
        if (e - k == length) {
            if (complete)
                *complete = e < t.size();
            return k;
        }
        k = e;
    }
    return t.size();
}

// Every run of backquotes of a text, found once, so that a code span's closer is looked up, not
// searched for, however many backquotes the text holds.
class CodeRuns {
public:
    // codeCloserAfter, from the index.
    qsizetype closer(QStringView t, qsizetype q)
    {
        if (!_built)
            build(t);
        // Every backquote of a run is asked in turn: its end is found once.
        if (q < _runFrom || q >= _runEnd) {
            _runFrom = q;
            _runEnd = codeRunEnd(t, q);
        }
        const qsizetype open = _runEnd;
        const qsizetype length = open - q;
        // The first run of that length starting after the opening run and its first content character.
        const auto it = std::lower_bound(_runs.begin(), _runs.end(), Run{length, open + 1});
        return it != _runs.end() && it->length == length ? it->start : t.size();
    }

private:
    struct Run {
        qsizetype length;
        qsizetype start;
        bool operator<(const Run &o) const { return length != o.length ? length < o.length : start < o.start; }
    };

    void build(QStringView t)
    {
        _built = true;
        for (qsizetype k = mdIndexOf(t, u'`'); k >= 0; k = mdIndexOf(t, u'`', k)) {
            const qsizetype e = codeRunEnd(t, k);
            _runs.push_back({e - k, k});
            k = e;
        }
        std::sort(_runs.begin(), _runs.end());
    }

    bool _built = false;
    std::vector<Run> _runs;
    qsizetype _runFrom = 0;
    qsizetype _runEnd = 0;
};

// A search that remembers its last answer: a hit at `at` with none in [from, at) answers every
// query between the two. Each instance is asked at rising positions, so it reads its text once.
template <class Search> class NextHit {
public:
    explicit NextHit(Search search = {}) : _search(search) {}
    qsizetype operator()(QStringView t, qsizetype x)
    {
        if (_from < 0 || x < _from || x > _at) {
            _from = x;
            _at = _search(t, x);
        }
        return _at;
    }

private:
    Search _search;
    qsizetype _from = -1;
    qsizetype _at = 0;
};

// "\*\*(?!\s)(.+?)(?<!\s)\*\*" and its kin: content of one or more characters on one line that,
// when `flanked`, neither begins nor ends with white space ("__(.+?)__" is not flanked).
struct PairRule {
    QStringView marker;
    bool flanked;
    NextHit<TextSearch> opener;
    NextHit<CloserSearch> closer;
    NextHit<LineEndSearch> lineEnd;
    PairRule(QStringView m, bool f) : marker(m), flanked(f), opener(TextSearch{m}), closer(CloserSearch{m, f}) {}
};

} // namespace

// The fast form of InlineParser's steps. Every rule is matched by hand, exactly as its pattern
// would match (the test against parsePlain holds them to that), with three facts that make each
// rule's first match reusable from step to step:
// - a match at q depends only on the text from q on, and on the character before q where the
//   pattern starts with a lookbehind;
// - so a first match found in the rest from p stays the first match in the rest from any later
//   p' up to it, except that in a rest starting at p' the lookbehind sees no character; the two
//   lookbehind rules are therefore also tried at p' with the lookbehind passed;
// - positions scanned once are never scanned again for the same rule.
class InlineScanner {
public:
    // `markers` are markersOf(text).
    InlineScanner(const InlineParser &parser, QStringView text, uint markers, const MdStore &store)
        : _parser(parser), _store(store), _t(text), _n(text.size())
    {
        // Only the rules whose first character occurs are tried, in their order.
        static const std::array<uint, InlineParser::ruleCount> ruleBits = [] {
            std::array<uint, InlineParser::ruleCount> bits{};
            for (int r = 0; r < InlineParser::ruleCount; ++r)
                bits[size_t(r)] = markerBit(keyOf(Rule(r)));
            return bits;
        }();
        for (int r = 0; r < InlineParser::ruleCount; ++r) {
            if (markers & ruleBits[size_t(r)])
                _active[_activeCount++] = Rule(r);
        }
    }

    // The marker characters of the text, one bit each: a rule whose first character is absent
    // never searches, and a text without any is one text node.
    static uint markersOf(QStringView text)
    {
        uint markers = 0;
        const char16_t *p = text.utf16();
        const qsizetype n = text.size();
        qsizetype i = 0;
#if defined(__SSE2__)
        // Eight characters at a time past those without any marker, the common case in prose.
        static_assert(std::size(kMarkerChars) == 12);
        const auto is = [](__m128i chunk, char16_t c) { return _mm_cmpeq_epi16(chunk, _mm_set1_epi16(short(c))); };
        for (; i + 8 <= n; i += 8) {
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
            const __m128i hit =
                _mm_or_si128(_mm_or_si128(_mm_or_si128(is(c, kMarkerChars[0]), is(c, kMarkerChars[1])),
                                          _mm_or_si128(is(c, kMarkerChars[2]), is(c, kMarkerChars[3]))),
                             _mm_or_si128(_mm_or_si128(_mm_or_si128(is(c, kMarkerChars[4]), is(c, kMarkerChars[5])),
                                                       _mm_or_si128(is(c, kMarkerChars[6]), is(c, kMarkerChars[7]))),
                                          _mm_or_si128(_mm_or_si128(is(c, kMarkerChars[8]), is(c, kMarkerChars[9])),
                                                       is(c, kMarkerChars[10]))));
            if (_mm_movemask_epi8(hit) == 0)
                continue;
            for (qsizetype k = i; k < i + 8; ++k)
                markers |= markerBit(QChar(p[k]));
        }
#endif
        for (; i < n; ++i)
            markers |= markerBit(QChar(p[i]));
        return markers;
    }

    MdInlineNodes run(std::vector<InlineParser::Step> *steps)
    {
        return parseLoop(
            _t, _store, [this](qsizetype p) { return findFirst(p); }, steps);
    }

private:
    struct Cached {
        qsizetype from = -1; // the rest this was searched in
        qsizetype start = 0; // the first match there, _n for none
        qsizetype end = 0;   // italicAsterisk: its closing "*"; link: a reference's last "]"
        int kept = -1;       // italicAsterisk: whether it is kept (dropped()), -1 not yet known
    };

    struct RememberedTripleStars {
        NextHit<TripleStarSearch> *hit;
        qsizetype operator()(QStringView t, qsizetype x) const { return (*hit)(t, x); }
    };
    RememberedTripleStars tripleStars() { return {&_tripleStars}; }

    static bool hasLookbehind(Rule rule)
    {
        return rule == Rule::latexInline || rule == Rule::boldUnderscore || rule == Rule::italicUnderscore;
    }

    std::optional<InlineParser::InlineMatch> findFirst(qsizetype p)
    {
        qsizetype bestStart = _n;
        Rule best = Rule::hardBreak;
        for (int k = 0; k < _activeCount; ++k) {
            const Rule rule = _active[k];
            const qsizetype s = firstMatch(rule, p);
            if (s < bestStart && !dropped(rule, s, p)) {
                bestStart = s;
                best = rule;
            }
        }
        if (bestStart == _n)
            return std::nullopt;
        // "***a** b*": the italic around a bold span, where bold's own reading would leave a star over.
        if (best == Rule::boldAsterisk && firstMatch(Rule::italicAsterisk, p) == bestStart &&
            !dropped(Rule::italicAsterisk, bestStart, p) && italicOutsideBold(_t, bestStart, tripleStars()))
            best = Rule::italicAsterisk;
        return build(best, bestStart, p);
    }

    static uint markerBit(QChar c)
    {
        static constexpr std::array<uint, 128> bits = [] {
            std::array<uint, 128> b{};
            for (uint k = 0; kMarkerChars[k]; ++k)
                b[kMarkerChars[k]] = 1u << k;
            return b;
        }();
        return c.unicode() < 128 ? bits[c.unicode()] : 0;
    }

    // The character every match of the rule starts with (the line feed of a hard break).
    static QChar keyOf(Rule rule)
    {
        static constexpr char16_t keys[InlineParser::ruleCount] = {
            u'\n', u'!', u'[', u'`', u'$', u'\\', u'$', u'\\', u'*', u'_', u'~', u'=', u'*', u'_', u':', u'[', u'\\'};
        return QChar(keys[size_t(rule)]);
    }

    qsizetype firstMatch(Rule rule, qsizetype p)
    {
        Cached &c = _cache[size_t(rule)];
        if (c.from < 0 || p < c.from || c.start < p) {
            c.from = p;
            c.kept = -1;
            c.start = scan(rule, p, c);
        }
        if (hasLookbehind(rule) && c.start != p && matchesAtRestStart(rule, p))
            return p;
        return c.start;
    }

    // The two rules that give up their first match for the step.
    bool dropped(Rule rule, qsizetype s, qsizetype p)
    {
        if (rule == Rule::link)
            return s > p && _t[s - 1] == u'!';
        if (rule == Rule::italicAsterisk) {
            Cached &c = _cache[size_t(rule)];
            if (c.kept < 0)
                c.kept = italicKept(_t.mid(s + 1, c.end - s - 1));
            return !c.kept;
        }
        return false;
    }

    // The first q >= x where the rule matches, the text before q seen as it stands.
    qsizetype scan(Rule rule, qsizetype x, Cached &c)
    {
        switch (rule) {
        case Rule::hardBreak:
            return HardBreakSearch{}(_t, x);
        case Rule::image:
            // !\[([^\]]*)\]\(([^)]+)\)
            for (qsizetype q = _imageOpen(_t, x); q < _n; q = _imageOpen(_t, q + 1)) {
                const qsizetype r = _imageBracket(_t, q + 2);
                if (r + 2 < _n && _t[r + 1] == u'(' && _t[r + 2] != u')' && _lastParen(_t) > r + 2)
                    return q;
            }
            return _n;
        case Rule::link:
            // The label, then "(" and a target, or "[label]" of a defined reference.
            for (qsizetype q = _linkOpen(_t, x); q < _n; q = _linkOpen(_t, q + 1)) {
                // The label's "](" (or a reference's "][") lies on its line: without one there, no
                // bracket before the line's end opens a link.
                const MdLinkDefinitions *definitions = _store.notes().definitions;
                const qsizetype tail = std::min(_linkParen(_t, q + 1),
                                                definitions && !definitions->isEmpty() ? _linkBracket(_t, q + 1) : _n);
                if (const qsizetype lineEnd = _linkLineEnd(_t, q + 1); tail >= lineEnd) {
                    q = lineEnd;
                    continue;
                }
                const qsizetype e = linkLabelEnd(_t, q);
                if (e < 0 || e + 2 >= _n)
                    continue;
                if (_t[e + 1] == u'(' && _t[e + 2] != u')' && _lastParen(_t) > e + 2)
                    return q;
                if (const qsizetype r = referenceLabelEnd(_t, e); r >= 0 && r < _n) {
                    QString target = referenceTarget(_t, q, e, r, definitions);
                    if (!target.isEmpty()) {
                        c.end = r;
                        _referenceTarget = std::move(target);
                        return q;
                    }
                }
            }
            return _n;
        case Rule::inlineCode:
            // (`+)(?!`)([\s\S]*?[^`])\1(?!`): the run from q, then the next run of exactly as many
            for (qsizetype q = _tick(_t, x); q < _n; q = _tick(_t, q + 1)) {
                if (_codeRuns.closer(_t, q) < _n)
                    return q;
            }
            return _n;
        case Rule::latexBlock: {
            // \$\$([\s\S]+?)\$\$
            const qsizetype q = TextSearch{u"$$"}(_t, x);
            return q < _n && _lastDollarPair(_t) >= q + 3 ? q : _n;
        }
        case Rule::latexBracket:
            // \\\[(?!\^?[ \d,\-–]*\\\])([\s\S]+?)\\\]
            for (qsizetype q = _bracketOpen(_t, x); q < _n; q = _bracketOpen(_t, q + 1)) {
                if (_lastBracketClose(_t) < q + 3)
                    return _n;
                if (!citationAt(q))
                    return q;
            }
            return _n;
        case Rule::latexInline:
            for (qsizetype q = _dollar(_t, x); q < _n; q = _dollar(_t, q + 1)) {
                if ((q == 0 || _t[q - 1] != u'$') && latexInlineAt(q, _closeDollar, _latexLineEnd))
                    return q;
            }
            return _n;
        case Rule::latexParen:
            // \\\(([\s\S]+?)\\\)
            return scanEnclosed(_parenOpen, _lastParenClose, x);
        case Rule::boldAsterisk:
            return scanPair(_boldAsterisk, x);
        case Rule::boldUnderscore:
            // (?<!\w)__(.+?)__(?!\w)
            for (qsizetype q = _boldUnderscoreOpen(_t, x); q < _n; q = _boldUnderscoreOpen(_t, q + 1)) {
                if ((q == 0 || !isEcmaWordChar(_t[q - 1])) &&
                    boldUnderscoreAt(q, _boldUnderscoreClose, _boldUnderscoreLineEnd))
                    return q;
            }
            return _n;
        case Rule::strikethrough:
            return scanPair(_strikethrough, x);
        case Rule::highlight:
            return scanPair(_highlight, x);
        case Rule::italicAsterisk:
            // \*(?!\s)(.+?)(?<!\s)\*
            for (qsizetype q = _starOpen(_t, x); q < _n; q = _starOpen(_t, q + 1)) {
                if (!opensAt(_t, q + 1))
                    continue;
                const qsizetype e = italicStarClose(
                    _t, q, _starClose(_t, q + 2), _italicLineEnd(_t, q + 1),
                    [this](qsizetype from) { return _italicBoldClose(_t, from); },
                    [this](qsizetype from) { return _italicStarClose(_t, from); }, nullptr, &_italicChains);
                if (e < _n) {
                    c.end = e;
                    return q;
                }
            }
            return _n;
        case Rule::italicUnderscore:
            for (qsizetype q = _underscoreOpen(_t, x); q < _n; q = _underscoreOpen(_t, q + 1)) {
                if ((q == 0 || !isEcmaWordChar(_t[q - 1])) && underscoreAt(q, _underscoreClose))
                    return q;
            }
            return _n;
        case Rule::emoji:
            // :([a-zA-Z0-9_+-]+):
            for (qsizetype q = _colon(_t, x); q < _n; q = _colon(_t, q + 1)) {
                const qsizetype e = emojiNameEnd(q);
                if (e > q + 1 && e < _n && _t[e] == u':')
                    return q;
            }
            return _n;
        case Rule::footnoteRef:
            // \[\^([^\]]+)\]
            for (qsizetype q = _footnoteOpen(_t, x); q < _n; q = _footnoteOpen(_t, q + 1)) {
                const qsizetype r = _footnoteBracket(_t, q + 2);
                if (r < _n && r >= q + 3)
                    return q;
            }
            return _n;
        case Rule::escape:
            for (qsizetype q = _backslash(_t, x); q < _n; q = _backslash(_t, q + 1)) {
                if (q + 1 < _n && isEscapable(_t[q + 1]))
                    return q;
            }
            return _n;
        }
        return _n;
    }

    // "\\[" at q opens a citation, not a formula: up to the first "\\]" only an optional caret, then
    // digits, spaces, commas and dashes.
    bool citationAt(qsizetype q) const
    {
        qsizetype e = q + 2;
        if (e < _n && _t[e] == u'^')
            ++e;
        while (e < _n && isCitationChar(_t[e]))
            ++e;
        return e + 1 < _n && _t[e] == u'\\' && _t[e + 1] == u']';
    }

    qsizetype scanPair(PairRule &rule, qsizetype x)
    {
        for (qsizetype q = rule.opener(_t, x); q < _n; q = rule.opener(_t, q + 1)) {
            if ((!rule.flanked || opensAt(_t, q + 2)) && rule.closer(_t, q + 3) < rule.lineEnd(_t, q + 2))
                return q;
        }
        return _n;
    }

    // A two-character opener with a closer at least one character after it.
    qsizetype scanEnclosed(NextHit<TextSearch> &open, LastOf &lastClose, qsizetype x)
    {
        const qsizetype q = open(_t, x);
        return q < _n && lastClose(_t) >= q + 3 ? q : _n;
    }

    // The inline formula at q, after the lookbehind: the next dollar (`dollar` asked from q + 1)
    // on the same line closes it when both ends are tight or both spaced and no digit or dollar
    // follows it.
    bool latexInlineAt(qsizetype q, NextHit<UnescapedDollarSearch> &dollar, NextHit<LineEndSearch> &lineEnd)
    {
        if (q + 1 >= _n || _t[q + 1] == u'$')
            return false;
        const qsizetype close = dollar(_t, q + 1);
        if (close >= lineEnd(_t, q + 1))
            return false;
        if (isEcmaSpace(_t[q + 1]) != isEcmaSpace(_t[close - 1]))
            return false;
        if (close + 1 < _n && (_t[close + 1] == u'$' || isAsciiDigit(_t[close + 1])))
            return false;
        for (qsizetype k = q + 1; k < close; ++k) {
            if (isFormulaChar(_t[k]))
                return true;
        }
        return false;
    }

    // __(.+?)__(?!\w) at q, after the lookbehind.
    bool boldUnderscoreAt(qsizetype q, NextHit<UnderscorePairCloser> &close, NextHit<LineEndSearch> &lineEnd)
    {
        return q + 1 < _n && _t[q + 1] == u'_' && close(_t, q + 3) < lineEnd(_t, q + 2);
    }

    // _([^_]+?)_(?!\w) at q, after the lookbehind.
    bool underscoreAt(qsizetype q, NextHit<CharSearch> &close)
    {
        const qsizetype r = close(_t, q + 1);
        return r < _n && r >= q + 2 && (r + 1 == _n || !isEcmaWordChar(_t[r + 1]));
    }

    // The rest from p has no character before p, so its lookbehind passes there.
    bool matchesAtRestStart(Rule rule, qsizetype p)
    {
        if (_t[p] == u'$' && rule == Rule::latexInline)
            return latexInlineAt(p, _restDollar, _restLatexLineEnd);
        if (_t[p] == u'_' && rule == Rule::italicUnderscore)
            return underscoreAt(p, _restUnderscoreClose);
        if (_t[p] == u'_' && rule == Rule::boldUnderscore)
            return boldUnderscoreAt(p, _restBoldUnderscoreClose, _restBoldUnderscoreLineEnd);
        return false;
    }

    qsizetype emojiNameEnd(qsizetype q) const
    {
        qsizetype e = q + 1;
        while (e < _n && isEmojiNameChar(_t[e]))
            ++e;
        return e;
    }

    // The winner's groups and length, found again from its start.
    InlineParser::InlineMatch build(Rule rule, qsizetype q, qsizetype p)
    {
        QStringView g1;
        QStringView g2;
        qsizetype end = q; // one past the match
        auto between = [this](qsizetype from, qsizetype to) { return _t.mid(from, to - from); };
        switch (rule) {
        case Rule::hardBreak:
            end = q + kHardBreak.size();
            break;
        case Rule::image: {
            const qsizetype r = CharSearch{u']'}(_t, q + 2);
            end = CharSearch{u')'}(_t, r + 3) + 1;
            g1 = between(q + 2, r);
            g2 = between(r + 2, end - 1);
            break;
        }
        case Rule::link: {
            const qsizetype e = linkLabelEnd(_t, q);
            g1 = between(q + 1, e);
            if (_t[e + 1] == u'[') {
                end = _cache[size_t(rule)].end + 1;
                g2 = _store.copy(_referenceTarget);
                break;
            }
            end = linkTarget(_t, e + 2).close + 1;
            g2 = between(e + 2, end - 1);
            break;
        }
        case Rule::inlineCode: {
            const qsizetype open = codeRunEnd(_t, q);
            const qsizetype close = _codeRuns.closer(_t, q);
            end = close + (open - q);
            g1 = between(open, close);
            break;
        }
        case Rule::latexBlock:
            end = TextSearch{u"$$"}(_t, q + 3) + 2;
            g1 = between(q + 2, end - 2);
            break;
        case Rule::latexBracket:
            end = TextSearch{u"\\]"}(_t, q + 3) + 2;
            g1 = between(q + 2, end - 2);
            break;
        case Rule::latexInline:
            end = UnescapedDollarSearch{}(_t, q + 1) + 1;
            g1 = between(q + 1, end - 1);
            break;
        case Rule::latexParen:
            end = TextSearch{u"\\)"}(_t, q + 3) + 2;
            g1 = between(q + 2, end - 2);
            break;
        case Rule::boldAsterisk:
            g1 = boldStarContent(_t, q, tripleStars());
            end = g1.data() - _t.data() + g1.size() + 2;
            break;
        case Rule::boldUnderscore:
            end = UnderscorePairCloser{}(_t, q + 3) + 2;
            g1 = between(q + 2, end - 2);
            break;
        case Rule::strikethrough:
        case Rule::highlight:
            end = CloserSearch{_t.mid(q, 2)}(_t, q + 3) + 2;
            g1 = between(q + 2, end - 2);
            break;
        case Rule::italicAsterisk:
            end = _cache[size_t(rule)].end + 1;
            g1 = between(q + 1, end - 1);
            break;
        case Rule::italicUnderscore:
            end = CharSearch{u'_'}(_t, q + 1) + 1;
            g1 = between(q + 1, end - 1);
            break;
        case Rule::emoji:
            end = emojiNameEnd(q) + 1;
            g1 = between(q + 1, end - 1);
            break;
        case Rule::footnoteRef:
            end = CharSearch{u']'}(_t, q + 2) + 1;
            g1 = between(q + 2, end - 1);
            break;
        case Rule::escape:
            end = q + 2;
            g1 = between(q + 1, end);
            break;
        }
        return {q - p, end - q, _parser._makeNode(rule, g1, g2, false, _store)};
    }

    const InlineParser &_parser;
    const MdStore &_store;
    QStringView _t;
    qsizetype _n;
    LastOf _lastParen{[](QStringView t) { return mdLastIndexOf(t, u')'); }};
    CodeRuns _codeRuns;
    LastOf _lastDollarPair{[](QStringView t) { return lastPair(t, u'$', u'$'); }};
    std::array<Rule, InlineParser::ruleCount> _active;
    int _activeCount = 0;
    std::array<Cached, InlineParser::ruleCount> _cache{};

    NextHit<TextSearch> _imageOpen{TextSearch{u"!["}};
    NextHit<CharSearch> _imageBracket{CharSearch{u']'}};
    NextHit<CharSearch> _linkOpen{CharSearch{u'['}};
    NextHit<TextSearch> _linkParen{TextSearch{u"]("}};
    NextHit<TextSearch> _linkBracket{TextSearch{u"]["}};
    NextHit<LineEndSearch> _linkLineEnd;
    QString _referenceTarget; // of the link rule's first match, when it is a reference
    NextHit<CharSearch> _tick{CharSearch{u'`'}};
    NextHit<CharSearch> _dollar{CharSearch{u'$'}};
    NextHit<LineEndSearch> _latexLineEnd;
    NextHit<UnescapedDollarSearch> _closeDollar;
    NextHit<UnescapedDollarSearch> _restDollar;
    NextHit<LineEndSearch> _restLatexLineEnd;
    NextHit<TextSearch> _bracketOpen{TextSearch{u"\\["}};
    LastOf _lastBracketClose{[](QStringView t) { return lastPair(t, u'\\', u']'); }};
    NextHit<TextSearch> _parenOpen{TextSearch{u"\\("}};
    LastOf _lastParenClose{[](QStringView t) { return lastPair(t, u'\\', u')'); }};
    PairRule _boldAsterisk{u"**", true};
    NextHit<TextSearch> _boldUnderscoreOpen{TextSearch{u"__"}};
    NextHit<UnderscorePairCloser> _boldUnderscoreClose;
    NextHit<LineEndSearch> _boldUnderscoreLineEnd;
    NextHit<UnderscorePairCloser> _restBoldUnderscoreClose;
    NextHit<LineEndSearch> _restBoldUnderscoreLineEnd;
    PairRule _strikethrough{u"~~", true};
    PairRule _highlight{u"==", true};
    NextHit<CharSearch> _starOpen{CharSearch{u'*'}};
    NextHit<CloserSearch> _starClose{CloserSearch{u"*"}};
    NextHit<LineEndSearch> _italicLineEnd;
    // Inside an italic: bold spans and the stars after them.
    NextHit<CloserSearch> _italicBoldClose{CloserSearch{u"**"}};
    NextHit<CloserSearch> _italicStarClose{CloserSearch{u"*"}};
    std::unordered_map<qsizetype, qsizetype> _italicChains;
    NextHit<TripleStarSearch> _tripleStars;
    NextHit<CharSearch> _underscoreOpen{CharSearch{u'_'}};
    NextHit<CharSearch> _underscoreClose{CharSearch{u'_'}};
    NextHit<CharSearch> _restUnderscoreClose{CharSearch{u'_'}};
    NextHit<CharSearch> _colon{CharSearch{u':'}};
    NextHit<TextSearch> _footnoteOpen{TextSearch{u"[^"}};
    NextHit<CharSearch> _footnoteBracket{CharSearch{u']'}};
    NextHit<CharSearch> _backslash{CharSearch{u'\\'}};
};

namespace {

// The characters a rule's match can start with (a hard break, which starts with spaces, is decided
// three characters on).
constexpr char16_t kRuleStarts[] = {u'!', u'[', u'`', u'$', u'\\', u'*', u'_', u'~', u'=', u':'};

// Whether text appended to `t` may change what the rules find at q, in a step whose rest starts
// at `restStart`. An opener stays open until it found its closer or what rules it out: the end
// of its line for the rules that keep to one line, the character that follows for the others.
bool openAt(QStringView t, qsizetype q, qsizetype restStart)
{
    const qsizetype n = t.size();
    if (q + 3 >= n)
        return true;
    const auto noneFrom = [&](char16_t c, qsizetype from) { return mdIndexOf(t, c, from) < 0; };
    const auto lineEnds = [&](qsizetype from) { return LineEndSearch{}(t, from) < n; };
    // A pair on one line ("**", "~~", "==", "__"): decided by its closer, or failing that its line's end.
    const auto pairOpen = [&](QStringView marker, bool flanked) {
        if (t[q + 1] != marker[1] || (flanked && isEcmaSpace(t[q + 2])))
            return false;
        return CloserSearch{marker, flanked}(t, q + 3) == n && !lineEnds(q + 2);
    };
    switch (t[q].unicode()) {
    case u'!': {
        // !\[([^\]]*)\]\(([^)]+)\)
        if (t[q + 1] != u'[')
            return false;
        const qsizetype r = mdIndexOf(t, u']', q + 2);
        if (r < 0 || r + 2 >= n)
            return true;
        return t[r + 1] == u'(' && t[r + 2] != u')' && noneFrom(u')', r + 3);
    }
    case u'[': {
        // \[\^([^\]]+)\]
        if (t[q + 1] == u'^' && noneFrom(u']', q + 2))
            return true;
        // A link: decided once its label closes and what follows it is known.
        const qsizetype e = linkLabelEnd(t, q);
        if (e < 0)
            return false;
        if (e + 2 >= n)
            return true;
        if (t[e + 1] == u'(')
            return t[e + 2] != u')' && linkTarget(t, e + 2).open;
        return referenceLabelEnd(t, e) == n;
    }
    case u'`': {
        // Decided once a run of as many backquotes closes it with something after it.
        bool complete = false;
        return codeRunEnd(t, q) == n || codeCloserAfter(t, q, &complete) == n || !complete;
    }
    case u'$': {
        if (t[q + 1] == u'$')
            return TextSearch{u"$$"}(t, q + 3) == n;
        if (q > restStart && t[q - 1] == u'$')
            return false;
        // The next dollar closes or fails it on its line, by the character after it.
        const qsizetype close = UnescapedDollarSearch{}(t, q + 1);
        if (close == n)
            return !lineEnds(q + 1);
        return close + 1 >= n && LineEndSearch{}(t.first(close), q + 1) == close;
    }
    case u'\\':
        if (t[q + 1] == u'(')
            return TextSearch{u"\\)"}(t, q + 3) == n;
        if (t[q + 1] == u'[') {
            // Not a citation ("\\[1, 2\\]"), then up to its closer.
            qsizetype e = q + 2;
            if (t[e] == u'^')
                ++e;
            while (e < n && isCitationChar(t[e]))
                ++e;
            if (e + 1 >= n)
                return true;
            return !(t[e] == u'\\' && t[e + 1] == u']') && TextSearch{u"\\]"}(t, q + 3) == n;
        }
        return false;
    case u'*':
        if (pairOpen(u"**", true))
            return true;
        // Three stars may still find their three closing ones on the line.
        if (t[q + 1] == u'*' && t[q + 2] == u'*' && !isEcmaSpace(t[q + 3]) && tripleStarClose(t, q) == n &&
            !lineEnds(q + 3))
            return true;
        if (isEcmaSpace(t[q + 1]))
            return false;
        {
            bool open = false;
            const auto closer = [t](QStringView marker) {
                return [t, marker](qsizetype from) { return CloserSearch{marker}(t, from); };
            };
            italicStarClose(t, q, CloserSearch{u"*"}(t, q + 2), LineEndSearch{}(t, q + 1), closer(u"**"), closer(u"*"),
                            &open);
            return open;
        }
    case u'_': {
        if (q > restStart && isEcmaWordChar(t[q - 1]))
            return false;
        // "__": decided by a closer that something other than a word character follows, or the line's end.
        if (t[q + 1] == u'_') {
            const qsizetype k = UnderscorePairCloser{}(t, q + 3);
            if (k == n ? !lineEnds(q + 2) : k + 2 >= n)
                return true;
        }
        const qsizetype r = mdIndexOf(t, u'_', q + 1);
        return r < 0 || (r >= q + 2 && r + 1 >= n);
    }
    case u'~':
        return pairOpen(u"~~", true);
    case u'=':
        return pairOpen(u"==", true);
    case u':': {
        qsizetype e = q + 1;
        while (e < n && isEmojiNameChar(t[e]))
            ++e;
        return e >= n;
    }
    default:
        return false;
    }
}

struct Settled {
    qsizetype nodes = 0;
    qsizetype end = 0;
};

// The part of a parse of `t` that no appended text can change: its steps from the start while
// every rule is decided at each marker before and at their match, and the match ends before the
// end of the text (a rule may look at the character after it).
Settled settledPart(QStringView t, const std::vector<InlineParser::Step> &steps)
{
    Settled done;
    for (const InlineParser::Step &step : steps) {
        if (step.end >= t.size())
            break;
        // A line feed after the match looks back into it (a wide character joins the next line).
        qsizetype after = step.end;
        while (after < t.size() && (t[after] == u' ' || t[after] == u'\t' || isEmphasisMarker(t[after])))
            ++after;
        if (after == t.size() || t[after] == u'\n')
            continue;
        for (qsizetype q = mdIndexOfAny(t, kRuleStarts, done.end); q >= 0 && q <= step.start;
             q = mdIndexOfAny(t, kRuleStarts, q + 1)) {
            if (openAt(t, q, done.end))
                return done;
        }
        done = {step.nodes, step.end};
    }
    return done;
}

} // namespace

MdInlineList InlineParser::parse(QStringView text) const
{
    const MdStore store(text.toString());
    return parse(store.source(), store).toList();
}

MdInlineNodes InlineParser::parse(QStringView text, const MdStore &store) const { return _parse(text, store, nullptr); }

MdInlineNodes InlineParser::_parse(QStringView text, const MdStore &store, std::vector<Step> *steps) const
{
    // Most table cells and many list items hold no marker character at all.
    if (text.isEmpty())
        return {};
    const uint markers = InlineScanner::markersOf(text);
    if (markers == 0) {
        InlineBuffer out;
        appendPlain(out, text, store, text);
        return store.nodes(out);
    }
    return InlineScanner(*this, text, markers, store).run(steps);
}

MdInlineNodes InlineParser::parse(QStringView text, const MdStore &store, MdInlineResume &resume) const
{
    return _parseResumed(text, store, resume, false);
}

MdInlineNodes InlineParser::_parseResumed(QStringView text, const MdStore &store, MdInlineResume &resume,
                                          bool continues) const
{
    // (memcmp: several times quicker than QStringView::startsWith on a long paragraph)
    const auto bytes = size_t(resume._text.size()) * sizeof(char16_t);
    if (!continues &&
        (text.size() < resume._text.size() || (bytes > 0 && std::memcmp(text.utf16(), resume._text.utf16(), bytes) != 0)))
        resume.clear();
    resume._text.append(text.sliced(resume._text.size()));
    // The parse goes on at the end of the last settled match, where a parse of the whole text
    // starts a step too: its rest sees nothing before it. The rest gets a storage of its own, so
    // that the nodes kept from it hold only that much text.
    const MdStore rest(text.sliced(resume._settled).toString());
    rest.notes().definitions = store.notes().definitions;
    std::vector<Step> steps;
    const MdInlineNodes tail = _parse(rest.source(), rest, &steps);
    // The kept nodes are not copied: the list begins with them in the log, the rest follows in
    // the store's arena.
    QVarLengthArray<MdInlinePtr, 16> gathered(tail.begin(), tail.end());
    MdInlineNodes nodes = MdInlineNodes::logged(resume._log, resume._kept, store.nodes(gathered));
    // Settled nodes are appended where no list reads yet; a full log (or one that another resume
    // appended to) is copied into a larger one, which the lists made from now on share.
    const auto [count, end] = settledPart(rest.source(), steps);
    if (count > 0) {
        const qsizetype size = resume._kept + count;
        if (!resume._log || qsizetype(resume._log->size()) != resume._kept || qsizetype(resume._log->capacity()) < size) {
            auto log = std::make_shared<MdNodeLog<MdInline>>();
            log->reserve(size_t(std::max<qsizetype>(2 * size, 64)));
            if (resume._log)
                log->insert(log->end(), resume._log->begin(), resume._log->begin() + resume._kept);
            resume._log = std::move(log);
        }
        resume._log->insert(resume._log->end(), tail.begin(), tail.begin() + count);
        resume._kept = size;
    }
    resume._settled += end;
    return nodes;
}

MdInlineList InlineParser::parsePlain(QStringView text) const
{
    const MdStore store(text.toString());
    return _parsePlain(store.source(), store).toList();
}

MdInlineNodes InlineParser::_parsePlain(QStringView text, const MdStore &store) const
{
    return parseLoop(text, store, [this, text, &store](qsizetype p) { return _findFirstMatch(text.mid(p), store); });
}

std::optional<InlineParser::InlineMatch> InlineParser::_findFirstMatch(QStringView rest, const MdStore &store) const
{
    std::optional<Rule> best;
    qsizetype bestStart = 0;
    std::optional<EcmaMatch> bestMatch;
    if (const qsizetype i = rest.indexOf(kHardBreak); i >= 0) {
        best = Rule::hardBreak;
        bestStart = i;
    }
    // The link rule's match when it is a reference: start, length, label text and target.
    struct Reference {
        qsizetype start;
        qsizetype length;
        QStringView text;
        QString target;
    };
    std::optional<Reference> reference;
    for (int r = int(Rule::image); r < ruleCount; ++r) {
        const Rule rule = Rule(r);
        EcmaMatch m(pattern(rule), rest);
        if (rule == Rule::link) {
            // The first reference whose label is defined, where it starts before the first link.
            const qsizetype limit = m.hasMatch() ? m.capturedStart() : rest.size();
            for (qsizetype from = 0; from < limit;) {
                EcmaMatch ref(_reference(), rest.sliced(from));
                if (!ref.hasMatch() || from + ref.capturedStart() >= limit)
                    break;
                const QStringView label = ref.capturedLength(2) > 0 ? ref.captured(2) : ref.captured(1);
                QString target = store.notes().definitions ? store.notes().definitions->target(label) : QString();
                if (!target.isEmpty()) {
                    reference = Reference{from + ref.capturedStart(), ref.capturedLength(), ref.captured(1), target};
                    break;
                }
                from += ref.capturedStart() + 1;
            }
        }
        const bool isReference = rule == Rule::link && reference;
        if (!m.hasMatch() && !isReference)
            continue;
        const qsizetype start = isReference ? reference->start : m.capturedStart();
        if (rule == Rule::link && start > 0 && rest[start - 1] == u'!')
            continue;
        if (rule == Rule::italicAsterisk && !italicKept(m.captured(1)))
            continue;
        if (!best || start < bestStart) {
            best = rule;
            bestStart = start;
            bestMatch = std::move(m);
        } else if (start == bestStart && *best == Rule::boldAsterisk && rule == Rule::italicAsterisk &&
                   italicOutsideBold(rest, start)) {
            best = rule;
            bestMatch = std::move(m);
        }
    }
    if (!best)
        return std::nullopt;
    if (*best == Rule::hardBreak)
        return InlineMatch{bestStart, kHardBreak.size(), MdLineBreak::instance()};
    if (*best == Rule::link && reference)
        return InlineMatch{bestStart, reference->length,
                           _makeNode(Rule::link, reference->text, store.copy(reference->target), true, store)};
    // A code span's first group is its run of backquotes.
    const bool code = *best == Rule::inlineCode;
    if (*best == Rule::boldAsterisk) {
        const QStringView content = boldWithItalicLast(rest, bestMatch->captured(1));
        return InlineMatch{bestStart, content.size() + 4, _makeNode(*best, content, {}, true, store)};
    }
    return InlineMatch{bestStart, bestMatch->capturedLength(),
                       _makeNode(*best, bestMatch->captured(code ? 2 : 1), bestMatch->captured(2), true, store)};
}

MdInlinePtr InlineParser::_makeNode(Rule rule, QStringView group1, QStringView group2, bool plain,
                                    const MdStore &store) const
{
    auto content = [&] {
        // Spans in spans beyond any that people write ("****…" opens one in each) keep the rest as
        // text: each level reads its whole content again, and the views recurse over the levels.
        thread_local int depth = 0;
        if (depth >= kMaxInlineDepth) {
            InlineBuffer out;
            appendPlain(out, group1, store, group1);
            return store.nodes(out);
        }
        struct Level {
            Level() { ++depth; }
            ~Level() { --depth; }
        } level;
        return plain ? _parsePlain(group1, store) : parse(group1, store);
    };
    switch (rule) {
    case Rule::hardBreak:
        return MdLineBreak::instance();
    case Rule::image:
        return store.make<MdImage>(store.text(group1), store.text(linkDestination(group2)));
    case Rule::link:
        return store.make<MdLink>(content(), store.text(linkDestination(group2)));
    case Rule::inlineCode: {
        // "`` `a` ``": one space inside each end is padding, not code.
        QStringView code = group1;
        if (code.size() >= 2 && code.front() == u' ' && code.back() == u' ' && !mdIsBlank(code))
            code = code.sliced(1, code.size() - 2);
        return store.make<MdInlineCode>(store.text(code));
    }
    case Rule::latexBlock:
    case Rule::latexBracket:
        return store.make<MdLatexInline>(store.text(mdTrimmed(group1)), true);
    case Rule::latexInline:
    case Rule::latexParen:
        return store.make<MdLatexInline>(store.text(mdTrimmed(group1)), false);
    case Rule::boldAsterisk:
    case Rule::boldUnderscore:
        return store.make<MdBold>(content());
    case Rule::strikethrough:
        return store.make<MdStrikethrough>(content());
    case Rule::highlight:
        return store.make<MdHighlight>(content());
    case Rule::italicAsterisk:
    case Rule::italicUnderscore:
        return store.make<MdItalic>(content());
    case Rule::emoji:
        return store.make<MdEmoji>(store.text(group1));
    case Rule::footnoteRef:
        return store.make<MdFootnoteRef>(store.text(group1));
    case Rule::escape:
        if (group1.front() == u'\n')
            return MdLineBreak::instance();
        return store.make<MdText>(store.text(group1));
    }
    return {};
}

// ---- the patterns ----

namespace {

QString latexInlineSource()
{
    QString source;
    source += QStringView(u"(?<!\\$)\\$(?=[^$\\n\\r\\u2028\\u2029]*?[^\\s$");
    source += kSentencePunctuation;
    source += QStringView(u"])(?|(?![\\s$])((?:[^$\\n\\r\\u2028\\u2029]|(?<=\\\\)\\$)*?)(?<!\\s)"
                          u"|(?=\\s)((?:[^$\\n\\r\\u2028\\u2029]|(?<=\\\\)\\$)*?)(?<=\\s))(?<!\\\\)\\$(?![$\\d])");
    return source;
}

} // namespace

ECMA_PATTERN(InlineParser::_image, u"!\\[([^\\]]*)\\]\\(([^)]+)\\)")
// A label of one line whose brackets pair one level deep.
#define MD_LINK_LABEL u"\\[((?:[^\\[\\]\\n\\r\\u2028\\u2029]|\\[[^\\[\\]\\n\\r\\u2028\\u2029]*\\])+)\\]"
ECMA_PATTERN(InlineParser::_link, MD_LINK_LABEL u"\\(((?:[^()]|\\([^()]*\\))+|[^)]+)\\)")
ECMA_PATTERN(InlineParser::_reference, MD_LINK_LABEL u"\\[([^\\[\\]]*)\\]")
#undef MD_LINK_LABEL
ECMA_PATTERN(InlineParser::_inlineCode, u"(`+)(?!`)([\\s\\S]*?[^`])\\1(?!`)")
ECMA_PATTERN(InlineParser::_latexBlock, u"\\$\\$([\\s\\S]+?)\\$\\$")
ECMA_PATTERN(InlineParser::_latexBracket, u"\\\\\\[(?!\\^?[ \\d,\\-\u2013]*\\\\\\])([\\s\\S]+?)\\\\\\]")
// Prices stay text: "$5 and $10" (a digit after the second dollar), "$5 and $x$" (the first dollar
// is tight, the second spaced). The content is tight at both ends ("$x$") or spaced at both
// ("$ x $"); in a Chinese answer "$ a$、$b $" holds no formula of the punctuation alone.
ECMA_PATTERN(InlineParser::_latexInline, latexInlineSource())
ECMA_PATTERN(InlineParser::_latexParen, u"\\\\\\(([\\s\\S]+?)\\\\\\)")
// Emphasis markers before white space open nothing and after white space close nothing, so that
// "2 * 3" stays text.
ECMA_PATTERN(InlineParser::_boldAsterisk, u"\\*\\*(?!\\s)(\\*(?!\\s).+?(?<!\\s)\\*|.+?)(?<!\\s)\\*\\*")
// Not inside a word: "snake__case__name" and "foo__bar__baz" are text.
ECMA_PATTERN(InlineParser::_boldUnderscore, u"(?<!\\w)__(.+?)__(?!\\w)")
ECMA_PATTERN(InlineParser::_strikethrough, u"~~(?!\\s)(.+?)(?<!\\s)~~")
ECMA_PATTERN(InlineParser::_highlight, u"==(?!\\s)(.+?)(?<!\\s)==")
// A bold span inside is taken whole, so that its stars do not close the italic: "*a **b** c*".
ECMA_PATTERN(InlineParser::_italicAsterisk, u"\\*(?!\\s)((?:\\*\\*(?!\\s).+?(?<!\\s)\\*\\*|.)+?)(?<!\\s)"
                                            u"(?!\\*\\*(?!\\s).+?(?<!\\s)\\*\\*.*?(?<!\\s)\\*)\\*")
ECMA_PATTERN(InlineParser::_italicUnderscore, u"(?<!\\w)_([^_]+?)_(?!\\w)")
ECMA_PATTERN(InlineParser::_emoji, u":([a-zA-Z0-9_+-]+):")
ECMA_PATTERN(InlineParser::_footnoteRef, u"\\[\\^([^\\]]+)\\]")
ECMA_PATTERN(InlineParser::_escape, u"\\\\([!-\\/:-@\\[-`{-~]|\\n)")

const QRegularExpression &InlineParser::pattern(Rule rule)
{
    switch (rule) {
    case Rule::hardBreak:
        break;
    case Rule::image:
        return _image();
    case Rule::link:
        return _link();
    case Rule::inlineCode:
        return _inlineCode();
    case Rule::latexBlock:
        return _latexBlock();
    case Rule::latexBracket:
        return _latexBracket();
    case Rule::latexInline:
        return _latexInline();
    case Rule::latexParen:
        return _latexParen();
    case Rule::boldAsterisk:
        return _boldAsterisk();
    case Rule::boldUnderscore:
        return _boldUnderscore();
    case Rule::strikethrough:
        return _strikethrough();
    case Rule::highlight:
        return _highlight();
    case Rule::italicAsterisk:
        return _italicAsterisk();
    case Rule::italicUnderscore:
        return _italicUnderscore();
    case Rule::emoji:
        return _emoji();
    case Rule::footnoteRef:
        return _footnoteRef();
    case Rule::escape:
        return _escape();
    }
    static const QRegularExpression none;
    return none;
}
