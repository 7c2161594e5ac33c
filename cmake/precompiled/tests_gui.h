// What every widget and renderer test reads: the widget headers, the core's and Qt Test.
#pragma once

#include "gui.h"

#include <QSignalSpy>
#include <QTest>
