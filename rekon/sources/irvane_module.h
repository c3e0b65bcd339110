#pragma once
// The Irvane library, loaded for the USB DVB-T receiver's source.
//
// Only an absolute path is loaded, and only a file that passes the trust
// checks of platform/sys (owned by this user or root, writable by nobody
// else, on a path nobody else can change): a bare name would let the
// loader's search path or the current folder choose the code this program
// runs. A missing or refused module is an absent receiver.
//
// Threads: load and unload on the owner's thread; getKey() from the source
// thread only (the library is not reentrant).
#include <string>

namespace rekon {

class IrvaneModule {
public:
    IrvaneModule() = default;
    ~IrvaneModule();
    IrvaneModule(const IrvaneModule&) = delete;
    IrvaneModule& operator=(const IrvaneModule&) = delete;

    // libirvane.so in the library folder beside the program's own folder
    // (the bin/ and lib/ folders of the build tree and of an installation).
    static std::string defaultPath();

    // Loads the module at `absolutePath`; false when the path is not
    // absolute, the file is refused or missing, or an entry point is missing.
    bool load(const std::string& absolutePath);
    void unload();
    bool loaded() const { return handle_ != nullptr; }

    int DevicePresent() const;
    // The key code; IRVANE_NO_KEY when the module is not loaded.
    int getKey() const;

private:
    void* handle_ = nullptr;
    int (*devicePresent_)() = nullptr;
    int (*getKey_)() = nullptr;
};

} // namespace rekon
