#pragma once
// ControlHub: the one channel between the controller and its views.
//
// The controller's hub has no parent: it keeps up to 16 listeners and
// broadcasts events to them. A view's hub is built with the controller's hub
// as its parent: it registers itself there on construction and leaves on
// destruction; its commands go to the parent and its own Register and Notify
// do nothing.
//
// Threads: everything runs on the user-interface thread. Command* take the
// hub's lock and release it at once before dispatching, so a command waits
// for another thread that holds the lock but never holds it while it runs.
#include <array>
#include <cstdint>
#include <mutex>

namespace telvana::app {

class ControlHub {
public:
    static constexpr int kListenerSlots = 16;

    explicit ControlHub(ControlHub* parent = nullptr);
    virtual ~ControlHub();
    ControlHub(const ControlHub&) = delete;
    ControlHub& operator=(const ControlHub&) = delete;

    // 1 when stored in a free slot; 0 when all are taken or this hub is
    // attached to a parent.
    virtual int Register(ControlHub* listener);
    // 1 when the listener was found.
    virtual int Unregister(ControlHub* listener);

    // An attached hub passes commands to its parent; the base of an
    // unattached hub does nothing and returns 0; the controller overrides
    // them and returns 1 for every code, known or not.
    virtual int Command(int code);
    virtual int CommandParam(int code, int value);
    virtual int CommandData(int code, void* data, int size);

    // Calls OnNotify on every listener in slot order, synchronously; an
    // attached hub does nothing. Small events carry a pointer to an int of
    // size 4 (or nothing, size 0); the data is valid only during the call.
    virtual void Notify(int event, const void* data, int size);
    void NotifyValue(int event, int value) { Notify(event, &value, sizeof value); }

    // Listener side: a view overrides this. Must not destroy the hub.
    virtual void OnNotify(uint32_t flags, int event, const void* data, int size);

    // 1 when a visible, clickable OSD element lies under the point.
    virtual int OsdHitTest(int x, int y);

    ControlHub* Parent() const { return parent_; }
    bool Attached() const { return parent_ != nullptr; }
    uint32_t StateFlags() const { return stateFlags_; }

protected:
    // Waits for any holder of the lock, then lets go at once.
    void PassLock();
    std::mutex& Lock() { return lock_; }
    uint32_t stateFlags_ = 0;

private:
    ControlHub* parent_;
    std::array<ControlHub*, kListenerSlots> listeners_{};
    std::mutex lock_;
};

} // namespace telvana::app
