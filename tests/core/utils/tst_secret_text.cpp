/*
 * Checks that a secret is replaced by *** wherever a text repeats it, and that the text around it
 * stays as it was. The rows fix two rules: a long secret goes even from inside a word, a short one
 * only where it stands as a token of its own. Both are also found in encoded forms. redactCut is
 * tried on texts that end in a cut mark, where just the beginning of the secret may be left.
 */
#include "test_main.h"

#include "utils/secret_text.h"

// The forms a server echoes a key in, the whole-token rule of short keys, and cut texts.
class TestSecretText : public QObject {
    Q_OBJECT
private slots:
    void redact_data();
    void redact();
    void redactCut_data();
    void redactCut();
    void severalSecretsLongestFirst();
};

void TestSecretText::redact_data()
{
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // Slash, plus, space, equals sign, quotes and ampersand are all in it, because these are the
    // characters that URL, form, JSON and HTML encodings write differently.
    const QString longKey = QStringLiteral("sk-live/ab+c d=\"e\"&f");
    QTest::newRow("long, as typed") << longKey << "bad key " + longKey + "!"
                                    << "bad key ***!";
    QTest::newRow("long, inside a word") << QStringLiteral("abcdefgh12") << "xxabcdefgh12yy"
                                         << "xx***yy";
    // The key's own & arrives as %26 and goes with it; the plain & before x=1 separates parameters
    // and must stay.
    QTest::newRow("long, percent-encoded upper") << longKey << "GET /?key=sk-live%2Fab%2Bc%20d%3D%22e%22%26f&x=1"
                                                 << "GET /?key=***&x=1";
    QTest::newRow("long, percent-encoded lower") << longKey << "?key=sk-live%2fab%2bc%20d%3d%22e%22%26f"
                                                 << "?key=***";
    // Slash, plus and equals sign are plain here while space, quotes and & are encoded, so
    // comparing with one fully encoded copy of the key would miss it.
    QTest::newRow("long, partly encoded as a URL shows it") << longKey << "?key=sk-live/ab+c%20d=%22e%22%26f"
                                                            << "?key=***";
    // The two plus signs differ: the key's own is %2B, and the bare + stands for its space.
    QTest::newRow("long, form-encoded space") << longKey << "key=sk-live%2Fab%2Bc+d%3D%22e%22%26f"
                                              << "key=***";
    QTest::newRow("long, in a JSON string") << longKey << R"({"message":"bad key sk-live\/ab+c d=\"e\"&f"})"
                                            << R"({"message":"bad key ***"})";
    QTest::newRow("long, JSON unicode escapes") << QStringLiteral("key-密钥-0001") << R"({"m":"key-\u5BC6\u94a5-0001"})"
                                                << R"({"m":"***"})";
    QTest::newRow("long, HTML entities") << longKey << "<p>sk-live/ab+c d=&quot;e&quot;&amp;f</p>"
                                         << "<p>***</p>";
    QTest::newRow("long, twice") << QStringLiteral("0123456789") << "0123456789 and 0123456789"
                                 << "*** and ***";
    // The secret is trimmed before the search; with its spaces it would not be found in this text.
    QTest::newRow("long, surrounding spaces are not the key") << QStringLiteral("  0123456789  ") << "k=0123456789&"
                                                              << "k=***&";
    QTest::newRow("short, as a word") << QStringLiteral("ab") << "invalid key ab"
                                      << "invalid key ***";
    // A word character on one side is enough to keep it: an o follows in "about", a t precedes in
    // "tab".
    QTest::newRow("short, inside words stays") << QStringLiteral("ab") << "about a tab"
                                               << "about a tab";
    QTest::newRow("short, in a query") << QStringLiteral("ab") << "/v1/m?key=ab&alt=sse"
                                       << "/v1/m?key=***&alt=sse";
    QTest::newRow("short, header echo") << QStringLiteral("k1") << "Authorization: Bearer k1"
                                        << "Authorization: Bearer ***";
    QTest::newRow("short, JSON value") << QStringLiteral("k1") << R"({"api_key":"k1"})"
                                       << R"({"api_key":"***"})";
    // An underscore counts as part of a word, so neither place is a token of its own.
    QTest::newRow("short, joined by an underscore stays") << QStringLiteral("ab") << "ab_c c_ab"
                                                          << "ab_c c_ab";
    // The secret itself begins and ends with punctuation, so the letters beside it do not make it
    // part of a word.
    QTest::newRow("short, punctuation at its ends") << QStringLiteral("-x-") << "a-x-b"
                                                    << "a***b";
    QTest::newRow("short, encoded") << QStringLiteral("a b") << "key=a+b&k=a%20b"
                                    << "key=***&k=***";
    // Chinese characters do not count as part of the word here. A test with QChar::isLetter would
    // take them for letters and leave the key readable.
    QTest::newRow("short, Chinese around") << QStringLiteral("ab") << "密钥ab无效"
                                           << "密钥***无效";
    QTest::newRow("one character") << QStringLiteral("7") << "key 7 of 17"
                                   << "key *** of 17";
    QTest::newRow("empty key") << QString() << "nothing to hide"
                               << "nothing to hide";
    // Trimming leaves nothing to search for, so the three spaces in the text are not a match
    // although they equal the secret as given.
    QTest::newRow("spaces only") << QStringLiteral("   ") << "a   b"
                                 << "a   b";
}

