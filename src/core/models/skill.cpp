/*
 * Turns a skill into one line of text, which the stream operator writes out without added quotes.
 */
#include "models/skill.h"

QString SkillMeta::toString() const
{
    return QStringLiteral("SkillMeta(") + name + QStringLiteral(", SkillLevel.") + enumName(level) + QLatin1Char(')');
}

QDebug operator<<(QDebug debug, const SkillMeta &skill)
{
    QDebugStateSaver saver(debug);
    debug.noquote().nospace() << skill.toString();
    return debug;
}
