#pragma once

// The font configuration (its files parsed, its caches read: some tens of milliseconds) loads on
// a thread of its own from the first line of main, while the toolkit connects to the display.
// The first font lookup waits for it; where the platform has no font configuration both do nothing.
void startFontConfigWarmUp();
void awaitFontConfigWarmUp();
