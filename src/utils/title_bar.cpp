/*
 * Remembers the last requested brightness and passes each request to the applier, if one is
 * installed. An applier installed later sees only later requests. Without a source, the platform
 * counts as light.
 */
#include "utils/title_bar.h"

namespace {
std::optional<Brightness> _requested;
std::function<Brightness()> _source;
std::function<void(Brightness)> _apply;
} // namespace

Brightness TitleBar::platformBrightness() { return _source ? _source() : Brightness::light; }

void TitleBar::setBrightness(Brightness brightness)
{
    _requested = brightness;
    if (_apply)
        _apply(brightness);
}

std::optional<Brightness> TitleBar::requestedBrightness() { return _requested; }

void TitleBar::setPlatformBrightnessSource(std::function<Brightness()> source) { _source = std::move(source); }

void TitleBar::setApplier(std::function<void(Brightness)> apply) { _apply = std::move(apply); }
