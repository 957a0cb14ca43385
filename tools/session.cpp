#include "session.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "console.h"
#include "ini.h"
#include "text.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace tamrix::tool {

namespace {

std::string hex(unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

// Returns the exchange INI file of `base` as the reader sees it, or null
// when it cannot be read.
std::unique_ptr<ini::File> load_ini(const std::string &base)
{
    std::string error;
    auto bytes = read_whole_file(base + ".ini", error);
    return bytes ? std::make_unique<ini::File>(std::move(*bytes)) : nullptr;
}

// Returns the bytes a host sees of a part: those before the first zero byte.
std::string_view visible(std::string_view part) { return part.substr(0, part.find('\0')); }

// Checks that the document file `path` holds `expected`.
void check_file(const std::string &path, const std::string &what, std::string_view expected,
                std::vector<std::string> &problems)
{
    std::string error;
    auto bytes = read_whole_file(path, error);
    if (!bytes)
        problems.push_back("the " + what + " " + shown_path(path) + " cannot be read: " + error);
    else if (*bytes != expected)
        problems.push_back("the " + what + " " + shown_path(path) + " does not hold the part stored: it holds " +
                           std::to_string(bytes->size()) + " bytes, which differ from the " +
                           std::to_string(expected.size()) + " stored");
}

} // namespace

Session::Session(const std::string &library) : path_(library)
{
    try {
        library_ = std::make_unique<Library>(library);
    } catch (const std::runtime_error &e) {
        throw Failure(e.what());
    }
    for (const char *name : export_names)
        if (!library_->symbol(name))
            throw Failure(shown_path(library) + " is not the connector: it has no export " + name);
}

std::vector<std::string> Session::boxes()
{
    std::vector<std::string> lines;
    for (const Box &box : library_->take_boxes())
        lines.push_back("message box \"" + shown(box.text) + "\" (caption \"" + shown(box.caption) + "\", flags " +
                        hex(box.flags) + ")");
    return lines;
}

std::string Session::open_cabinet(const std::string &base)
{
    if (base.empty())
        throw UsageError("the exchange base path is empty");
    if (base.size() > base_path_max)
        throw UsageError("the exchange base path has " + std::to_string(base.size()) +
                         " characters; the connector takes at most " + std::to_string(base_path_max));
    // The connector reads a missing file as one without any key; the user
    // most likely named the INI file itself, or mistyped the path.
    std::string error;
    if (!read_whole_file(base + ".ini", error))
        print_error("tamrix: warning: cannot read the exchange INI file " + shown_path(base + ".ini") + " (" + error +
                    "): every field reads empty; BASE is that file's path without .ini\n");
    char user_dir[MAX_PATH + 1] = {};
    api().CabinetOpen(base.c_str(), 0, 0, 0, 0, 0, user_dir);
    return std::string(user_dir, strnlen(user_dir, MAX_PATH));
}

std::string Session::text_option(int code)
{
    char text[MAX_PATH + 1] = {};
    int value = 0;
    if (api().GetOption(code, &value, text, MAX_PATH) != 1)
        return {};
    return std::string(text, strnlen(text, MAX_PATH));
}

std::string library_to_load(const std::string &given)
{
    if (given.empty())
        return default_library_path();
#ifdef _WIN32
    // A relative path would be looked for along the search path, the
    // program's own folder first.
    char full[MAX_PATH * 4];
    DWORD length = GetFullPathNameA(given.c_str(), sizeof full, full, nullptr);
    return length > 0 && length < sizeof full ? std::string(full, length) : given;
#else
    // A name without a slash would be looked for along the search path.
    return given.find('/') != std::string::npos ? given : "./" + given;
#endif
}

std::vector<FieldAnswer> read_fields(const Api &api)
{
    std::vector<FieldAnswer> fields;
    for (const field_entry &entry : field_table) {
        FieldAnswer field;
        field.field = &entry;
        void *answer = nullptr;
        int value = 0;
        field.answer = api.DataGet(entry.id, 0, 0, 0, &answer, &value);
        switch (entry.kind) {
        case FIELD_TEXT:
            if (answer)
                field.text.assign(static_cast<const char *>(answer), strnlen(static_cast<const char *>(answer), MAX_PATH));
            break;
        case FIELD_INTEGER:
            field.number = value;
            break;
        case FIELD_DATE:
            if (answer)
                std::memcpy(&field.date, answer, sizeof field.date);
            break;
        }
        if (entry.kind != FIELD_INTEGER && !answer)
            field.answer = 0;
        fields.push_back(field);
    }
    return fields;
}

const char *kind_name(field_kind kind)
{
    switch (kind) {
    case FIELD_TEXT: return "text";
    case FIELD_INTEGER: return "integer";
    case FIELD_DATE: return "date";
    }
    return "?";
}

std::string date_words(const SYSTEMTIME &date)
{
    return "day " + std::to_string(date.wDay) + ", month " + std::to_string(date.wMonth) + ", year " +
           std::to_string(date.wYear);
}

std::string shown_value(const FieldAnswer &field)
{
    switch (field.field->kind) {
    case FIELD_TEXT: return shown(field.text);
    case FIELD_INTEGER: return std::to_string(field.number);
    case FIELD_DATE: return date_words(field.date);
    }
    return {};
}

std::string format_time(const SYSTEMTIME &time)
{
    char text[48];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", time.wYear, time.wMonth, time.wDay, time.wHour,
                  time.wMinute, time.wSecond);
    return text;
}

