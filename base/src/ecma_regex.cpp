/*
 * Translates an ECMAScript pattern into PCRE2 syntax, compiles it, and runs matches over subjects
 * that may hold surrogates. A Translator first scans the whole source for capturing groups, then
 * walks it once from left to right, appending the PCRE2 spelling of each term to one output string
 * and throwing RegexSyntaxError at the first thing the dialect rejects. Character classes are
 * collected in a CharSet before anything is written, because their spelling depends on all their
 * members and on case sensitivity. Compiling always goes through the translation, so case folding
 * is already in the pattern and no option may add it again. Matching picks between the subject
 * itself and a copy without surrogates, while captures are read from the subject as given.
 */
#include <solvane_base/ecma_regex.h>

#include <QChar>

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace {

using Range = std::pair<char32_t, char32_t>;

constexpr char32_t kMaxCodePoint = 0x10FFFF;

// ECMAScript WhiteSpace and LineTerminator code points, as ranges.
const std::vector<Range> &_whiteSpace()
{
    // This set is also spelled out in kSpaceMembers and tested by isEcmaSpace(); the three must
    // change together, or "\s", "\S" and trimming will disagree.
    static const std::vector<Range> ranges{{0x09, 0x0D},     {0x20, 0x20},     {0xA0, 0xA0},     {0x1680, 0x1680},
                                           {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F},
                                           {0x3000, 0x3000}, {0xFEFF, 0xFEFF}};
    return ranges;
}

// Returns every code point outside the ranges, in ascending order. It sorts its own copy, then
// `next` tracks the first code point not yet covered, so overlapping or touching ranges are fine.
// With 09-0D and 20 it yields 0-8, then 0E-1F, then 21-10FFFF. The subtraction `lo - 1` cannot
// wrap, because it runs only when lo is above `next`.
std::vector<Range> _complement(std::vector<Range> ranges)
{
    std::sort(ranges.begin(), ranges.end());
    std::vector<Range> out;
    char32_t next = 0;
    for (const auto &[lo, hi] : ranges) {
        if (lo > next)
            out.push_back({next, lo - 1});
        if (hi + 1 > next)
            next = hi + 1;
    }
    // A range that reaches kMaxCodePoint leaves `next` one past it, so no tail is added.
    if (next <= kMaxCodePoint)
        out.push_back({next, kMaxCodePoint});
    return out;
}

// The braces end the number, so a digit that follows in the pattern cannot be read as part of it.
QString _hex(char32_t cp) { return QStringLiteral("\\x{%1}").arg(uint(cp), 0, 16); }

bool _isAsciiAlnum(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// strchr also finds the terminating zero of `set`, so U+0000 has to be ruled out first. The 0x80
// bound matters too: strchr converts its argument to char, which would make U+0141 look like "A".
bool _isOneOf(char32_t c, const char *set) { return c < 0x80 && c != 0 && std::strchr(set, int(c)); }

// A character outside a class, spelled as written where PCRE2 reads it the same way.
QString _atom(char32_t c)
{
    if (_isAsciiAlnum(c) || _isOneOf(c, " !\"#%&',-/:;<=>@_`~"))
        return QString(QChar(char16_t(c)));
    // These are syntax to PCRE2 outside a class. A "{", "}" or "]" that ECMAScript let through as
    // plain text also lands here, and the backslash keeps PCRE2 from reading a quantifier into it.
    if (_isOneOf(c, "\\^$.[]|()?*+{}"))
        return QLatin1Char('\\') + QChar(char16_t(c));
    return _hex(c);
}

// A character inside a class, likewise.
QString _classMember(char32_t c)
{
    if (_isAsciiAlnum(c) || _isOneOf(c, " !\"#$%&'()*+,./:;<=>?@_`{|}~"))
        return QString(QChar(char16_t(c)));
    // "[" needs the backslash although ECMAScript takes it as written: PCRE2 would read "[:"
    // inside a class as the start of a POSIX class name.
    if (_isOneOf(c, "\\]-[^"))
        return QLatin1Char('\\') + QChar(char16_t(c));
    return _hex(c);
}

// The inside of a class without its brackets. A one-character range is written as that character
// alone.
QString _rangesBody(const std::vector<Range> &ranges)
{
    QString out;
    for (const auto &[lo, hi] : ranges) {
        out += _classMember(lo);
        if (hi != lo)
            out += QLatin1Char('-') + _classMember(hi);
    }
    return out;
}

// ECMAScript's "\s" and ".", and the ASCII "\w" and "\d", for the inside of a PCRE2 class.
const QString kSpaceMembers = QStringLiteral(
    "\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}");
const QString kDot = QStringLiteral("[^\\n\\r\\x{2028}\\x{2029}]");
const QString kWordMembers = QStringLiteral("A-Za-z0-9_");
const QString kDigitMembers = QStringLiteral("0-9");
// PCRE2's own "\s" and "\S" together are every character.
const QString kAnything = QStringLiteral("[\\s\\S]");

bool _isAsciiLetter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool _isDigit(char32_t c) { return c >= '0' && c <= '9'; }
bool _isOctal(char32_t c) { return c >= '0' && c <= '7'; }
int _hexValue(char32_t c)
{
    if (c >= '0' && c <= '9')
        return int(c - '0');
    if (c >= 'a' && c <= 'f')
        return int(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return int(c - 'A' + 10);
    return -1;
}

// Compares the simple one-to-one case mappings in all three directions, so a character that only
// folds to something else counts as well.
bool _hasOtherCase(char32_t c) { return QChar::toLower(c) != c || QChar::toUpper(c) != c || QChar::toCaseFolded(c) != c; }

// Non-ASCII characters match case-insensitively through PCRE2, but never an ASCII
// character: ECMAScript's non-Unicode canonicalisation never maps above 127 onto ASCII.
const QString kNotAscii = QStringLiteral("(?![\\x{0}-\\x{7f}])");

// The members of one class: as code points, for case-insensitive matching, and as written, for
// the usual case-sensitive class.
struct CharSet {
    // Read only by the case-insensitive branch of _emitSet(); `spelled` serves the case-sensitive
    // one. Whatever adds a member has to fill both, or the class changes meaning with the flag.
    std::vector<Range> ranges;
    QString escapes; // \D and \W, ASCII in both dialects
    QString spelled;
    bool hasSpace = false;
    // Where "\S" stands in `spelled`: next to "\s" PCRE2's own "\S" does, else its ranges.
    std::vector<qsizetype> notSpaceAt;

    void add(char32_t lo, char32_t hi) { ranges.push_back({lo, hi}); }
    void addAll(const std::vector<Range> &more) { ranges.insert(ranges.end(), more.begin(), more.end()); }
    void addMember(char32_t c)
    {
        add(c, c);
        spelled += _classMember(c);
    }
    void addRange(char32_t lo, char32_t hi)
    {
        add(lo, hi);
        spelled += _classMember(lo) + QLatin1Char('-') + _classMember(hi);
    }
};

// Builds a case-sensitive class from its text as written. An empty body needs its own answer,
// since PCRE2 takes a "]" right after "[" or "[^" as a member: "[]" becomes "(?!)", which matches
// nothing, and "[^]" becomes a class of every character.
QString _emitSpelled(const CharSet &set, bool negated)
{
    QString body = set.spelled;
    const QString notSpace = set.hasSpace ? QStringLiteral("\\S") : _rangesBody(_complement(_whiteSpace()));
    // Inserting from the last position to the first keeps the earlier recorded offsets valid.
    for (auto it = set.notSpaceAt.rbegin(); it != set.notSpaceAt.rend(); ++it)
        body.insert(*it, notSpace);
    if (body.isEmpty())
        return negated ? kAnything : QStringLiteral("(?!)");
    return (negated ? QStringLiteral("[^") : QStringLiteral("[")) + body + QLatin1Char(']');
}

// Case-insensitive classes are not handed to PCRE2 under "(?i)" as a whole, because its folding
// would join "k" with U+212A and "s" with U+017F. ASCII letters get their other case added as
// explicit ranges, and only non-ASCII ranges that have case go into a separate "(?i:...)" branch
// guarded by kNotAscii.
QString _emitSet(const CharSet &set, bool negated, bool ignoreCase)
{
    if (!ignoreCase)
        return _emitSpelled(set, negated);
    std::vector<Range> plain;
    std::vector<Range> folding; // non-ASCII ranges that need case-insensitive matching
    for (const Range &range : set.ranges) {
        const char32_t lo = range.first, hi = range.second;
        plain.push_back(range);
        // ASCII letters pair up explicitly.
        const auto addShifted = [&](char32_t a, char32_t b, int shift) {
            // Clips the range to one alphabet before shifting it. For "Z-b" the part "a-b" adds
            // "A-B" and the part "Z" adds "z"; the characters between the two alphabets add
            // nothing.
            const char32_t l = std::max(lo, a), h = std::min(hi, b);
            if (l <= h)
                plain.push_back({char32_t(int(l) + shift), char32_t(int(h) + shift)});
        };
        addShifted('a', 'z', 'A' - 'a');
        addShifted('A', 'Z', 'a' - 'A');
        if (hi >= 0x80) {
            const char32_t l = std::max(lo, char32_t(0x80));
            // A range spanning more than 65 code points is taken as cased without looking at each
            // one. That costs at most a needless folding branch and avoids a loop over huge ranges
            // such as those of "\S".
            bool cased = hi - l > 64;
            for (char32_t c = l; !cased && c <= hi; ++c)
                cased = _hasOtherCase(c);
            if (cased)
                folding.push_back({l, hi});
        }
    }
    const QString body = _rangesBody(plain) + set.escapes;
    if (folding.empty()) {
        if (body.isEmpty())
            return negated ? kAnything : QStringLiteral("(?!)");
        return (negated ? QStringLiteral("[^") : QStringLiteral("[")) + body + QLatin1Char(']');
    }
    // The first branch matches members exactly, the second matches non-ASCII members in either
    // case. The body cannot be empty here, since each folding range was put into `plain` too.
    const QString positive = QStringLiteral("(?:[") + body + QStringLiteral("]|") + kNotAscii + QStringLiteral("(?i:[") +
                             _rangesBody(folding) + QStringLiteral("]))");
    if (!negated)
        return positive;
    // An alternation cannot be negated with "[^", so the negated form checks that the positive one
    // fails at this position and then consumes one character.
    return QStringLiteral("(?:(?!") + positive + QStringLiteral(")") + kAnything + QStringLiteral(")");
}

// One character outside a class. ASCII letters become a pair such as "[kK]" instead of "(?i:k)",
// which would also accept U+212A; other cased characters fold through PCRE2 with ASCII shut out.
QString _literal(char32_t c, bool ignoreCase)
{
    if (ignoreCase && _isAsciiLetter(c)) {
        const char32_t lower = c | 0x20, upper = c & ~char32_t(0x20);
        return QLatin1Char('[') + QChar(char16_t(lower)) + QChar(char16_t(upper)) + QLatin1Char(']');
    }
    if (ignoreCase && c >= 0x80 && _hasOtherCase(c))
        return QStringLiteral("(?:") + kNotAscii + QStringLiteral("(?i:") + _hex(c) + QStringLiteral("))");
    return _atom(c);
}

enum class GroupKind { capture, plain, lookahead, lookbehind };

// A single-use recursive-free parser: nesting lives in the `_groups` stack, and `_pos` counts code
// points, not UTF-16 units. One object translates one pattern, because run() uses up the position
// and the output.
class Translator {
public:
    Translator(QStringView source, bool ignoreCase, EcmaRegex::Dialect dialect)
        : _ignoreCase(ignoreCase), _pcreGroups(dialect == EcmaRegex::Dialect::withPcreGroups)
    {
        const auto ucs4 = source.toUcs4();
        _src.assign(ucs4.begin(), ucs4.end());
        // Must come before run(): a reference may stand ahead of its group, as in "\2(a)(b)", and
        // only the full count tells whether "\2" is a reference or an octal escape.
        _prescan();
    }

    QString run()
    {
        // _term() consumes at least one character or throws, which is what makes this loop end.
        while (_pos < _src.size())
            _term();
        if (!_groups.empty())
            _fail(QStringLiteral("Unterminated group"));
        return _out;
    }

private:
    std::vector<char32_t> _src;
    size_t _pos = 0;
    bool _ignoreCase;
    bool _pcreGroups;
    QString _out;
    int _captureCount = 0;
    bool _hasNamedGroups = false;
    // Open groups, innermost last. The kind is kept until the closing parenthesis, where it
    // decides whether a quantifier may follow.
    std::vector<GroupKind> _groups;
    // Whether the last thing written may take a quantifier. It is false at the start, after "(",
    // "|" and assertions, and after a quantifier, so "*a", "(*" and "a**" are all rejected.
    bool _canRepeat = false;

    [[noreturn]] void _fail(const QString &why) const
    {
        throw RegexSyntaxError(QStringLiteral("Invalid regular expression: ") + why);
    }

    bool _at(char32_t c, size_t offset = 0) const { return _pos + offset < _src.size() && _src[_pos + offset] == c; }
    // Returns 0 past the end, the same value as a U+0000 in the pattern; use _more() where the two
    // must be told apart.
    char32_t _peek(size_t offset = 0) const { return _pos + offset < _src.size() ? _src[_pos + offset] : 0; }
    bool _more(size_t offset = 0) const { return _pos + offset < _src.size(); }

    // Counts capturing groups and notes named ones, for backreferences and \k.
    void _prescan()
    {
        bool inClass = false;
        for (size_t i = 0; i < _src.size(); ++i) {
            const char32_t c = _src[i];
            // Skips the escaped character, so "\(" is not counted as a group and "\]" does not
            // close a class.
            if (c == '\\') {
                ++i;
            } else if (inClass) {
                if (c == ']')
                    inClass = false;
            } else if (c == '[') {
                inClass = true;
            } else if (c == '(') {
                if (i + 1 < _src.size() && _src[i + 1] == '?') {
                    // "(?<" opens a named group unless "=" or "!" follows, which makes it a
                    // lookbehind. Other "(?" forms capture nothing.
                    if (i + 2 < _src.size() && _src[i + 2] == '<' && i + 3 < _src.size() && _src[i + 3] != '=' &&
                        _src[i + 3] != '!') {
                        ++_captureCount;
                        _hasNamedGroups = true;
                    }
                } else {
                    ++_captureCount;
                }
            }
        }
    }

    void _atomDone(const QString &text)
    {
        _out += text;
        _canRepeat = true;
    }
    void _assertion(const QString &text)
    {
        _out += text;
        _canRepeat = false;
    }

    void _term()
    {
        const char32_t c = _src[_pos];
        switch (c) {
        case '^':
            ++_pos;
            _assertion(QStringLiteral("^"));
            return;
        case '$':
            ++_pos;
            // PCRE2's "$" would also match before a final line feed; "\z" matches at the very end
            // alone.
            _assertion(QStringLiteral("\\z"));
            return;
        case '.':
            ++_pos;
            _atomDone(kDot);
            return;
        case '|':
            ++_pos;
            _assertion(QStringLiteral("|"));
            return;
        case '(':
            _openGroup();
            return;
        case ')':
            _closeGroup();
            return;
        case '[':
            ++_pos;
            _atomDone(_characterClass());
            return;
        case '\\':
            _atomEscape();
            return;
        case '*':
        case '+':
        case '?':
            ++_pos;
            _quantifier(QString(QChar(char16_t(c))));
            return;
        case '{':
            // A brace that forms no quantifier, as in "a{" or "{,3}", is an ordinary character.
            // _braceQuantifier() leaves the position alone in that case, so the brace is still
            // there to consume.
            if (auto q = _braceQuantifier()) {
                _quantifier(*q);
                return;
            }
            ++_pos;
            _atomDone(_literal(c, _ignoreCase));
            return;
        default:
            ++_pos;
            _atomDone(_literal(c, _ignoreCase));
            return;
        }
    }

    // "{n}", "{n,}" or "{n,m}" at the current position, consumed; otherwise nothing.
    std::optional<QString> _braceQuantifier()
    {
        size_t i = _pos + 1;
        QString min, max;
        while (i < _src.size() && _isDigit(_src[i]))
            min += QChar(char16_t(_src[i++]));
        if (min.isEmpty())
            return std::nullopt;
        bool comma = false;
        if (i < _src.size() && _src[i] == ',') {
            comma = true;
            ++i;
            while (i < _src.size() && _isDigit(_src[i]))
                max += QChar(char16_t(_src[i++]));
        }
        if (i >= _src.size() || _src[i] != '}')
            return std::nullopt;
        if (!max.isEmpty()) {
            bool ok1 = false, ok2 = false;
            // Compared as doubles so that a long run of digits does not overflow an integer. The
            // digits are passed on as written, and a count beyond PCRE2's own limit is refused
            // when the pattern is compiled.
            const double lo = min.toDouble(&ok1), hi = max.toDouble(&ok2);
            if (ok1 && ok2 && lo > hi)
                _fail(QStringLiteral("numbers out of order in {} quantifier"));
        }
        _pos = i + 1;
        return QLatin1Char('{') + min + (comma ? QStringLiteral(",") : QString()) + max + QLatin1Char('}');
    }

    void _quantifier(const QString &q)
    {
        if (!_canRepeat)
            _fail(QStringLiteral("Nothing to repeat"));
        _out += q;
        // "?" makes the quantifier lazy in both dialects. A "+" is taken as possessive only for
        // our own tables; otherwise it stays for the next term, which rejects it as having nothing
        // to repeat.
        if (_at('?') || (_pcreGroups && _at('+'))) {
            _out += QChar(char16_t(_peek()));
            ++_pos;
        }
        _canRepeat = false;
    }

    void _openGroup()
    {
        ++_pos;
        if (!_at('?')) {
            _groups.push_back(GroupKind::capture);
            _assertion(QStringLiteral("("));
            return;
        }
        ++_pos;
        const char32_t k = _peek();
        if (k == ':' || k == '=' || k == '!' || (_pcreGroups && (k == '>' || k == '|'))) {
            ++_pos;
            _groups.push_back(k == '=' || k == '!' ? GroupKind::lookahead : GroupKind::plain);
            _assertion(QStringLiteral("(?") + QChar(char16_t(k)));
            return;
        }
        if (k == '<' && (_at('=', 1) || _at('!', 1))) {
            const char32_t kind = _peek(1);
            _pos += 2;
            _groups.push_back(GroupKind::lookbehind);
            _assertion(QStringLiteral("(?<") + QChar(char16_t(kind)));
            return;
        }
        if (k == '<') {
            ++_pos;
            const QString name = _groupName();
            _groups.push_back(GroupKind::capture);
            _assertion(QStringLiteral("(?<") + name + QLatin1Char('>'));
            return;
        }
        // Everything else after "(?" ends here, including PCRE2 forms such as inline options and
        // comments, so they never reach PCRE2 with a meaning ECMAScript does not have.
        _fail(QStringLiteral("Invalid group"));
    }

    // The name of "(?<name>" or "\k<name>", after the "<"; consumes the ">".
    QString _groupName()
    {
        QString name;
        while (_more() && _peek() != '>') {
            const char32_t c = _peek();
            const bool ok = (c == '_' || c == '$' || _isAsciiLetter(c) || (!name.isEmpty() && _isDigit(c)));
            if (!ok)
                _fail(QStringLiteral("Invalid capture group name"));
            name += QChar(char16_t(c));
            ++_pos;
        }
        if (!_more() || name.isEmpty())
            _fail(QStringLiteral("Invalid capture group name"));
        ++_pos;
        if (name.contains(QLatin1Char('$')))
            _fail(QStringLiteral("Invalid capture group name"));
        return name;
    }

    void _closeGroup()
    {
        if (_groups.empty())
            _fail(QStringLiteral("Unmatched ')'"));
        const GroupKind kind = _groups.back();
        _groups.pop_back();
        ++_pos;
        _out += QLatin1Char(')');
        // The web-compatibility grammar allows a quantifier after a lookahead, as in "(?=a)*", but
        // not after a lookbehind.
        _canRepeat = kind != GroupKind::lookbehind;
    }

    // A legacy octal escape: up to three octal digits, at most 0377.
    char32_t _legacyOctal()
    {
        char32_t value = _peek() - '0';
        ++_pos;
        if (_isOctal(_peek())) {
            value = value * 8 + (_peek() - '0');
            ++_pos;
            // The third digit is taken only while the value is below 32, which caps the result at
            // 31 * 8 + 7 = 255. "\101" gives 1, 8, then 65 ("A"); "\400" stops at 32 and leaves
            // the last "0" as text.
            if (value < 040 && _isOctal(_peek())) {
                value = value * 8 + (_peek() - '0');
                ++_pos;
            }
        }
        return value;
    }

    // \x, \u, \c and the control escapes, shared by atoms and classes; the position is on the
    // letter after the backslash. Returns the character, or nothing when the escape is none
    // of these (the caller decides).
    std::optional<char32_t> _characterEscape(bool inClass)
    {
        const char32_t c = _peek();
        switch (c) {
        case 'f':
            ++_pos;
            return 0x0C;
        case 'n':
            ++_pos;
            return 0x0A;
        case 'r':
            ++_pos;
            return 0x0D;
        case 't':
            ++_pos;
            return 0x09;
        case 'v':
            ++_pos;
            return 0x0B;
        case 'c': {
            const char32_t n = _peek(1);
            if (_isAsciiLetter(n) || (inClass && (_isDigit(n) || n == '_'))) {
                _pos += 2;
                // The control character is the letter's code modulo 32: "\cJ" is 74 % 32 = 10, a
                // line feed. Digits and "_" count as control letters only inside a class.
                return n % 32;
            }
            // "\c" not followed by a control letter is a backslash, then "c" as usual.
            return char32_t('\\');
        }
        case 'x': {
            const int h1 = _hexValue(_peek(1)), h2 = _hexValue(_peek(2));
            if (_more(2) && h1 >= 0 && h2 >= 0) {
                _pos += 3;
                return char32_t(h1 * 16 + h2);
            }
            // Without two hex digits "\x" is just the letter "x", and the characters after it are
            // read on their own.
            ++_pos;
            return char32_t('x');
        }
        case 'u': {
            auto four = [&](size_t at) -> int {
                int v = 0;
                for (size_t i = 0; i < 4; ++i) {
                    const int h = _hexValue(_peek(at + i));
                    if (!_more(at + i) || h < 0)
                        return -1;
                    v = v * 16 + h;
                }
                return v;
            };
            const int v = four(1);
            if (v < 0) {
                ++_pos;
                return char32_t('u');
            }
            _pos += 5;
            if (v >= 0xD800 && v <= 0xDBFF && _at('\\') && _at('u', 1)) {
                const int low = four(2);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    _pos += 6;
                    return char32_t(0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00));
                }
            }
            return char32_t(v);
        }
        default:
            return std::nullopt;
        }
    }

    void _atomEscape()
    {
        ++_pos; // the backslash
        if (!_more())
            _fail(QStringLiteral("\\ at end of pattern"));
        const char32_t c = _peek();
        switch (c) {
        case 'b':
        case 'B':
            ++_pos;
            // Written as an assertion, so a quantifier after "\b" or "\B" is rejected.
            _assertion(QLatin1Char('\\') + QChar(char16_t(c)));
            return;
        case 'D':
        case 'W':
            ++_pos;
            _atomDone(QLatin1Char('\\') + QChar(char16_t(c)));
            return;
        case 'd':
            ++_pos;
            _atomDone(QLatin1Char('[') + kDigitMembers + QLatin1Char(']'));
            return;
        case 'w':
            ++_pos;
            _atomDone(QLatin1Char('[') + kWordMembers + QLatin1Char(']'));
            return;
        case 's':
            ++_pos;
            _atomDone(QLatin1Char('[') + kSpaceMembers + QLatin1Char(']'));
            return;
        case 'S':
            ++_pos;
            _atomDone(QStringLiteral("[^") + kSpaceMembers + QLatin1Char(']'));
            return;
        case 'k':
            if (_hasNamedGroups) {
                ++_pos;
                if (!_at('<'))
                    _fail(QStringLiteral("Invalid named reference"));
                ++_pos;
                const QString name = _groupName();
                _atomDone(_backreference(QLatin1Char('<') + name + QLatin1Char('>'),
                                         QStringLiteral("\\k<") + name + QLatin1Char('>')));
                return;
            }
            // "\k" is a reference only if the pattern has a named group somewhere, before or after
            // this point; otherwise it is the letter "k".
            ++_pos;
            _atomDone(_literal('k', _ignoreCase));
            return;
        default:
            break;
        }
        if (c >= '1' && c <= '9') {
            size_t i = _pos;
            qint64 n = 0;
            // Stops adding digits once the number passes 100000, so it cannot overflow.
            while (i < _src.size() && _isDigit(_src[i]) && n <= 100000)
                n = n * 10 + (_src[i++] - '0');
            // A number no greater than the count of groups is a reference. Otherwise the digits
            // are reread as octal: in a pattern with one group, "\12" is character 10, and "\18"
            // is character 1 followed by the text "8".
            if (n <= _captureCount) {
                _pos = i;
                _atomDone(_backreference(QString::number(n), QStringLiteral("\\g{%1}").arg(n)));
                return;
            }
            if (c >= '8') {
                ++_pos;
                _atomDone(_literal(c, _ignoreCase));
                return;
            }
            _atomDone(_literal(_legacyOctal(), _ignoreCase));
            return;
        }
        if (c == '0') {
            if (_isDigit(_peek(1))) {
                _atomDone(_literal(_legacyOctal(), _ignoreCase));
            } else {
                ++_pos;
                _atomDone(_hex(0));
            }
            return;
        }
        if (auto ch = _characterEscape(false)) {
            _atomDone(_literal(*ch, _ignoreCase));
            return;
        }
        // Identity escape: the character itself.
        ++_pos;
        _atomDone(_literal(c, _ignoreCase));
    }

    // A group that has not matched (yet) matches the empty text, unlike in PCRE2.
    QString _backreference(const QString &condition, const QString &reference) const
    {
        // Wraps the reference in a condition: if the group has matched, match its text again, else
        // take the empty branch. For group 1 this gives "(?:(?(1)\g{1}|))". The outer group also
        // lets a quantifier apply to the whole.
        return (_ignoreCase ? QStringLiteral("(?i:(?(") : QStringLiteral("(?:(?(")) + condition + QLatin1Char(')') +
               reference + QStringLiteral("|))");
    }

    // One class atom: a character, or (for \d \s ...) a set added straight to `set`.
    std::optional<char32_t> _classAtom(CharSet &set)
    {
        const char32_t c = _peek();
        if (c != '\\') {
            ++_pos;
            return c;
        }
        ++_pos;
        if (!_more())
            _fail(QStringLiteral("\\ at end of pattern"));
        const char32_t e = _peek();
        switch (e) {
        case 'b':
            ++_pos;
            // Inside a class "\b" is the backspace character, not a word boundary.
            return 0x08;
        case 'D':
        case 'W':
            ++_pos;
            set.escapes += QLatin1Char('\\') + QChar(char16_t(e));
            set.spelled += QLatin1Char('\\') + QChar(char16_t(e));
            return std::nullopt;
        case 'd':
            ++_pos;
            set.add('0', '9');
            set.spelled += kDigitMembers;
            return std::nullopt;
        case 'w':
            ++_pos;
            set.addAll({{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}});
            set.spelled += kWordMembers;
            return std::nullopt;
        case 's':
            ++_pos;
            set.addAll(_whiteSpace());
            set.hasSpace = true;
            set.spelled += kSpaceMembers;
            return std::nullopt;
        case 'S':
            ++_pos;
            set.addAll(_complement(_whiteSpace()));
            // Only the place is noted, since a "\s" later in the same class still changes how "\S"
            // is spelled.
            set.notSpaceAt.push_back(set.spelled.size());
            return std::nullopt;
        default:
            break;
        }
        // A class has no backreferences, so digits 0 to 7 always start an octal escape here.
        if (_isOctal(e))
            return _legacyOctal();
        if (auto ch = _characterEscape(true))
            return *ch;
        ++_pos;
        return e;
    }

    QString _characterClass()
    {
        bool negated = false;
        if (_at('^')) {
            negated = true;
            ++_pos;
        }
        CharSet set;
        while (true) {
            if (!_more())
                _fail(QStringLiteral("Unterminated character class"));
            if (_at(']')) {
                ++_pos;
                break;
            }
            const auto first = _classAtom(set);
            // A dash right before "]" is not a range; the next round reads it as a member of its
            // own, as in "[a-]".
            if (_at('-') && _more(1) && !_at(']', 1)) {
                ++_pos; // the dash
                const auto second = _classAtom(set);
                if (first && second) {
                    if (*first > *second)
                        _fail(QStringLiteral("Range out of order in character class"));
                    set.addRange(*first, *second);
                } else {
                    // A set on either side: the dash is a literal.
                    if (first)
                        set.addMember(*first);
                    if (second)
                        set.addMember(*second);
                    set.addMember('-');
                }
                continue;
            }
            if (first)
                set.addMember(*first);
        }
        return _emitSet(set, negated, _ignoreCase);
    }
};

} // namespace

