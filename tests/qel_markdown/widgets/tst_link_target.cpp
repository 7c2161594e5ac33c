/*
 * Checks how link targets are rewritten for display, first as plain strings and then in a shown
 * view. A table of addresses runs through markdownLinkTarget() alone; the two widget tests then
 * build a MarkdownPreview, let it settle, and reach through d_func() to its placed leaves to find
 * the link or picture. Both use a host with the same Cyrillic letter as the table, so all three
 * places must agree on xn--pple-43d.com.
 */
#include "test_main.h"

#include "preview_settle.h"

#include <qel_markdown/markdown_preview.h>

#include "widgets/image_view.h"
#include "widgets/markdown_block.h"
#include "widgets/markdown_preview_p.h"

#include <QApplication>
#include <QHelpEvent>
#include <QToolTip>

// What the hover over a link tells: the target as it will be opened, so the link's text, a
// look-alike host, a user name before the host or a mark that turns the line round cannot pose
// as another address.
class TestLinkTarget : public QObject {
    Q_OBJECT
private slots:
    void shownTarget_data();
    void shownTarget();
    void hoverOverALookAlikeHostShowsItsAsciiName();
    void remotePictureNamesTheHostItLoadsFrom();
};

void TestLinkTarget::shownTarget_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain address as written") << "https://example.com/a?q=1#f"
                                              << "https://example.com/a?q=1#f";
    // U+0430 looks like a Latin a. In the Punycode form the ASCII letters "pple" stay readable and
    // "43d" encodes the other letter and its position.
    QTest::newRow("a Cyrillic a in the host")
        << QString::fromUtf8("https://\u0430pple.com/login") << "https://xn--pple-43d.com/login";
    // Everything before the @ is user information, so the host is evil.example.
    QTest::newRow("a user name posing as the host") << "https://bank.example.com@evil.example/login"
                                                    << "https://evil.example/login";
    QTest::newRow("user, password and port") << "http://u:p@example.com:8080/x"
                                             << "http://example.com:8080/x";
    // U+202E is E2 80 AE in UTF-8. Left raw, it would make the rest of the path read as
    // google.com.
    QTest::newRow("a path turned round") << QString::fromUtf8("https://evil.example/\u202Emoc.elgoog")
                                         << "https://evil.example/%E2%80%AEmoc.elgoog";
    // Must come out unchanged: neither decoded to the raw mark nor encoded twice to %25E2.
    QTest::newRow("an encoded override, decoded for show") << "https://evil.example/%E2%80%AEx"
                                                           << "https://evil.example/%E2%80%AEx";
    QTest::newRow("Chinese path stays readable") << QString::fromUtf8("https://zh.wikipedia.org/wiki/数学")
                                                 << QString::fromUtf8("https://zh.wikipedia.org/wiki/数学");
    QTest::newRow("IPv6 host") << "http://[::1]:80/x"
                               << "http://[::1]:80/x";
    // Without a host only the invisible marks change: U+200B becomes %E2%80%8B and U+2066 becomes
    // %E2%81%A6.
    QTest::newRow("not an address: marks still shown as codes")
        << QString::fromUtf8("javascript:a\u200Bb\u2066") << "javascript:a%E2%80%8Bb%E2%81%A6";
}

void TestLinkTarget::shownTarget()
{
    QFETCH(QString, target);
    QFETCH(QString, shown);
    QCOMPARE(markdownLinkTarget(target), shown);
}

void TestLinkTarget::hoverOverALookAlikeHostShowsItsAsciiName()
{
    MarkdownPreview preview(QString::fromUtf8("Sign in at [apple.com](https://\u0430pple.com/login) now."),
                            MarkdownTheme::light());
    preview.resize(600, 100);
    preview.show();
    QVERIFY(QTest::qWaitForWindowExposed(&preview));
    settlePreview(preview);
    MarkdownPreviewPrivate &d = *preview.d_func();
    const MdLeafEntry &leaf = d.placed.leaves.at(0);
    // objectRect() is relative to the leaf, so the leaf's origin is added to get a point in the
    // view. The link is the paragraph's only object, hence index 0.
    const QPoint onLink = (leaf.origin + leaf.leaf->objectRect(leaf.leaf->objects().at(0)).center()).toPoint();
    QHelpEvent help(QEvent::ToolTip, onLink, preview.mapToGlobal(onLink));
    QApplication::sendEvent(&preview, &help);
    QVERIFY(QToolTip::isVisible());
    // The tooltip holds the result of markdownPlainToolTip(), not the bare address, so the
    // expected text goes through it too.
    QCOMPARE(QToolTip::text(), markdownPlainToolTip(QStringLiteral("https://xn--pple-43d.com/login")));
}

// A remote picture asks before it loads and names the host: the one it will really ask.
void TestLinkTarget::remotePictureNamesTheHostItLoadsFrom()
{
    MarkdownPreview preview(QString::fromUtf8("![logo](https://\u0430pple.com/logo.png)"), MarkdownTheme::light());
    preview.resize(600, 100);
    preview.show();
    settlePreview(preview);
    // Stays null if no leaf holds a picture; the QVERIFY below then ends the test before the
    // pointer is used.
    ImageBox *box = nullptr;
    for (const MdLeafEntry &entry : preview.d_func()->placed.leaves)
        for (const MdTextLeaf::Object &object : entry.leaf->objects())
            if (auto *image = dynamic_cast<ImageBox *>(object.box.get()))
                box = image;
    QVERIFY(box);
    QCOMPARE(box->state(), ImageBox::State::askToLoad);
    QCOMPARE(box->host(), QStringLiteral("xn--pple-43d.com"));
}

SOLVANE_TEST_MAIN(TestLinkTarget)
#include "tst_link_target.moc"
