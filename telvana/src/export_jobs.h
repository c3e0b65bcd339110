#pragma once
// ExportJobs: the program's MPEG export jobs, one thread per slot running
// the kernel's export. The controller starts and ends them and polls their
// progress on its own thread; the job threads only write a slot's record
// under the slot's lock.
//
// Threads: Start, TakeProgress and End on the user-interface thread; a
// job's thread per running slot. Lifetime: ends (and joins) every job in
// its destructor.
#include "telvana/src/ports.h"
#include "telvana/src/recording_control.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace telvana::app {

class ExportJobs final : public ExportPort {
public:
    ExportJobs() = default;
    ~ExportJobs() override;
    ExportJobs(const ExportJobs&) = delete;
    ExportJobs& operator=(const ExportJobs&) = delete;

    bool Start(int slot, const ExportRequest& request) override;
    bool TakeProgress(int slot, ExportProgress* progress) override;
    void End(int slot) override;

private:
    struct Job {
        std::thread thread;
        std::mutex mutex;
        ExportProgress progress{};
        bool updated = false;
        std::atomic<bool> cancel{false};
    };
    static int Progress(uint64_t done, uint64_t total, void* user);

    std::array<std::unique_ptr<Job>, kExportSlots> jobs_;
};

} // namespace telvana::app
