/*
 * Recognises a fixed set of HTML tags in a text by hand, without building a document tree. One
 * matcher reads a single tag at a given position and answers with its length, 0 meaning plain
 * text; the tag-line test chains that matcher across a line. The attribute text it hands out is
 * later read again with the same attribute scanner, so both agree on where a value ends. No state
 * is kept between calls: tag names point into a static table, attribute values into the caller's
 * text, which must outlive them.
 */
#include "html_tags.h"

#include "md_text.h"

namespace {

bool isAsciiLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// Entries must be lower case, since callers compare the returned name exactly, and at most seven
// letters long, since mdTextTagAt reads no more than eight.
constexpr QStringView kTextTags[] = {u"sup",  u"sub",    u"kbd",    u"u",    u"mark",    u"ins",     u"del",
                                     u"s",    u"strike", u"b",      u"i",    u"em",      u"strong",  u"small",
                                     u"span", u"big",    u"center", u"cite", u"summary", u"details", u"div",
                                     u"p",    u"br",     u"a",      u"img",  u"font"};

// The tags a line of its own may consist of.
constexpr QStringView kBlockTags[] = {u"details", u"div", u"p", u"center", u"br"};

bool isOneOf(QStringView name, const QStringView *names, qsizetype count)
{
    for (qsizetype k = 0; k < count; ++k) {
        if (names[k] == name)
            return true;
    }
    return false;
}

bool isNameChar(QChar c) { return isAsciiLetter(c) || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_' || c == u':'; }

// One attribute from `e` (at its name): ` name="…"`, `name='…'` or `name=value`, on one line; the
// end of it, or -1. `bare` allows a name without a value.
qsizetype attributeEnd(QStringView t, qsizetype e, bool bare)
{
    const qsizetype from = e;
    while (e < t.size() && isNameChar(t[e]))
        ++e;
    // The first test also covers `e` at the end of the text, before t[from] is read.
    if (e == from || !isAsciiLetter(t[from]))
        return -1;
    if (e == t.size() || t[e] != u'=')
        return bare ? e : -1;
    ++e;
    if (e < t.size() && (t[e] == u'"' || t[e] == u'\'')) {
        const qsizetype close = mdIndexOf(t, t[e].unicode(), e + 1);
        if (close < 0 || mdIndexOf(t.sliced(e, close - e), u'\n') >= 0)
            return -1;
        return close + 1;
    }
    // An unquoted value must have at least one character, so "href=" fails, while a quoted one may
    // be empty.
    const qsizetype value = e;
    while (e < t.size() && !isMdWhiteSpace(t[e]) && !QStringView(u"\"'<>=`").contains(t[e]))
        ++e;
    return e > value ? e : -1;
}

} // namespace

qsizetype mdTextTagAt(QStringView t, qsizetype at, QStringView *name, bool *closing, QStringView *attributes)
{
    if (at >= t.size() || t[at] != u'<')
        return 0;
    qsizetype e = at + 1;
    const bool close = e < t.size() && t[e] == u'/';
    if (close)
        ++e;
    const qsizetype from = e;
    // Stopping at eight letters keeps a long word from being scanned whole: "centerpiece" is cut
    // to "centerpi", which matches no entry.
    while (e < t.size() && e - from < 8 && isAsciiLetter(t[e]))
        ++e;
    const QStringView word = t.sliced(from, e - from);
    if (word.isEmpty())
        return 0;
    const QStringView *tag = nullptr;
    for (const QStringView &known : kTextTags) {
        if (word.compare(known, Qt::CaseInsensitive) == 0)
            tag = &known;
    }
    if (!tag)
        return 0;
    // Attributes, each after a space, within a few hundred characters.
    const qsizetype attributesFrom = e;
    // A closing tag skips this loop, so "</div x>" fails at the final ">" test. In "<b and c>",
    // "and" has no value and only "details" allows that, so the whole is text.
    while (!close && e < t.size() && t[e] == u' ' && e - at < 400) {
        while (e < t.size() && t[e] == u' ')
            ++e;
        if (e == t.size() || t[e] == u'>' || t[e] == u'/')
            break;
        const qsizetype end = attributeEnd(t, e, *tag == u"details");
        if (end < 0)
            return 0;
        e = end;
    }
    const qsizetype attributesTo = e;
    while (e < t.size() && t[e] == u' ')
        ++e;
    if (e < t.size() && t[e] == u'/' && !close && (*tag == u"br" || *tag == u"img"))
        ++e;
    if (e == t.size() || t[e] != u'>')
        return 0;
    // The outputs are written only once the whole tag has matched; on a 0 result they keep what
    // the caller put in them.
    if (name)
        *name = *tag;
    if (closing)
        *closing = close;
    if (attributes)
        *attributes = t.sliced(attributesFrom, attributesTo - attributesFrom);
    return e + 1 - at;
}

QStringView mdTagAttribute(QStringView attributes, QStringView name)
{
    for (qsizetype e = 0; e < attributes.size();) {
        while (e < attributes.size() && attributes[e] == u' ')
            ++e;
        const qsizetype end = attributeEnd(attributes, e, true);
        // Blanks after the last attribute also end here, as no name follows them.
        if (end < 0)
            return {};
        qsizetype eq = e;
        while (eq < end && attributes[eq] != u'=')
            ++eq;
        // A name without a value has `eq` equal to `end` and is passed over. For href="u", `e` is
        // 0, `eq` 4 and `end` 8, which leaves the quoted u to be stripped below.
        if (attributes.sliced(e, eq - e).compare(name, Qt::CaseInsensitive) == 0 && eq < end) {
            QStringView value = attributes.sliced(eq + 1, end - eq - 1);
            if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\''))
                value = value.sliced(1, value.size() - 2);
            return value;
        }
        e = end;
    }
    return {};
}

bool mdIsTagLine(QStringView line)
{
    const QStringView t = mdTrimmed(line);
    if (t.isEmpty() || t[0] != u'<')
        return false;
    for (qsizetype k = 0; k < t.size();) {
        QStringView name;
        const qsizetype length = mdTextTagAt(t, k, &name);
        // Each round advances by a length above 0, so the loop ends; any word between tags gives 0
        // and fails the line.
        if (length == 0 || !isOneOf(name, kBlockTags, qsizetype(std::size(kBlockTags))))
            return false;
        k += length;
        while (k < t.size() && t[k] == u' ')
            ++k;
    }
    return true;
}

bool mdIsRuleTag(QStringView line)
{
    QStringView t = mdTrimmed(line);
    if (t.size() < 4 || t[0] != u'<' || t.back() != u'>' || t.sliced(1, 2).compare(u"hr", Qt::CaseInsensitive) != 0)
        return false;
    // Drops "<hr" and ">", four characters: "<hr />" leaves " /", trimmed to "/", while "<hrx>"
    // leaves "x" and is refused.
    t = mdTrimmed(t.sliced(3, t.size() - 4));
    return t.isEmpty() || t == u"/";
}
