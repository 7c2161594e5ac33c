/*
 * Keeps one process-wide navigator pointer, not owned, null until set.
 */
#include "controls/page_navigator.h"

namespace {
PageNavigator *_navigatorKey = nullptr;
}

PageNavigator *navigatorKey() { return _navigatorKey; }

void setNavigatorKey(PageNavigator *navigator) { _navigatorKey = navigator; }
