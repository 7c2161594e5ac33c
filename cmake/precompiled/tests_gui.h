// GUI and renderer tests: the widget headers and QtTest.
#pragma once

#include "core.h"
#include "widgets.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
