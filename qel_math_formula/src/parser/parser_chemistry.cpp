// \ce{...}: chemical formulas and equations, read into the formula they stand for (H2O is H₂O).
#include "parser/parser_internal.h"

#include <optional>

using namespace parser_detail;

namespace {

bool isSpace(QChar c) { return c.isSpace(); }

// Arrows, longest first, with the command of the plain arrow and of the one with labels.
struct ChemArrow {
    const char *written;
    const char *plain;
    const char *labelled;
};

constexpr ChemArrow kArrows[] = {
    {"<=>>", "\\rightleftharpoons", "\\xrightleftharpoons"},
    {"<<=>", "\\rightleftharpoons", "\\xrightleftharpoons"},
    {"<-->", "\\longleftrightarrow", "\\xleftrightarrow"},
    {"<=>", "\\rightleftharpoons", "\\xrightleftharpoons"},
    {"<->", "\\longleftrightarrow", "\\xleftrightarrow"},
    {"->", "\\longrightarrow", "\\xrightarrow"},
    {"<-", "\\longleftarrow", "\\xleftarrow"},
};

class ChemistryReader {
public:
    explicit ChemistryReader(const QString &source, bool label = false) : _s(source), _inLabel(label) {}

    // The formula in the parser's own language, or none for a form beyond these.
    std::optional<QString> read()
    {
        bool wordStart = true;
        while (_i < _s.size()) {
            const QChar c = _s.at(_i);
            if (isSpace(c)) {
                _out += QLatin1Char(' ');
                ++_i;
                wordStart = true;
                continue;
            }
            if (const ChemArrow *arrow = _arrowAt()) {
                if (!_readArrow(*arrow))
                    return std::nullopt;
                wordStart = true;
                continue;
            }
            if (!_readOne(c, wordStart))
                return std::nullopt;
        }
        return _out;
    }

private:
    QChar _at(qsizetype i) const { return i >= 0 && i < _s.size() ? _s.at(i) : QChar(); }
    bool _endsWord(qsizetype i) const { return i >= _s.size() || isSpace(_s.at(i)); }
    // After an element, a group or a digit: what a charge or an index belongs to.
    bool _afterSpecies() const
    {
        const QChar p = _at(_i - 1);
        return p.isLetterOrNumber() || p == QLatin1Char(')') || p == QLatin1Char(']') || p == QLatin1Char('}');
    }

    // Whether the word up to `end` is one element's symbol (Fe, after a coefficient or nothing).
    bool _oneElementBefore(qsizetype end) const
    {
        qsizetype k = end - 1;
        while (k >= 0 && _s.at(k).isLower())
            --k;
        if (k < 0 || !_s.at(k).isUpper())
            return false;
        --k;
        while (k >= 0 && _s.at(k).isDigit())
            --k;
        return k < 0 || isSpace(_s.at(k));
    }

    const ChemArrow *_arrowAt() const
    {
        for (const ChemArrow &arrow : kArrows)
            if (QStringView(_s).mid(_i).startsWith(QLatin1String(arrow.written)))
                return &arrow;
        return nullptr;
    }

    // "[...]" right at the cursor, read as chemistry too.
    std::optional<QString> _label()
    {
        if (_at(_i) != QLatin1Char('['))
            return std::nullopt;
        const qsizetype close = _s.indexOf(QLatin1Char(']'), _i);
        if (close < 0)
            return std::nullopt;
        const QString inner = _s.mid(_i + 1, close - _i - 1);
        _i = close + 1;
        if (_inLabel)
            return inner;
        return ChemistryReader(inner, true).read();
    }

    bool _readArrow(const ChemArrow &arrow)
    {
        _i += qsizetype(qstrlen(arrow.written));
        const qsizetype before = _i;
        std::optional<QString> above = _label();
        if (!above && _i != before)
            return false;
        std::optional<QString> below = above ? _label() : std::nullopt;
        if (above && !below && _at(_i) == QLatin1Char('['))
            return false;
        if (!above) {
            _out += QLatin1Char(' ') + QLatin1String(arrow.plain) + QLatin1Char(' ');
            return true;
        }
        _out += QLatin1Char(' ') + QLatin1String(arrow.labelled);
        if (below)
            _out += QLatin1Char('[') + *below + QLatin1Char(']');
        _out += QLatin1Char('{') + *above + QLatin1String("} ");
        return true;
    }

    // A braced group from the cursor, copied as it is; false when it does not close.
    bool _copyGroup()
    {
        int depth = 0;
        for (qsizetype j = _i; j < _s.size(); ++j) {
            if (_s.at(j) == QLatin1Char('{'))
                ++depth;
            else if (_s.at(j) == QLatin1Char('}') && --depth == 0) {
                _out += _s.mid(_i, j - _i + 1);
                _i = j + 1;
                return true;
            }
        }
        return false;
    }

