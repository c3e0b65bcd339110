#pragma once
// Marks the functions, records and classes that libkorvex exports;
// everything else in the library is hidden.
#define KORVEX_API __attribute__((visibility("default")))
