#pragma once
// Marks the functions and records that libaudex exports; everything else in
// the library is hidden.
#define AUDEX_API __attribute__((visibility("default")))
