/*
 * Checks that ECMAScript patterns keep their meaning after translation to PCRE2, both by matching
 * subjects and by comparing the translated text. Table-driven tests take their rows from a _data
 * slot and run once per row. Patterns are tried in the default dialect, and the translation tests
 * also use the one that lets PCRE2 groups through. Further tests cover the error type, escaping,
 * and the white space, line end and trimming helpers, which must agree with the regular
 * expressions. The last test reads a subject that is not well-formed UTF-16.
 */
#include "test_main.h"

#include <solvane_base/ecma_regex.h>

// QtTest finds the slots by name: one ending in _data fills the table for the slot named before
// the suffix, so rename both together.
class TestEcmaRegex : public QObject {
    Q_OBJECT
private slots:
    void matches_data();
    void matches();
    void rejects_data();
    void rejects();
    void syntaxErrorIsAFormatError();
    void escapeIsLiteral();
    void translation_data();
    void translation();
    void pcreGroupsOnlyInOwnTables_data();
    void pcreGroupsOnlyInOwnTables();
    void spaceIsEcmaScripts_data();
    void spaceIsEcmaScripts();
    void caselessIsAsciiOnly_data();
    void caselessIsAsciiOnly();
    void dotStopsAtLineEnds_data();
    void dotStopsAtLineEnds();
    void trimmedUsesEcmaScriptSpace();
    void matchReadsSubjectsWithLoneSurrogates();
};

