/*
 * Loads the Irvane shared library through the platform's module loader and looks up its two entry
 * points. Until both are found, DevicePresent reports 0 and getKey reports no key, so callers can
 * use the object whether or not loading worked.
 */
#include "rekon/sources/irvane_module.h"

#include "irvane/irvane.h"
#include "platform/sys/trusted_module.h"
#include "rekon/rekon_log.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace rekon {

IrvaneModule::~IrvaneModule() { unload(); }

std::string IrvaneModule::defaultPath() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    // Goes two levels up from the executable, so /opt/x/bin/rekon gives /opt/x/lib/libirvane.so;
    // an unreadable link gives an empty path, which load refuses.
    return (program.parent_path().parent_path() / "lib" / "libirvane.so").string();
}

bool IrvaneModule::load(const std::string& absolutePath) {
    // Any earlier library is closed first, so a failed load leaves nothing loaded.
    unload();
    if (absolutePath.empty() || absolutePath.front() != '/') {
        log("Irvane: %s refused: not an absolute path", absolutePath.c_str());
        return false;
    }
    const telvana::sys::TrustedModule module = telvana::sys::loadTrustedModule(absolutePath);
    if (!module.handle) {
        // A missing library is not logged, so probing the default path where none is installed
        // stays quiet.
        if (module.trust != telvana::sys::PathTrust::Missing)
            log("Irvane: %s refused: %s", absolutePath.c_str(), telvana::sys::pathTrustText(module.trust));
        return false;
    }
    handle_ = module.handle;
    devicePresent_ = reinterpret_cast<IrvaneDevicePresentFunction>(dlsym(handle_, "DevicePresent"));
    getKey_ = reinterpret_cast<IrvaneGetKeyFunction>(dlsym(handle_, "getKey"));
    // A library lacking either symbol is closed again rather than kept half usable.
    if (!devicePresent_ || !getKey_) {
        unload();
        return false;
    }
    return true;
}

void IrvaneModule::unload() {
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
    devicePresent_ = nullptr;
    getKey_ = nullptr;
}

int IrvaneModule::DevicePresent() const { return devicePresent_ ? devicePresent_() : 0; }

int IrvaneModule::getKey() const { return getKey_ ? getKey_() : IRVANE_NO_KEY; }

} // namespace rekon
