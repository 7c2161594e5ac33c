#include "core/diagram_name_pattern.h"

#include <QList>

#include <utility>

QString DiagramNamePattern::name(bool innerHyphens)
{
    const QString part = QStringLiteral("[\\p{L}\\p{M}\\p{Nd}_]++");
    return innerHyphens ? QStringLiteral("(?:") + part + QStringLiteral("(?:-") + part + QStringLiteral(")*+)") : part;
}

bool DiagramNamePattern::isNameChar(QChar c)
{
    return c == u'_' || c.isLetter() || c.isMark() || c.category() == QChar::Number_DecimalDigit || c.isSurrogate();
}

QString DiagramNamePattern::genericText(const QString &text)
{
    // A tilde right after a name and before another opens; one that cannot open closes the
    // innermost open one. When that leaves some unpaired, they pair off in turn instead.
    QList<qsizetype> tildes;
    for (qsizetype i = 0; i < text.size(); ++i)
        if (text[i] == u'~')
            tildes.append(i);
    if (tildes.isEmpty())
        return text;
    const auto nameAt = [&](qsizetype i) { return i >= 0 && i < text.size() && isNameChar(text[i]); };
    QString out = text;
    QList<qsizetype> open;
    QList<std::pair<qsizetype, qsizetype>> pairs;
    for (const qsizetype t : std::as_const(tildes)) {
        if (nameAt(t - 1) && nameAt(t + 1))
            open.append(t);
        else if (!open.isEmpty())
            pairs.append({open.takeLast(), t});
        else if (nameAt(t - 1))
            open.append(t);
    }
    if (!open.isEmpty()) {
        pairs.clear();
        for (qsizetype i = 0; i + 1 < tildes.size(); i += 2)
            pairs.append({tildes[i], tildes[i + 1]});
    }
    for (const auto &[from, to] : std::as_const(pairs)) {
        out[from] = u'<';
        out[to] = u'>';
    }
    return out;
}