    bool _readOne(QChar c, bool &wordStart)
    {
        const bool start = std::exchange(wordStart, false);
        if (c.isDigit()) {
            // A number opening a word is its coefficient; after an element or a group, its index.
            qsizetype j = _i;
            while (j < _s.size() && (_s.at(j).isDigit() || (start && _s.at(j) == QLatin1Char('.'))))
                ++j;
            const QString digits = _s.mid(_i, j - _i);
            const bool index = !start && _afterSpecies();
            _i = j;
            if (index && (_at(_i) == QLatin1Char('+') || _at(_i) == QLatin1Char('-')) && _endsWord(_i + 1)) {
                if (_oneElementBefore(j - digits.size())) {
                    // Fe2+ and Al3+, written without the caret: the digits are the charge's.
                    _out += QLatin1String("^{") + digits + _s.at(_i) + QLatin1Char('}');
                } else {
                    // NH4+, H3O+, MnO4-: the index, then the charge.
                    _out += QLatin1String("_{") + digits + QLatin1String("}^{") + _s.at(_i) + QLatin1Char('}');
                }
                ++_i;
                return true;
            }
            _out += index ? QLatin1String("_{") + digits + QLatin1Char('}') : digits;
            return true;
        }
        if (c == QLatin1Char('+') || c == QLatin1Char('-')) {
            if (!start && _afterSpecies() &&
                (_endsWord(_i + 1) || _at(_i + 1) == QLatin1Char(')') || _at(_i + 1) == QLatin1Char('^'))) {
                _out += QLatin1String("^{") + c + QLatin1Char('}'); // a charge: H+, OH-, e-
                ++_i;
                return true;
            }
            _out += c;
            ++_i;
            wordStart = true;
            return true;
        }
        if (c == QLatin1Char('^')) {
            ++_i;
            if (_endsWord(_i)) {
                _out += QLatin1String("\\uparrow "); // a gas given off
                return true;
            }
            if (_at(_i) == QLatin1Char('{')) {
                _out += QLatin1Char('^');
                return _copyGroup();
            }
            // ^2- and ^3+: the charge up to the end of the word.
            qsizetype j = _i;
            while (j < _s.size() && (_s.at(j).isDigit() || _s.at(j) == QLatin1Char('+') || _s.at(j) == QLatin1Char('-')))
                ++j;
            if (j == _i)
                return false;
            _out += QLatin1String("^{") + _s.mid(_i, j - _i) + QLatin1Char('}');
            _i = j;
            return true;
        }
        if (c == QLatin1Char('_')) {
            ++_i;
            _out += QLatin1Char('_');
            if (_at(_i) == QLatin1Char('{'))
                return _copyGroup();
            if (_i >= _s.size())
                return false;
            _out += _s.at(_i++);
            return true;
        }
        if (c == QLatin1Char('v') && start && _endsWord(_i + 1)) {
            _out += QLatin1String("\\downarrow "); // a precipitate
            ++_i;
            return true;
        }
        if (c == QLatin1Char('*')) {
            _out += QLatin1String("\\cdot "); // CuSO4*5H2O
            ++_i;
            wordStart = true;
            return true;
        }
        if (c == QLatin1Char('{'))
            return _copyGroup();
        if (c == QLatin1Char('$')) {
            const qsizetype close = _s.indexOf(QLatin1Char('$'), _i + 1);
            if (close < 0)
                return false;
            _out += QLatin1Char('{') + _s.mid(_i + 1, close - _i - 1) + QLatin1Char('}');
            _i = close + 1;
            return true;
        }
        if (c == QLatin1Char('\\')) {
            // A command of the formula language (\Delta, \alpha, \,); a nested \ce is beyond these forms.
            qsizetype j = _i + 1;
            while (j < _s.size() && _s.at(j).isLetter() && _s.at(j).unicode() < 128)
                ++j;
            if (j == _i + 1 && j < _s.size())
                ++j;
            const QString command = _s.mid(_i, j - _i);
            if (command == QLatin1String("\\ce") || command == QLatin1String("\\\\"))
                return false;
            _out += command + QLatin1Char(' ');
            _i = j;
            return true;
        }
        if (c == QLatin1Char('&') || c == QLatin1Char('}'))
            return false;
        if (c == QLatin1Char('#')) {
            _out += QLatin1String("\\equiv "); // a triple bond
            ++_i;
            return true;
        }
        if (c == QLatin1Char('=')) {
            _out += QLatin1Char('=');
            ++_i;
            wordStart = true;
            return true;
        }
        _out += c;
        ++_i;
        return true;
    }

    const QString &_s;
    const bool _inLabel;
    qsizetype _i = 0;
    QString _out;
};

} // namespace

MathNodePtr Parser::_parseChemistry()
{
    const int start = _position;
    const std::optional<QString> source = _rawGroupSource();
    const std::optional<QString> formula = source ? ChemistryReader(*source).read() : std::nullopt;
    if (formula) {
        try {
            // The formula holds no \ce of its own, so this reads no deeper than one level.
            Parser inner;
            inner._outerNesting = _nesting;
            return makeNode<MathrmNode>(inner.parse(*formula));
        } catch (const ParseException &) {
        } catch (const NumberFormatException &) {
        }
    }
    // A form beyond these: the command as typed, its group as text beside it.
    MathNodeList typed;
    typed.push_back(variable(QStringLiteral("\\ce")));
    if (source)
        typed.push_back(makeNode<TextNode>(QLatin1Char('{') + *source + QLatin1Char('}')));
    else
        _position = start;
    return makeNode<GroupNode>(std::move(typed));
}
