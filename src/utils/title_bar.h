#pragma once

#include <optional>

enum class Brightness { light, dark };

// The window's title-bar appearance. Only some window managers let an application choose it;
// elsewhere the request is remembered and nothing else happens.
class TitleBar {
public:
    // The platform's current light or dark appearance.
    static Brightness platformBrightness();
    // Asks the window manager to draw the main window's title bar light or dark.
    static void setBrightness(Brightness brightness);
    // The appearance last asked for, none before the first request.
    static std::optional<Brightness> requestedBrightness();
};
