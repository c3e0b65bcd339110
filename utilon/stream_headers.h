#pragma once
// Decoders for the fixed headers of transport stream packets, PES packets and
// the three elementary streams Telvana carries (MPEG video, MPEG-1 audio,
// AC-3), plus the PID rewrite used when recordings renumber their streams.
//
// Common contract of the decoders:
// - The first argument points at the first byte of the header. A null header
//   pointer is always invalid (result 0).
// - Every further pointer is an output and may be null when the caller does
//   not want that value; passing null for all outputs turns a decoder into a
//   validity test.
// - Result 1: the header is valid and every non-null output has been written.
//   Result 0: the header is invalid and no output has been touched.
// - They hold no state, allocate nothing and take no lock: any thread may call
//   them at any time.
//
// Bytes the caller must make readable (except the bounded PES form, which is
// told how many it has):
// - Transport stream: one whole 188-byte packet. Bytes beyond the 4-byte
//   header are read only where the adaptation field length says they exist,
//   so nothing past the packet is ever touched.
// - PES (unbounded form): 19 bytes when a DTS is flagged, 14 with a PTS only,
//   else 9.
// - MPEG video sequence header: 8. MPEG audio header: 4. AC-3 sync frame: 7.
#include "utilon/utilon_api.h"

#include <cstddef>
#include <cstdint>

// MPEG-1/2 video sequence header: the picture rate only.
struct _MPGVIDEOSEQHDR {
    uint32_t rateDivisor; // 1000, or 1001 for the NTSC-style rates
    uint32_t rate;        // whole-number rate: 24, 25, 30, 50 or 60
};
// frames per second = rate * 1000 / rateDivisor
static_assert(sizeof(_MPGVIDEOSEQHDR) == 8);
static_assert(offsetof(_MPGVIDEOSEQHDR, rateDivisor) == 0);
static_assert(offsetof(_MPGVIDEOSEQHDR, rate) == 4);

// MPEG-1 audio frame header (ID = 1 only).
struct _MPGAUDIOHDR {
    uint32_t layer;             // 1, 2 or 3
    uint32_t bitrate;           // bit/s; 0 for free format
    uint32_t samplingFrequency; // 44100, 48000 or 32000 Hz
    uint32_t mode;              // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
    uint32_t emphasis;          // 0, 1 or 3
    uint32_t padding;           // 1 when the frame carries the padding slot
    // Slots in the frame without the padding slot: 4-byte slots in layer I,
    // bytes in layers II and III; 0 for free format. The frame occupies
    // (frameLength + padding) * 4 bytes in layer I and frameLength + padding
    // bytes otherwise.
    uint32_t frameLength;
    uint32_t samplesPerFrame; // 384 in layer I, 1152 otherwise
};
static_assert(sizeof(_MPGAUDIOHDR) == 32);
static_assert(offsetof(_MPGAUDIOHDR, layer) == 0);
static_assert(offsetof(_MPGAUDIOHDR, bitrate) == 4);
static_assert(offsetof(_MPGAUDIOHDR, samplingFrequency) == 8);
static_assert(offsetof(_MPGAUDIOHDR, mode) == 12);
static_assert(offsetof(_MPGAUDIOHDR, emphasis) == 16);
static_assert(offsetof(_MPGAUDIOHDR, padding) == 20);
static_assert(offsetof(_MPGAUDIOHDR, frameLength) == 24);
static_assert(offsetof(_MPGAUDIOHDR, samplesPerFrame) == 28);

// AC-3 sync frame.
struct _AC3AUDIOHDR {
    uint32_t frameLength;       // bytes in the sync frame
    uint32_t samplingFrequency; // 48000, 44100 or 32000 Hz
    uint32_t samplesPerFrame;   // always 1536
    uint32_t audioCodingMode;   // acmod, 0..7
};
static_assert(sizeof(_AC3AUDIOHDR) == 16);
static_assert(offsetof(_AC3AUDIOHDR, frameLength) == 0);
static_assert(offsetof(_AC3AUDIOHDR, samplingFrequency) == 4);
static_assert(offsetof(_AC3AUDIOHDR, samplesPerFrame) == 8);
static_assert(offsetof(_AC3AUDIOHDR, audioCodingMode) == 12);

