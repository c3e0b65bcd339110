#include "telvana/src/commands.h"

#include "telvana/src/control_hub.h"

#include <array>

namespace telvana::app {
namespace {

constexpr std::array kRoutes = {
    CommandRoute{cmd::kChannelUp, 0, osd::kUp, false, false},
    CommandRoute{cmd::kChannelDown, 0, osd::kDown, false, false},
    CommandRoute{cmd::kChannelPageUp, 0, osd::kPageUp, false, false},
    CommandRoute{cmd::kChannelPageDown, 0, osd::kPageDown, false, false},
    CommandRoute{cmd::kOsdKey, 0, osd::kKeyUnused, false, true},
    CommandRoute{cmd::kRed, 0, osd::kRed, false, false},
    CommandRoute{cmd::kGreen, 0, osd::kGreen, false, false},
    CommandRoute{cmd::kBlue, 0, osd::kBlue, false, true},
    CommandRoute{cmd::kYellow, 0, osd::kYellow, false, false},
    // Dialogs that are not open ignore up and down, so they always go out.
    CommandRoute{cmd::kUp, 0, osd::kUp, true, false},
    CommandRoute{cmd::kDown, 0, osd::kDown, true, false},
    CommandRoute{cmd::kLeft, 0, osd::kLeft, false, true},
    CommandRoute{cmd::kRight, 0, osd::kRight, false, true},
    CommandRoute{cmd::kSelect, 0, osd::kSelect, false, false},
    CommandRoute{cmd::kBack, 0, osd::kBack, false, true},
    CommandRoute{cmd::kBackspace, 0, osd::kBackspace, false, true},
    CommandRoute{cmdi::kDigit, 1, osd::kDigit, false, false},
};

} // namespace

RouteDecision RouteCommand(int kind, int command, bool menuOpen) {
    for (const CommandRoute& route : kRoutes) {
        if (route.kind != kind || route.command != command) continue;
        if (menuOpen || route.always) return {route.menuEvent, false};
        return {-1, !route.menuOnly};
    }
    return {};
}

void PostCommand(ControlHub& hub, const NumberedCommand& command) {
    if (command.hasValue) hub.CommandParam(command.code, command.value);
    else hub.Command(command.code);
}

} // namespace telvana::app
