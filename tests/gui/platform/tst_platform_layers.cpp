/*
 * Checks which links the desktop launcher lets out and in what form. A UrlCatcher is registered as
 * the handler for five schemes, so an opened URL lands in a list instead of a browser or mail
 * program. Each row gives a link and the URL that must come out, or "" for a refusal, and the test
 * compares the launcher's answer, openableLink() and the catcher's list.
 */
#include "test_main.h"

#include "platform/platform_layers.h"
#include "utils/desktop_launcher.h"

#include <QDesktopServices>
#include <QUrlQuery>

// Stands in for the desktop's browser and mail program: QDesktopServices hands it what it opens.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // QDesktopServices calls this by its name, "open", so it has to stay a slot that takes a QUrl.
    void open(const QUrl &url) { opened.append(url); }
};

class TestPlatformLayers : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void browserOpensWhatTheLinkCheckAllows_data();
    void browserOpensWhatTheLinkCheckAllows();

private:
    UrlCatcher _catcher;
};

void TestPlatformLayers::initTestCase()
{
    installPlatformLayers();
    // file and javascript get a handler too: a link wrongly let through is then recorded and fails
    // the test.
    for (const char *scheme : {"http", "https", "mailto", "file", "javascript"})
        QDesktopServices::setUrlHandler(QLatin1String(scheme), &_catcher, "open");
}

void TestPlatformLayers::cleanupTestCase()
{
    // The schemes must match those registered in initTestCase(), so that none still points to the
    // catcher afterwards.
    for (const char *scheme : {"http", "https", "mailto", "file", "javascript"})
        QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
}

void TestPlatformLayers::browserOpensWhatTheLinkCheckAllows_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("opened"); // "" when nothing may open
    QTest::newRow("https") << "https://example.com/a?b=1"
                           << "https://example.com/a?b=1";
    QTest::newRow("http") << "http://example.com/x"
                          << "http://example.com/x";
    QTest::newRow("mailto") << "mailto:someone@example.com"
                            << "mailto:someone@example.com";
    QTest::newRow("mailto keeps subject and body") << "mailto:a@example.com?subject=Hi%20there&body=Line%0A2"
                                                   << "mailto:a@example.com?subject=Hi%20there&body=Line%0A2";
    // Only subject and body survive, subject first, and "Subject" comes out in lower case.
    QTest::newRow("mailto drops attach, cc and bcc")
        << "mailto:a@example.com?attach=/etc/passwd&cc=x@evil.com&body=b&bcc=y@evil.com&Subject=s"
        << "mailto:a@example.com?subject=s&body=b";
    QTest::newRow("mailto to several") << "mailto:a@example.com,b@evil.com"
                                       << "";
    // Everything before the "@" is user information; the real host is evil.example, and the result
    // shows that plainly.
    QTest::newRow("a user name posing as the host") << "https://bank.example.com@evil.example/login"
                                                    << "https://evil.example/login";
    QTest::newRow("user and password") << "http://u:p@example.com:8080/x"
                                       << "http://example.com:8080/x";
    QTest::newRow("file") << "file:///etc/passwd"
                          << "";
    QTest::newRow("javascript") << "javascript:alert(1)"
                                << "";
}

void TestPlatformLayers::browserOpensWhatTheLinkCheckAllows()
{
    QFETCH(QString, link);
    QFETCH(QString, opened);
    // The catcher is shared by all rows, so earlier URLs must go.
    _catcher.opened.clear();
    const bool took = DesktopLauncher::instance().openInBrowser(QUrl(link));
    QCOMPARE(took, !opened.isEmpty());
    // The launcher and the link check are one rule: what the check gives is what opens.
    QCOMPARE(DesktopLauncher::openableLink(link).toString(QUrl::FullyEncoded), opened);
    if (opened.isEmpty())
        QVERIFY(_catcher.opened.isEmpty());
    else
        QCOMPARE(_catcher.opened, QList<QUrl>{QUrl(opened)});
}

SOLVANE_TEST_MAIN(TestPlatformLayers)
#include "tst_platform_layers.moc"
