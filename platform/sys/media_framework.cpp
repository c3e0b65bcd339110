#include "platform/sys/media_framework.h"

#include <cstdio>
#include <mutex>

namespace telvana::sys {

MediaFrameworkVersion mediaFrameworkVersion() {
    static std::once_flag logged;
    std::call_once(logged, [] {
        std::fputs("telvana: media-framework version check not supported on Linux; reporting 9.0c\n", stderr);
    });
    return MediaFrameworkVersion{9, 0, 3};
}

} // namespace telvana::sys
