#include "utils/unique_id.h"

#include <QDateTime>
#include <QByteArray>
#include <QRandomGenerator>

#include <atomic>
#include <cstring>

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
    // The system's random source: the crypto library's first draw sets up its generator, some
    // milliseconds a first start would spend before its window.
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    unsigned char b[16];
    std::memcpy(b, words, sizeof b);
    b[6] = (b[6] & 0x0F) | 0x40;
    b[8] = (b[8] & 0x3F) | 0x80;
    const QString hex = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(b), 16).toHex());
    return hex.mid(0, 8) + QLatin1Char('-') + hex.mid(8, 4) + QLatin1Char('-') + hex.mid(12, 4) + QLatin1Char('-') +
           hex.mid(16, 4) + QLatin1Char('-') + hex.mid(20, 12);
}
