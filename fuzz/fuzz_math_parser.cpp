// Lexer and parser on arbitrary input: every input must end in a tree or a clean failure.
#include "lexer/lexer.h"
#include "parser/parser.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Odd sizes read as UTF-8, even ones also as raw UTF-16 so lone surrogates are reached too.
    const QString utf8 = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    QString inputs[2] = {utf8, QString()};
    if (size % 2 == 0)
        inputs[1] = QString(reinterpret_cast<const QChar *>(data), qsizetype(size / 2));
    for (const QString &input : inputs) {
        const QList<Token> tokens = Lexer(input).tokenize();
        if (tokens.isEmpty() || tokens.constLast().type != TokenType::eof || tokens.constLast().pos != input.size())
            std::abort();
        try {
            const MathNodePtr root = Parser().parse(input);
            if (!root || root->toString().isEmpty())
                std::abort();
        } catch (const ParseException &e) {
            if (e.position < 0 || e.position > input.size())
                std::abort();
        } catch (const NumberFormatException &) {
        }
    }
    return 0;
}
