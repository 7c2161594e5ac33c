#pragma once

#include <QString>

// Epoch milliseconds, a process-wide counter padded to 4 digits, a random number padded to 5.
QString generateUniqueId();

// A random version-4 UUID in lower-case hexadecimal, from a secure random source.
QString generateUuid();
