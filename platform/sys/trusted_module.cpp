#include "platform/sys/trusted_module.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace telvana::sys {

namespace {

constexpr int kMaxLoadAttempts = 64;

// The modules loaded so far (the default namespace, where every load here goes).
std::vector<const link_map*> loadedModules() {
    std::vector<const link_map*> maps;
    link_map* map = nullptr;
    if (void* program = dlopen(nullptr, RTLD_NOW); program && dlinfo(program, RTLD_DI_LINKMAP, &map) == 0)
        for (; map; map = map->l_next) maps.push_back(map);
    return maps;
}

bool contains(const std::vector<const link_map*>& maps, const link_map* map) {
    for (const link_map* known : maps)
        if (known == map) return true;
    return false;
}

// Whether the mapping holding `address` comes from the file `status`
// describes, by /proc/self/maps (device and inode of each mapping).
bool mappedFrom(const void* address, const struct stat& status) {
    std::FILE* maps = std::fopen("/proc/self/maps", "re");
    if (!maps) return false;
    const auto wanted = reinterpret_cast<uintptr_t>(address);
    bool matches = false;
    char line[4096];
    while (std::fgets(line, sizeof line, maps)) {
        uintptr_t start = 0, end = 0;
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %*s %*s %x:%x %llu", &start, &end, &major, &minor, &inode) != 5)
            continue;
        if (wanted < start || wanted >= end) continue;
        matches = major == major(status.st_dev) && minor == minor(status.st_dev) && inode == status.st_ino;
        break;
    }
    std::fclose(maps);
    return matches;
}

} // namespace

TrustedModule loadTrustedModule(const std::string& path) {
    TrustedModule module;
    const TrustedOpen file = openTrustedFile(path);
    module.trust = file.trust;
    module.refused = file.refused;
    module.canonicalPath = file.canonicalPath;
    if (file.trust != PathTrust::Trusted) return module;
    struct stat checked {};
    if (::fstat(file.fd.get(), &checked) != 0) return module;

    const std::filesystem::path canonical(file.canonicalPath);
    const TrustedOpen folder = openTrustedFolder(canonical.parent_path().string());
    if (folder.trust != PathTrust::Trusted) return module;
    // The loader hands back a module it knows by the same name (any name it
    // was ever opened by) without opening the file: such an answer is let go
    // and the load tried again by a higher descriptor number. A
    // fresh load of another file than the one checked ends the attempts.
    OwnedFd alias(::fcntl(folder.fd.get(), F_DUPFD_CLOEXEC, 0));
    const std::string fileName = canonical.filename().string();
    for (int tries = 0; alias.valid() && tries < kMaxLoadAttempts; ++tries) {
        const std::string name = descriptorPath(alias.get()) + "/" + fileName;
        const std::vector<const link_map*> before = loadedModules();
        void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) return module;
        link_map* map = nullptr;
        if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map) break;
        if (mappedFrom(map->l_ld, checked)) {
            module.handle = handle;
            return module;
        }
        if (!contains(before, map)) break; // loaded now, and not what was checked
        dlclose(handle);
        alias = OwnedFd(::fcntl(folder.fd.get(), F_DUPFD_CLOEXEC, alias.get() + 1));
    }
    module.notTheCheckedFile = true;
    return module;
}

} // namespace telvana::sys
