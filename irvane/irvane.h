#pragma once
// Irvane: the keys of the USB DVB-T receiver's infrared receiver, for the
// remote-control program, which loads libirvane.so at run time from beside
// itself (never by a bare name) and polls getKey() from one thread.
//
// The library opens the receiver when it is loaded and refuses to load when
// no receiver is attached; it never looks for the receiver again.
//
// Key code of getKey(): bits 31-16 the remote's 16-bit NEC address, bits 7-0
// the command; 0xFF00 is no key (no device, a failed transaction or an
// invalid answer).

#ifdef __cplusplus
extern "C" {
#endif

// 1 when the receiver was opened, else 0.
int DevicePresent(void);
// One key request; not reentrant.
int getKey(void);

typedef int (*IrvaneDevicePresentFunction)(void);
typedef int (*IrvaneGetKeyFunction)(void);

#ifdef __cplusplus
}
#endif

#define IRVANE_NO_KEY 0xFF00
