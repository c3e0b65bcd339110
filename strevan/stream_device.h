#pragma once
// The receiver device interface: one implementation per device kind (USB
// receiver, tuner card, file input). The stream source owns one object per
// kind and talks to the connected receiver only through this interface.
//
// Threads: every operation is called on the application thread, one at a
// time. A device's own data thread calls DeliverData(), which hands whole
// 188-byte packets to the sink set with SetDataSink(). Stop() and Close()
// return only after the data thread has ended, so the sink is never called
// after them.
//
// Results are int 1 for success and 0 for failure unless stated. The base
// class answers "not supported" (0) for everything a kind does not override.
#include "strevan/records.h"
#include "strevan/strevan_api.h"

#include <linux/dvb/frontend.h>

#include <cstddef>
#include <cstdint>

namespace telvana::strevan {

inline constexpr int kDeviceKindUsb = 1;
inline constexpr int kDeviceKindTunerCard = 2;
inline constexpr int kDeviceKindFileInput = 3;
inline constexpr int kDevicesPerKind = 32;
inline constexpr uint16_t kFrontendHasLock = FE_HAS_LOCK;

} // namespace telvana::strevan

// One receiver as listed to the application ("%s %s" of name and suffix).
struct _NXSS_DEVICE_TRANSPORT_INFO {
    int32_t present;   // nonzero: the entry is valid
    int32_t kind;      // 1 USB, 2 tuner card, 3 file input; 0 is never listed
    char tuner_letter; // 'T' terrestrial, 'S' satellite
    char name[512];
    char suffix[64];      // " USB 1.1" on a USB 1.1 connection, else " "
    char device_path[512]; // what OpenByPath / OpenByName is given
    char reserved[7];
};
static_assert(sizeof(_NXSS_DEVICE_TRANSPORT_INFO) == 1104);
static_assert(offsetof(_NXSS_DEVICE_TRANSPORT_INFO, tuner_letter) == 8);
static_assert(offsetof(_NXSS_DEVICE_TRANSPORT_INFO, name) == 9);
static_assert(offsetof(_NXSS_DEVICE_TRANSPORT_INFO, suffix) == 521);
static_assert(offsetof(_NXSS_DEVICE_TRANSPORT_INFO, device_path) == 585);

// Texts of the about box, each zero-terminated.
struct sDeviceInfo {
    char vendor_id[32];
    char product_id[32];
    char revision[32];
    char driver_file[32];
    char device_name[512];
};
static_assert(sizeof(sDeviceInfo) == 640);

// Level and quality as the device reports them.
struct SIGNAL_STATUS {
    int32_t level;
    int32_t quality;
};

// Capabilities of a hardware PID filter.
struct AD_TSE_INFO {
    uint32_t capabilities; // 0x101
    uint16_t version;      // 1
    uint16_t max_packets;  // 128
    uint16_t pid_slots;    // 32, the PID list's capacity
    uint16_t filter_count; // 1
};
static_assert(sizeof(AD_TSE_INFO) == 12);

// Packet geometry a device delivers.
struct PACKET_FORMAT {
    uint16_t packet_size;  // 188
    uint16_t header_bits;  // 7
    uint16_t sync_count;   // 1
    uint16_t payload_step; // 188
    uint16_t alignment;    // 8
};
static_assert(sizeof(PACKET_FORMAT) == 10);

// A DiSEqC master command: up to 8 bytes, the length in byte 8.
struct DISEQC_MESSAGE {
    uint8_t bytes[8];
    uint8_t length;
};
static_assert(sizeof(DISEQC_MESSAGE) == 9);

namespace telvana::strevan {

// Where a device hands its packets. Called on the device's data thread with
// whole 188-byte packets only; must not call back into the device.
class STREVAN_API ITsDataSink {
public:
    virtual void TsDataHandler(void* buffer, unsigned long bytes) = 0;

protected:
    ~ITsDataSink() = default;
};

class STREVAN_API CStreamDevice {
public:
    CStreamDevice() = default;
    CStreamDevice(const CStreamDevice&) = delete;
    CStreamDevice& operator=(const CStreamDevice&) = delete;
    // A device that is still streaming is stopped (its thread joined) by the
    // derived class's destructor.
    virtual ~CStreamDevice();

    // Rebuilds the kind's private list of up to 32 receivers; 1 if any.
    virtual int EnumerateDevices();
    // Opens a listed receiver by its path (USB, file input).
    virtual int OpenByPath(const char* path);
    // Opens a listed receiver by its description (tuner card).
    virtual int OpenByName(const char* name);
    // Stops streaming (joining the data thread) and releases the receiver.
    virtual int Close();
    // From every Timer100ms of the stream source; must return at once.
    virtual int OnTimer();
    // Path of the open receiver; null when none is open.
    virtual const char* GetDevicePath();
    virtual int GetDeviceAboutInfo(sDeviceInfo* info);
    virtual int GetTunerInfo(dvb_frontend_info* info);
    // Terrestrial: frequency in Hz and the ofdm part. Satellite: the
    // intermediate frequency in kHz and the qpsk part.
    virtual int SetFrontend(const dvb_frontend_parameters* parameters);
    virtual int GetTunerParameter(dvb_frontend_parameters* parameters);
    // Status bits as the Linux frontend reports them; 0x10 = lock.
    virtual int GetTunerStatus(uint16_t* status);
    virtual int GetSignalStatus(SIGNAL_STATUS* status);
    // Writes the raw stream to a file while streaming; null lets the device
    // choose the name.
    virtual int TransponderDump(const char* fileName);
    // Starts the data thread. Starting a running device restarts it: the
    // old thread is joined first, so there is never more than one.
    virtual int Start();
    // Stops streaming and joins the data thread before returning.
    virtual int Stop();
    virtual int Restart();
    virtual int SetPolarisation(int horizontal);
    // 1: low band, 22 kHz tone off.
    virtual int SetLowBand(int lowBand);
    // Tone burst: 1 = position B.
    virtual int SetPosition(int positionB);
    virtual int SendDiseqc(const DISEQC_MESSAGE* message);
    virtual int GetPidfilterInfo(AD_TSE_INFO* info);
    virtual int SetPidFilter(const _PID_LIST* pids);
    virtual int GetPacketFormat(PACKET_FORMAT* format);
    virtual int CheckPacketFormat(const PACKET_FORMAT* format);
    // The kind's description array and the number of leading present
    // entries (at most 32).
    virtual int GetDeviceList(_NXSS_DEVICE_TRANSPORT_INFO** entries, int* count);
    // Hands whole packets to the sink; a trailing partial packet is cut off.
    // Data thread.
    virtual int DeliverData(void* buffer, unsigned long bytes);

    // Where DeliverData() sends packets. Set before Start(); not while the
    // data thread runs.
    void SetDataSink(ITsDataSink* sink) { sink_ = sink; }

    // The values every hardware kind reports for its PID filter.
    static void FillPidfilterInfo(AD_TSE_INFO* info);

protected:
    ITsDataSink* sink_ = nullptr;
};

// A kind whose receivers this build cannot reach: it lists none and refuses
// everything. Stands in for the USB and tuner-card kinds until they exist.
class STREVAN_API CAbsentDevice final : public CStreamDevice {
public:
    int GetDeviceList(_NXSS_DEVICE_TRANSPORT_INFO** entries, int* count) override;

private:
    _NXSS_DEVICE_TRANSPORT_INFO none_{};
};

} // namespace telvana::strevan
