#include "platform/graph/graph.h"

#include "utilon/ini_file.h"

using telvana::utilon::IniDocument;
using telvana::utilon::IniFile;

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>

namespace telvana::graph {

// ---------------------------------------------------------------------------
// ReferenceClock

ReferenceClock::ReferenceClock(sys::Clock& base) : base_(base) {}

int64_t ReferenceClock::raw() const { return base_.now().count() / 100 + offset_; }

int64_t ReferenceClock::now() const {
    std::lock_guard lock(mutex_);
    const int64_t value = raw();
    if (value > last_) last_ = value;
    return last_;
}

void ReferenceClock::adjust(int64_t units) {
    std::lock_guard lock(mutex_);
    offset_ += units;
}

int64_t ReferenceClock::adjustment() const {
    std::lock_guard lock(mutex_);
    return offset_;
}

void ReferenceClock::resetPcrLock() {
    std::lock_guard lock(mutex_);
    observing_ = false;
    locked_ = false;
    deviationCount_ = 0;
    lastPcr_.reset();
    pcrUnwrapped_ = 0;
}

bool ReferenceClock::pcrLocked() const {
    std::lock_guard lock(mutex_);
    return locked_;
}

void ReferenceClock::feedPcr(uint64_t pcr90kHz) {
    constexpr uint64_t kWrap = uint64_t(1) << 33;
    pcr90kHz &= kWrap - 1;
    std::lock_guard lock(mutex_);
    // Follow the PCR across its 33-bit wrap so the offset stays valid.
    if (lastPcr_) {
        int64_t step = static_cast<int64_t>((pcr90kHz - *lastPcr_) & (kWrap - 1));
        if (step >= static_cast<int64_t>(kWrap / 2)) step -= static_cast<int64_t>(kWrap);
        pcrUnwrapped_ += step;
    } else {
        pcrUnwrapped_ = static_cast<int64_t>(pcr90kHz);
    }
    lastPcr_ = pcr90kHz;

    const int64_t clockMs = raw() / kUnitsPerMs;
    const int64_t pcrMs = pcrUnwrapped_ / 90;
    if (!observing_ && !locked_) {
        observing_ = true;
        observeStartMs_ = clockMs;
        return;
    }
    if (!locked_) {
        if (clockMs - observeStartMs_ < kPcrObserveMs) return;
        pcrOffsetMs_ = clockMs - pcrMs;
        locked_ = true;
        deviationCount_ = 0;
        return;
    }
    const int64_t deviation = clockMs - (pcrMs + pcrOffsetMs_);
    if (deviation > 0) ++deviationCount_;
    else if (deviation < 0) --deviationCount_;
    // 0.1 ms steps for a steady drift, 0.6 ms when far off.
    if (deviationCount_ > 5) {
        offset_ -= kUnitsPerMs / 10;
        deviationCount_ = 0;
    } else if (deviationCount_ < -5) {
        offset_ += kUnitsPerMs / 10;
        deviationCount_ = 0;
    }
    if (deviation > 80) offset_ -= kUnitsPerMs * 6 / 10;
    else if (deviation < -80) offset_ += kUnitsPerMs * 6 / 10;
}

void ReferenceClock::waitUntil(int64_t time, std::chrono::milliseconds maxWait) {
    const auto limit = base_.now() + maxWait;
    for (;;) {
        const int64_t current = now();
        if (current >= time) return;
        const auto remaining = limit - base_.now();
        if (remaining <= std::chrono::nanoseconds(0)) return;
        auto step = std::chrono::nanoseconds((time - current) * 100);
        if (step > remaining) step = remaining;
        base_.sleepFor(step);
    }
}

// ---------------------------------------------------------------------------
// Registry

namespace {

constexpr const char* kClassSection = "FilterModules";
constexpr const char* kNameSection = "FilterNames";

struct LoadedModule {
    void* handle = nullptr;
    FilterClassesFn classes = nullptr;
    CreateFilterFn create = nullptr;
};

RegistryError loadModule(const std::string& path, LoadedModule* module) {
    if (path.empty() || path.front() != '/') return RegistryError::NotAbsolute;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return RegistryError::LoadFailed;
    module->handle = handle;
    module->classes = reinterpret_cast<FilterClassesFn>(dlsym(handle, kFilterClassesSymbol));
    module->create = reinterpret_cast<CreateFilterFn>(dlsym(handle, kCreateFilterSymbol));
    if (!module->classes || !module->create) return RegistryError::NotAModule;
    return RegistryError::None;
}

std::string programFolder() {
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length <= 0) return {};
    return std::filesystem::path(std::string(buffer, static_cast<size_t>(length))).parent_path().string();
}

} // namespace

