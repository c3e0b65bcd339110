#include "telvana/src/export_jobs.h"

namespace telvana::app {

ExportJobs::~ExportJobs() {
    for (int slot = 0; slot < kExportSlots; ++slot) End(slot);
}

bool ExportJobs::Start(int slot, const ExportRequest& request) {
    if (slot < 0 || slot >= kExportSlots || jobs_[slot]) return false;
    auto job = std::make_unique<Job>();
    job->progress.slot = slot;
    Job* raw = job.get();
    job->thread = std::thread([raw, request] {
        _NXDVRRECORDERPARAMS params{request.timeShiftBytes, request.tileBytes, 0, 0};
        const int32_t result = NxDvrExportMPEG(request.source.c_str(), request.target.c_str(), request.kinds,
                                               request.tileBytes ? &params : nullptr, raw, &ExportJobs::Progress);
        std::lock_guard<std::mutex> guard(raw->mutex);
        if (result >= 0) raw->progress.percent = 100;
        raw->progress.finished = result >= 0 ? 1 : -1;
        raw->updated = true;
    });
    jobs_[slot] = std::move(job);
    return true;
}

int ExportJobs::Progress(uint64_t done, uint64_t total, void* user) {
    Job* job = static_cast<Job*>(user);
    std::lock_guard<std::mutex> guard(job->mutex);
    job->progress.percent = total ? static_cast<int32_t>(done * 100 / total) : 0;
    job->updated = true;
    return job->cancel ? 0 : 1;
}

bool ExportJobs::TakeProgress(int slot, ExportProgress* progress) {
    if (slot < 0 || slot >= kExportSlots || !jobs_[slot]) return false;
    Job& job = *jobs_[slot];
    std::lock_guard<std::mutex> guard(job.mutex);
    if (!job.updated) return false;
    job.updated = false;
    *progress = job.progress;
    return true;
}

void ExportJobs::End(int slot) {
    if (slot < 0 || slot >= kExportSlots || !jobs_[slot]) return;
    jobs_[slot]->cancel = true;
    if (jobs_[slot]->thread.joinable()) jobs_[slot]->thread.join();
    jobs_[slot].reset();
}

} // namespace telvana::app