QString EcmaRegex::translate(QStringView source, bool ignoreCase, Dialect dialect)
{
    return Translator(source, ignoreCase, dialect).run();
}

QRegularExpression EcmaRegex::compile(QStringView source, bool ignoreCase, Dialect dialect)
{
    QRegularExpression re(translate(source, ignoreCase, dialect));
    // Catches what the translation does not check itself, such as two groups with the same name.
    // The message quotes the source as it was given, not the rewritten pattern.
    if (!re.isValid())
        throw RegexSyntaxError(QStringLiteral("Invalid regular expression: ") + re.errorString() +
                               QStringLiteral(" in /") + source.toString() + QLatin1Char('/'));
    // Compiles the pattern now, so the cost does not fall on the first match.
    re.optimize();
    return re;
}

QString EcmaRegex::escape(const QString &text)
{
    // Includes "-" and "/", which are not special outside a class; translate() reads both back as
    // identity escapes. The result is ECMAScript source: "a.b" becomes "a\.b".
    static const QString special = QStringLiteral("[](){}*+?.\\^$|-/");
    QString out;
    out.reserve(text.size() * 2);
    for (QChar c : text) {
        if (special.contains(c))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

namespace {

// The first surrogate unit, or -1; four units at a time.
qsizetype _firstSurrogate(QStringView text)
{
    const char16_t *units = text.utf16();
    const qsizetype n = text.size();
    constexpr quint64 kLanes = 0xF800F800F800F800ull;
    // Surrogates are D800-DFFF, so their top five bits are fixed: masking with F800 leaves exactly
    // D800, and the xor turns that into zero.
    constexpr quint64 kSurrogates = 0xD800D800D800D800ull;
    constexpr quint64 kOnes = 0x0001000100010001ull;
    constexpr quint64 kHigh = 0x8000800080008000ull;
    qsizetype i = 0;
    for (; i + 4 <= n; i += 4) {
        quint64 w;
        std::memcpy(&w, units + i, sizeof w);
        // A lane that is zero after the xor holds a surrogate.
        const quint64 v = (w & kLanes) ^ kSurrogates;
        // Nonzero when some lane of `v` is zero. For unit D83D the lane is 0, and (0 - 1) & ~0 &
        // 8000 leaves 8000; for 0041 it is D800, and D7FF & 27FF & 8000 leaves 0. It only says
        // that one of the four units is a surrogate, so the loop below finds which.
        if ((v - kOnes) & ~v & kHigh)
            break;
    }
    for (; i < n; ++i) {
        if ((units[i] & 0xF800) == 0xD800)
            return i;
    }
    return -1;
}

} // namespace

// The object keeps a view of the subject, so the caller's text must outlive it.
EcmaMatch::EcmaMatch(const QRegularExpression &regex, QStringView subject) : _subject(subject)
{
    const qsizetype first = _firstSurrogate(subject);
    // A subject without surrogates is valid UTF-16, so the engine need not check it again.
    if (first < 0) {
        _match = regex.match(subject, 0, QRegularExpression::NormalMatch,
                             QRegularExpression::DontCheckSubjectStringMatchOption);
        return;
    }
    _units = subject.toString();
    // Well-formed pairs are replaced too, so an emoji counts as two units, as it does in
    // ECMAScript's non-Unicode mode. Replacing unit for unit keeps the length, and no surrogate is
    // left, which the unchecked match below requires.
    for (qsizetype i = first; i < _units.size(); ++i) {
        if (_units[i].isSurrogate())
            _units[i] = QChar(0xFFFD);
    }
    _match =
        regex.match(_units, 0, QRegularExpression::NormalMatch, QRegularExpression::DontCheckSubjectStringMatchOption);
}

QStringView EcmaMatch::captured(int group) const
{
    // The start is -1 for a group that took no part. The text is cut from `_subject`, because the
    // match itself may have run on the copy, where surrogates read as U+FFFD.
    const qsizetype start = _match.capturedStart(group);
    if (start < 0)
        return {};
    return _subject.mid(start, _match.capturedLength(group));
}

QStringView ecmaTrimmed(QStringView text)
{
    // The second loop stops at `begin`, so a text of white space alone gives an empty view. The
    // result points into `text` and copies nothing.
    qsizetype begin = 0, end = text.size();
    while (begin < end && isEcmaSpace(text[begin]))
        ++begin;
    while (end > begin && isEcmaSpace(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}
