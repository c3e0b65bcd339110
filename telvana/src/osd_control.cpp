/*
 * Makes the OSD manager once, from the controller's hub, its kernel and the skin read at that
 * moment, then sets its channel-info, volume and zap-list timeouts from the settings; Tick and
 * AnyMenuOpen act only while a manager exists.
 */
#include "telvana/src/osd_control.h"

#include "telvana/osd/dialogs/info_dialogs.h"
#include "telvana/osd/osd_manager.h"

namespace telvana::app {

OsdControl::OsdControl(ControllerContext& context) : context_(context) {}
OsdControl::~OsdControl() = default;

void OsdControl::Create() {
    // A repeated Create keeps the existing manager and its timeouts.
    if (manager_) return;
    manager_ = std::make_unique<telvana::osd::OsdManager>(context_.hub, context_.kernel, telvana::osd::ReadOsdSkin());
    const ControllerSettings& settings = context_.settings;
    telvana::osd::SetInfoTimeouts(*manager_, {settings.chaninfoTimeout, settings.volumeTimeout, settings.zaplistTimeout});
}

void OsdControl::Release() { manager_.reset(); }

void OsdControl::Tick() {
    if (manager_) manager_->Tick();
}

bool OsdControl::AnyMenuOpen() const { return manager_ && manager_->AnyMenuOpen(); }

} // namespace telvana::app
