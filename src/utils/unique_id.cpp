/*
 * Joins three decimal numbers as text, not as a sum: counter 7 and random 42 end the id with
 * 000700042.
 */
#include "utils/unique_id.h"

#include <QDateTime>
#include <QRandomGenerator>

namespace {
qint64 _idCounter = 0;
}

QString generateUniqueId()
{
    ++_idCounter;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const int random = int(QRandomGenerator::global()->bounded(99999));
    return QString::number(now) + QString::number(_idCounter).rightJustified(4, QLatin1Char('0'))
        + QString::number(random).rightJustified(5, QLatin1Char('0'));
}
