// What every core test reads: the core's common headers and Qt Test.
#pragma once

#include "core.h"

#include <QSignalSpy>
#include <QTest>
