#pragma once

// The error type lives in the base library, which the renderers share.
#include <solvane_base/app_exception.h>
