#pragma once
// Marks the functions and records that libtexvale exports; everything else in
// the library is hidden.
#define TEXVALE_API __attribute__((visibility("default")))
