#pragma once
// The OSD source filter's control interface: how the kernel's viewer tells
// the filter which window (video surface) to paint the application's OSD
// bitmap into, and asks it for the colour key.
//
// Obtain it with Filter::queryInterface(kOsdControlInterfaceId). The filter
// has one output pin, "OSD", that never delivers samples: it paints through
// the surface directly. Commands may come from any thread and take effect at
// the filter worker's next pass (within about 20 ms) while the filter runs.
#include "platform/video/osd_composition.h"
#include "utilon/bitmap.h"

#include <cstddef>
#include <cstdint>

namespace telvana::osdrel {

inline constexpr const char* kOsdClassId = "{871682E3-AD72-4F9B-B6D9-E1E075FD8BD2}";
inline constexpr const char* kOsdControlInterfaceId = "{F5C07481-8904-4CB5-8665-C07C07024C37}";
inline constexpr const char* kOsdFilterName = "Brenmark DVR OSD Source TVN";
inline constexpr uint32_t kOsdFilterMerit = 0x200000;
inline constexpr const char* kOsdPin = "OSD";

enum OsdCommand : uint32_t {
    kCommandGeometry = 1, // const OsdGeometryCommand*
    kCommandBitmap = 3,   // const OsdBitmapCommand*
};

enum OsdQuery : uint32_t {
    kQueryColourKey = 2, // uint32_t[2] out
};

// A rectangle in pixels as the window system reports a client area.
struct OsdWindowRect {
    int32_t left, top, right, bottom;
};

// Command 1: the geometry command the viewer sends to both of its filters
// (the decoder reads all of it, this filter only the window and its client
// rectangle). `window` is the video::VideoSurface that shows the output.
// The pointers are valid only during the call.
struct OsdGeometryCommand {
    void* window;
    const OsdWindowRect* clientRect;
    const uint32_t* cropRect;
    uint32_t mode;
    uint32_t aspectX;
    uint32_t aspectY;
    uint32_t zoomX;
    uint32_t zoomY;
};

// The application's OSD bitmap: the pixels and the size in pixels the
// application stored with them (its "dimension"), which decides the
// centring. The application keeps it valid until it has set another one.
struct OsdBitmap {
    const DIB* pixels;
    int32_t dimensionX;
    int32_t dimensionY;
};

// Command 3. A null bitmap removes the OSD. `placement` (units of 1/10000
// of the output) may be null; `fillColour` is a colour value with red in
// the low byte, used around the bitmap instead of the key when `useFill`.
struct OsdBitmapCommand {
    const OsdBitmap* bitmap;
    const video::OsdPlacement* placement;
    uint32_t useFill;
    uint32_t fillColour;
};

class IOsdControl {
public:
    // 0, or E_FAIL (0x80004005) for a null pointer or an unknown code.
    virtual int32_t Command(uint32_t code, void* pointer) = 0;
    virtual int32_t Query(uint32_t code, void* pointer) = 0;

protected:
    ~IOsdControl() = default;
};

} // namespace telvana::osdrel
