/*
 * Checks that ECMAScript patterns, once translated for QRegularExpression, keep their ECMAScript
 * meaning where PCRE2 would read them differently. One table lists pattern, case flag, subject and
 * expected result, and matches() compiles and runs each row; a second table holds patterns that
 * must throw. The last test sends escaped text through the same compile step. Patterns are C++
 * literals, so each regex backslash appears doubled.
 */
#include "test_main.h"

#include "utils/ecma_regex.h"

class TestEcmaRegex : public QObject {
    Q_OBJECT
private slots:
    void matches_data();
    void matches();
    void rejects_data();
    void rejects();
    void escapeIsLiteral();
};

void TestEcmaRegex::matches_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("ignoreCase");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<bool>("expected");

    const auto row = [](const char *name, const QString &p, bool i, const QString &s, bool e) {
        QTest::newRow(name) << p << i << s << e;
    };
    const QString nbsp = QString(QChar(0xA0));
    // "." stops at every ECMAScript line terminator, not just "\n".
    row("dot plain", "a.c", false, "abc", true);
    row("dot tab", "a.c", false, "a\tc", true);
    row("dot lf", "a.c", false, "a\nc", false);
    row("dot cr", "a.c", false, "a\rc", false);
    row("dot u2028", "a.c", false, QStringLiteral("a\u2028c"), false);
    row("dot u2029", "a.c", false, QStringLiteral("a\u2029c"), false);
    // The emoji takes two UTF-16 units, yet a single dot must take it whole.
    row("dot astral", "^.$", false, QStringLiteral("😀"), true);
    // "$" is the very end, never before a final line feed.
    row("dollar end", "abc$", false, "abc", true);
    // By default PCRE2 lets "$" match before a final line feed as well, so the anchor can't be
    // passed on unchanged.
    row("dollar before lf", "abc$", false, "abc\n", false);
    row("caret start only", "^a", false, "ba", false);
    row("caret in alternative", "a|^b", false, "cb", false);
    // White space is ECMAScript's set.
    row("s nbsp", "a\\sb", false, "a" + nbsp + "b", true);
    row("s bom", "a\\sb", false, QStringLiteral("a\ufeffb"), true);
    row("s em space", "a\\sb", false, QStringLiteral("a\u2003b"), true);
    row("s ideographic", "a\\sb", false, QStringLiteral("a\u3000b"), true);
    // Unicode counts U+0085 as a line break, but it is not in ECMAScript's white space set.
    row("s nel is not space", "a\\sb", false, QStringLiteral("a\u0085b"), false);
    row("S nbsp", "a\\Sb", false, "a" + nbsp + "b", false);
    row("S letter", "a\\Sb", false, "axb", true);
    row("class s nbsp", "[\\s]", false, nbsp, true);
    // The wider white space set has to work inside a class too, where the leading "^" must negate
    // all of it.
    row("class not s nbsp", "[^\\s]", false, nbsp, false);
    row("class not s letter", "[^\\s]", false, "x", true);
    row("class S ideographic", "[\\S]", false, QStringLiteral("\u3000"), false);
    row("class S letter", "[x\\S]", false, "y", true);
    // Together the two sets cover every character, including the line feed that "." refuses.
    row("class s or S anything", "^[\\s\\S]$", false, "\n", true);
    // Escapes that PCRE2 reads differently.
    row("v is vertical tab", "\\v", false, "\x0b", true);
    // In PCRE2 "\v" stands for any vertical white space, line feed included; here it may only be
    // U+000B.
    row("v is not lf", "\\v", false, "\n", false);
    row("u escape", "\\u0041", false, "A", true);
    // The two escapes are halves of one surrogate pair and must join into a single character.
    row("u surrogate pair", "^\\ud83d\\ude00$", false, QStringLiteral("😀"), true);
    row("u brace is u repeated", "^\\u{2}$", false, "uu", true);
    row("x escape", "\\x41", false, "A", true);
    row("x without hex", "^\\xg$", false, "xg", true);
    // Built from a QChar because a C string would end at the zero character.
    row("nul", "\\0", false, QString(QChar(0)), true);
    // There is no group 12, so the digits are octal: 1 * 8 + 2 = 10, the line feed.
    row("legacy octal", "\\12", false, "\n", true);
    row("c control", "\\cJ", false, "\n", true);
    // No letter follows "\c", so the backslash itself is literal and the subject has three
    // characters.
    row("c without letter", "^\\c1$", false, "\\c1", true);
    row("identity a", "^\\a$", false, "a", true);
    row("identity p", "^\\p{L}$", false, "p{L}", true);
    row("identity e", "^\\e$", false, "e", true);
    // Literal only while the pattern has no named group; rejects_data() holds the opposite case.
    row("identity k without names", "^\\k$", false, "k", true);
    row("escaped slash", "a\\/b", false, "a/b", true);
    // Classes.
    row("empty class", "[]", false, "a", false);
    // An empty class matches nothing, so its negation matches any character. PCRE2 would take the
    // "]" as a member and look for another one to close the class.
    row("negated empty class", "^[^]$", false, "\n", true);
    row("class backspace", "[\\b]", false, "\x08", true);
    // "\d" is a set and can't start a range, so the dash stands for itself.
    row("class set then dash", "^[\\d-z]+$", false, "1-z", true);
    row("class dash first", "^[-a]+$", false, "-a", true);
    // A class can't hold a back reference, so this is octal 1.
    row("class octal", "[\\1]", false, "\x01", true);
    row("class bracket literal", "^[\\]]$", false, "]", true);
    row("class caret literal", "^[a^]$", false, "^", true);
    row("class posix looking", "^[[:a]+$", false, "[:a", true);
    // ASCII classes stay ASCII.
    row("d not arabic digit", "\\d", false, QStringLiteral("\u0663"), false);
    row("w not e acute", "\\w", false, QStringLiteral("é"), false);
    // "é" is no ASCII word character, so there is a boundary on both sides of "foo".
    row("b ascii boundary", "\\bfoo\\b", false, QStringLiteral("éfooé"), true);
    row("b inside word", "\\bfoo\\b", false, "foobar", false);
    // Case-insensitive matching: ASCII pairs, non-ASCII never onto ASCII.
    row("i ascii", "HeLLo", true, "hello", true);
    row("i off", "HeLLo", false, "hello", false);
    row("i range", "^[a-c]+$", true, "AbC", true);
    row("i negated range", "[^a-z]", true, "Q", false);
    // Unicode case folding pairs U+017F with "s" and the Kelvin sign with "k"; ECMAScript's plain
    // ignore-case rule does not, and ranges such as [a-z] must follow it too.
    row("i long s is not s", "s", true, QStringLiteral("\u017f"), false);
    row("i kelvin is not k", "k", true, QStringLiteral("\u212a"), false);
    row("i class kelvin", "[a-z]", true, QStringLiteral("\u212a"), false);
    row("i e acute", "é", true, QStringLiteral("É"), true);
    row("i latin range", "^[à-ÿ]$", true, QStringLiteral("À"), true);
    row("i backreference", "(a)\\1", true, "aA", true);
    // Groups, references, quantifiers.
    row("backreference", "^(a)\\1$", false, "aa", true);
    // The group has not taken part yet when "\1" is reached, so the reference matches empty text.
    // PCRE2 by default fails on an unset group.
    row("forward reference", "^\\1(a)$", false, "a", true);
    row("unset group matches empty", "^(a)?b\\1$", false, "b", true);
    row("unset named group", "^(?:(?<n>a)|b)\\k<n>$", false, "b", true);
    // No group 8 exists and 8 is not an octal digit, so only the digit itself is left.
    row("eight is literal", "^\\8$", false, "8", true);
    row("named group", "^(?<n>a)\\k<n>$", false, "aa", true);
    row("lookbehind", "(?<=a)b", false, "ab", true);
    row("negative lookbehind", "(?<!a)b", false, "ab", false);
    row("lookahead", "a(?=b)", false, "ab", true);
    row("non capturing", "^(?:ab)+$", false, "abab", true);
    row("brace quantifier", "^a{2}$", false, "aa", true);
    row("brace range", "^a{1,2}$", false, "aaa", false);
    row("open brace literal", "^a{$", false, "a{", true);
    // Without a minimum this is no quantifier, so the braces match as text.
    row("brace without min literal", "^a{,2}$", false, "a{,2}", true);
    row("close brace literal", "^}$", false, "}", true);
    row("close bracket literal", "^]$", false, "]", true);
    row("lazy", "^(a+?)a*$", false, "aaa", true);
    row("empty pattern", "", false, "anything", true);
    row("hash is literal", "^a#b$", false, "a#b", true);
    row("space is literal", "^a b$", false, "a b", true);
}

