// tamrix write: the practice application's side of an exchange. The fields
// in the JSON form that `tamrix fields --json` prints become the exchange
// INI file as the connector reads it: Windows-1252, CR LF, the config and
// data sections; each value is checked against what the connector keeps,
// and the file is replaced whole.
#include <chrono>

#include "commands.h"
#include "console.h"
#include "json.h"
#include "ini.h"
#include "reading.h"
#include "text.h"
#include "times.h"

namespace tamrix::tool {

namespace {

[[noreturn]] void refuse(std::string_view key, const std::string &reason)
{
    throw Failure("cannot write " + std::string(key) + ": " + reason);
}

// A text value as a line's value that reads back as it is: in Windows-1252,
// one line, as long as the connector keeps; quoted when the reader would
// take blanks or quotes off its ends.
std::string text_value(std::string_view key, const json::Value &value)
{
    if (value.kind != json::Value::string)
        refuse(key, "a text field takes a JSON string");
    auto cp1252 = cp1252_from_utf8(value.text);
    if (!cp1252) {
        std::size_t at = 0;
        while (at < value.text.size()) {
            auto decoded = decode_utf8(value.text, at);
            if (!cp1252_from_utf8(value.text.substr(at, decoded->length)))
                refuse(key, "\"" + value.text.substr(at, decoded->length) + "\" is no character of Windows-1252, "
                       "the connector's code page");
            at += decoded->length;
        }
    }
    if (cp1252->find_first_of("\r\n") != std::string::npos)
        refuse(key, "a value is one line: it holds a line break");
    if (cp1252->find('\0') != std::string::npos)
        refuse(key, "it holds a zero byte, where the connector's text would end");
    if (cp1252->size() > longest_value)
        refuse(key, "it has " + std::to_string(cp1252->size()) + " characters; the connector keeps " +
                        std::to_string(longest_value));
    std::string_view text = *cp1252;
    if (ini::as_read(text) != text)
        return "\"" + *cp1252 + "\"";
    return *cp1252;
}

std::string integer_value(std::string_view key, const json::Value &value)
{
    bool integer = value.kind == json::Value::number &&
                   value.text.find_first_of(".eE") == std::string::npos;
    reading::number read = reading::signed_digits(value.text.data(), value.text.size());
    if (!integer || read.taken != value.text.size() || read.beyond)
        refuse(key, "an integer field takes a whole JSON number of 32 bits, not " +
                        (value.kind == json::Value::number ? value.text : std::string("that")));
    return std::to_string(read.value);
}

std::string date_value(std::string_view key, const json::Value &value)
{
    const json::Value *parts[3] = {value.member("day"), value.member("month"), value.member("year")};
    unsigned numbers[3] = {};
    for (int i = 0; i < 3; ++i) {
        const json::Value *part = parts[i];
        reading::number read = part && part->kind == json::Value::number
                                   ? reading::signed_digits(part->text.data(), part->text.size())
                                   : reading::number{0, 0, false};
        if (value.kind != json::Value::object || value.members.size() != 3 || !part || read.taken != part->text.size() ||
            read.taken == 0 || read.value < 0 || read.value > 9999)
            refuse(key, "a date field takes {\"day\": D, \"month\": M, \"year\": YYYY}");
        numbers[i] = static_cast<unsigned>(read.value);
    }
    // No date at all reads back from an empty value.
    if (numbers[0] == 0 && numbers[1] == 0 && numbers[2] == 0)
        return {};
    using namespace std::chrono;
    year_month_day date{year{static_cast<int>(numbers[2])}, month{numbers[1]}, day{numbers[0]}};
    if (!date.ok() || numbers[2] < 1000)
        refuse(key, std::to_string(numbers[0]) + "/" + std::to_string(numbers[1]) + "/" + std::to_string(numbers[2]) +
                        " is no day/month/year with a four-digit year");
    SYSTEMTIME written{};
    written.wDay = static_cast<WORD>(numbers[0]);
    written.wMonth = static_cast<WORD>(numbers[1]);
    written.wYear = static_cast<WORD>(numbers[2]);
    return day_month_year(written);
}

// The INI file's bytes for the fields document.
std::string exchange_file(const json::Value &document)
{
    if (document.kind != json::Value::object)
        throw Failure("the JSON is not an object with \"fields\", as tamrix fields --json prints it");
    std::string out;
    if (const json::Value *directory = document.member("user_directory")) {
        std::string value = text_value("user_directory", *directory);
        if (!value.empty())
            out += "[config]\r\nUserRep=" + value + "\r\n\r\n";
    }
    const json::Value *fields = document.member("fields");
    if (!fields || fields->kind != json::Value::array)
        throw Failure("the JSON has no \"fields\" array, as tamrix fields --json prints it");
    out += "[data]\r\n";
    std::vector<const field_entry *> given;
    for (const json::Value &item : fields->items) {
        const json::Value *key = item.member("key");
        const json::Value *value = item.member("value");
        if (item.kind != json::Value::object || !key || key->kind != json::Value::string || !value)
            throw Failure("each field is an object with \"key\" and \"value\"");
        const field_entry *field = find_field_by_key(key->text);
        if (!field)
            refuse(key->text, "the connector knows no such key (keys are spelt as tamrix fields shows them)");
        for (const field_entry *earlier : given)
            if (earlier == field)
                refuse(key->text, "the key is given twice");
        given.push_back(field);
        const json::Value *id = item.member("id");
        if (id && id->text != std::to_string(field->id))
            refuse(key->text, "its id is " + std::to_string(field->id) + ", not " + id->text);
        std::string line = field->kind == FIELD_TEXT      ? text_value(field->key, *value)
                           : field->kind == FIELD_INTEGER ? integer_value(field->key, *value)
                                                          : date_value(field->key, *value);
        out += std::string(field->key) + "=" + line + "\r\n";
    }
    return out;
}

} // namespace

int write_command(const Invocation &call)
{
    std::string base = native_path(call.operands[0]);
    if (base.empty())
        throw UsageError("the exchange base path is empty");
    std::string from = call.get("from");
    std::string error;
    std::optional<std::string> text =
        from == "-" ? read_standard_input(error) : read_whole_file(native_path(from), error);
    if (!text)
        throw UsageError("cannot read --from " + (from == "-" ? std::string("standard input") : shown_path(native_path(from))) +
                         ": " + error);
    json::Value document;
    try {
        document = json::parse(*text);
    } catch (const std::runtime_error &e) {
        throw Failure(std::string("--from is not JSON: ") + e.what());
    }
    std::string bytes = exchange_file(document);
    const std::string path = base + ".ini";
    if (!replace_whole_file(path, bytes, error))
        throw Failure("cannot write " + shown_path(path) + ": " + error);
    const json::Value *fields = document.member("fields");
    print("wrote " + shown_path(path) + ": " + std::to_string(fields->items.size()) + " of " +
          std::to_string(FIELD_COUNT) + " fields, " + bytes_text(bytes.size()) + "\n");
    return 0;
}

} // namespace tamrix::tool
