// Lexer, parser and typesetter on arbitrary input: every input must end in a tree or a clean failure,
// and every tree in a box tree of finite size.
#include "lexer/lexer.h"
#include "parser/parser.h"
#include "render/math_typesetter.h"

#include <QString>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// Measures without a font: each character 0.5 em wide, 0.8 em up, 0.2 em down.
class FakeMetrics final : public MathFontMetrics {
public:
    MathTextMetrics measure(const QString &text, const MathTextStyle &style) const override
    {
        return {0.5 * style.em() * double(text.size()), 0.8 * style.em(), 0.2 * style.em(), QRectF(), 0, {}};
    }
};

bool finite(const MathBox &box)
{
    return std::isfinite(box.width) && std::isfinite(box.height) && std::isfinite(box.baseline) &&
           (box.ink.isNull() || (std::isfinite(box.ink.width()) && std::isfinite(box.ink.height())));
}

} // namespace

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
            static const FakeMetrics metrics;
            MathTextStyle style;
            style.fontSize = 18.15;
            const MathBoxPtr box = MathTypesetter(root.get(), style, metrics).build();
            if (!box || !finite(*box))
                std::abort();
        } catch (const ParseException &e) {
            if (e.position < 0 || e.position > input.size())
                std::abort();
        } catch (const NumberFormatException &) {
        }
    }
    return 0;
}
