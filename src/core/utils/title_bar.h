#pragma once

#include <functional>
#include <optional>

enum class Brightness { light, dark };

// The window's title-bar appearance. Only some window managers let an application choose it;
// elsewhere the request is remembered and nothing else happens. The core knows no desktop: the
// GUI tells it how to read the platform's brightness and how to apply a request.
class TitleBar {
public:
    // The platform's current light or dark appearance (light until the GUI installs a source).
    static Brightness platformBrightness();
    // Asks the window manager to draw the main window's title bar light or dark.
    static void setBrightness(Brightness brightness);
    // The appearance last asked for, none before the first request.
    static std::optional<Brightness> requestedBrightness();

    // Listeners run after the platform's brightness changed; the id removes one again.
    static int addPlatformBrightnessListener(std::function<void()> listener);
    static void removePlatformBrightnessListener(int id);
    // Called by the GUI's platform layer (tests call it after swapping the source) when the
    // platform's brightness changed.
    static void notifyPlatformBrightnessChanged();

    // Installed by the GUI at start; empty functions restore the defaults.
    static void setPlatformBrightnessSource(std::function<Brightness()> source);
    static void setApplier(std::function<void(Brightness)> apply);
};
