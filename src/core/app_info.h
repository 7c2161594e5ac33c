#pragma once

// Names the process so the platform folders resolve the same for the app and its tests.
void initApplicationInfo();
