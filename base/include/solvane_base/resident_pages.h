#pragma once

#include <QByteArrayView>

#include <functional>

// The process lets go of the resident pages of files it has mapped read-only: the system's page
// cache keeps them, and the next read maps them in again with the same bytes. Only mappings that
// cannot be written and hold no private copy of a page qualify, so nothing but clean file pages
// goes. On systems other than Linux nothing is done.
namespace residentpages {

// The mappings whose file path `match` accepts; returns the bytes that were resident.
qint64 release(const std::function<bool(QByteArrayView path)> &match);

// The bytes of such mappings now resident, as the same rules count them.
qint64 resident(const std::function<bool(QByteArrayView path)> &match);

// A font file by its name (TrueType, OpenType, their collections, Type 1).
bool isFontFile(QByteArrayView path);

} // namespace residentpages
