#pragma once
// The code tables that turn a receiver's raw key code into a key id, one
// table per remote type.
//
// Threads: any; the tables are constant.
#include "rekon/key_ids.h"

#include <cstdint>

namespace rekon {

// Sets keyId to kNoKeyId first; returns 1 and the key id when `code` is in
// the table of `type`, 0 otherwise (also for type 0, which no initialised
// source has, and for a type-128 code outside the HID table). Type 1 passes
// the code through.
int MapKeyCodeToKeyId(int type, uint32_t code, KeyId& keyId);

} // namespace rekon