std::string defaultRegistryPath() {
    if (const char* explicitPath = std::getenv("TELVANA_REGISTRY"); explicitPath && *explicitPath)
        return explicitPath;
    std::string base;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/') base = config;
    else if (const char* home = std::getenv("HOME"); home && *home) base = std::string(home) + "/.config";
    else base = "/tmp";
    return base + "/telvana/registry.ini";
}

const char* registryErrorText(RegistryError error) {
    switch (error) {
    case RegistryError::None: return "ok";
    case RegistryError::NotAbsolute: return "module path is not absolute";
    case RegistryError::LoadFailed: return "module could not be loaded";
    case RegistryError::NotAModule: return "file is not a filter module";
    case RegistryError::NotRegistered: return "not registered";
    case RegistryError::StoreFailed: return "registry store could not be written";
    }
    return "unknown";
}

RegistryError FilterRegistry::registerModule(const std::string& modulePath) {
    LoadedModule module;
    const RegistryError loaded = loadModule(modulePath, &module);
    if (loaded != RegistryError::None) return loaded;
    uint32_t count = 0;
    const TelvanaFilterClass* classes = module.classes(&count);
    if (!classes || count == 0) return RegistryError::NotAModule;
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ignored);
    IniFile file(path_);
    const bool written = file.update([&](IniDocument& document) {
        for (uint32_t i = 0; i < count; ++i) {
            if (!classes[i].classId) return false;
            if (!document.set(kClassSection, classes[i].classId, modulePath)) return false;
            if (!document.set(kNameSection, classes[i].classId, classes[i].name ? classes[i].name : ""))
                return false;
        }
        return true;
    });
    return written ? RegistryError::None : RegistryError::StoreFailed;
}

RegistryError FilterRegistry::unregisterModule(const std::string& modulePath) {
    if (modulePath.empty() || modulePath.front() != '/') return RegistryError::NotAbsolute;
    IniFile file(path_);
    const auto current = file.load();
    if (!current) return RegistryError::StoreFailed;
    // The store has no key removal: an empty value means "not registered".
    std::vector<std::string> ids;
    const std::string text = current->render();
    bool inSection = false;
    size_t position = 0;
    while (position < text.size()) {
        size_t end = text.find('\n', position);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(position, end - position);
        position = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.front() == '[') {
            inSection = line == std::string("[") + kClassSection + "]";
            continue;
        }
        const size_t equals = line.find('=');
        if (!inSection || equals == std::string::npos) continue;
        std::string key = line.substr(0, equals);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        if (current->get(kClassSection, key) == modulePath) ids.push_back(key);
    }
    if (ids.empty()) return RegistryError::NotRegistered;
    const bool written = file.update([&](IniDocument& document) {
        for (const auto& id : ids)
            if (!document.set(kClassSection, id, "")) return false;
        return true;
    });
    return written ? RegistryError::None : RegistryError::StoreFailed;
}

std::optional<std::string> FilterRegistry::modulePath(const ClassId& classId) const {
    IniFile file(path_);
    auto value = file.get(kClassSection, classId);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

std::unique_ptr<Filter> FilterRegistry::createFilter(const ClassId& classId, RegistryError* error) const {
    RegistryError status = RegistryError::None;
    std::unique_ptr<Filter> filter;
    if (const auto path = modulePath(classId)) {
        LoadedModule module;
        status = loadModule(*path, &module);
        if (status == RegistryError::None) {
            filter.reset(module.create(classId.c_str()));
            if (!filter) status = RegistryError::NotRegistered;
        }
    } else {
        status = RegistryError::NotRegistered;
    }
    if (error) *error = status;
    return filter;
}

static std::string moduleFolder(const char* directory) {
    if (directory && *directory) return directory;
    return programFolder();
}

RegistryError installFilterModules(FilterRegistry& registry, const char* directory,
                                   const std::vector<std::string>& moduleFiles, std::string* failedModule) {
    const std::string folder = moduleFolder(directory);
    for (const auto& name : moduleFiles) {
        const std::string path = folder + "/" + name;
        const RegistryError error = registry.registerModule(path);
        if (error != RegistryError::None) {
            if (failedModule) *failedModule = path;
            return error;
        }
    }
    return RegistryError::None;
}

RegistryError uninstallFilterModules(FilterRegistry& registry, const char* directory,
                                     const std::vector<std::string>& moduleFiles, std::string* failedModule) {
    const std::string folder = moduleFolder(directory);
    RegistryError first = RegistryError::None;
    for (auto it = moduleFiles.rbegin(); it != moduleFiles.rend(); ++it) {
        const std::string path = folder + "/" + *it;
        const RegistryError error = registry.unregisterModule(path);
        if (error != RegistryError::None && first == RegistryError::None) {
            first = error;
            if (failedModule) *failedModule = path;
        }
    }
    return first;
}

} // namespace telvana::graph