// Transport stream packet header. Runs on every packet of the live path:
// reads only the bytes it needs and writes only the outputs asked for.
//
// Invalid (0) unless the sync byte is 0x47, transport_error_indicator is 0 and
// transport_scrambling_control is 0: scrambled packets are invalid even though
// their PID is readable.
//
// pcrHigh is the upper 32 bits of the 33-bit program_clock_reference_base (a
// 45 kHz count; double it for 90 kHz). pcrPresent, pcrHigh and discontinuity
// are non-zero only when the adaptation field is long enough to hold a PCR
// (adaptation_field_length >= 7) and its PCR_flag is set: the
// discontinuity_indicator is reported only together with a PCR.
//
// payloadOffset counts bytes from the packet start; the adaptation field
// length is clamped to 183, so it never exceeds 188 (188 = empty payload).
// With adaptation_field_control 0 or 2 payloadPresent and payloadOffset are 0.
UTILON_API int DecodeTsHeader(const uint8_t* packet, uint32_t* payloadUnitStart, uint32_t* pid,
                              int* pcrPresent, uint32_t* pcrHigh, int* payloadPresent,
                              uint32_t* payloadOffset, uint32_t* continuityCounter,
                              uint32_t* adaptationFieldControl, uint32_t* discontinuity);

// Same validity test as DecodeTsHeader; reads bytes 0..3 only.
UTILON_API int DecodeTsHeaderPID(const uint8_t* packet, uint32_t* pid);

// Rewrites the 13-bit PID in place, keeping the three flag bits above it.
// Checks nothing; a null packet is ignored.
UTILON_API void SetTsHeaderPID(uint8_t* packet, uint32_t pid);

// PES header with the optional fields (stream_ids that carry them). Only the
// 00 00 01 start code is checked. PTS and DTS are the 33-bit values; each
// flag is read on its own, and a clear flag gives value 0. headerLength counts
// bytes from the start code to the first payload byte (PES_header_data_length
// + 9).
//
// Bounded form: reads at most `available` bytes. Result 0 (nothing written)
// when fewer than 9 bytes are available, or when the fields the flags announce
// (PTS: bytes 9..13, DTS: bytes 14..18) or the declared header length reach
// past `available`.
UTILON_API int DecodePesHeader(const uint8_t* header, size_t available, uint32_t* streamId,
                               uint32_t* pesPacketLength, int* ptsPresent, uint64_t* pts, int* dtsPresent,
                               uint64_t* dts, uint32_t* headerLength);

// Unbounded form, kept for callers that already hold the whole header: it
// trusts the caller to make 19 bytes readable when a DTS is flagged, 14 with a
// PTS only, else 9. New code should use the bounded form.
UTILON_API int DecodePesHeader(const uint8_t* header, uint32_t* streamId, uint32_t* pesPacketLength,
                               int* ptsPresent, uint64_t* pts, int* dtsPresent, uint64_t* dts,
                               uint32_t* headerLength);

// MPEG video sequence header (00 00 01 B3); reads bytes 0..3 and 7. The
// forbidden and reserved frame_rate_codes (0, 9..15) give 25 fps.
UTILON_API int DecodeMpgVideoSeqHeader(const uint8_t* header, _MPGVIDEOSEQHDR* info);

// MPEG-1 audio frame header; reads bytes 0..3. Invalid: no 12-bit sync with
// ID = 1 (the low-sampling-frequency extension is not accepted), reserved
// layer 0, bitrate_index 15, sampling_frequency 3, emphasis 2.
UTILON_API int DecodeMpgAudioHeader(const uint8_t* header, _MPGAUDIOHDR* info);

// AC-3 sync frame header; reads bytes 0..6. Invalid: no 0B 77 sync word,
// fscod 3, bsid above 8, frmsizecod above 37.
UTILON_API int DecodeAC3Header(const uint8_t* header, _AC3AUDIOHDR* info);