// The expected value says whether a match exists anywhere in the subject; rows that mean the whole
// text carry their own ^ and $.
void TestEcmaRegex::matches_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("ignoreCase");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<bool>("expected");

    // Streams the values in column order; the typed parameters turn plain literals into QString
    // first.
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
    // The emoji takes two UTF-16 units, but PCRE2 works on code points here, so one dot covers it.
    row("dot astral", "^.$", false, QStringLiteral("😀"), true);
    // "$" is the very end, never before a final line feed.
    row("dollar end", "abc$", false, "abc", true);
    row("dollar before lf", "abc$", false, "abc\n", false);
    row("caret start only", "^a", false, "ba", false);
    // The caret belongs to the second alternative only: "cb" has no a, and its b is not at the
    // start.
    row("caret in alternative", "a|^b", false, "cb", false);
    // White space is ECMAScript's set.
    row("s nbsp", "a\\sb", false, "a" + nbsp + "b", true);
    row("s bom", "a\\sb", false, QStringLiteral("a\ufeffb"), true);
    row("s em space", "a\\sb", false, QStringLiteral("a\u2003b"), true);
    row("s ideographic", "a\\sb", false, QStringLiteral("a\u3000b"), true);
    // NEL (U+0085) is a line break in Unicode but not in ECMAScript's white space set.
    row("s nel is not space", "a\\sb", false, QStringLiteral("a\u0085b"), false);
    row("S nbsp", "a\\Sb", false, "a" + nbsp + "b", false);
    row("S letter", "a\\Sb", false, "axb", true);
    row("class s nbsp", "[\\s]", false, nbsp, true);
    row("class not s nbsp", "[^\\s]", false, nbsp, false);
    row("class not s letter", "[^\\s]", false, "x", true);
    row("class S ideographic", "[\\S]", false, QStringLiteral("\u3000"), false);
    row("class S letter", "[x\\S]", false, "y", true);
    row("class s or S anything", "^[\\s\\S]$", false, "\n", true);
    // Escapes that PCRE2 reads differently.
    row("v is vertical tab", "\\v", false, "\x0b", true);
    // In PCRE2 \v is a class of vertical white space that includes the line feed, so an unchanged
    // \v would match.
    row("v is not lf", "\\v", false, "\n", false);
    row("u escape", "\\u0041", false, "A", true);
    // The two escapes are halves of U+1F600 and must be joined, since PCRE2 accepts no lone
    // surrogate code point in UTF mode.
    row("u surrogate pair", "^\\ud83d\\ude00$", false, QStringLiteral("😀"), true);
    row("u brace is u repeated", "^\\u{2}$", false, "uu", true);
    row("x escape", "\\x41", false, "A", true);
    row("x without hex", "^\\xg$", false, "xg", true);
    row("nul", "\\0", false, QString(QChar(0)), true);
    // There is no group 12, so the digits are octal: 1 * 8 + 2 = 10, the line feed.
    row("legacy octal", "\\12", false, "\n", true);
    row("c control", "\\cJ", false, "\n", true);
    // \c needs a letter after it; without one the backslash itself is literal, so the subject is
    // three characters long.
    row("c without letter", "^\\c1$", false, "\\c1", true);
    row("identity a", "^\\a$", false, "a", true);
    // Without Unicode mode \p is a plain p, and {L} is no quantifier, so its braces are literal as
    // well.
    row("identity p", "^\\p{L}$", false, "p{L}", true);
    row("identity e", "^\\e$", false, "e", true);
    // \k is a plain k only while the pattern has no named group; rejects_data holds the opposite
    // case.
    row("identity k without names", "^\\k$", false, "k", true);
    row("escaped slash", "a\\/b", false, "a/b", true);
    // Classes.
    row("empty class", "[]", false, "a", false);
    row("negated empty class", "^[^]$", false, "\n", true);
    row("class backspace", "[\\b]", false, "\x08", true);
    // \d cannot begin a range, so the dash is literal and the class holds the digits, the dash and
    // z.
    row("class set then dash", "^[\\d-z]+$", false, "1-z", true);
    row("class dash first", "^[-a]+$", false, "-a", true);
    // References have no meaning inside a class, so \1 is the octal escape for U+0001.
    row("class octal", "[\\1]", false, "\x01", true);
    row("class bracket literal", "^[\\]]$", false, "]", true);
    row("class caret literal", "^[a^]$", false, "^", true);
    // PCRE2 gives [: inside a class a POSIX meaning when a closing :] follows; here both
    // characters are plain members.
    row("class posix looking", "^[[:a]+$", false, "[:a", true);
    // ASCII classes stay ASCII.
    row("d not arabic digit", "\\d", false, QStringLiteral("\u0663"), false);
    row("w not e acute", "\\w", false, QStringLiteral("é"), false);
    // With an ASCII \w the é is no word character, so a boundary lies on both sides of foo.
    row("b ascii boundary", "\\bfoo\\b", false, QStringLiteral("éfooé"), true);
    row("b inside word", "\\bfoo\\b", false, "foobar", false);
    // Case-insensitive matching: ASCII pairs, non-ASCII never onto ASCII.
    row("i ascii", "HeLLo", true, "hello", true);
    row("i off", "HeLLo", false, "hello", false);
    row("i range", "^[a-c]+$", true, "AbC", true);
    // Case folding applies before the negation: Q counts as q, which is inside a-z, so the class
    // refuses it.
    row("i negated range", "[^a-z]", true, "Q", false);
    row("i long s is not s", "s", true, QStringLiteral("\u017f"), false);
    row("i kelvin is not k", "k", true, QStringLiteral("\u212a"), false);
    row("i class kelvin", "[a-z]", true, QStringLiteral("\u212a"), false);
    row("i e acute", "é", true, QStringLiteral("É"), true);
    // À is U+00C0, outside the range U+00E0 to U+00FF, and matches only through its lower case à.
    row("i latin range", "^[à-ÿ]$", true, QStringLiteral("À"), true);
    // The reference compares without case too, so the captured a accepts A.
    row("i backreference", "(a)\\1", true, "aA", true);
    // Groups, references, quantifiers.
    row("backreference", "^(a)\\1$", false, "aa", true);
    // Group 1 is not yet set when \1 is reached. ECMAScript then matches empty text, while PCRE2
    // by default fails.
    row("forward reference", "^\\1(a)$", false, "a", true);
    row("unset group matches empty", "^(a)?b\\1$", false, "b", true);
    // Taking the b branch leaves the named group unset, so its reference must match empty as a
    // numbered one does.
    row("unset named group", "^(?:(?<n>a)|b)\\k<n>$", false, "b", true);
    // There is no group 8 and 8 is no octal digit, which leaves the literal character.
    row("eight is literal", "^\\8$", false, "8", true);
    row("named group", "^(?<n>a)\\k<n>$", false, "aa", true);
    row("lookbehind", "(?<=a)b", false, "ab", true);
    row("negative lookbehind", "(?<!a)b", false, "ab", false);
    row("lookahead", "a(?=b)", false, "ab", true);
    row("non capturing", "^(?:ab)+$", false, "abab", true);
    row("brace quantifier", "^a{2}$", false, "aa", true);
    row("brace range", "^a{1,2}$", false, "aaa", false);
    row("open brace literal", "^a{$", false, "a{", true);
    // A quantifier needs its minimum, so {,2} is four literal characters after the a.
    row("brace without min literal", "^a{,2}$", false, "a{,2}", true);
    row("close brace literal", "^}$", false, "}", true);
    row("close bracket literal", "^]$", false, "]", true);
    // The lazy group takes one a and a* takes the other two.
    row("lazy", "^(a+?)a*$", false, "aaa", true);
    row("empty pattern", "", false, "anything", true);
    // Hash and space have a special meaning only in PCRE2's extended mode, which must stay off.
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
    // On failure the message shows the translated pattern, since that is the text PCRE2 was given.
    QVERIFY2(re.isValid(), qPrintable(EcmaRegex::translate(pattern, ignoreCase)));
    QCOMPARE(re.match(subject).hasMatch(), expected);
}

