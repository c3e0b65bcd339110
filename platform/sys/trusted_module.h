#pragma once
// Loading a module file (a filter module, a receiver library) only when it passes the trust checks of
// platform/sys/trusted_path.h, and making sure the code mapped is the file
// that was checked.
//
// The module is loaded by its name inside its checked folder, reached through
// that folder's descriptor ("/proc/self/fd/D/name"): the folder cannot be
// swapped after the walk, and $ORIGIN still leads to the real folder (so the
// module's libraries in ../lib are found; "/proc/self/fd/N" of the file
// itself would lose them). After loading, the mapping of the module is
// compared (device and inode) with the file checked: the loader may answer
// a name it has seen before with the module it then loaded, so such an
// answer is let go and the load retried under another descriptor number;
// a freshly loaded file other than the one checked is refused.
//
// Threads: any (the dynamic loader serialises itself).
#include "platform/sys/trusted_path.h"

#include <string>

namespace telvana::sys {

struct TrustedModule {
    PathTrust trust = PathTrust::Missing;
    std::string refused;        // the step that failed the checks
    std::string canonicalPath;  // of the module file
    void* handle = nullptr;     // dlopen's handle; null when not loaded
    bool notTheCheckedFile = false; // loaded, but something else was mapped
};

TrustedModule loadTrustedModule(const std::string& path);

} // namespace telvana::sys
