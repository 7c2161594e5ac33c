/*
 * Writes a Markdown tree as compact text, such as p("a" b("c")) for a paragraph with plain and
 * bold text. The two public functions create the string, and the helpers append to it in document
 * order while they walk down the tree. Blocks that hold blocks use braces, inline content stands
 * in parentheses, and siblings are separated by one space. Text goes through quote(), so
 * characters that can't be seen show up as escapes.
 */
#include "ast_dump.h"

namespace {

// Tests one UTF-16 unit, so characters outside the basic plane are not covered. The ordinary space
// 0x20 is left out and stays readable, while the no-break space 0xA0 counts as invisible.
bool isInvisible(char16_t u)
{
    return u < 0x20 || (u >= 0x7F && u <= 0xA0) || u == 0x1680 || (u >= 0x2000 && u <= 0x200F) ||
           (u >= 0x2028 && u <= 0x202F) || u == 0x205F || u == 0x3000 || u == 0xFEFF;
}

void quote(QString &out, QStringView text)
{
    out += u'"';
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const char16_t u = c.unicode();
        const bool pairedHigh = c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        const bool pairedLow = c.isLowSurrogate() && i > 0 && text[i - 1].isHighSurrogate();
        // The backslash is escaped as well, so an escape in the output can't be mistaken for the
        // same characters in the text.
        if (u == u'"' || u == u'\\') {
            out += u'\\';
            out += c;
        } else if (u == u'\n') {
            out += u"\\n";
        } else if (u == u'\r') {
            out += u"\\r";
        } else if (u == u'\t') {
            out += u"\\t";
        } else if (isInvisible(u) || (c.isSurrogate() && !pairedHigh && !pairedLow)) {
            out += u"\\u{";
            out += QString::number(uint(u), 16).toUpper().rightJustified(4, u'0');
            out += u'}';
        } else {
            out += c;
        }
    }
    out += u'"';
}

// Declared ahead because single nodes and lists call each other.
void dumpInlines(QString &out, const MdInlineNodes &inlines);
void dumpBlocks(QString &out, const MdBlockNodes &blocks);

void dumpInline(QString &out, const MdInline &node)
{
    auto span = [&](const char16_t *name, const MdInlineNodes &children) {
        out += name;
        out += u'(';
        dumpInlines(out, children);
        out += u')';
    };
    switch (node.kind()) {
    case MdNodeKind::text:
        quote(out, node.as<MdText>().text());
        break;
    case MdNodeKind::bold:
        span(u"b", node.as<MdBold>().children());
        break;
    case MdNodeKind::italic:
        span(u"i", node.as<MdItalic>().children());
        break;
    case MdNodeKind::strikethrough:
        span(u"s", node.as<MdStrikethrough>().children());
        break;
    case MdNodeKind::highlight:
        span(u"mark", node.as<MdHighlight>().children());
        break;
    case MdNodeKind::inlineCode:
        out += u"code(";
        quote(out, node.as<MdInlineCode>().code());
        out += u')';
        break;
    case MdNodeKind::link:
        // The address comes before the label here, while an image has its alternative text first.
        // The label is a list of nodes and the alternative text one quoted string.
        out += u"link(";
        quote(out, node.as<MdLink>().url());
        out += u"; ";
        dumpInlines(out, node.as<MdLink>().children());
        out += u')';
        break;
    case MdNodeKind::image:
        out += u"img(";
        quote(out, node.as<MdImage>().alt());
        out += u"; ";
        quote(out, node.as<MdImage>().url());
        out += u')';
        break;
    case MdNodeKind::latexInline:
        // The doubled sign is the only trace of display mode in the output.
        out += node.as<MdLatexInline>().isDisplay() ? u"$$(" : u"$(";
        quote(out, node.as<MdLatexInline>().formula());
        out += u')';
        break;
    case MdNodeKind::emoji:
        out += u':';
        // Written without quotes or escapes, unlike the other texts.
        out += node.as<MdEmoji>().name();
        out += u':';
        break;
    case MdNodeKind::footnoteRef:
        out += u"ref(";
        quote(out, node.as<MdFootnoteRef>().id());
        out += u')';
        break;
    case MdNodeKind::lineBreak:
        out += u"br";
        break;
    // The enum is shared with blocks; a kind that has no place here leaves a visible mark instead
    // of vanishing.
    default:
        out += u"?inline";
        break;
    }
}