void TestSecretText::redact()
{
    QFETCH(QString, secret);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    // The text comes first and the secret second, the reverse of the column order; both are
    // QStrings, so the compiler would not notice a swap.
    QCOMPARE(secrettext::redact(text, secret), expected);
}

void TestSecretText::redactCut_data()
{
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    const QString mark = QStringLiteral("…(cut)");
    // Seven of the key's 13 characters are left before the mark, and even this beginning must go.
    QTest::newRow("start of a long key at the cut")
        << QStringLiteral("sk-0123456789") << "body sk-0123" + mark << "body ***" + mark;
    // The cut fell inside %2F, the encoded slash, so the half escape has to be recognised as the
    // start of the key's next character.
    QTest::newRow("cut inside an escape") << QStringLiteral("sk-01/23456789") << "x sk-01%2" + mark << "x ***" + mark;
    QTest::newRow("whole key before the cut")
        << QStringLiteral("sk-0123456789") << "sk-0123456789 tail" + mark << "*** tail" + mark;
    QTest::newRow("no key at the cut") << QStringLiteral("sk-0123456789") << "plain tail" + mark << "plain tail" + mark;
    QTest::newRow("short key starts a word at the cut") << QStringLiteral("abcd") << "x ab" + mark << "x ***" + mark;
    // The x before it makes "ab" part of a word, so the short-key rule holds at the cut too.
    QTest::newRow("short key inside a word at the cut") << QStringLiteral("abcd") << "xab" + mark << "xab" + mark;
}

void TestSecretText::redactCut()
{
    QFETCH(QString, secret);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    // The mark must be the same text as in the rows, since it tells redactCut where the cut is.
    QCOMPARE(secrettext::redactCut(text, secret, QStringLiteral("…(cut)")), expected);
}

void TestSecretText::severalSecretsLongestFirst()
{
    // "abc" stands inside the longer token: the token goes whole, and "abc" where it stands alone.
    const QStringList secrets{QStringLiteral("abc"), QStringLiteral("Bearer abc-0123456789")};
    // The shorter secret is listed first, so the given order cannot be used as it is: replacing
    // "abc" first would leave "Bearer ***-0123456789".
    QCOMPARE(secrettext::redact(QStringLiteral("Bearer abc-0123456789, abc"), secrets), QStringLiteral("***, ***"));
}

SOLVANE_TEST_MAIN(TestSecretText)
#include "tst_secret_text.moc"