std::optional<SYSTEMTIME> parse_time(std::string_view text)
{
    // Positions of the digits in "YYYY-MM-DD HH:MM:SS".
    constexpr std::string_view form = "dddd-dd-dd dd:dd:dd";
    if (text.size() != form.size())
        return std::nullopt;
    for (std::size_t i = 0; i < form.size(); ++i) {
        bool digit = text[i] >= '0' && text[i] <= '9';
        if (form[i] == 'd' ? !digit : text[i] != form[i])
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

StoreCheck store_document(Session &session, const std::string &base, const Document &document)
{
    DocumentRecord record{};
    record.data_bytes = document.data.data();
    record.data_size = static_cast<std::uint32_t>(document.data.size());
    record.html_bytes = document.html.data();
    record.html_size = static_cast<std::uint32_t>(document.html.size());
    record.record_time = document.time;

    StoreCheck check;
    check.answer = session.api().RecordNew(&record);
    if (check.answer != 1)
        check.problems.push_back("the connector answered " + std::to_string(check.answer) + " to the store");
    check_file(base + ".dat", "document data file", document.data, check.problems);
    check_file(base + ".htm", "document HTML file", document.html, check.problems);
    auto ini = load_ini(base);
    const ini::Line *marker = ini ? ini->find("result", "Write") : nullptr;
    if (!marker)
        check.problems.push_back("the write marker Write=1 is missing from the result section of " +
                                 shown_path(base + ".ini"));
    else if (marker->value != "1")
        check.problems.push_back("the write marker reads \"" + shown(marker->value) + "\", not 1");
    return check;
}

DescriptionCheck store_description(Session &session, const std::string &base, const std::string &description)
{
    DescriptionCheck check;
    std::string text = description;
    check.answer = session.api().GetOption(22, nullptr, text.data(), 0);
    if (check.answer != 1)
        check.problems.push_back("the connector answered " + std::to_string(check.answer) + " to the description");
    auto ini = load_ini(base);
    const ini::Line *line = ini ? ini->find("result", "Description") : nullptr;
    if (!line) {
        check.problems.push_back("the result section of " + shown_path(base + ".ini") + " holds no Description");
        return check;
    }
    check.stored.assign(line->value);
    if (check.stored != description)
        check.problems.push_back("the practice application reads the description as \"" + shown(check.stored) +
                                 "\", not as given");
    return check;
}

ReadBack read_record(Session &session, bool with_html)
{
    const Api &api = session.api();
    ReadBack back;
    RecordCursor *cursor = api.RecordOpen();
    if (!cursor)
        return back;
    back.cursor = true;
    char *data = nullptr;
    RecordInfo info;
    api.RecordExtCreate(&info);
    back.answer = api.RecordReadNext(cursor, &data, &info, with_html ? read_html : 0);
    // Both blocks end in a zero byte, the only end mark the host has.
    if (data) {
        back.data_delivered = true;
        back.data = data;
    }
    if (info.record_ref != 0) {
        back.info_filled = true;
        back.time = info.record_time;
        back.reference = info.record_ref;
    }
    if (info.html_block) {
        back.html_delivered = true;
        back.html = info.html_block;
    }
    api.RecordExtFree(&info);
    char *again = nullptr;
    back.second_answer = api.RecordReadNext(cursor, &again, nullptr, 0);
    api.RecordClose(cursor);
    return back;
}

std::vector<std::string> compare_read_back(const ReadBack &back, const Document &document)
{
    std::vector<std::string> problems;
    if (back.answer != 1)
        problems.push_back("the connector answered " + std::to_string(back.answer) + " to the read");
    if (!back.data_delivered)
        problems.push_back("no data part came back");
    else if (back.data != visible(document.data))
        problems.push_back("the data part came back as " + std::to_string(back.data.size()) +
                           " bytes that differ from those stored");
    if (!back.html_delivered)
        problems.push_back("no HTML part came back");
    else if (back.html != visible(document.html))
        problems.push_back("the HTML part came back as " + std::to_string(back.html.size()) +
                           " bytes that differ from those stored");
    const SYSTEMTIME &a = back.time, &b = document.time;
    if (!back.info_filled)
        problems.push_back("no record time came back");
    else if ((a.wYear != b.wYear || a.wMonth != b.wMonth || a.wDay != b.wDay || a.wHour != b.wHour ||
                             a.wMinute != b.wMinute || a.wSecond != b.wSecond))
        problems.push_back("the record time came back as " + format_time(a) + ", not " + format_time(b));
    return problems;
}

std::vector<std::string> result_lines(const std::string &base)
{
    std::vector<std::string> lines;
    auto ini = load_ini(base);
    if (ini)
        for (const ini::Line *line : ini->section_lines("result"))
            if (line->kind == ini::Kind::section || line->kind == ini::Kind::key)
                lines.push_back(shown(line->text));
    return lines;
}

} // namespace tamrix::tool
