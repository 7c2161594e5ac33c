#pragma once

#include <QByteArray>

#include <limits>
#include <optional>

// The bytes of a gzip stream (one or more members), or nothing when it is not valid gzip or
// would come to more than maxBytes (then *tooLarge is set; inflating stops there).
std::optional<QByteArray> gunzip(const QByteArray &data, qint64 maxBytes = std::numeric_limits<qint64>::max(),
                                 bool *tooLarge = nullptr);
