#include "korvex/korvex_screenshots.h"
#include "utilon/bitmap.h"

// Placeholders until the screenshot and writer code lands: every call fails.
int32_t NxDvrVideoScreenShot(_BITMAPINFOHEADER** out, char* name, uint32_t nameSize) {
    if (out) *out = nullptr;
    if (name && nameSize) *name = '\0';
    return NXDVR_E_FAIL;
}

int32_t NxDvrTeletextScreenShot(_BITMAPINFOHEADER** out, char* name, uint32_t nameSize) {
    if (out) *out = nullptr;
    if (name && nameSize) *name = '\0';
    return NXDVR_E_FAIL;
}

int32_t NxDvrSaveBitmap(const _BITMAPINFOHEADER*, uint32_t, const char*, uint32_t, uint32_t) { return NXDVR_E_FAIL; }

int32_t NxDvrSaveBitmap(const _BITMAPINFOHEADER*, const char*, uint32_t, uint32_t) { return NXDVR_E_FAIL; }

int32_t NxDvrFreeBitmap(_BITMAPINFOHEADER** picture) {
    if (!picture || !*picture) return NXDVR_E_FAIL;
    FreeDIB(picture);
    return NXDVR_S_OK;
}