void TestEcmaRegex::matches()
{
    QFETCH(QString, pattern);
    QFETCH(bool, ignoreCase);
    QFETCH(QString, subject);
    QFETCH(bool, expected);
    const QRegularExpression re = EcmaRegex::compile(pattern, ignoreCase);
    // Must come before the match: an invalid QRegularExpression reports no match, which would let
    // every row that expects false pass. The message shows the translated pattern.
    QVERIFY2(re.isValid(), qPrintable(EcmaRegex::translate(pattern, ignoreCase)));
    QCOMPARE(re.match(subject).hasMatch(), expected);
}

void TestEcmaRegex::rejects_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::newRow("inline flag") << QStringLiteral("(?i)a");
    QTest::newRow("double star") << QStringLiteral("a**");
    // PCRE2 accepts this as a possessive quantifier, so the refusal has to come from the
    // ECMAScript rules.
    QTest::newRow("possessive") << QStringLiteral("a++");
    QTest::newRow("nothing before star") << QStringLiteral("*a");
    QTest::newRow("quantified anchor") << QStringLiteral("^*");
    QTest::newRow("quantified lookbehind") << QStringLiteral("(?<=a)*");
    QTest::newRow("open group") << QStringLiteral("(a");
    QTest::newRow("close group") << QStringLiteral("a)");
    QTest::newRow("open class") << QStringLiteral("[a");
    QTest::newRow("trailing backslash") << QStringLiteral("a\\");
    QTest::newRow("braces out of order") << QStringLiteral("x{2,1}");
    QTest::newRow("range out of order") << QStringLiteral("[z-a]");
    QTest::newRow("bad named reference") << QStringLiteral("(?<n>a)\\k");
}

void TestEcmaRegex::rejects()
{
    QFETCH(QString, pattern);
    try {
        EcmaRegex::compile(pattern);
        // Reached only if nothing was thrown; it records the failure and returns.
        QFAIL("compiled");
    } catch (const RegexSyntaxError &e) {
        QVERIFY(QString::fromUtf8(e.what()).startsWith(QStringLiteral("FormatException: Invalid regular expression: ")));
    }
}

void TestEcmaRegex::escapeIsLiteral()
{
    // Mixes syntax characters with a slash, a space and a non-ASCII letter. The anchors added
    // around the escaped text keep their meaning, so one extra "x" must break the match.
    const QString text = QStringLiteral("a+b(c)[d]{e}*?.\\^$|-/ é");
    const QRegularExpression re = EcmaRegex::compile(QLatin1Char('^') + EcmaRegex::escape(text) + QLatin1Char('$'));
    QVERIFY(re.match(text).hasMatch());
    QVERIFY(!re.match(text + QLatin1Char('x')).hasMatch());
}

SOLVANE_TEST_MAIN(TestEcmaRegex)
#include "tst_ecma_regex.moc"