// PCRE2 itself accepts (?i) and a++, so the translator has to refuse them; leaving it to the PCRE2
// compile step would let them through.
void TestEcmaRegex::rejects_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::newRow("inline flag") << QStringLiteral("(?i)a");
    QTest::newRow("double star") << QStringLiteral("a**");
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
    // The named group turns \k into a reference that must name its target, so a bare \k is an
    // error here.
    QTest::newRow("bad named reference") << QStringLiteral("(?<n>a)\\k");
}

void TestEcmaRegex::rejects()
{
    QFETCH(QString, pattern);
    try {
        EcmaRegex::compile(pattern);
        QFAIL("compiled");
    } catch (const RegexSyntaxError &e) {
        // The prefix is fixed, while the reason after it is left open so that its wording may
        // change.
        QVERIFY(QString::fromUtf8(e.what()).startsWith(QStringLiteral("FormatException: Invalid regular expression: ")));
    }
}

// The same failure caught as AppException, for callers that know only that type. message() starts
// at "Invalid", without the "FormatException: " that what() carries.
void TestEcmaRegex::syntaxErrorIsAFormatError()
{
    try {
        EcmaRegex::compile(QStringLiteral("(a"));
        QFAIL("compiled");
    } catch (const AppException &e) {
        QCOMPARE(e.kind(), ErrorKind::format);
        QVERIFY(e.message().startsWith(QStringLiteral("Invalid regular expression: ")));
        QCOMPARE(e.text(), QString::fromUtf8(e.what())); // one text, from the kind
    }
}

void TestEcmaRegex::escapeIsLiteral()
{
    // Holds all fourteen ECMAScript syntax characters, plus slash, dash, space and a letter
    // outside ASCII.
    const QString text = QStringLiteral("a+b(c)[d]{e}*?.\\^$|-/ é");
    const QRegularExpression re = EcmaRegex::compile(QLatin1Char('^') + EcmaRegex::escape(text) + QLatin1Char('$'));
    QVERIFY(re.match(text).hasMatch());
    // The extra x must spoil the match; an unescaped | would split the pattern and free one half
    // from its anchor.
    QVERIFY(!re.match(text + QLatin1Char('x')).hasMatch());
}

// What the translation writes: constructs that PCRE2 reads the same way pass as written, the
// others are spelled out.
void TestEcmaRegex::translation_data()
{
    QTest::addColumn<QString>("ecma");
    QTest::addColumn<QString>("pcre");
    QTest::newRow("dot") << "a.b"
                         << "a[^\\n\\r\\x{2028}\\x{2029}]b";
    QTest::newRow("dollar is the very end") << "a$"
                                            << "a\\z";
    QTest::newRow("escaped dot and dollar stay") << "\\.\\$"
                                                 << "\\.\\$";
    // Kept without brackets so that the rows can use it as a class of its own, negated, or among
    // other members.
    const QString space = QStringLiteral(
        "\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}");
    QTest::newRow("white space") << "\\s" << u'[' + space + u']';
    QTest::newRow("not white space") << "\\S"
                                     << "[^" + space + u']';
    QTest::newRow("white space in a class") << "[\\s:]" << u'[' + space + ":]";
    QTest::newRow("any character") << "[\\s\\S]" << u'[' + space + "\\S]";
    QTest::newRow("word and digit") << "\\w\\d"
                                    << "[A-Za-z0-9_][0-9]";
    QTest::newRow("in a lookbehind") << "(?<!\\w)_"
                                     << "(?<![A-Za-z0-9_])_";
    QTest::newRow("dot and dollar in a class are literal") << "[.$]"
                                                           << "[.$]";
    QTest::newRow("bracket escaped in a class") << "[^\\]]"
                                                << "[^\\]]";
    QTest::newRow("unicode escape") << "\\u2028"
                                    << "\\x{2028}";
    // An empty lookahead always succeeds, so its negation always fails, just as an empty class
    // does.
    QTest::newRow("empty class") << "a[]"
                                 << "a(?!)";
    QTest::newRow("negated empty class") << "[^]"
                                         << "[\\s\\S]";
    // The group syntax passes as written, but the \s inside it is still spelled out.
    QTest::newRow("PCRE groups pass") << "(?>\\s+)(?|a|b)"
                                      << "(?>[" + space + "]+)(?|a|b)";
    QTest::newRow("possessive") << "a*+b++c?+d{2}+"
                                << "a*+b++c?+d{2}+";
    // The braces are escaped so that PCRE2 cannot read them as a quantifier.
    QTest::newRow("brace that is no quantifier") << "a{,2}"
                                                 << "a\\{,2\\}";
    // Both characters are literal members; escaping them keeps PCRE2 from seeing a range or the
    // start of a POSIX class.
    QTest::newRow("dash and bracket in a class") << "[-[a]"
                                                 << "[\\-\\[a]";
}

