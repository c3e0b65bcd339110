#include "utilon/desktop.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

std::mutex& providerMutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<UtlDesktopProvider>& installedProvider() {
    static std::optional<UtlDesktopProvider> provider;
    return provider;
}

// Copied out so that the callbacks run without our lock held.
std::optional<UtlDesktopProvider> currentProvider() {
    std::lock_guard<std::mutex> lock(providerMutex());
    return installedProvider();
}

int64_t overlapArea(const UtlRect& a, const UtlRect& b) {
    const int64_t width = int64_t{std::min(a.right, b.right)} - std::max(a.left, b.left);
    const int64_t height = int64_t{std::min(a.bottom, b.bottom)} - std::max(a.top, b.top);
    return width > 0 && height > 0 ? width * height : 0;
}

} // namespace

void UtlSetDesktopProvider(const UtlDesktopProvider* provider) {
    std::lock_guard<std::mutex> lock(providerMutex());
    if (provider) installedProvider() = *provider;
    else installedProvider().reset();
}

bool GetDesktopRect(UtlRect* out) {
    if (!out) return false;
    const auto provider = currentProvider();
    if (!provider || !provider->desktopRect) return false;
    UtlRect rect{};
    if (!provider->desktopRect(provider->context, &rect)) return false;
    *out = rect;
    return true;
}

namespace telvana::utilon {

std::optional<UtlRect> monitorWorkAreaFor(const UtlRect& rect) {
    const auto provider = currentProvider();
    if (!provider || !provider->monitors) return std::nullopt;
    // Few machines have more than a handful of monitors; ask again if they do.
    std::vector<UtlMonitor> monitors(8);
    std::size_t count = provider->monitors(provider->context, monitors.data(), monitors.size());
    if (count > monitors.size()) {
        monitors.resize(std::min<std::size_t>(count, 256));
        count = std::min(provider->monitors(provider->context, monitors.data(), monitors.size()),
                         monitors.size());
    }
    std::optional<UtlRect> best;
    int64_t bestArea = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const int64_t area = overlapArea(rect, monitors[i].bounds);
        if (area > bestArea) {
            bestArea = area;
            best = monitors[i].workArea;
        }
    }
    return best;
}

} // namespace telvana::utilon
