#pragma once

#include <functional>
#include <optional>

enum class Brightness { light, dark };

// The window's title-bar appearance. Only some window managers let an application choose it;
// on the desktops served here the request is remembered and nothing else happens. The core knows
// no desktop: the GUI tells it how to read the platform's brightness.
class TitleBar {
public:
    // The platform's current light or dark appearance (light until the GUI installs a source).
    static Brightness platformBrightness();
    // The main window's title bar is wanted light or dark.
    static void setBrightness(Brightness brightness);
    // The appearance last asked for, none before the first request.
    static std::optional<Brightness> requestedBrightness();

    // Listeners run after the platform's brightness changed; the id removes one again.
    static int addPlatformBrightnessListener(std::function<void()> listener);
    static void removePlatformBrightnessListener(int id);
    // Called by the GUI's platform layer (tests call it after swapping the source) when the
    // platform's brightness changed.
    static void notifyPlatformBrightnessChanged();

    // Installed by the GUI at start; an empty function restores the default.
    static void setPlatformBrightnessSource(std::function<Brightness()> source);
};
