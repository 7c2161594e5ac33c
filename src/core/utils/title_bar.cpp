/*
 * Keeps the process-wide brightness state: the last request, a replaceable source function and the
 * listeners. A notification runs the listeners in ascending id order.
 */
#include "utils/title_bar.h"

#include <map>

namespace {
std::optional<Brightness> _requested;
std::function<Brightness()> _source;
std::map<int, std::function<void()>> _listeners;
int _nextListenerId = 1;
} // namespace

Brightness TitleBar::platformBrightness() { return _source ? _source() : Brightness::light; }

void TitleBar::setBrightness(Brightness brightness) { _requested = brightness; }

std::optional<Brightness> TitleBar::requestedBrightness() { return _requested; }

void TitleBar::setPlatformBrightnessSource(std::function<Brightness()> source) { _source = std::move(source); }

int TitleBar::addPlatformBrightnessListener(std::function<void()> listener)
{
    const int id = _nextListenerId++;
    _listeners.emplace(id, std::move(listener));
    return id;
}

void TitleBar::removePlatformBrightnessListener(int id) { _listeners.erase(id); }

void TitleBar::notifyPlatformBrightnessChanged()
{
    // A listener may remove itself (or another) while running: run a copy.
    const auto listeners = _listeners;
    // The live map is asked again before each call: if listener 1 removes listener 2, the copy
    // still holds 2 but it is skipped. One added meanwhile waits for the next notification.
    for (const auto &[id, listener] : listeners)
        if (_listeners.count(id))
            listener();
}
