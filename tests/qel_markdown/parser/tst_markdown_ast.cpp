/*
 * Builds Markdown trees, both by parsing text and by hand through makeMd, and checks how their
 * nodes compare, share, release and print. Equality is tested from two sides: whole parsed trees
 * must be equal by value, and pairs of small nodes that differ in a single point must not be. The
 * remaining tests look at shared break nodes, task and fence details, the release of a very deep
 * tree and the text dump, which also serves as the failure message of the pairwise checks.
 */
#include "test_main.h"

#include "parser/ast_dump.h"
#include "parser/block_parser.h"

class TestMarkdownAst : public QObject {
    Q_OBJECT
private slots:
    void equalityIsDeep();
    void everyFieldTakesPartInEquality();
    void breaksShareOneInstance();
    void taskItemsAndFenceLanguages();
    void deepQuoteChainIsReleasedWithoutRecursion();
    void dumpEscapesInvisibleCharacters();
};

namespace {

// Makes one MdText node per string, in order, so texts({"a"}) is the child list that parsing a
// plain "a" inside a span would need. The strings are read as UTF-8.
MdInlineList texts(std::initializer_list<const char *> parts)
{
    MdInlineList out;
    for (const char *p : parts)
        out.append(makeMd<MdText>(QString::fromUtf8(p)));
    return out;
}

} // namespace

void TestMarkdownAst::equalityIsDeep()
{
    const QString text = QStringLiteral("# T\n\n- a **b**\n  - c\n\n| x | y |\n|---|:-:|\n| 1 | [l](u) |\n\n> q\n");
    const MdBlockList a = BlockParser().parse(text);
    const MdBlockList b = BlockParser().parse(text);
    // Different addresses at the top mean the next check can't succeed merely because both lists
    // point to the same nodes.
    QVERIFY(a.first().get() != b.first().get()); // separate trees
    QVERIFY(a == b);
    // The text ends in a newline, so the x lands on a line of its own after the quote. The
    // heading, list and table before it stay the same, and the comparison has to get to the end of
    // the document to see a difference.
    QVERIFY(!(a == BlockParser().parse(text + u'x')));

    // Built by hand, the same as parsed.
    const MdBlockList built = {
        makeMd<MdParagraph>(MdInlineList{makeMd<MdText>(QStringLiteral("a ")), makeMd<MdBold>(texts({"b"})),
                                         MdLineBreak::instance(), makeMd<MdLink>(texts({"l"}), QStringLiteral("u"))})};
    QVERIFY(built == BlockParser().parse(QStringLiteral("a **b**  \n[l](u)")));
}

void TestMarkdownAst::everyFieldTakesPartInEquality()
{
    // Pairs that differ in exactly one field, or only in kind.
    const QList<QPair<MdBlockPtr, MdBlockPtr>> blocks = {
        {makeMd<MdHeading>(1, texts({"a"})), makeMd<MdHeading>(2, texts({"a"}))},
        {makeMd<MdHeading>(1, texts({"a"})), makeMd<MdHeading>(1, texts({"b"}))},
        {makeMd<MdCodeBlock>(QStringLiteral("x"), std::nullopt), makeMd<MdCodeBlock>(QStringLiteral("x"), QString())},
        {makeMd<MdCodeBlock>(QStringLiteral("x"), QStringLiteral("c")),
         makeMd<MdCodeBlock>(QStringLiteral("y"), QStringLiteral("c"))},
        {makeMd<MdLatexBlock>(QStringLiteral("x")), makeMd<MdLatexBlock>(QStringLiteral("y"))},
        {makeMd<MdList>(true, 1, QList<MdPtr<MdListItem>>{}), makeMd<MdList>(false, 1, QList<MdPtr<MdListItem>>{})},
        {makeMd<MdList>(true, 1, QList<MdPtr<MdListItem>>{}), makeMd<MdList>(true, 2, QList<MdPtr<MdListItem>>{})},
        {makeMd<MdListItem>(MdBlockList{}, std::nullopt), makeMd<MdListItem>(MdBlockList{}, false)},
        {makeMd<MdListItem>(MdBlockList{}, true), makeMd<MdListItem>(MdBlockList{}, false)},
        {makeMd<MdTable>(QList<MdTableRow>{}, QList<MdTableAlign>{MdTableAlign::left}),
         makeMd<MdTable>(QList<MdTableRow>{}, QList<MdTableAlign>{MdTableAlign::right})},
        {makeMd<MdTable>(QList<MdTableRow>{{{}, true}}, QList<MdTableAlign>{}),
         makeMd<MdTable>(QList<MdTableRow>{{{}, false}}, QList<MdTableAlign>{})},
        {makeMd<MdFootnoteDef>(QStringLiteral("1"), texts({"a"})),
         makeMd<MdFootnoteDef>(QStringLiteral("2"), texts({"a"}))},
        {makeMd<MdBlockquote>(MdBlockList{}), makeMd<MdParagraph>(MdInlineList{})},
        {MdDivider::instance(), makeMd<MdParagraph>(MdInlineList{})},
    };
    for (const auto &[x, y] : blocks) {
        // The dump of both nodes goes into the message, since a bare "not equal" would not tell
        // which pair of the table failed.
        QVERIFY2(!(x == y), qPrintable(dumpMarkdownTree({x}) + QStringLiteral(" vs ") + dumpMarkdownTree({y})));
        // Guards against an equality that passes the line above by answering false for everything.
        QVERIFY(x == x);
    }
    // Several pairs hold the same content in two kinds, such as bold and italic around "a", so
    // comparing the content without the kind would wrongly find them equal.
    const QList<QPair<MdInlinePtr, MdInlinePtr>> inlines = {
        {makeMd<MdText>(QStringLiteral("a")), makeMd<MdText>(QStringLiteral("b"))},
        {makeMd<MdBold>(texts({"a"})), makeMd<MdItalic>(texts({"a"}))},
        {makeMd<MdStrikethrough>(texts({"a"})), makeMd<MdHighlight>(texts({"a"}))},
        {makeMd<MdInlineCode>(QStringLiteral("a")), makeMd<MdText>(QStringLiteral("a"))},
        {makeMd<MdLink>(texts({"a"}), QStringLiteral("u")), makeMd<MdLink>(texts({"a"}), QStringLiteral("v"))},
        {makeMd<MdImage>(QStringLiteral("a"), QStringLiteral("u")),
         makeMd<MdImage>(QStringLiteral("b"), QStringLiteral("u"))},
        {makeMd<MdLatexInline>(QStringLiteral("x"), true), makeMd<MdLatexInline>(QStringLiteral("x"), false)},
        {makeMd<MdEmoji>(QStringLiteral("x")), makeMd<MdFootnoteRef>(QStringLiteral("x"))},
        {MdLineBreak::instance(), makeMd<MdText>(QStringLiteral(" "))},
    };
    for (const auto &[x, y] : inlines)
        QVERIFY2(!(x == y), qPrintable(dumpMarkdownInlines({x}) + QStringLiteral(" vs ") + dumpMarkdownInlines({y})));
}

