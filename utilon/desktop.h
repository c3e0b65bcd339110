#pragma once
// Screen geometry for placing windows, without a window system in Utilon.
//
// The application that owns the screens (the Qt program) installs a provider
// once at start-up; until then, and when the provider cannot answer, the
// desktop is taken as 0, 0, 384, 288.
#include "utilon/utilon_api.h"

#include <cstddef>
#include <cstdint>
#include <optional>

// A rectangle in screen pixels; right and bottom lie just outside it, so the
// width is right - left.
struct UtlRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};
static_assert(sizeof(UtlRect) == 16);
static_assert(offsetof(UtlRect, left) == 0 && offsetof(UtlRect, top) == 4 &&
              offsetof(UtlRect, right) == 8 && offsetof(UtlRect, bottom) == 12);

// One monitor: its whole area and the part left for windows (without panels).
struct UtlMonitor {
    UtlRect bounds;
    UtlRect workArea;
};
static_assert(sizeof(UtlMonitor) == 32);
static_assert(offsetof(UtlMonitor, bounds) == 0 && offsetof(UtlMonitor, workArea) == 16);

// Callbacks run on the thread that asks for geometry (the user-interface
// thread in the application); they must return at once and must not call back
// into these functions. A null callback counts as "cannot tell".
struct UtlDesktopProvider {
    void* context;
    // The rectangle covering all monitors; false when unknown.
    bool (*desktopRect)(void* context, UtlRect* out);
    // Fills at most `capacity` monitors and returns how many there are.
    std::size_t (*monitors)(void* context, UtlMonitor* out, std::size_t capacity);
};

// Installs a copy of `provider`; null removes it. Thread-safe.
UTILON_API void UtlSetDesktopProvider(const UtlDesktopProvider* provider);

// The desktop rectangle from the provider. False, leaving `out` untouched,
// when `out` is null or no provider can tell.
UTILON_API bool GetDesktopRect(UtlRect* out);

namespace telvana::utilon {

// Used only inside Utilon.
inline constexpr UtlRect kFallbackDesktop{0, 0, 384, 288};
// The work area of the monitor sharing the largest area with `rect`; nothing
// when it overlaps no monitor.
std::optional<UtlRect> monitorWorkAreaFor(const UtlRect& rect);

} // namespace telvana::utilon
