// File times and time conversions of the posix platform layer, called
// directly. The suite runs with TZ=Europe/Paris, a zone with summer time.
#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <optional>
#include <utility>

#include "platform_fixture.h"

namespace tamrix::platform_test {
namespace {

constexpr uint64_t ticks_per_second = 10'000'000;

// The file time of a UTC calendar time, through SystemTimeToFileTime.
uint64_t ticks_at(const SYSTEMTIME &utc)
{
    FILETIME t{};
    EXPECT_TRUE(SystemTimeToFileTime(&utc, &t));
    return ticks_of(t);
}

using FileTimes = ScratchTest;

TEST_F(FileTimes, SetTimeReadsBackToTheHundredNanoseconds)
{
    const uint64_t moments[] = {
        ticks_at(system_time(2024, 7, 14, 12, 30, 15)) + 1'234'567, // summer, below the second
        ticks_at(system_time(2024, 1, 15, 8, 0, 0)) + 1,           // winter, one tick past
        ticks_at(system_time(1965, 3, 1, 10, 0, 0)) + 5,           // before 1970
        ticks_at(system_time(2100, 2, 28, 23, 59, 59)) + 9'999'999, // beyond 2038
    };
    HANDLE h = create_for_writing(path("document.dat"));
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(h, "x", 1, &done, nullptr));
    for (uint64_t moment : moments) {
        SCOPED_TRACE(moment);
        FILETIME set = filetime_of(moment);
        EXPECT_TRUE(SetFileTime(h, &set, &set, &set));
        FILETIME creation{}, access{}, write{};
        EXPECT_TRUE(GetFileTime(h, &creation, &access, &write));
        EXPECT_EQ(ticks_of(write), moment);
        EXPECT_EQ(ticks_of(access), moment);
        EXPECT_EQ(ticks_of(creation), moment); // the last write time stands in for it
        FILETIME only_write{};
        EXPECT_TRUE(GetFileTime(h, nullptr, nullptr, &only_write));
        EXPECT_EQ(ticks_of(only_write), moment);
    }
    CloseHandle(h);

