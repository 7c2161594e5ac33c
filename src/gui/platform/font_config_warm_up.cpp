#include "platform/font_config_warm_up.h"

#ifdef __linux__
#include <fontconfig/fontconfig.h>

#include <mutex>
#include <thread>

namespace {

std::mutex _joining;
std::thread _loading;

} // namespace

void startFontConfigWarmUp()
{
    const std::lock_guard<std::mutex> hold(_joining);
    if (!_loading.joinable())
        _loading = std::thread([] { FcInit(); });
}

void awaitFontConfigWarmUp()
{
    // A lookup meanwhile would build a second configuration and drop one of them.
    const std::lock_guard<std::mutex> hold(_joining);
    if (_loading.joinable())
        _loading.join();
}
#else
void startFontConfigWarmUp() {}
void awaitFontConfigWarmUp() {}
#endif
