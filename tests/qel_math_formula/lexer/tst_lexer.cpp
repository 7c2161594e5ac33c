/*
 * Checks the token stream that the lexer makes from LaTeX source. A table pairs sources with
 * expected text, and describe turns the real tokens into that same form, so one comparison covers
 * type, value, position and order. Other tests compare tokens field by field, and check a token's
 * text form, equality and hash. Positions count UTF-16 units from 0, and the stream ends with an
 * eof token placed at the source length.
 */
#include "test_main.h"

#include "lexer/lexer.h"

#include <QSet>

class TestLexer : public QObject {
    Q_OBJECT
private slots:
    void tokens_data();
    void tokens();
    void positionsOfFrac();
    void singleCharacterTokens();
    void tokenTextAndEquality();
    void neverProducesTwoCharacterRelations();
};

namespace {

// "type:value@pos" for every token, joined by spaces.
QString describe(const QList<Token> &tokens)
{
    QStringList out;
    // mid(10) drops the ten characters of the "TokenType." prefix, which leaves short names such
    // as plus.
    for (const Token &t : tokens)
        out << tokenTypeText(t.type).mid(10) + QLatin1Char(':') + t.value + QLatin1Char('@') + QString::number(t.pos);
    return out.join(QLatin1Char(' '));
}

struct LexCase {
    const char *name;
    const char *source;
    const char *expected;
};

// Expected entries read as type, colon, value, @ and position, so command::@0 is a command whose
// value is a colon. A command starts at its backslash but its value leaves that out: in \alpha2
// the name is alpha, and the digit stands at 6. Blanks make no token but still count in positions,
// as in a, CR, LF, +, where the plus is at 3.
const LexCase kCases[] = {
    {"empty", "", "eof:@0"},
    {"blanks", "   ", "eof:@3"},
    {"tab and newline are blank", "\t\n x", "variable:x@3 eof:@4"},
    {"carriage return is a line end", "a\rb", "variable:a@0 variable:b@2 eof:@3"},
    {"CRLF is a line end", "a\r\n+b", "variable:a@0 plus:+@3 variable:b@4 eof:@5"},
    {"scripts", "x_1^{2}",
     "variable:x@0 underscore:_@1 number:1@2 caret:^@3 leftBrace:{@4 number:2@5 rightBrace:}@6 eof:@7"},
    {"double backslash", "a\\\\b", "variable:a@0 backslashBackslash:\\\\@1 variable:b@3 eof:@4"},
    {"trailing backslash", "x\\", "variable:x@0 command:@1 eof:@2"},
    {"lone backslash", "\\", "command:@0 eof:@1"},
    {"punctuation command", "\\:", "command::@0 eof:@2"},
    {"digit command", "\\3", "command:3@0 eof:@2"},
    {"escaped brace", "\\{x\\}", "command:{@0 variable:x@2 command:}@3 eof:@5"},
    {"double bar command", "\\|", "command:|@0 eof:@2"},
    {"name ends at digit", "\\alpha2", "command:alpha@0 number:2@6 eof:@7"},
    {"name ends at blank", "\\sin x", "command:sin@0 variable:x@5 eof:@6"},
    {"letters are separate", "sin", "variable:s@0 variable:i@1 variable:n@2 eof:@3"},
    {"less-equal is two tokens", "<=", "lessThan:<@0 equals:=@1 eof:@2"},
    {"several dots", "1.2.3", "number:1.2.3@0 eof:@5"},
    {"trailing dot", "3.", "number:3.@0 eof:@2"},
    {"dot never starts a number", ".5", "unknown:.@0 number:5@1 eof:@2"},
    {"number then letter", "12ab", "number:12@0 variable:a@2 variable:b@3 eof:@4"},
    {"non-ASCII letters", "é α", "unknown:é@0 unknown:α@2 eof:@3"},
    {"semicolon", "a;b", "variable:a@0 unknown:;@1 variable:b@2 eof:@3"},
};

} // namespace

void TestLexer::tokens_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("expected");
    for (const LexCase &c : kCases)
        QTest::newRow(c.name) << QString::fromUtf8(c.source) << QString::fromUtf8(c.expected);
    // Outside the Basic Multilingual Plane: one token per character, both halves.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    QTest::newRow("astral character") << emoji << QStringLiteral("unknown:%1@0 eof:@2").arg(emoji);
    const QString omega = QString::fromUtf8("\xF0\x9D\x9C\x94"); // mathematical italic small omega
    // The astral letter takes units 1 and 2, which puts b at 3.
    QTest::newRow("astral letter between letters")
        << QStringLiteral("a") + omega + QStringLiteral("b")
        << QStringLiteral("variable:a@0 unknown:%1@1 variable:b@3 eof:@4").arg(omega);
    // Half a pair cannot be written as valid UTF-8, so the source is built from a QChar instead of
    // going into the table. The lexer must take that one unit and leave the x after it as its own
    // token.
    QTest::newRow("lone surrogate half") << QString(QChar(0xD835)) + QStringLiteral("x")
                                         << QStringLiteral("unknown:%1@0 variable:x@1 eof:@2").arg(QChar(0xD835));
}

