// Start and stop of the kernel while a delivery thread keeps sending live
// packets and player threads deliver blocks: meant to run clean under
// ThreadSanitizer and AddressSanitizer (no race, no use after free, no
// deadlock between the kernel lock and the players).
#include "kernel_fixture.h"

using namespace kvxtest;

TEST(KernelThreads, StartAndStopWhileLivePacketsAndPlayersRun) {
    telvana::sys::ManualClock clock(true);
    telvana::korvex::setKernelClock(&clock);
    const _NXDVRSTREAMDESC desc = description();
    std::vector<uint8_t> packets;
    const uint32_t pids[] = {0x220, 0x221, 0x230, 0x231, 0x300};
    for (int i = 0; i < 200; ++i) {
        auto p = tsPacket(pids[i % 5], uint8_t(i / 5), uint8_t(i));
        if (i % 25 == 3) p[1] |= 0x40; // some unit starts for the subtitle intake
        packets.insert(packets.end(), p.begin(), p.end());
    }

    std::atomic<bool> running{true};
    std::atomic<uint64_t> sends{0}, failures{0};
    std::thread feeder([&] {
        while (running.load()) {
            if (NxDvrSendRawTS(packets.data(), 200, 188) != 0) ++failures;
            ++sends;
        }
    });
    std::thread ticker([&] {
        const _NXDVRSELDECODERINFO selections[] = {{0, 1, -1, 0}, {0, 0, 0, 1}};
        for (int i = 0; running.load(); ++i) {
            NxDvrTimer100ms();
            NxDvrSelectAVStream(&selections[i % 2]);
            _NXDVRDECODERINFO info;
            NxDvrGetDecoderInfo(&info);
        }
    });

    installFakeViewerParts();
    telvana::video::NullVideoSurface window;
    const _NXDVRRECORDERPARAMS params{1u << 20, 0, 0, 0};
    int startFailures = 0;
    for (int round = 0; round < 40; ++round) {
        if (NxDvrStart(round % 2 ? &params : nullptr, &window, 1, round % 3 == 0, 1, nullptr, nullptr) != 0)
            ++startFailures;
        NxDvrTuneStream(&desc, nullptr);
        if (round % 2) {
            telvana::korvex::kernelAttachPlayer(std::make_unique<LoopingPlayer>(10));
            telvana::korvex::kernelAttachPlayer(std::make_unique<LoopingPlayer>(5));
        }
        // Let data flow through the started kernel before it goes again.
        const uint64_t target = sends.load() + 3;
        while (sends.load() < target) std::this_thread::yield();
        if (round % 4 == 1) NxDvrSetupRecorder(nullptr);        // players stopped by the recorder's teardown
        if (round % 4 == 3) NxDvrSetupViewer(nullptr, nullptr, nullptr, nullptr);
        NxDvrStop();
    }
    running = false;
    feeder.join();
    ticker.join();
    telvana::korvex::setKernelClock(nullptr);
    telvana::korvex::setViewerParts(nullptr);
    EXPECT_EQ(startFailures, 0);
    EXPECT_EQ(failures.load(), 0u);
    EXPECT_GT(sends.load(), 40u * 3);
}
