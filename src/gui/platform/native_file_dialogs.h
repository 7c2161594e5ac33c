#pragma once

// Makes FileDialogs::instance() the desktop's own dialogs.
void installNativeFileDialogs();
