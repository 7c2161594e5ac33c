#pragma once

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <utility>

// The input cut into three pieces at the two positions the bytes a and b choose.
inline QList<QByteArray> cutInput(const QByteArray &input, uint8_t a, uint8_t b)
{
    const qsizetype n = input.size();
    qsizetype x = n ? a % (n + 1) : 0, y = n ? b % (n + 1) : 0;
    if (x > y)
        std::swap(x, y);
    return {input.first(x), input.sliced(x, y - x), input.sliced(y)};
}