void TestLexer::tokens()
{
    QFETCH(QString, source);
    QFETCH(QString, expected);
    QCOMPARE(describe(Lexer(source).tokenize()), expected);
}

void TestLexer::positionsOfFrac()
{
    const QList<Token> tokens = Lexer(QStringLiteral("\\frac{a}{2}")).tokenize();
    const QList<Token> expected = {
        {TokenType::command, QStringLiteral("frac"), 0},  {TokenType::leftBrace, QStringLiteral("{"), 5},
        {TokenType::variable, QStringLiteral("a"), 6},    {TokenType::rightBrace, QStringLiteral("}"), 7},
        {TokenType::leftBrace, QStringLiteral("{"), 8},   {TokenType::number, QStringLiteral("2"), 9},
        {TokenType::rightBrace, QStringLiteral("}"), 10}, {TokenType::eof, QString(), 11},
    };
    // Compares whole tokens, value and position included: \frac takes units 0 to 4, so the brace
    // is at 5.
    QCOMPARE(tokens, expected);
}

void TestLexer::singleCharacterTokens()
{
    const QString source = QStringLiteral("+-*/^_(){}[]=<>|,&:'");
    // Paired with the characters of source by index, so a character added above needs its type at
    // the same place here.
    const TokenType types[] = {
        TokenType::plus,      TokenType::minus,      TokenType::multiply,    TokenType::divide,
        TokenType::caret,     TokenType::underscore, TokenType::leftParen,   TokenType::rightParen,
        TokenType::leftBrace, TokenType::rightBrace, TokenType::leftBracket, TokenType::rightBracket,
        TokenType::equals,    TokenType::lessThan,   TokenType::greaterThan, TokenType::pipe,
        TokenType::comma,     TokenType::ampersand,  TokenType::colon,       TokenType::prime,
    };
    const QList<Token> tokens = Lexer(source).tokenize();
    // One token per character plus eof. A wrong size ends the test here, before the loop indexes
    // tokens.
    QCOMPARE(tokens.size(), source.size() + 1);
    for (int i = 0; i < source.size(); ++i) {
        QCOMPARE(tokens[i].type, types[i]);
        QCOMPARE(tokens[i].value, QString(source.at(i)));
        QCOMPARE(tokens[i].pos, i);
    }
    QCOMPARE(tokens.last().type, TokenType::eof);
}

void TestLexer::tokenTextAndEquality()
{
    const QList<Token> tokens = Lexer(QStringLiteral("abc+")).tokenize();
    QCOMPARE(tokens[3].toString(), QStringLiteral("Token(TokenType.plus, \"+\", pos:3)"));
    QCOMPARE(Token({TokenType::eof, QString(), 0}).toString(), QStringLiteral("Token(TokenType.eof, \"\", pos:0)"));
    QCOMPARE(tokenTypeText(TokenType::backslashBackslash), QStringLiteral("TokenType.backslashBackslash"));
    QCOMPARE(tokenTypeText(TokenType::notEquals), QStringLiteral("TokenType.notEquals"));

    const Token a{TokenType::variable, QStringLiteral("x"), 0};
    const Token b{TokenType::variable, QStringLiteral("x"), 0};
    // This token and the next two each differ from a in a single field, so each inequality below
    // tests that field alone.
    const Token moved{TokenType::variable, QStringLiteral("x"), 1};
    const Token otherValue{TokenType::variable, QStringLiteral("y"), 0};
    const Token otherType{TokenType::unknown, QStringLiteral("x"), 0};
    QVERIFY(a == b);
    QCOMPARE(qHash(a), qHash(b));
    QVERIFY(!(a == moved));
    QVERIFY(!(a == otherValue));
    QVERIFY(!(a == otherType));
    // b equals a and is dropped, while moved stays because the position is part of equality, which
    // leaves 2.
    const QSet<Token> set{a, b, moved};
    QCOMPARE(set.size(), 2);
}

void TestLexer::neverProducesTwoCharacterRelations()
{
    // Covers both ways to write a relation, as two characters and as a command.
    const QList<Token> tokens = Lexer(QStringLiteral("a<=b>=c!=d \\le \\ge \\neq")).tokenize();
    for (const Token &t : tokens) {
        QVERIFY(t.type != TokenType::lessEqual);
        QVERIFY(t.type != TokenType::greaterEqual);
        QVERIFY(t.type != TokenType::notEquals);
    }
}

SOLVANE_TEST_MAIN(TestLexer)
#include "tst_lexer.moc"
