#pragma once
// CGraphBase::FindFilter: a capture or tuner device found by its friendly
// name. On Linux the categories are the V4L2 video inputs (named by the
// driver's card name) and the DVB frontends and demultiplexers (named by the
// frontend's name from FE_GET_INFO).
//
// Threads: any; each call walks sysfs anew.
#include <string>
#include <vector>

namespace rekon {

enum class DeviceCategory { VideoInput, NetworkTuner, ReceiverComponent };

struct FoundDevice {
    std::string node;          // /dev/video0, /dev/dvb/adapter0/frontend0
    std::string syspath;
    std::string friendlyName;
};

std::vector<FoundDevice> listDevices(DeviceCategory category);

namespace CGraphBase {
// The first device of `category` whose friendly name equals `friendlyName`;
// 1 on success, 0 when there is none.
int FindFilter(DeviceCategory category, const std::string& friendlyName, FoundDevice& found);
} // namespace CGraphBase

} // namespace rekon
