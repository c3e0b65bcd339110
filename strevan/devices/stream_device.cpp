#include "strevan/stream_device.h"

#include "strevan/section_filter.h"

namespace telvana::strevan {

CStreamDevice::~CStreamDevice() = default;

int CStreamDevice::EnumerateDevices() { return 0; }
int CStreamDevice::OpenByPath(const char*) { return 0; }
int CStreamDevice::OpenByName(const char*) { return 0; }
int CStreamDevice::Close() { return 0; }
int CStreamDevice::OnTimer() { return 1; }
const char* CStreamDevice::GetDevicePath() { return nullptr; }
int CStreamDevice::GetDeviceAboutInfo(sDeviceInfo*) { return 0; }
int CStreamDevice::GetTunerInfo(dvb_frontend_info*) { return 0; }
int CStreamDevice::SetFrontend(const dvb_frontend_parameters*) { return 0; }
int CStreamDevice::GetTunerParameter(dvb_frontend_parameters*) { return 0; }
int CStreamDevice::GetTunerStatus(uint16_t* status) {
    if (status) *status = 0;
    return 0;
}
int CStreamDevice::GetSignalStatus(SIGNAL_STATUS*) { return 0; }
int CStreamDevice::TransponderDump(const char*) { return 0; }
int CStreamDevice::Start() { return 0; }
int CStreamDevice::Stop() { return 0; }
int CStreamDevice::Restart() { return 0; }
int CStreamDevice::SetPolarisation(int) { return 0; }
int CStreamDevice::SetLowBand(int) { return 0; }
int CStreamDevice::SetPosition(int) { return 0; }
int CStreamDevice::SendDiseqc(const DISEQC_MESSAGE*) { return 0; }
int CStreamDevice::GetPidfilterInfo(AD_TSE_INFO*) { return 0; }
int CStreamDevice::SetPidFilter(const _PID_LIST*) { return 0; }

int CStreamDevice::GetPacketFormat(PACKET_FORMAT* format) {
    if (!format) return 0;
    *format = PACKET_FORMAT{188, 7, 1, 188, 8};
    return 1;
}

int CStreamDevice::CheckPacketFormat(const PACKET_FORMAT* format) {
    if (!format) return 0;
    // Accepts only the exact five values GetPacketFormat writes; any other field value gives 0.
    return format->packet_size == 188 && format->header_bits == 7 && format->sync_count == 1 &&
                   format->payload_step == 188 && format->alignment == 8
               ? 1
               : 0;
}

int CStreamDevice::GetDeviceList(_NXSS_DEVICE_TRANSPORT_INFO** entries, int* count) {
    if (entries) *entries = nullptr;
    if (count) *count = 0;
    // The base list is a null pointer, a count of 0 and a result of 0.
    return 0;
}

int CStreamDevice::DeliverData(void* buffer, unsigned long bytes) {
    if (!sink_ || !buffer) return 0;
    // Rounds down to whole packets: with 188-byte packets, 400 bytes deliver 376. The other 24
    // bytes are dropped, not kept for the next call.
    const unsigned long whole = bytes / kPacketSize * kPacketSize;
    // Less than one packet never reaches the sink and counts as no delivery.
    if (whole == 0) return 0;
    sink_->TsDataHandler(buffer, whole);
    return 1;
}

void CStreamDevice::FillPidfilterInfo(AD_TSE_INFO* info) {
    if (info) *info = AD_TSE_INFO{0x101, 1, 128, kPidListCapacity, 1};
}

int CAbsentDevice::GetDeviceList(_NXSS_DEVICE_TRANSPORT_INFO** entries, int* count) {
    // Callers get a non-null list address with a count of 0 and a result of 1.
    if (entries) *entries = &none_;
    if (count) *count = 0;
    return 1;
}

} // namespace telvana::strevan
