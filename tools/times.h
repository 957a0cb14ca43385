// Record times as the tool takes and shows them: local time, to the second.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host.h"

namespace tamrix::tool {

// "YYYY-MM-DD HH:MM:SS".
std::string format_time(const SYSTEMTIME &time);
// "25/12/1980", the day/month/year form of the exchange INI file.
std::string day_month_year(const SYSTEMTIME &date);
// The time of a text "YYYY-MM-DD HH:MM:SS" (or with "T" for the blank,
// as ISO 8601 writes it) when it names a real moment.
std::optional<SYSTEMTIME> parse_time(std::string_view text);
// The local time now, to the second.
SYSTEMTIME local_now();
const char *weekday_name(int day_of_week);


} // namespace tamrix::tool
