// OSD redraw: the whole tree of a list dialog composed with QPainter and
// copied into the kernel's bitmap, as every refresh does. No peer program
// draws this OSD, so it is measured on its own: milliseconds per redraw,
// the best of the runs (the machine is shared), per viewer size.
//
//   osd_bench [--runs N] [--redraws M]
#include "telvana/osd/osd_list_box.h"
#include "telvana/osd/osd_manager.h"
#include "telvana/osd/osd_test_dialog.h"
#include "telvana/src/commands.h"
#include "telvana/src/ports.h"

#include <QGuiApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace telvana;

// The kernel as far as the OSD reaches it; everything else is never called.
class OsdOnlyKernel final : public app::KernelPort {
public:
    int32_t SetOsdBitmap(void* bitmap) override { return handed += bitmap != nullptr, 0; }
    int32_t GetOsdColorKey(uint32_t* key) override { return *key = 0x100010, 0; }
    int32_t Start(int, int, int, NxDvrNotifyCallback, void*) override { return -1; }
    int32_t Stop() override { return -1; }
    int32_t SetupRecorder(const _NXDVRRECORDERPARAMS*) override { return -1; }
    int32_t GetDXVersion(uint32_t*) override { return -1; }
    int32_t SetupViewer(void*, int*, int*, int*) override { return -1; }
    int32_t UpdateViewer(void*, const _NXDVRVIDEOSIZEDATA*) override { return -1; }
    int32_t SetVolume(uint32_t) override { return -1; }
    int32_t Timer100ms() override { return -1; }
    int32_t TuneStop() override { return -1; }
    int32_t SelectAVStream(const _NXDVRSELDECODERINFO*) override { return -1; }
    void GetDecoderInfo(_NXDVRDECODERINFO*) override {}
    int32_t TeletextGetPage(_NXDVRTTXPAGE*) override { return -1; }
    int32_t FreeNotificationParam(void*) override { return -1; }
    int32_t PlayStop() override { return -1; }
    int32_t SendRawTS(const uint8_t*, uint32_t, uint32_t) override { return -1; }
    int32_t TuneStream(const _NXDVRSTREAMDESC*, const _NXDVRSELDECODERINFO*) override { return -1; }
    int32_t Rec(const char*, int, uint32_t, const _NXDVRSTREAMDESC*) override { return -1; }
    int32_t RecStop() override { return -1; }
    int32_t GetRecStatus(_NXDVRRECSTATUS*) override { return -1; }
    int32_t PlayFile(const char*, uint32_t, int, uint32_t, _NXDVRSTREAMDESC*) override { return -1; }
    int32_t PlayTrick(int) override { return -1; }
    int32_t PlaySeekAbs(uint32_t) override { return -1; }
    int32_t CheckMovie(const char*, char*, uint32_t, char*, uint32_t, uint32_t*, int*) override { return -1; }
    int32_t DeleteMovie(const char*, uint32_t) override { return -1; }
    int32_t GetTime(_NXDVRSYSTEMTIME*) override { return -1; }
    int32_t VideoScreenShot(void**, char*, uint32_t) override { return -1; }
    int32_t TeletextScreenShot(void**, char*, uint32_t) override { return -1; }
    int32_t SaveBitmap(void*, const char*, uint32_t, uint32_t) override { return -1; }
    int32_t FreeBitmap(void**) override { return -1; }
    long handed = 0;
};

// Best milliseconds per redraw of the test dialog (title, list of eight
// lines with scroll bar and selection frame, progress bar, colour buttons,
// key window) for a viewer of width x height.
double BestRedrawMs(int width, int height, int runs, int redraws, osd::OsdSize* size) {
    OsdOnlyKernel kernel;
    app::ControlHub controller;
    osd::OsdManager manager(controller, kernel);
    const int viewer[2] = {width, height};
    controller.Notify(app::evt::kViewerSize, viewer, sizeof viewer);
    controller.NotifyValue(app::evt::kOsdTestDialog, 0);
    *size = manager.Size();
    auto* dialog = static_cast<osd::OsdTestDialog*>(manager.Dialog(osd::slot::kTestDialog));
    double best = 1e30;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        for (int redraw = 0; redraw < redraws; ++redraw) {
            // A moving selection, as the keys make it: the list window scrolls too.
            dialog->List()->SelectNext();
            manager.Refresh();
        }
        const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
        best = std::min(best, spent.count() / redraws);
    }
    if (kernel.handed < static_cast<long>(runs) * redraws) std::fprintf(stderr, "osd_bench: a redraw was not handed over\n");
    return best;
}

} // namespace

int main(int argc, char** argv) {
    int runs = 5, redraws = 200;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--redraws") == 0) redraws = std::max(1, std::atoi(argv[i + 1]));
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication application(argc, argv);
    // 1280 x 720: the OSD is its 4:3 part; 1280 x 960: an OSD bitmap as wide as 1280 x 720 and taller.
    for (const auto& [width, height] : {std::pair{1280, 720}, std::pair{1280, 960}}) {
        osd::OsdSize size;
        const double ms = BestRedrawMs(width, height, runs, redraws, &size);
        std::printf("osd: viewer %dx%d (bitmap %dx%d): %.3f ms per full redraw of the list dialog, best of %d runs of %d\n",
                    width, height, size.width, size.height, ms, runs, redraws);
    }
    return 0;
}
