#pragma once
// Marks the classes, functions and records that libstrevan exports; everything
// else in the library is hidden.
#define STREVAN_API __attribute__((visibility("default")))
