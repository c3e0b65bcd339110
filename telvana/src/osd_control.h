#pragma once
// The controller's OSD concern: it makes the OSD manager once the receiver
// is connected, gives it the OSD tick and answers whether a menu is open
// (which decides where keys go). The manager listens to the controller's
// hub by itself.
//
// Ownership: owned by the TvController; the manager is destroyed by
// Release() (at shutdown, before the kernel stops) or with this object.
//
// Threads: user-interface thread only.
#include "telvana/src/controller_context.h"

#include <memory>

namespace telvana::osd {
class OsdManager;
}

namespace telvana::app {

class OsdControl {
public:
    explicit OsdControl(ControllerContext& context);
    ~OsdControl();

    void Create();
    void Release();
    void Tick();
    bool AnyMenuOpen() const;
    telvana::osd::OsdManager* Manager() const { return manager_.get(); }

private:
    ControllerContext& context_;
    std::unique_ptr<telvana::osd::OsdManager> manager_;
};

} // namespace telvana::app
