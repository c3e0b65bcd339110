#include "platform/graph/graph.h"

#include "platform/sys/trusted_module.h"
#include "platform/sys/trusted_path.h"
#include "utilon/ini_file.h"

using telvana::utilon::IniDocument;
using telvana::utilon::IniFile;

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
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
//
// The registry names code that createFilter() runs, so the file and the
// modules it names are used only when nobody but this user or root could
// have put them there (platform/sys/trusted_path.h). A refusal is told on
// stderr once per call with the step that failed: the caller's status
// alone would leave the user guessing which file to mend.

namespace {

constexpr const char* kClassSection = "FilterModules";
constexpr const char* kNameSection = "FilterNames";

struct LoadedModule {
    void* handle = nullptr;
    FilterClassesFn classes = nullptr;
    CreateFilterFn create = nullptr;
    std::string canonicalPath;
};

// What a failed trust check means to the caller: a file that is not there
// (or is no file) cannot be used; anything else could be someone's plant,
// and the user is told which step failed.
RegistryError refusal(const char* what, const std::string& path, sys::PathTrust trust, const std::string& step,
                      RegistryError unusable) {
    if (trust == sys::PathTrust::Missing || trust == sys::PathTrust::WrongKind) return unusable;
    std::fprintf(stderr, "%s: %s %s refused: %s%s%s\n", program_invocation_short_name, what, path.c_str(),
                 sys::pathTrustText(trust), step.empty() ? "" : " at ", step.c_str());
    return RegistryError::Untrusted;
}

RegistryError loadModule(const std::string& path, LoadedModule* module) {
    if (path.empty() || path.front() != '/') return RegistryError::NotAbsolute;
    const sys::TrustedModule loaded = sys::loadTrustedModule(path);
    if (loaded.trust != sys::PathTrust::Trusted)
        return refusal("filter module", path, loaded.trust, loaded.refused, RegistryError::LoadFailed);
    if (loaded.notTheCheckedFile) {
        std::fprintf(stderr, "%s: filter module %s refused: the file loaded is not the one checked\n",
                     program_invocation_short_name, path.c_str());
        return RegistryError::Untrusted;
    }
    if (!loaded.handle) return RegistryError::LoadFailed;
    module->handle = loaded.handle;
    module->canonicalPath = loaded.canonicalPath;
    module->classes = reinterpret_cast<FilterClassesFn>(dlsym(loaded.handle, kFilterClassesSymbol));
    module->create = reinterpret_cast<CreateFilterFn>(dlsym(loaded.handle, kCreateFilterSymbol));
    if (!module->classes || !module->create) return RegistryError::NotAModule;
    return RegistryError::None;
}

std::string programFolder() {
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length <= 0) return {};
    return std::filesystem::path(std::string(buffer, static_cast<size_t>(length))).parent_path().string();
}

// Creates the missing folders of `folder` for this user alone.
void createPrivateFolders(const std::filesystem::path& folder) {
    std::error_code error;
    if (folder.empty() || std::filesystem::exists(folder, error)) return;
    createPrivateFolders(folder.parent_path());
    ::mkdir(folder.c_str(), 0700);
}

// Reads the registry store through a checked descriptor into `document`. A
// missing store is an empty one.
RegistryError readStore(const std::string& path, IniDocument* document) {
    const sys::TrustedOpen file = sys::openTrustedFile(path);
    if (file.trust == sys::PathTrust::Missing && sys::checkPathForm(path) == sys::PathTrust::Trusted) {
        *document = IniDocument{};
        return RegistryError::None;
    }
    if (file.trust != sys::PathTrust::Trusted)
        return refusal("filter registry", path, file.trust, file.refused, RegistryError::StoreFailed);
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(file.fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 || text.size() + static_cast<size_t>(got) > IniFile::kMaxFileSize) return RegistryError::StoreFailed;
        if (got == 0) break;
        text.append(buffer, static_cast<size_t>(got));
    }
    *document = IniDocument::parse(text);
    return RegistryError::None;
}

// Finds the registry store's file to write, once its folder (created when
// missing) and the file, when it exists, are trusted.
RegistryError writableStore(const std::string& path, std::string* store) {
    const std::filesystem::path file(path);
    if (sys::checkPathForm(path) == sys::PathTrust::Trusted) createPrivateFolders(file.parent_path());
    const sys::TrustedOpen folder = sys::openTrustedFolder(file.parent_path().string());
    if (folder.trust != sys::PathTrust::Trusted)
        return refusal("filter registry", path, folder.trust, folder.refused, RegistryError::StoreFailed);
    const sys::TrustedOpen existing = sys::openTrustedFile(path);
    if (existing.trust == sys::PathTrust::Missing) {
        *store = folder.canonicalPath + "/" + file.filename().string();
        return RegistryError::None;
    }
    if (existing.trust != sys::PathTrust::Trusted)
        return refusal("filter registry", path, existing.trust, existing.refused, RegistryError::StoreFailed);
    *store = existing.canonicalPath;
    return RegistryError::None;
}