// Matching text alone would not show that PCRE2 accepts the result, so each row is compiled as
// well. The rows share the wider dialect because some contain PCRE2 groups.
void TestEcmaRegex::translation()
{
    QFETCH(QString, ecma);
    QFETCH(QString, pcre);
    QCOMPARE(EcmaRegex::translate(ecma, false, EcmaRegex::Dialect::withPcreGroups), pcre);
    QVERIFY(EcmaRegex::compile(ecma, false, EcmaRegex::Dialect::withPcreGroups).isValid());
}

void TestEcmaRegex::pcreGroupsOnlyInOwnTables_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<bool>("expected");
    // An atomic run never gives a character back, so the "a" after it cannot match.
    QTest::newRow("atomic") << "^(?>a+)a"
                            << "aaa" << false;
    // a++ takes all three letters and gives none back, just like the atomic group above.
    QTest::newRow("possessive") << "^a++a"
                                << "aaa" << false;
    // Both branches capture into group 1, so \1 repeats the y. With ordinary numbering y would be
    // group 2 and \1 would be unset.
    QTest::newRow("branch reset") << "^(?|(x)|(y))\\1$"
                                  << "yy" << true;
}

void TestEcmaRegex::pcreGroupsOnlyInOwnTables()
{
    QFETCH(QString, pattern);
    QFETCH(QString, subject);
    QFETCH(bool, expected);
    QCOMPARE(EcmaRegex::compile(pattern, false, EcmaRegex::Dialect::withPcreGroups).match(subject).hasMatch(), expected);
    // A model's pattern means ECMAScript, which has none of these.
    QVERIFY_THROWS_EXCEPTION(RegexSyntaxError, EcmaRegex::compile(pattern));
}

void TestEcmaRegex::spaceIsEcmaScripts_data()
{
    QTest::addColumn<int>("codePoint");
    QTest::addColumn<bool>("isSpace");
    // U+2005 probes the middle of the range U+2000 to U+200A, whose two ends are listed as well.
    for (int c : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0xA0, 0x1680, 0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F,
                  0x205F, 0x3000, 0xFEFF})
        QTest::addRow("U+%04X space", c) << c << true;
    // U+200B and U+3001 directly follow members of the set, so a range that is one too long shows
    // up here.
    for (int c : {0x85, 0x180E, 0x200B, 0x41, 0x5F, 0x3001})
        QTest::addRow("U+%04X other", c) << c << false;
}

// Three readers of the same set must agree: \s alone, \s among other class members, and
// isEcmaSpace.
void TestEcmaRegex::spaceIsEcmaScripts()
{
    QFETCH(int, codePoint);
    QFETCH(bool, isSpace);
    // Static, so that the patterns are compiled once and not again for each row.
    static const QRegularExpression re = EcmaRegex::compile(u"^\\s$");
    static const QRegularExpression inClass = EcmaRegex::compile(u"^[x\\s]$");
    // One unit is enough, as the listed code points all lie below U+10000.
    const QString text{QChar(char16_t(codePoint))};
    QCOMPARE(re.match(text).hasMatch(), isSpace);
    QCOMPARE(inClass.match(text).hasMatch(), isSpace);
    QCOMPARE(isEcmaSpace(text[0]), isSpace);
}

