// The app's GUI: the widget headers and the core's.
#pragma once

#include "core.h"
#include "widgets.h"
