#include "core/diagram_name_pattern.h"

QString DiagramNamePattern::name(bool innerHyphens)
{
    const QString part = QStringLiteral("[\\p{L}\\p{M}\\p{Nd}_]++");
    return innerHyphens ? QStringLiteral("(?:") + part + QStringLiteral("(?:-") + part + QStringLiteral(")*+)") : part;
}

bool DiagramNamePattern::isNameChar(QChar c)
{
    return c == u'_' || c.isLetter() || c.isMark() || c.category() == QChar::Number_DecimalDigit ||
           c.isSurrogate();
}