    // The time stays once the file is closed, and a reader sees it.
    h = open_for_reading(path("document.dat"));
    FILETIME write{};
    EXPECT_TRUE(GetFileTime(h, nullptr, nullptr, &write));
    EXPECT_EQ(ticks_of(write), moments[3]);
    CloseHandle(h);
}

TEST_F(FileTimes, NullOrZeroTimeLeavesThatTime)
{
    HANDLE h = create_for_writing(path("document.dat"));
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME first = filetime_of(ticks_at(system_time(2020, 5, 1, 9)));
    FILETIME second = filetime_of(ticks_at(system_time(2021, 6, 2, 10)));
    FILETIME zero{};
    ASSERT_TRUE(SetFileTime(h, &first, &first, &first));
    EXPECT_TRUE(SetFileTime(h, nullptr, &zero, &second));
    FILETIME access{}, write{};
    EXPECT_TRUE(GetFileTime(h, nullptr, &access, &write));
    EXPECT_EQ(ticks_of(access), ticks_of(first));
    EXPECT_EQ(ticks_of(write), ticks_of(second));
    CloseHandle(h);

    EXPECT_FALSE(SetFileTime(INVALID_HANDLE_VALUE, &first, &first, &first));
    EXPECT_FALSE(GetFileTime(INVALID_HANDLE_VALUE, nullptr, nullptr, &write));
}

struct Calendar {
    SYSTEMTIME time; // with the day of the week it has
    uint64_t ticks;
};

TEST(TimeConversion, SystemTimeAndFileTimeRoundTrip)
{
    const Calendar cases[] = {
        {system_time(1601, 1, 1, 0, 0, 0, 0, 1), 0},
        {system_time(1970, 1, 1, 0, 0, 0, 0, 4), 116'444'736'000'000'000ull},
        {system_time(2000, 2, 29, 23, 59, 59, 999, 2), 125'963'423'999'990'000ull},
        {system_time(2024, 7, 14, 14, 30, 0, 0, 0), 133'654'410'000'000'000ull},
        {system_time(1900, 3, 1, 0, 0, 0, 0, 4), 94'405'824'000'000'000ull},
        {system_time(30827, 12, 31, 23, 59, 59, 999, 5), 9'223'149'887'999'990'000ull},
    };
    for (const Calendar &c : cases) {
        SCOPED_TRACE(c.time.wYear);
        // The day of the week given is not read.
        SYSTEMTIME given = c.time;
        given.wDayOfWeek = 6;
        FILETIME t{};
        ASSERT_TRUE(SystemTimeToFileTime(&given, &t));
        EXPECT_EQ(ticks_of(t), c.ticks);
        SYSTEMTIME back{};
        memset(&back, 0xFF, sizeof back);
        ASSERT_TRUE(FileTimeToSystemTime(&t, &back));
        EXPECT_EQ(memcmp(&back, &c.time, sizeof back), 0)
            << back.wYear << "-" << back.wMonth << "-" << back.wDay << " dow " << back.wDayOfWeek << " "
            << back.wHour << ":" << back.wMinute << ":" << back.wSecond << "." << back.wMilliseconds;
    }
    // Ticks below the millisecond are dropped, not rounded.
    FILETIME t = filetime_of(133'654'410'000'000'000ull + 9'999);
    SYSTEMTIME back{};
    ASSERT_TRUE(FileTimeToSystemTime(&t, &back));
    EXPECT_EQ(back.wMilliseconds, 0);
    EXPECT_EQ(back.wSecond, 0);
}

TEST(TimeConversion, InvalidDatesAndTimesAreRefused)
{
    const SYSTEMTIME invalid[] = {
        system_time(2023, 2, 29), system_time(1900, 2, 29),         system_time(2024, 4, 31),
        system_time(2024, 0, 1),  system_time(2024, 13, 1),         system_time(2024, 1, 0),
        system_time(2024, 1, 32), system_time(2024, 1, 1, 24),      system_time(2024, 1, 1, 0, 60),
        system_time(2024, 1, 1, 0, 0, 60), system_time(2024, 1, 1, 0, 0, 0, 1000), system_time(1600, 12, 31),
        system_time(0, 0, 0),     system_time(30828, 1, 1),
    };
    for (const SYSTEMTIME &s : invalid) {
        SCOPED_TRACE(testing::Message() << s.wYear << "-" << s.wMonth << "-" << s.wDay << " " << s.wHour << ":"
                                        << s.wMinute << ":" << s.wSecond << "." << s.wMilliseconds);
        FILETIME t{0x1234, 0x5678};
        EXPECT_FALSE(SystemTimeToFileTime(&s, &t));
        EXPECT_EQ(t.dwLowDateTime, 0x1234u);
        EXPECT_EQ(t.dwHighDateTime, 0x5678u);
    }
    FILETIME beyond = filetime_of(0x8000000000000000ull);
    SYSTEMTIME s{};
    EXPECT_FALSE(FileTimeToSystemTime(&beyond, &s));
}

// The offset of local time from UTC now, in seconds, as the C library sees it.
long bias_now()
{
    time_t now = time(nullptr);
    struct tm local{};
    localtime_r(&now, &local);
    return local.tm_gmtoff;
}

// Sets TZ for the life of the object, then puts back what was there.
class ZoneSetting {
public:
    explicit ZoneSetting(const char *zone)
    {
        if (const char *old = getenv("TZ"))
            previous_ = old;
        set(zone);
    }
    ~ZoneSetting()
    {
        if (previous_) {
            set(previous_->c_str());
        } else {
            unsetenv("TZ");
            tzset();
        }
    }
    ZoneSetting(const ZoneSetting &) = delete;
    ZoneSetting &operator=(const ZoneSetting &) = delete;
    static void set(const char *zone)
    {
        setenv("TZ", zone, 1);
        tzset();
    }

private:
    std::optional<std::string> previous_;
};

TEST(TimeConversion, LocalConversionsUseTheBiasInForceNowForEveryMoment)
{
    ZoneSetting paris("Europe/Paris"); // as the suite runs; also when started by hand
    long bias = bias_now();
    ASSERT_TRUE(bias == 3600 || bias == 7200) << bias; // winter or summer time in Paris
    auto offset = static_cast<int64_t>(bias) * static_cast<int64_t>(ticks_per_second);

    // A winter and a summer moment move by the same offset, today's, whatever
    // the offset at that moment was.
    for (const SYSTEMTIME &utc : {system_time(2024, 1, 15, 12), system_time(2024, 7, 15, 12)}) {
        SCOPED_TRACE(utc.wMonth);
        FILETIME u = filetime_of(ticks_at(utc)), local{}, back{};
        ASSERT_TRUE(FileTimeToLocalFileTime(&u, &local));
        EXPECT_EQ(static_cast<int64_t>(ticks_of(local) - ticks_of(u)), offset);
        ASSERT_TRUE(LocalFileTimeToFileTime(&local, &back));
        EXPECT_EQ(ticks_of(back), ticks_of(u));
    }
}

TEST(TimeConversion, LocalConversionsFollowAChangeOfZone)
{
    ZoneSetting zone("UTC0");
    FILETIME u = filetime_of(ticks_at(system_time(2024, 7, 15, 12))), local{};
    for (auto [name, hours] : {std::pair{"UTC0", int64_t{0}}, std::pair{"XYZ-5", int64_t{5}},
                               std::pair{"XYZ+3", int64_t{-3}}}) {
        SCOPED_TRACE(name);
        ZoneSetting::set(name);
        ASSERT_TRUE(FileTimeToLocalFileTime(&u, &local));
        EXPECT_EQ(static_cast<int64_t>(ticks_of(local) - ticks_of(u)),
                  hours * 3600 * static_cast<int64_t>(ticks_per_second));
    }

    // Near the ends of the range the shift fails rather than wraps.
    ZoneSetting::set("XYZ+3");
    FILETIME start = filetime_of(0);
    EXPECT_FALSE(FileTimeToLocalFileTime(&start, &local));
    ZoneSetting::set("XYZ-3");
    FILETIME end = filetime_of(0x7FFFFFFFFFFFFFFFull);
    EXPECT_FALSE(FileTimeToLocalFileTime(&end, &local));
}

} // namespace
} // namespace tamrix::platform_test
