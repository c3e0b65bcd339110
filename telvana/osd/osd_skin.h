#pragma once
// The OSD's colours and font face from the skin (section "OSD" of the
// skin's settings file), with the built-in values wherever the skin has no
// key or there is no skin at all.
#include "telvana/osd/osd_element.h"

#include <string>

namespace telvana::osd {

struct OsdSkin {
    ColourRef background = 0x413121;
    ColourRef foreground = 0xFFFFFF;
    ColourRef noSignalBackground = 0x413121;
    ColourRef timerDialogBackground = 0x413121;
    ColourRef detailsBackground = 0x826242;
    ColourRef epgFrame = 0xFFFFFF;
    ColourRef progressForeground = 0x413121;
    ColourRef progressBackground = 0xFFFFFF;
    ColourRef scrollBar = 0xFFFFFF;
    ColourRef selectionFrame = 0xFFFFFF;
    std::string fontFace = "Verdana";
    // Where the skin's pictures are; empty: none (pictures stay blank).
    std::string folder;
};

// The current skin's values (utilon's skin settings file).
OsdSkin ReadOsdSkin();

} // namespace telvana::osd