// An empty list adds nothing, so an empty paragraph reads p(). The handles must not be null, as
// they are dereferenced unchecked.
void dumpInlines(QString &out, const MdInlineNodes &inlines)
{
    for (qsizetype i = 0; i < inlines.size(); ++i) {
        if (i > 0)
            out += u' ';
        dumpInline(out, *inlines[i]);
    }
}

void dumpBlock(QString &out, const MdBlock &node)
{
    switch (node.kind()) {
    case MdNodeKind::heading:
        out += u'h' + QString::number(node.as<MdHeading>().level()) + u'(';
        dumpInlines(out, node.as<MdHeading>().content());
        out += u')';
        break;
    case MdNodeKind::paragraph:
        out += u"p(";
        dumpInlines(out, node.as<MdParagraph>().content());
        out += u')';
        break;
    case MdNodeKind::codeBlock: {
        const auto &code = node.as<MdCodeBlock>();
        out += u"fence(";
        // The language appears only when there is one: fence("cpp"; "x") against fence("x").
        if (code.language()) {
            quote(out, *code.language());
            out += u"; ";
        }
        quote(out, code.code());
        out += u')';
        break;
    }
    case MdNodeKind::latexBlock:
        out += u"math(";
        quote(out, node.as<MdLatexBlock>().formula());
        out += u')';
        break;
    case MdNodeKind::blockquote:
        out += u"quote{";
        dumpBlocks(out, node.as<MdBlockquote>().children());
        out += u'}';
        break;
    case MdNodeKind::list: {
        const auto &list = node.as<MdList>();
        out += list.ordered() ? u"ol" : u"ul";
        // An ordered list shows its start even when it is 1, as in ol1{...}. A bulleted one shows
        // it only when it differs from the usual 1, so such a node stands out.
        if (list.ordered() || list.start() != 1)
            out += QString::number(list.start());
        out += u'{';
        for (qsizetype i = 0; i < list.items().size(); ++i) {
            if (i > 0)
                out += u' ';
            dumpBlock(out, *list.items()[i]);
        }
        out += u'}';
        break;
    }
    case MdNodeKind::listItem: {
        const auto &item = node.as<MdListItem>();
        out += u"li";
        // The outer test asks whether the item is a task at all, the inner one whether it is done,
        // giving li{, li[x]{ or li[ ]{.
        if (item.isChecked())
            out += *item.isChecked() ? u"[x]" : u"[ ]";
        out += u'{';
        dumpBlocks(out, item.children());
        out += u'}';
        break;
    }
    // A table with two columns reads table[l c]{head("a" | "b") row("1" | )}. The separator is
    // written even beside an empty cell, so the number of cells can still be counted.
    case MdNodeKind::table: {
        const auto &table = node.as<MdTable>();
        out += u"table[";
        for (qsizetype i = 0; i < table.alignments().size(); ++i) {
            if (i > 0)
                out += u' ';
            const MdTableAlign a = table.alignments()[i];
            out += a == MdTableAlign::left ? u'l' : a == MdTableAlign::center ? u'c' : u'r';
        }
        out += u"]{";
        for (qsizetype r = 0; r < table.rows().size(); ++r) {
            const MdTableRow &row = table.rows()[r];
            if (r > 0)
                out += u' ';
            // Follows the row's own flag and not its position, so a header flag on a later row
            // would show.
            out += row.isHeader ? u"head(" : u"row(";
            for (qsizetype c = 0; c < row.cells.size(); ++c) {
                if (c > 0)
                    out += u" | ";
                dumpInlines(out, row.cells[c].content);
            }
            out += u')';
        }
        out += u'}';
        break;
    }
    case MdNodeKind::footnoteDef:
        out += u"fn(";
        quote(out, node.as<MdFootnoteDef>().id());
        out += u"; ";
        dumpInlines(out, node.as<MdFootnoteDef>().content());
        out += u')';
        break;
    case MdNodeKind::divider:
        out += u"hr";
        break;
    default:
        out += u"?block";
        break;
    }
}

void dumpBlocks(QString &out, const MdBlockNodes &blocks)
{
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        if (i > 0)
            out += u' ';
        dumpBlock(out, *blocks[i]);
    }
}

} // namespace

// An empty document gives an empty string.
QString dumpMarkdownTree(const MdBlockNodes &blocks)
{
    QString out;
    dumpBlocks(out, blocks);
    return out;
}

// For inline content on its own, without the p(...) that a paragraph would put around it.
QString dumpMarkdownInlines(const MdInlineNodes &inlines)
{
    QString out;
    dumpInlines(out, inlines);
    return out;
}
