// File times and their conversions. A FILETIME counts 100-nanosecond ticks
// since 1601-01-01 00:00 UTC; the calendar is the proleptic Gregorian one
// that Windows uses for the whole range.
#include <errno.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>

#include "internal.h"

using tamrix_platform::op;
using tamrix_platform::detail::fail_with;
using tamrix_platform::detail::should_fail;

namespace {

constexpr int64_t ticks_per_second = 10'000'000;
constexpr int64_t ticks_per_day = 86'400 * ticks_per_second;
constexpr int64_t seconds_1601_to_1970 = 11'644'473'600;
constexpr int64_t days_1601_to_1970 = 134'774;
// Windows converts FILETIME values up to this one; above it they fail.
constexpr uint64_t last_convertible = 0x7FFFFFFFFFFFFFFFull;

uint64_t ticks_of(const FILETIME &time)
{
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

FILETIME filetime_of(uint64_t ticks)
{
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// Returns the file time of a time stamp of the file system, or nothing for
// a moment before 1601.
std::optional<uint64_t> ticks_of(const timespec &stamp)
{
    int64_t seconds = static_cast<int64_t>(stamp.tv_sec) + seconds_1601_to_1970;
    if (seconds < 0)
        return std::nullopt;
    return static_cast<uint64_t>(seconds) * ticks_per_second + static_cast<uint64_t>(stamp.tv_nsec) / 100;
}

// Returns the time stamp of a file time, or nothing when time_t cannot hold it.
std::optional<timespec> stamp_of(uint64_t ticks)
{
    int64_t seconds = static_cast<int64_t>(ticks / ticks_per_second) - seconds_1601_to_1970;
    if (seconds > std::numeric_limits<time_t>::max() || seconds < std::numeric_limits<time_t>::min())
        return std::nullopt;
    timespec stamp{};
    stamp.tv_sec = static_cast<time_t>(seconds);
    stamp.tv_nsec = static_cast<long>(ticks % ticks_per_second) * 100;
    return stamp;
}

// Returns the offset of local time from UTC in force now, in ticks.
int64_t current_bias()
{
    tzset(); // take up a TZ that changed since the last call
    time_t now = time(nullptr);
    struct tm local{};
    if (localtime_r(&now, &local) == nullptr)
        return 0;
    return static_cast<int64_t>(local.tm_gmtoff) * ticks_per_second;
}

// Returns `ticks` moved by `offset`, or nothing when that leaves the range.
std::optional<uint64_t> shifted(uint64_t ticks, int64_t offset)
{
    if (ticks > last_convertible || (offset > 0 && ticks > last_convertible - static_cast<uint64_t>(offset)))
        return std::nullopt;
    int64_t result = static_cast<int64_t>(ticks) + offset;
    if (result < 0)
        return std::nullopt;
    return static_cast<uint64_t>(result);
}

bool leap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int64_t year, unsigned month)
{
    static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap(year) ? 29 : days[month - 1];
}

// Returns the day number since 1970-01-01 of a calendar date (valid dates only).
int64_t days_from_civil(int64_t year, unsigned month, unsigned day)
{
    year -= month <= 2;
    int64_t era = (year >= 0 ? year : year - 399) / 400;
    auto year_of_era = static_cast<unsigned>(year - era * 400);
    unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + static_cast<int64_t>(day_of_era) - 719468;
}

struct civil {
    int64_t year;
    unsigned month;
    unsigned day;
};

// Returns the calendar date of a day number since 1970-01-01.
civil civil_from_days(int64_t days)
{
    days += 719468;
    int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    auto day_of_era = static_cast<unsigned>(days - era * 146097);
    unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    unsigned shifted_month = (5 * day_of_year + 2) / 153; // 0 is March
    unsigned day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
    unsigned month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    return {static_cast<int64_t>(year_of_era) + era * 400 + (month <= 2), month, day};
}

// Windows reads a FILETIME of 0 as "leave this time", and one of all ones as
// "stop updating it through this handle", which cannot be had here: both
// leave the time as it is.
bool leaves_time(const FILETIME *time)
{
    return time == nullptr || ticks_of(*time) == 0 || ticks_of(*time) == ~0ull;
}

} // namespace

bool tamrix_platform::detail::file_time_of(const timespec &stamp, FILETIME *out)
{
    auto ticks = ticks_of(stamp);
    if (ticks)
        *out = filetime_of(*ticks);
    return ticks.has_value();
}

BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME access, LPFILETIME write)
{
    if (should_fail(op::get_file_time))
        return FALSE;
    int fd = tamrix_platform::detail::descriptor_of(file);
    if (fd < 0)
        return fail_with(ERROR_INVALID_HANDLE);
    struct stat info{};
    if (fstat(fd, &info) != 0)
        return fail_with(tamrix_platform::detail::error_of(errno));
    auto written = ticks_of(info.st_mtim);
    auto accessed = ticks_of(info.st_atim);
    if (!written || !accessed) // a time before 1601
        return fail_with(ERROR_GEN_FAILURE);
    // Linux keeps no creation time that can be set, so the last write time,
    // which SetFileTime does set, stands in for it.
    if (creation)
        *creation = filetime_of(*written);
    if (access)
        *access = filetime_of(*accessed);
    if (write)
        *write = filetime_of(*written);
    return TRUE;
}