// The form a module path is recorded in, so that unregistering finds what
// registering wrote whichever way the caller spells it.
std::string recordedModulePath(const std::string& modulePath) {
    char resolved[PATH_MAX];
    if (sys::checkPathForm(modulePath) == sys::PathTrust::Trusted && ::realpath(modulePath.c_str(), resolved))
        return resolved;
    return modulePath;
}

} // namespace

std::string defaultRegistryPath() {
    if (const char* explicitPath = std::getenv("TELVANA_REGISTRY"); explicitPath && *explicitPath)
        return explicitPath;
    // No shared fallback folder: a registry there could be planted by anyone.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
        return std::string(config) + "/telvana/registry.ini";
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return std::string(home) + "/.config/telvana/registry.ini";
    return {};
}

const char* registryErrorText(RegistryError error) {
    switch (error) {
    case RegistryError::None: return "ok";
    case RegistryError::NotAbsolute: return "module path is not absolute";
    case RegistryError::LoadFailed: return "module could not be loaded";
    case RegistryError::NotAModule: return "file is not a filter module";
    case RegistryError::NotRegistered: return "not registered";
    case RegistryError::StoreFailed: return "registry store could not be written";
    case RegistryError::Untrusted: return "module or registry store is not trusted (owner, permissions or path)";
    case RegistryError::NoStore:
        return "no registry store: set HOME, XDG_CONFIG_HOME or TELVANA_REGISTRY to an absolute path";
    }
    return "unknown";
}

RegistryError FilterRegistry::storeProblem() const {
    if (path_.empty()) {
        std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, registryErrorText(RegistryError::NoStore));
        return RegistryError::NoStore;
    }
    return RegistryError::None;
}

RegistryError FilterRegistry::registerModule(const std::string& modulePath) {
    if (const RegistryError problem = storeProblem(); problem != RegistryError::None) return problem;
    LoadedModule module;
    const RegistryError loaded = loadModule(modulePath, &module);
    if (loaded != RegistryError::None) return loaded;
    uint32_t count = 0;
    const TelvanaFilterClass* classes = module.classes(&count);
    if (!classes || count == 0) return RegistryError::NotAModule;
    std::string store;
    if (const RegistryError problem = writableStore(path_, &store); problem != RegistryError::None) return problem;
    IniFile file(store);
    const bool written = file.update([&](IniDocument& document) {
        for (uint32_t i = 0; i < count; ++i) {
            if (!classes[i].classId) return false;
            if (!document.set(kClassSection, classes[i].classId, module.canonicalPath)) return false;
            if (!document.set(kNameSection, classes[i].classId, classes[i].name ? classes[i].name : ""))
                return false;
        }
        return true;
    });
    return written ? RegistryError::None : RegistryError::StoreFailed;
}

RegistryError FilterRegistry::unregisterModule(const std::string& modulePath) {
    if (modulePath.empty() || modulePath.front() != '/') return RegistryError::NotAbsolute;
    if (const RegistryError problem = storeProblem(); problem != RegistryError::None) return problem;
    IniDocument current;
    if (const RegistryError problem = readStore(path_, &current); problem != RegistryError::None) return problem;
    const std::string recorded = recordedModulePath(modulePath);
    // The store has no key removal: an empty value means "not registered".
    std::vector<std::string> ids;
    const std::string text = current.render();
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
        if (current.get(kClassSection, key) == recorded) ids.push_back(key);
    }
    if (ids.empty()) return RegistryError::NotRegistered;
    std::string store;
    if (const RegistryError problem = writableStore(path_, &store); problem != RegistryError::None) return problem;
    IniFile file(store);
    const bool written = file.update([&](IniDocument& document) {
        for (const auto& id : ids)
            if (!document.set(kClassSection, id, "")) return false;
        return true;
    });
    return written ? RegistryError::None : RegistryError::StoreFailed;
}

std::optional<std::string> FilterRegistry::modulePath(const ClassId& classId) const {
    IniDocument store;
    if (path_.empty() || readStore(path_, &store) != RegistryError::None) return std::nullopt;
    auto value = store.get(kClassSection, classId);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

std::unique_ptr<Filter> FilterRegistry::createFilter(const ClassId& classId, RegistryError* error) const {
    std::unique_ptr<Filter> filter;
    IniDocument store;
    RegistryError status = storeProblem();
    if (status == RegistryError::None) status = readStore(path_, &store);
    if (status == RegistryError::None) {
        const auto path = store.get(kClassSection, classId);
        LoadedModule module;
        status = path && !path->empty() ? loadModule(*path, &module) : RegistryError::NotRegistered;
        if (status == RegistryError::None) {
            filter.reset(module.create(classId.c_str()));
            if (!filter) status = RegistryError::NotRegistered;
        }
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
