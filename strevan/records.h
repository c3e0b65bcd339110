#pragma once
// The stream source's records. The service, transponder, satellite and scan
// seed records are also the byte layouts of the binary channel files, so every
// field offset is fixed and checked below; numbers are little-endian (the
// only byte order this library is built for).
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

static_assert(std::endian::native == std::endian::little,
              "channel files store their records in little-endian byte order");

namespace telvana::strevan {
inline constexpr uint16_t kNoPid = 0xFFFF;
inline constexpr uint16_t kNoId = 0xFFFF;
inline constexpr int kLanguageSize = 3;
inline constexpr int kVideoSlots = 2;
inline constexpr int kAudioSlots = 8;
inline constexpr int kSubtitleSlots = 8;
inline constexpr int kPidListCapacity = 32;
inline constexpr uint16_t kPidListHeader = 0x8001;
} // namespace telvana::strevan

// Everything the PSI parser learned about the tuned service. PIDs are 0xFFFF
// when absent; language codes are three bytes as broadcast, 0xFF when absent.
struct _SERVICE_INFO {
    uint16_t service_id;
    uint16_t transport_stream_id;
    uint16_t original_network_id;
    uint16_t pat_pid;
    uint16_t pmt_pid;
    uint16_t reserved_pid1;
    uint16_t nit_pid;
    uint16_t sdt_pid;
    uint16_t eit_pid;
    uint16_t reserved_pid2;
    uint16_t video_pid[telvana::strevan::kVideoSlots];
    uint16_t audio_pid[telvana::strevan::kAudioSlots];
    uint16_t teletext_pid;
    uint16_t subtitle_pid[telvana::strevan::kSubtitleSlots];
    uint16_t pcr_pid;
    uint16_t ac3_pid;
    // One per audio PID; the ninth belongs to the AC-3 stream.
    char audio_language[telvana::strevan::kAudioSlots + 1][telvana::strevan::kLanguageSize];
    char subtitle_language[telvana::strevan::kSubtitleSlots][telvana::strevan::kLanguageSize];
    // Per audio PID: 0 = plays with the first video, 1 = with the second.
    uint8_t audio_video_association[telvana::strevan::kAudioSlots];
    uint8_t padding;
};
static_assert(sizeof(_SERVICE_INFO) == 122);
static_assert(offsetof(_SERVICE_INFO, reserved_pid2) == 18);
static_assert(offsetof(_SERVICE_INFO, video_pid) == 20);
static_assert(offsetof(_SERVICE_INFO, audio_pid) == 24);
static_assert(offsetof(_SERVICE_INFO, teletext_pid) == 40);
static_assert(offsetof(_SERVICE_INFO, subtitle_pid) == 42);
static_assert(offsetof(_SERVICE_INFO, pcr_pid) == 58);
static_assert(offsetof(_SERVICE_INFO, ac3_pid) == 60);
static_assert(offsetof(_SERVICE_INFO, audio_language) == 62);
static_assert(offsetof(_SERVICE_INFO, subtitle_language) == 89);
static_assert(offsetof(_SERVICE_INFO, audio_video_association) == 113);

// The PIDs a receiver is asked to pass; unused slots hold 0xFFFF.
struct _PID_LIST {
    uint16_t header; // always 0x8001
    uint16_t count;
    uint16_t pid[telvana::strevan::kPidListCapacity];
};
static_assert(sizeof(_PID_LIST) == 68);
static_assert(offsetof(_PID_LIST, pid) == 4);

// One service as found by the scan; also one record of Services.conf and the
// favourites files. Names are a length byte, the characters as broadcast and
// a terminating 0.
struct SERVICE_DESCR {
    uint16_t original_network_id;
    uint16_t transport_stream_id;
    uint16_t service_id; // 0xFFFF: empty entry, and the end of a list
    uint8_t service_name[256];
    uint8_t provider_name[256];
    // EIT_schedule_flag bit 5, EIT_present_following_flag bit 4,
    // running_status bits 3..1, free_CA_mode bit 0.
    uint8_t sdt_flags;
    uint8_t service_type;
    uint32_t frequency; // kHz of the carrying transponder
    uint8_t satellite_index;
    uint8_t reserved[3];
};
static_assert(sizeof(SERVICE_DESCR) == 528);
static_assert(offsetof(SERVICE_DESCR, transport_stream_id) == 2);
static_assert(offsetof(SERVICE_DESCR, service_id) == 4);
static_assert(offsetof(SERVICE_DESCR, service_name) == 6);
static_assert(offsetof(SERVICE_DESCR, provider_name) == 262);
static_assert(offsetof(SERVICE_DESCR, sdt_flags) == 518);
static_assert(offsetof(SERVICE_DESCR, service_type) == 519);
static_assert(offsetof(SERVICE_DESCR, frequency) == 520);
static_assert(offsetof(SERVICE_DESCR, satellite_index) == 524);
static_assert(offsetof(SERVICE_DESCR, reserved) == 525);

