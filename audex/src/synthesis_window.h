#pragma once
// Synthesis window D[i] of ISO/IEC 11172-3 (table 3-B.3).
namespace audex {
// D[0..511], exact multiples of 2^-16.
const float* synthesisWindow();
} // namespace audex
