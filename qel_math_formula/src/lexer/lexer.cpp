/*
 * Turns formula source into a flat list of tokens, each with its type, its text and the offset of
 * its first UTF-16 code unit. tokenize() calls nextToken() until it gets eof; nextToken() drops
 * whitespace, then picks a reader by the first character. All readers share _position and leave it
 * just past what they consumed, so the next call carries on from there. Unrecognised characters
 * become tokens of type unknown rather than errors.
 */
#include "lexer/lexer.h"

#include <array>

namespace {

// ASCII only, unlike QChar::isLetter(): a typed α or é is no variable and ends a command name, and
// comes out as an unknown token.
bool isAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool isAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// One shared text per ASCII character: most tokens are one character, and copies of these cost no allocation.
QString oneCharacter(QChar c)
{
    static const std::array<QString, 128> ascii = [] {
        std::array<QString, 128> texts;
        for (char16_t i = 0; i < 128; ++i)
            texts[i] = QString(QChar(i));
        return texts;
    }();
    return c.unicode() < 128 ? ascii[c.unicode()] : QString(c);
}

} // namespace

// Reads on from the current position without rewinding, so a second call returns just eof. Empty
// or blank input also gives a list holding eof alone.
QList<Token> Lexer::tokenize()
{
    QList<Token> tokens;
    tokens.reserve(input.size() + 1); // never more tokens than code units, plus eof
    for (;;) {
        tokens.append(nextToken());
        if (tokens.constLast().type == TokenType::eof)
            return tokens;
    }
}

std::optional<QChar> Lexer::_current() const
{
    if (_position < input.size())
        return input.at(_position);
    return std::nullopt;
}

std::optional<QChar> Lexer::_peek() const
{
    if (_position + 1 < input.size())
        return input.at(_position + 1);
    return std::nullopt;
}

// A carriage return (CRLF or alone) is a line end like a line feed.
bool Lexer::_isWhitespace(QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

void Lexer::_skipWhitespace()
{
    while (_position < input.size() && _isWhitespace(input.at(_position)))
        ++_position;
}

Token Lexer::nextToken()
{
    _skipWhitespace();
    const std::optional<QChar> current = _current();
    if (!current)
        return Token{TokenType::eof, QString(), int(input.size())};
    const char16_t c = current->unicode();
    if (isAsciiDigit(c))
        return _readNumber();
    if (isAsciiLetter(c))
        return _readVariable();
    if (c == u'\\') {
        // Tested before a command is read, and by peeking, so that _readCommand() still finds its
        // backslash unconsumed. In \\alpha the pair wins, and the letters after it become five
        // variables.
        if (_peek() == QChar(u'\\')) {
            const int start = _advance();
            _advance();
            return Token{TokenType::backslashBackslash, QStringLiteral("\\\\"), start};
        }
        return _readCommand();
    }
    const int start = _advance();
    TokenType type = TokenType::unknown;
    switch (c) {
    case u'+':
        type = TokenType::plus;
        break;
    case u'-':
        type = TokenType::minus;
        break;
    case u'*':
        type = TokenType::multiply;
        break;
    case u'/':
        type = TokenType::divide;
        break;
    case u'^':
        type = TokenType::caret;
        break;
    case u'_':
        type = TokenType::underscore;
        break;
    case u'(':
        type = TokenType::leftParen;
        break;
    case u')':
        type = TokenType::rightParen;
        break;
    case u'{':
        type = TokenType::leftBrace;
        break;
    case u'}':
        type = TokenType::rightBrace;
        break;
    case u'[':
        type = TokenType::leftBracket;
        break;
    case u']':
        type = TokenType::rightBracket;
        break;
    case u'=':
        type = TokenType::equals;
        break;
    case u'<':
        type = TokenType::lessThan;
        break;
    case u'>':
        type = TokenType::greaterThan;
        break;
    case u'|':
        type = TokenType::pipe;
        break;
    case u',':
        type = TokenType::comma;
        break;
    case u'&':
        type = TokenType::ampersand;
        break;
    case u':':
        type = TokenType::colon;
        break;
    case u'\'':
        type = TokenType::prime;
        break;
    default:
        // The first unit is already consumed, so _current() is the one after it. Both halves must
        // match: a high surrogate without its partner falls through as a one-unit token.
        if (current->isHighSurrogate() && _current() && _current()->isLowSurrogate()) {
            // A character beyond the Basic Multilingual Plane is one token (𝜔, an emoji), not two halves.
            _advance();
            return Token{TokenType::unknown, input.mid(start, 2), start};
        }
        break;
    }
    return Token{type, oneCharacter(*current), start};
}

// Both "1.2.3" and "3." are one token. A leading dot never gets here, since nextToken() asks for a
// digit first: ".5" gives an unknown "." and then the number "5".
Token Lexer::_readNumber()
{
    // Digits and dots, however many dots: whether the run is a number is the parser's call.
    const int start = _position;
    while (_position < input.size()) {
        const char16_t c = input.at(_position).unicode();
        if (!isAsciiDigit(c) && c != u'.')
            break;
        ++_position;
    }
    return Token{TokenType::number, input.mid(start, _position - start), start};
}

// One letter per token, so "ab" is two variables; longer names arise only after a backslash.
Token Lexer::_readVariable()
{
    const int start = _advance();
    return Token{TokenType::variable, oneCharacter(input.at(start)), start};
}

Token Lexer::_readCommand()
{
    const int start = _advance(); // the backslash
    const std::optional<QChar> first = _current();
    // A backslash ending the input gives a command with empty text.
    if (!first)
        return Token{TokenType::command, QString(), start};
    if (!isAsciiLetter(first->unicode())) {
        _advance();
        return Token{TokenType::command, oneCharacter(*first), start};
    }
    const int nameStart = _position;
    while (_position < input.size() && isAsciiLetter(input.at(_position).unicode()))
        ++_position;
    // The text leaves out the backslash but the offset points at it: "x\pi2" gives "pi" at 1, then
    // the number "2" at 4.
    return Token{TokenType::command, input.mid(nameStart, _position - nameStart), start};
}
