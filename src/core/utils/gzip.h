#pragma once

#include <QByteArray>

#include <optional>

// The bytes of a gzip stream (one or more members), or nothing when it is not valid gzip.
std::optional<QByteArray> gunzip(const QByteArray &data);
