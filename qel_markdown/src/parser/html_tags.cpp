#include "html_tags.h"

#include "md_text.h"

namespace {

bool isAsciiLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

constexpr QStringView kTextTags[] = {u"sup",  u"sub",     u"kbd",     u"u",      u"mark",  u"ins",  u"del", u"s",
                                     u"b",    u"i",       u"em",      u"strong", u"small", u"span", u"big", u"center",
                                     u"cite", u"summary", u"details", u"div",    u"p",     u"br"};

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

} // namespace

qsizetype mdTextTagAt(QStringView t, qsizetype at, QStringView *name, bool *closing)
{
    if (at >= t.size() || t[at] != u'<')
        return 0;
    qsizetype e = at + 1;
    const bool close = e < t.size() && t[e] == u'/';
    if (close)
        ++e;
    const qsizetype from = e;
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
    while (e < t.size() && t[e] == u' ')
        ++e;
    if (!close && *tag == u"details" && t.sliced(e).startsWith(u"open"))
        e += 4;
    while (e < t.size() && t[e] == u' ')
        ++e;
    if (e < t.size() && t[e] == u'/' && *tag == u"br")
        ++e;
    if (e == t.size() || t[e] != u'>')
        return 0;
    if (name)
        *name = *tag;
    if (closing)
        *closing = close;
    return e + 1 - at;
}

bool mdIsTagLine(QStringView line)
{
    const QStringView t = mdTrimmed(line);
    if (t.isEmpty() || t[0] != u'<')
        return false;
    for (qsizetype k = 0; k < t.size();) {
        QStringView name;
        const qsizetype length = mdTextTagAt(t, k, &name);
        if (length == 0 || !isOneOf(name, kBlockTags, qsizetype(std::size(kBlockTags))))
            return false;
        k += length;
        while (k < t.size() && t[k] == u' ')
            ++k;
    }
    return true;
}
