#pragma once
// Marks the functions and records that libutilon exports; everything else in
// the library is hidden.
#define UTILON_API __attribute__((visibility("default")))
