#include "utils/secret_text.h"

#include <algorithm>
#include <vector>

namespace {

const QString kMask = QStringLiteral("***");

bool _isWordChar(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); }

// Whether `neighbour` continues the word that `edge` (a character of the secret at its end)
// stands in. Latin letters next to Chinese ones do not: such text runs without spaces.
bool _joins(QChar neighbour, QChar edge)
{
    return _isWordChar(neighbour) && _isWordChar(edge) && (neighbour.unicode() < 0x80) == (edge.unicode() < 0x80);
}

// Whether `text` holds `form` at `at`; hex digits after "%" or "\u" in the form match either case.
bool _holdsAt(QStringView text, qsizetype at, QStringView form, bool anyCase)
{
    if (at + form.size() > text.size())
        return false;
    const QStringView part = text.mid(at, form.size());
    return anyCase ? part.compare(form, Qt::CaseInsensitive) == 0 : part == form;
}

struct Form {
    QString text;
    bool anyCase = false; // only the hex digits of an escape may differ in case
};

QString _hex(uint value, int digits) { return QString::number(value, 16).rightJustified(digits, QLatin1Char('0')); }

// Every way one character of the secret may stand in an echo of it.
std::vector<Form> _formsOf(char32_t c)
{
    const QString raw = QString::fromUcs4(&c, 1);
    std::vector<Form> forms{{raw, false}};
    QString percent;
    for (const char byte : raw.toUtf8())
        percent += QLatin1Char('%') + _hex(uchar(byte), 2);
    forms.push_back({percent, true});
    QString json;
    for (const QChar unit : raw)
        json += QStringLiteral("\\u") + _hex(unit.unicode(), 4);
    forms.push_back({json, true});
    switch (c) {
    case U' ':
        forms.push_back({QStringLiteral("+"), false});
        break;
    case U'"':
        forms.push_back({QStringLiteral("\\\""), false});
        forms.push_back({QStringLiteral("&quot;"), false});
        forms.push_back({QStringLiteral("&#34;"), false});
        break;
    case U'\\':
        forms.push_back({QStringLiteral("\\\\"), false});
        break;
    case U'/':
        forms.push_back({QStringLiteral("\\/"), false});
        break;
    case U'&':
        forms.push_back({QStringLiteral("&amp;"), false});
        forms.push_back({QStringLiteral("&#38;"), false});
        break;
    case U'<':
        forms.push_back({QStringLiteral("&lt;"), false});
        break;
    case U'>':
        forms.push_back({QStringLiteral("&gt;"), false});
        break;
    case U'\'':
        forms.push_back({QStringLiteral("&#39;"), false});
        forms.push_back({QStringLiteral("&#x27;"), true});
        forms.push_back({QStringLiteral("&apos;"), false});
        break;
    case U'\t':
        forms.push_back({QStringLiteral("\\t"), false});
        break;
    default:
        break;
    }
    return forms;
}

class Matcher {
public:
    explicit Matcher(const QString &secret)
    {
        for (const char32_t c : secret.toUcs4())
            _steps.push_back(_formsOf(c));
        if (!secret.isEmpty()) {
            _first = secret.front();
            _last = secret.back();
        }
        _anywhere = secret.size() >= secrettext::kReplacedEverywhere;
        if (!_steps.empty()) {
            for (const Form &form : _steps.front())
                _starts += form.text.front();
        }
        for (const std::vector<Form> &forms : _steps) {
            qsizetype widest = 0;
            for (const Form &form : forms)
                widest = std::max(widest, form.text.size());
            _longest += widest;
        }
    }

    // The most text one occurrence can take.
    qsizetype longest() const { return _longest; }

    // The end of the longest occurrence that starts at `at`, or -1. With `partial`, an
    // occurrence that the end of `text` cuts short counts too (its end is then the text's end).
    qsizetype endAt(QStringView text, qsizetype at, bool partial = false) const
    {
        // Most places cannot start any form of the first character: no work for them.
        if (!_starts.contains(text[at]))
            return -1;
        if (!_anywhere && at > 0 && _joins(text[at - 1], _first))
            return -1;
        // Every character may take any of its forms: all the places reached so far go on at once.
        std::vector<qsizetype> reached{at};
        std::vector<qsizetype> next;
        for (const std::vector<Form> &forms : _steps) {
            next.clear();
            for (const qsizetype from : reached) {
                if (partial && from == text.size() && from > at)
                    return from;
                for (const Form &form : forms) {
                    if (_holdsAt(text, from, form.text, form.anyCase))
                        next.push_back(from + form.text.size());
                    else if (partial && _holdsAt(form.text, 0, text.mid(from), form.anyCase))
                        return text.size(); // the text ends inside this character's form
                }
            }
            if (next.empty())
                return -1;
            std::sort(next.begin(), next.end());
            next.erase(std::unique(next.begin(), next.end()), next.end());
            reached.swap(next);
        }
        for (auto it = reached.rbegin(); it != reached.rend(); ++it) {
            if (_anywhere || *it >= text.size() || !_joins(text[*it], _last))
                return *it;
        }
        return -1;
    }

private:
    std::vector<std::vector<Form>> _steps;
    QString _starts; // the first characters of the first character's forms
    QChar _first;
    QChar _last;
    bool _anywhere = false;
    qsizetype _longest = 0;
};

} // namespace

namespace secrettext {

QString redact(const QString &text, const QString &secret)
{
    const QString trimmed = secret.trimmed();
    if (trimmed.isEmpty() || text.isEmpty())
        return text;
    const Matcher matcher(trimmed);
    QString out;
    qsizetype copied = 0;
    for (qsizetype at = 0; at < text.size();) {
        const qsizetype end = matcher.endAt(text, at);
        if (end > at) {
            out += QStringView(text).mid(copied, at - copied);
            out += kMask;
            at = copied = end;
        } else {
            ++at;
        }
    }
    if (copied == 0)
        return text;
    out += QStringView(text).mid(copied);
    return out;
}

QString redactCut(const QString &text, const QString &secret, const QString &cutMark)
{
    QString out = redact(text, secret);
    const QString trimmed = secret.trimmed();
    if (trimmed.isEmpty() || cutMark.isEmpty())
        return out;
    const Matcher matcher(trimmed);
    for (qsizetype mark = out.indexOf(cutMark); mark >= 0; mark = out.indexOf(cutMark, mark + 1)) {
        const QStringView before = QStringView(out).first(mark);
        // The earliest start whose occurrence the cut ends, so the longest part of it goes.
        for (qsizetype at = std::max<qsizetype>(0, mark - matcher.longest()); at < mark; ++at) {
            if (matcher.endAt(before, at, true) == mark) {
                out.replace(at, mark - at, kMask);
                mark = at + kMask.size();
                break;
            }
        }
    }
    return out;
}

QString redact(const QString &text, const QStringList &secrets)
{
    QStringList ordered = secrets;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const QString &a, const QString &b) { return a.trimmed().size() > b.trimmed().size(); });
    QString out = text;
    for (const QString &secret : ordered)
        out = redact(out, secret);
    return out;
}

} // namespace secrettext