// One transponder. Bytes 12..19 mean different things for terrestrial ('T')
// and satellite ('S') transponders.
struct TRANSPONDER_DESCR {
    uint16_t original_network_id;
    uint16_t transport_stream_id;
    uint32_t frequency; // kHz; 0 marks an unused entry
    char tuner_letter;  // 'T' or 'S'; '0' when empty
    uint8_t satellite_index;
    uint8_t spare; // terrestrial: the tuner's reported inversion
    uint8_t reserved1;
    union {
        uint16_t bandwidth;   // 'T': 0 = 8 MHz, 1 = 7 MHz, 2 = 6 MHz, 3 = automatic
        uint16_t symbol_rate; // 'S': kS/s
    };
    union {
        uint8_t constellation; // 'T'
        char polarisation;     // 'S': 'H', 'V', 'L' or 'R'
    };
    union {
        uint8_t hierarchy; // 'T'
        uint8_t fec_inner; // 'S': 1, 2, 3, 5, 7; 0 unknown; 9 automatic
    };
    // 'T' uses the four bytes one by one; 'S' keeps a 32-bit value from the
    // transponder file there (satelliteValue()).
    uint8_t code_rate_hp;
    uint8_t code_rate_lp;
    uint8_t guard_interval;
    uint8_t transmission_mode;
    uint8_t other_frequency_flag;
    uint8_t reserved2[3];

    uint32_t satelliteValue() const {
        uint32_t value;
        std::memcpy(&value, &code_rate_hp, sizeof value);
        return value;
    }
    void setSatelliteValue(uint32_t value) { std::memcpy(&code_rate_hp, &value, sizeof value); }
};
static_assert(sizeof(TRANSPONDER_DESCR) == 24);
static_assert(offsetof(TRANSPONDER_DESCR, frequency) == 4);
static_assert(offsetof(TRANSPONDER_DESCR, tuner_letter) == 8);
static_assert(offsetof(TRANSPONDER_DESCR, satellite_index) == 9);
static_assert(offsetof(TRANSPONDER_DESCR, spare) == 10);
static_assert(offsetof(TRANSPONDER_DESCR, bandwidth) == 12);
static_assert(offsetof(TRANSPONDER_DESCR, symbol_rate) == 12);
static_assert(offsetof(TRANSPONDER_DESCR, constellation) == 14);
static_assert(offsetof(TRANSPONDER_DESCR, polarisation) == 14);
static_assert(offsetof(TRANSPONDER_DESCR, hierarchy) == 15);
static_assert(offsetof(TRANSPONDER_DESCR, code_rate_hp) == 16);
static_assert(offsetof(TRANSPONDER_DESCR, transmission_mode) == 19);
static_assert(offsetof(TRANSPONDER_DESCR, other_frequency_flag) == 20);

// One satellite with its LNB and switch settings. An entry whose band switch
// frequency is 0 is unused.
struct SAT_DESCR {
    char name[256];
    uint16_t orbital_position; // 192 for 19.2 degrees
    char east_west;            // 'E' or 'W'
    uint8_t reserved1[5];
    uint32_t high_band_oscillator; // kHz
    uint32_t low_band_oscillator;  // kHz
    uint32_t switch_frequency;     // kHz
    uint16_t position;             // 0 = A, 1 = B
    uint8_t config_bytes[6];       // kept and written back unchanged
    uint8_t config_value;          // one digit, kept and written back unchanged
    uint8_t switch_mode;           // 0 DiSEqC only, 1 tone and voltage only, 2 both
    uint8_t diseqc_repeats;
    uint8_t reserved2;
};
static_assert(sizeof(SAT_DESCR) == 288);
static_assert(offsetof(SAT_DESCR, orbital_position) == 256);
static_assert(offsetof(SAT_DESCR, east_west) == 258);
static_assert(offsetof(SAT_DESCR, reserved1) == 259);
static_assert(offsetof(SAT_DESCR, high_band_oscillator) == 264);
static_assert(offsetof(SAT_DESCR, low_band_oscillator) == 268);
static_assert(offsetof(SAT_DESCR, switch_frequency) == 272);
static_assert(offsetof(SAT_DESCR, position) == 276);
static_assert(offsetof(SAT_DESCR, config_bytes) == 278);
static_assert(offsetof(SAT_DESCR, config_value) == 284);
static_assert(offsetof(SAT_DESCR, switch_mode) == 285);
static_assert(offsetof(SAT_DESCR, diseqc_repeats) == 286);

// Where a channel scan starts.
struct SCAN_SEED_DESCR {
    char tuner_letter; // 'T' or 'S'
    char polarisation;
    uint8_t fec_inner;
    uint8_t satellite_index;
    uint32_t satellite_frequency; // kHz
    uint16_t symbol_rate;         // kS/s
    uint16_t terrestrial_bandwidth;
    uint32_t terrestrial_frequency; // kHz
    uint8_t scan_options; // bit 0: new scan (empty the lists first); bit 1: only this transponder
    uint8_t reserved[3];
};
static_assert(sizeof(SCAN_SEED_DESCR) == 20);
static_assert(offsetof(SCAN_SEED_DESCR, satellite_frequency) == 4);
static_assert(offsetof(SCAN_SEED_DESCR, symbol_rate) == 8);
static_assert(offsetof(SCAN_SEED_DESCR, terrestrial_bandwidth) == 10);
static_assert(offsetof(SCAN_SEED_DESCR, terrestrial_frequency) == 12);
static_assert(offsetof(SCAN_SEED_DESCR, scan_options) == 16);