void TestMarkdownAst::breaksShareOneInstance()
{
    // Two spaces before a newline make a hard break, so the paragraph holds a, break, b, break, c
    // and the breaks sit at 1 and 3. The two rules, written with different characters, follow as
    // blocks 1 and 2.
    const MdBlockList blocks = BlockParser().parse(QStringLiteral("a  \nb  \nc\n\n---\n\n***"));
    const auto &content = blocks[0]->as<MdParagraph>().content();
    QCOMPARE(content[1].get(), MdLineBreak::instance().get());
    QCOMPARE(content[3].get(), MdLineBreak::instance().get());
    QCOMPARE(blocks[1].get(), MdDivider::instance().get());
    QCOMPARE(blocks[2].get(), MdDivider::instance().get());
}

void TestMarkdownAst::taskItemsAndFenceLanguages()
{
    // The change from bullets to a number starts a second list, which gives three blocks: the task
    // list, the numbered list and the code block.
    const MdBlockList blocks = BlockParser().parse(QStringLiteral("- [x] a\n- [X] b\n- [ ] c\n\n1. d\n\n```\ne\n```"));
    const auto &tasks = blocks[0]->as<MdList>().items();
    QVERIFY(tasks[0]->isChecked() == true);
    QVERIFY(tasks[1]->isChecked() == true);
    // The value is optional, and an empty one does not equal false. This therefore also shows that
    // "[ ]" yields a task item that is unchecked, unlike the plain item below, which has no value
    // at all.
    QVERIFY(tasks[2]->isChecked() == false);
    const auto &numbered = blocks[1]->as<MdList>();
    QVERIFY(numbered.ordered());
    QVERIFY(!numbered.items()[0]->isChecked());
    QCOMPARE(numbered.items()[0]->children()[0]->kind(), MdNodeKind::paragraph);
    QVERIFY(!blocks[2]->as<MdCodeBlock>().language()); // none, never ""
}

void TestMarkdownAst::deepQuoteChainIsReleasedWithoutRecursion()
{
    // Far deeper than a recursive release could survive.
    MdBlockPtr node = makeMd<MdParagraph>(texts({"x"}));
    // Once node is reassigned, the previous quote is held by its new parent alone, so letting go
    // of the outermost one sets off the release of the whole chain.
    for (int i = 0; i < 500000; ++i)
        node = makeMd<MdBlockquote>(MdBlockList{node});
    // A shared inner part survives the release of the outer chain.
    MdBlockPtr inner = node;
    // Walks 1000 levels inwards, which leaves inner holding a reference to a quote in the middle
    // of the chain.
    for (int i = 0; i < 1000; ++i)
        inner = inner->as<MdBlockquote>().children()[0];
    // Drops the outer end. The 1000 quotes above inner go, and the release has to stop at the one
    // that inner still holds.
    node = MdBlockPtr();
    QCOMPARE(inner->kind(), MdNodeKind::blockquote);
    int depth = 0;
    // Counts the quotes down to the paragraph at the core: 499000 remain. That rest is released
    // when inner goes out of scope, a second deep release.
    for (MdBlockPtr n = inner; n->kind() == MdNodeKind::blockquote; n = n->as<MdBlockquote>().children()[0])
        ++depth;
    QCOMPARE(depth, 500000 - 1000);
}

void TestMarkdownAst::dumpEscapesInvisibleCharacters()
{
    // The first 0xDC00 has no partner and must be escaped, while 0xD83D and 0xDE00 after it form a
    // valid pair and must come out unchanged. The order matters, as a high surrogate right before
    // 0xDC00 would pair with it.
    const MdInlineList nodes = {makeMd<MdText>(QStringLiteral("a\"\\") + QChar(0xA0) + QChar(0x2028) + QChar(0xDC00) +
                                               QChar(0xD83D) + QChar(0xDE00) + u'\t')};
    static const char head[] = R"("a\"\\\u{00A0}\u{2028}\u{DC00})";
    static const char tail[] = R"(\t")";
    // The pair is put in as two code units between the raw literals, where an escape would stay as
    // typed characters.
    const QString expected = QString::fromUtf8(head) + QChar(0xD83D) + QChar(0xDE00) + QString::fromUtf8(tail);
    QCOMPARE(dumpMarkdownInlines(nodes), expected);
}

SOLVANE_TEST_MAIN(TestMarkdownAst)
#include "tst_markdown_ast.moc"
