// DirectShow's reference time, in 100 ns units, and the milliseconds that
// cross the plug-in's interfaces: the one place the two meet.
#pragma once
#include <windows.h>
#include <strmif.h>

namespace reftime {

inline constexpr REFERENCE_TIME kUnitsPerMs = 10000;
// Reference time to milliseconds in single precision, as positions and
// durations are reported.
inline constexpr float kMsPerUnit = 0.0001f;

inline constexpr REFERENCE_TIME FromMs(LONGLONG ms) {
    return ms * kUnitsPerMs;
}

// Whole milliseconds, taken as unsigned: never negative.
inline constexpr REFERENCE_TIME FromWholeMs(unsigned long ms) {
    return static_cast<REFERENCE_TIME>(static_cast<unsigned long long>(ms) *
                                       static_cast<unsigned long long>(kUnitsPerMs));
}

// A float position in reference time, unrounded; the caller checks the range.
inline constexpr double FromMsExact(float ms) {
    return static_cast<double>(ms) * static_cast<double>(kUnitsPerMs);
}

inline float ToMs(REFERENCE_TIME time) {
    return static_cast<float>(time) * kMsPerUnit;
}

// A span of reference time in milliseconds, unrounded.
inline constexpr double ToMsExact(REFERENCE_TIME time) {
    return static_cast<double>(time) / static_cast<double>(kUnitsPerMs);
}

}  // namespace reftime
