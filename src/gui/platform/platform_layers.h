#pragma once

// Connects the core's desktop seams (file dialogs, the platform's brightness, the title bar) to
// this desktop. Called once at start, after the application object exists.
void installPlatformLayers();
