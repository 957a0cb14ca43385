// File times as numbers, and calendar times from their parts, for the
// connector's tests (fixture.h) and the platform layer's (platform_fixture.h)
// alike. Include it after the platform header, which declares FILETIME and
// SYSTEMTIME.
#pragma once

#include <cstdint>

namespace tamrix {

// A file time as its count of 100-nanosecond ticks since 1601, and back.
inline std::uint64_t ticks_of(const FILETIME &t) { return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime; }
inline FILETIME filetime_of(std::uint64_t ticks)
{
    return {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// A SYSTEMTIME from its parts, in the order people write them.
inline SYSTEMTIME system_time(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                              int milliseconds = 0, int day_of_week = 0)
{
    return {static_cast<WORD>(year),   static_cast<WORD>(month),  static_cast<WORD>(day_of_week),
            static_cast<WORD>(day),    static_cast<WORD>(hour),   static_cast<WORD>(minute),
            static_cast<WORD>(second), static_cast<WORD>(milliseconds)};
}

} // namespace tamrix
