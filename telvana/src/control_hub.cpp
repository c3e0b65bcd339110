#include "telvana/src/control_hub.h"

namespace telvana::app {

ControlHub::ControlHub(ControlHub* parent) : parent_(parent) {
    if (parent_) parent_->Register(this);
}

ControlHub::~ControlHub() {
    if (parent_) parent_->Unregister(this);
}

int ControlHub::Register(ControlHub* listener) {
    if (Attached() || !listener) return 0;
    for (ControlHub*& slot : listeners_) {
        if (!slot) {
            slot = listener;
            return 1;
        }
    }
    return 0;
}

int ControlHub::Unregister(ControlHub* listener) {
    for (ControlHub*& slot : listeners_) {
        if (slot == listener && listener) {
            slot = nullptr;
            return 1;
        }
    }
    return 0;
}

int ControlHub::Command(int code) { return parent_ ? parent_->Command(code) : 0; }

int ControlHub::CommandParam(int code, int value) { return parent_ ? parent_->CommandParam(code, value) : 0; }

int ControlHub::CommandData(int code, void* data, int size) {
    return parent_ ? parent_->CommandData(code, data, size) : 0;
}

void ControlHub::Notify(int event, const void* data, int size) {
    if (Attached()) return;
    // A listener may unregister itself (or another) while it is called: the
    // slot is read afresh each time.
    for (int i = 0; i < kListenerSlots; ++i) {
        if (ControlHub* listener = listeners_[i]) listener->OnNotify(stateFlags_, event, data, size);
    }
}

void ControlHub::OnNotify(uint32_t, int, const void*, int) {}

int ControlHub::OsdHitTest(int x, int y) { return parent_ ? parent_->OsdHitTest(x, y) : 0; }

void ControlHub::PassLock() { std::lock_guard<std::mutex> hold(lock_); }

} // namespace telvana::app
