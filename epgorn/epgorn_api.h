#pragma once
// Marks the functions and records that libepgorn exports; everything else in
// the library is hidden.
#define EPGORN_API __attribute__((visibility("default")))
