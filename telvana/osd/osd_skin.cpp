/*
 * Builds an OsdSkin by starting from the struct's built-in values and replacing each colour, the
 * font face and the picture folder with what the skin's settings provide, leaving a value as it
 * was whenever the settings give nothing usable.
 */
#include "telvana/osd/osd_skin.h"

#include "utilon/settings.h"

#include <filesystem>
#include <vector>

namespace telvana::osd {

OsdSkin ReadOsdSkin() {
    OsdSkin skin;
    const struct {
        const char* key;
        ColourRef* value;
    } colours[] = {
        {"BG_COLOR", &skin.background},
        {"FG_COLOR", &skin.foreground},
        {"NOSIGNAL_BG_COLOR", &skin.noSignalBackground},
        {"BG_COLOR_TIMERDLG", &skin.timerDialogBackground},
        {"BG_COLOR_DETAILSDLG", &skin.detailsBackground},
        {"EPG_FRAME_COLOR", &skin.epgFrame},
        {"PROGESSBAR_FG_COLOR", &skin.progressForeground},
        {"PROGESSBAR_BG_COLOR", &skin.progressBackground},
        {"SCROLLBAR_COLOR", &skin.scrollBar},
        {"SELFRAME_COLOR", &skin.selectionFrame},
    };
    // The current built-in value goes in as the fallback, so a key the skin lacks keeps its
    // default.
    for (const auto& colour : colours) GetSkinIniRGB("OSD", colour.key, *colour.value, colour.value);

    std::vector<char> text(4096);
    // An empty font entry is ignored, so the face stays at its default.
    if (GetSkinIniString("OSD", "FONT", skin.fontFace.c_str(), text.data(), text.size()) && text[0])
        skin.fontFace = text.data();
    if (GetSkinIni(text.data(), text.size())) {
        const std::filesystem::path folder = std::filesystem::path(text.data()).parent_path();
        std::error_code error;
        // The folder is kept only if it exists as a directory; the error_code overload reports
        // failure here instead of throwing.
        if (std::filesystem::is_directory(folder, error)) skin.folder = folder.string();
    }
    return skin;
}

} // namespace telvana::osd
