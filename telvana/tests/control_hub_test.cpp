/*
 * Tests two things. A hub keeps at most kListenerSlots views, frees a view's slot when that view
 * is destroyed, and broadcasts only when it is not attached to a parent. RouteCommand maps each
 * command to an OSD event, to the command's own effect, or to both, depending on whether a menu is
 * open.
 */
#include "telvana/src/commands.h"
#include "telvana/src/control_hub.h"

#include <gtest/gtest.h>

#include <vector>

namespace telvana::app {
namespace {

class Listener final : public ControlHub {
public:
    // Given a parent, the listener registers with that hub, which is how the loop fills every
    // slot. A null parent leaves it unattached, so the test can register it by hand with Register.
    explicit Listener(ControlHub* parent, std::vector<int>* heard = nullptr) : ControlHub(parent), heard_(heard) {}
    void OnNotify(uint32_t, int event, const void*, int) override {
        if (heard_) heard_->push_back(event);
    }

private:
    std::vector<int>* heard_;
};

TEST(ControlHub, KeepsSixteenListenersAndForgetsThoseThatGo) {
    ControlHub hub;
    std::vector<int> heard;
    std::vector<std::unique_ptr<Listener>> views;
    for (int i = 0; i < ControlHub::kListenerSlots; ++i) views.push_back(std::make_unique<Listener>(&hub, &heard));
    Listener extra(nullptr);
    EXPECT_EQ(hub.Register(&extra), 0) << "all 16 slots are taken";

    // Destroying the fourth view must free its slot, which is what lets the extra listener take
    // one on the next line.
    views[3].reset();
    EXPECT_EQ(hub.Register(&extra), 1) << "a view that went freed its slot";
    EXPECT_EQ(hub.Unregister(&extra), 1);
    EXPECT_EQ(hub.Unregister(&extra), 0);

    hub.Notify(evt::kStateChanged, nullptr, 0);
    // Sixteen views minus the destroyed one leave 15, and the extra listener was unregistered, so
    // one broadcast is heard exactly 15 times.
    EXPECT_EQ(heard.size(), 15u);

    // An attached hub neither keeps listeners nor broadcasts.
    std::vector<int> nothing;
    Listener other(nullptr, &nothing);
    EXPECT_EQ(views[0]->Register(&other), 0);
    views[0]->Notify(evt::kStateChanged, nullptr, 0);
    EXPECT_EQ(heard.size(), 15u);
    EXPECT_EQ(hub.Command(cmd::kMute), 0) << "the base hub executes nothing";
}

TEST(CommandRouting, OneTableDecidesWithAndWithoutAMenu) {
    struct Case {
        int kind, code;
        bool menu;
        int event;
        bool own;
    };
    // Each row holds the kind (0 a plain command, 1 an integer command), the code, whether a menu
    // is open, the expected OSD event (-1 for none) and whether the command's own effect still
    // runs.
    const Case cases[] = {
        {0, cmd::kChannelUp, false, -1, true},      {0, cmd::kChannelUp, true, osd::kUp, false},
        {0, cmd::kChannelPageUp, true, osd::kPageUp, false}, {0, cmd::kChannelDown, true, osd::kDown, false},
        {0, cmd::kChannelPageDown, true, osd::kPageDown, false},
        {0, cmd::kUp, false, osd::kUp, false},      {0, cmd::kDown, false, osd::kDown, false},
        {0, cmd::kLeft, false, -1, false},          {0, cmd::kLeft, true, osd::kLeft, false},
        {0, cmd::kRight, true, osd::kRight, false}, {0, cmd::kRed, false, -1, true},
        {0, cmd::kRed, true, osd::kRed, false},     {0, cmd::kGreen, true, osd::kGreen, false},
        {0, cmd::kBlue, false, -1, false},          {0, cmd::kYellow, false, -1, true},
        {0, cmd::kYellow, true, osd::kYellow, false}, {0, cmd::kSelect, true, osd::kSelect, false},
        {0, cmd::kOsdKey, true, osd::kKeyUnused, false}, {0, cmd::kBack, true, osd::kBack, false},
        {0, cmd::kBackspace, true, osd::kBackspace, false}, {0, cmd::kMute, true, -1, true},
        {1, cmdi::kDigit, false, -1, true},         {1, cmdi::kDigit, true, osd::kDigit, false},
        // Integer command 1 and command 1 without argument are different codes.
        {0, 1, true, -1, true},                     {1, cmd::kChannelUp, true, -1, true},
    };
    for (const Case& c : cases) {
        const RouteDecision route = RouteCommand(c.kind, c.code, c.menu);
        EXPECT_EQ(route.event, c.event) << c.kind << "/" << c.code << " menu " << c.menu;
        EXPECT_EQ(route.ownEffect, c.own) << c.kind << "/" << c.code << " menu " << c.menu;
    }
}

} // namespace
} // namespace telvana::app