void TestEcmaRegex::caselessIsAsciiOnly_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("matches");
    QTest::newRow("lower") << "stateDiagram-v2"
                           << "statediagram-v2" << true;
    QTest::newRow("upper") << "stateDiagram-v2"
                           << "STATEDIAGRAM-V2" << true;
    // Unicode folding maps U+017F to s, so PCRE2's own caseless option would accept this text.
    QTest::newRow("long s is no s") << "showData" << QString::fromUtf16(u"\u017FhowData") << false;
    QTest::newRow("kelvin sign is no k") << "k" << QString::fromUtf16(u"\u212A") << false;
    QTest::newRow("dotted capital I is no i") << "pie" << QString::fromUtf16(u"p\u0130e") << false;
}

void TestEcmaRegex::caselessIsAsciiOnly()
{
    QFETCH(QString, word);
    QFETCH(QString, text);
    QFETCH(bool, matches);
    const QRegularExpression re = EcmaRegex::compile(u'^' + EcmaRegex::escape(word) + u'$', true);
    QCOMPARE(re.match(text).hasMatch(), matches);
}

void TestEcmaRegex::dotStopsAtLineEnds_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("matches");
    QTest::newRow("letters") << "abc" << true;
    QTest::newRow("tab and nbsp") << QString::fromUtf16(u"a\t\u00A0b") << true;
    QTest::newRow("carriage return") << "a\rb" << false;
    QTest::newRow("line separator") << QString::fromUtf16(u"a\u2028b") << false;
    QTest::newRow("paragraph separator") << QString::fromUtf16(u"a\u2029b") << false;
    // The dot cannot take the line feed and $ does not match before it, so neither route gives a
    // match.
    QTest::newRow("final line feed") << "ab\n" << false;
}

void TestEcmaRegex::dotStopsAtLineEnds()
{
    QFETCH(QString, text);
    QFETCH(bool, matches);
    static const QRegularExpression re = EcmaRegex::compile(u"^.+$");
    QCOMPARE(re.match(text).hasMatch(), matches);
    // Works out the answer a second way: ^.+$ matches exactly when no character is a line
    // terminator. That holds only for non-empty texts, as an empty one would leave allTake true
    // without a match.
    bool allTake = true;
    for (QChar c : text)
        allTake = allTake && !isEcmaLineTerminator(c);
    QCOMPARE(allTake, matches);
}

void TestEcmaRegex::trimmedUsesEcmaScriptSpace()
{
    // The byte order mark, the ideographic space and the carriage return go, whichever end they
    // are on.
    QCOMPARE(ecmaTrimmed(u"\uFEFF\u3000 pie \r"), u"pie");
    QCOMPARE(ecmaTrimmed(u" \t "), QStringView());
    // U+200B and U+0085 are not ECMAScript space and must stay; QString::trimmed would remove
    // U+0085.
    QCOMPARE(ecmaTrimmed(u"\u200Bx"), u"\u200Bx");
    QCOMPARE(ecmaTrimmed(u"\u0085x\u0085"), u"\u0085x\u0085");
}

void TestEcmaRegex::matchReadsSubjectsWithLoneSurrogates()
{
    static const QRegularExpression re = EcmaRegex::compile(u"b(.)(c)?");
    // The halves are kept apart by the b, so they form no pair. QChar is needed because a C++
    // literal may not name a surrogate.
    const QString subject =
        QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b") + QChar(0xDC00) + QStringLiteral("d");
    // PCRE2 refuses malformed UTF-16 subjects in UTF mode, which is why the match goes through
    // EcmaMatch. The b is at index 2 and the captured half at 3.
    const EcmaMatch m(re, subject);
    QVERIFY(m.hasMatch());
    QCOMPARE(m.capturedStart(), 2);
    // The capture is the original unit, not its stand-in.
    QCOMPARE(m.captured(1), QStringView(subject).mid(3, 1));
    // The optional group meets d, not c, and takes no part: its start is -1 and its text empty.
    QCOMPARE(m.capturedStart(2), -1);
    QVERIFY(m.captured(2).isEmpty());
}

// The class is declared in a source file, so the moc output has to be included after it.
SOLVANE_TEST_MAIN(TestEcmaRegex)
#include "tst_ecma_regex.moc"
