#include "utils/unique_id.h"

#include <QDateTime>
#include <QByteArray>
#include <QRandomGenerator>

#include <openssl/rand.h>

#include <atomic>
#include <stdexcept>

namespace {
// Summaries read on a worker thread get ids too.
std::atomic<qint64> _idCounter{0};
} // namespace

QString generateUniqueId()
{
    const qint64 count = ++_idCounter;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const int random = int(QRandomGenerator::global()->bounded(99999));
    return QString::number(now) + QString::number(count).rightJustified(4, QLatin1Char('0')) +
           QString::number(random).rightJustified(5, QLatin1Char('0'));
}

QString generateUuid()
{
    unsigned char b[16];
    if (RAND_bytes(b, sizeof b) != 1)
        throw std::runtime_error("secure random source failed");
    b[6] = (b[6] & 0x0F) | 0x40;
    b[8] = (b[8] & 0x3F) | 0x80;
    const QString hex = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(b), 16).toHex());
    return hex.mid(0, 8) + QLatin1Char('-') + hex.mid(8, 4) + QLatin1Char('-') + hex.mid(12, 4) + QLatin1Char('-') +
           hex.mid(16, 4) + QLatin1Char('-') + hex.mid(20, 12);
}