// The creation time is not set: Linux has no settable birth time. The last
// access and last write times are set to the 100-nanosecond unit. As on
// Windows, the handle must have been opened for writing.
BOOL SetFileTime(HANDLE file, LPCFILETIME, LPCFILETIME access, LPCFILETIME write)
{
    if (should_fail(op::set_file_time))
        return FALSE;
    int fd = tamrix_platform::detail::writer_of(file);
    if (fd < 0)
        return FALSE;
    timespec stamps[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
    const FILETIME *wanted[2] = {access, write};
    for (int i = 0; i < 2; ++i) {
        if (leaves_time(wanted[i]))
            continue;
        auto stamp = stamp_of(ticks_of(*wanted[i]));
        if (!stamp)
            return fail_with(ERROR_INVALID_PARAMETER);
        stamps[i] = *stamp;
    }
    if (stamps[0].tv_nsec == UTIME_OMIT && stamps[1].tv_nsec == UTIME_OMIT)
        return TRUE;
    return futimens(fd, stamps) == 0 ? TRUE : fail_with(tamrix_platform::detail::error_of(errno));
}

namespace {

// Carries out a local conversion: `from` moved by `bias` into `to`, unless
// the operation is made to fail or the result leaves the range.
BOOL shift(op which, LPCFILETIME from, LPFILETIME to, int64_t bias)
{
    if (should_fail(which))
        return FALSE;
    if (!from || !to)
        return fail_with(ERROR_INVALID_PARAMETER);
    auto result = shifted(ticks_of(*from), bias);
    if (!result)
        return fail_with(ERROR_INVALID_PARAMETER);
    *to = filetime_of(*result);
    return TRUE;
}

} // namespace

// Like Windows, both local conversions use the offset in force now, not the
// one in force at the converted moment: a summer time read in winter comes
// out an hour early, and the two calls undo each other exactly.
BOOL FileTimeToLocalFileTime(LPCFILETIME utc, LPFILETIME local)
{
    return shift(op::to_local, utc, local, current_bias());
}

BOOL LocalFileTimeToFileTime(LPCFILETIME local, LPFILETIME utc)
{
    return shift(op::to_utc, local, utc, -current_bias());
}

BOOL FileTimeToSystemTime(LPCFILETIME time, LPSYSTEMTIME system)
{
    if (should_fail(op::to_system))
        return FALSE;
    if (!time || !system)
        return fail_with(ERROR_INVALID_PARAMETER);
    uint64_t ticks = ticks_of(*time);
    if (ticks > last_convertible)
        return fail_with(ERROR_INVALID_PARAMETER);
    auto days = static_cast<int64_t>(ticks / ticks_per_day);
    uint64_t in_day = ticks % ticks_per_day;
    civil date = civil_from_days(days - days_1601_to_1970);
    uint64_t milliseconds = in_day / 10'000;
    system->wYear = static_cast<WORD>(date.year);
    system->wMonth = static_cast<WORD>(date.month);
    system->wDayOfWeek = static_cast<WORD>((days + 1) % 7); // 1601-01-01 was a Monday; 0 is Sunday
    system->wDay = static_cast<WORD>(date.day);
    system->wHour = static_cast<WORD>(milliseconds / 3'600'000);
    system->wMinute = static_cast<WORD>(milliseconds / 60'000 % 60);
    system->wSecond = static_cast<WORD>(milliseconds / 1000 % 60);
    system->wMilliseconds = static_cast<WORD>(milliseconds % 1000);
    return TRUE;
}

// The day of the week is not read: the date alone fixes it.
BOOL SystemTimeToFileTime(LPCSYSTEMTIME system, LPFILETIME time)
{
    if (should_fail(op::from_system))
        return FALSE;
    if (!system || !time)
        return fail_with(ERROR_INVALID_PARAMETER);
    const SYSTEMTIME &s = *system;
    if (s.wYear < 1601 || s.wYear > 30827 || s.wMonth < 1 || s.wMonth > 12 || s.wDay < 1 ||
        s.wDay > days_in_month(s.wYear, s.wMonth) || s.wHour > 23 || s.wMinute > 59 || s.wSecond > 59 ||
        s.wMilliseconds > 999)
        return fail_with(ERROR_INVALID_PARAMETER);
    int64_t days = days_from_civil(s.wYear, s.wMonth, s.wDay) + days_1601_to_1970;
    int64_t milliseconds = ((s.wHour * 60 + s.wMinute) * 60 + s.wSecond) * 1000 + s.wMilliseconds;
    *time = filetime_of(static_cast<uint64_t>(days * ticks_per_day + milliseconds * 10'000));
    return TRUE;
}

namespace {

// The milliseconds of the sleeps that the test build stood in for.
std::atomic<DWORD> stood_in_ms{0};

} // namespace

void Sleep(DWORD milliseconds)
{
    if (tamrix_platform::detail::sleep_skipped(milliseconds)) {
        stood_in_ms += milliseconds;
        return;
    }
    struct timespec wait{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

// A sleep that the test build stands in for moves the count on as if it had
// been slept, so that a wait bounded by the count ends as it would.
DWORD GetTickCount(void)
{
    struct timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    auto milliseconds = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<DWORD>(milliseconds) + stood_in_ms;
}
