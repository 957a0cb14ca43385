#include "times.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#ifdef _WIN32
#include <windows.h>
#endif

namespace tamrix::tool {

std::string format_time(const SYSTEMTIME &time)
{
    char text[48];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", time.wYear, time.wMonth, time.wDay, time.wHour,
                  time.wMinute, time.wSecond);
    return text;
}

std::string day_month_year(const SYSTEMTIME &date)
{
    char text[24];
    std::snprintf(text, sizeof text, "%02u/%02u/%04u", date.wDay, date.wMonth, date.wYear);
    return text;
}

std::optional<SYSTEMTIME> parse_time(std::string_view text)
{
    // Positions of the digits in "YYYY-MM-DD HH:MM:SS"; ISO 8601 puts a
    // "T" between the date and the time.
    constexpr std::string_view form = "dddd-dd-dd dd:dd:dd";
    if (text.size() != form.size())
        return std::nullopt;
    for (std::size_t i = 0; i < form.size(); ++i) {
        bool digit = text[i] >= '0' && text[i] <= '9';
        bool separator = text[i] == form[i] || (i == 10 && text[i] == 'T');
        if (form[i] == 'd' ? !digit : !separator)
            return std::nullopt;
    }
    auto number = [&](std::size_t at, std::size_t length) {
        int value = 0;
        for (std::size_t i = at; i < at + length; ++i)
            value = value * 10 + (text[i] - '0');
        return value;
    };
    int year = number(0, 4), month = number(5, 2), day = number(8, 2);
    int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month(static_cast<unsigned>(month)),
                                     std::chrono::day(static_cast<unsigned>(day))};
    // File times begin in 1601.
    if (!date.ok() || year < 1601 || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    SYSTEMTIME time{};
    time.wYear = static_cast<WORD>(year);
    time.wMonth = static_cast<WORD>(month);
    time.wDay = static_cast<WORD>(day);
    time.wDayOfWeek = static_cast<WORD>(std::chrono::weekday{std::chrono::sys_days{date}}.c_encoding());
    time.wHour = static_cast<WORD>(hour);
    time.wMinute = static_cast<WORD>(minute);
    time.wSecond = static_cast<WORD>(second);
    return time;
}

SYSTEMTIME local_now()
{
    SYSTEMTIME time{};
#ifdef _WIN32
    GetLocalTime(&time);
#else
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    time.wYear = static_cast<WORD>(local.tm_year + 1900);
    time.wMonth = static_cast<WORD>(local.tm_mon + 1);
    time.wDayOfWeek = static_cast<WORD>(local.tm_wday);
    time.wDay = static_cast<WORD>(local.tm_mday);
    time.wHour = static_cast<WORD>(local.tm_hour);
    time.wMinute = static_cast<WORD>(local.tm_min);
    time.wSecond = static_cast<WORD>(local.tm_sec);
#endif
    time.wMilliseconds = 0;
    return time;
}

const char *weekday_name(int day_of_week)
{
    static const char *const names[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    return day_of_week >= 0 && day_of_week < 7 ? names[day_of_week] : "?";
}

} // namespace tamrix::tool
