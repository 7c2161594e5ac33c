#pragma once

#include <QString>

// Epoch milliseconds, a process-wide counter padded to 4 digits, a random number padded to 5.
QString generateUniqueId();
