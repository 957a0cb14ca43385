// tamrix write: the practice application's side of an exchange. The fields
// in the JSON form that `tamrix fields --json` prints become the exchange
// INI file as the connector reads it: Windows-1252, CR LF, the config and
// data sections; each value is checked against what the connector keeps,
// and the file is replaced whole.
#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "commands.h"
#include "console.h"
#include "json.h"
#include "ini.h"
#include "lint.h"
#include "reading.h"
#include "result.h"
#include "text.h"
#include "times.h"

namespace tamrix::tool {

namespace {

// What the file will hold, and the refusals on the way there, each with the
// key it concerns.
struct Writing {
    std::string bytes;
    std::vector<std::pair<int, std::string>> keys; // the key of each line that sets one, by line number
    std::vector<std::string> refusals;            // "KEY: reason", in the order of the fields
    int lines = 0;

    void line(const std::string &text, const std::string &key = {})
    {
        bytes += text + "\r\n";
        ++lines;
        if (!key.empty())
            keys.emplace_back(lines, key);
    }
    void refuse(std::string_view key, const std::string &reason) { refusals.push_back(std::string(key) + ": " + reason); }
};

// What a JSON value is, in words, for a refusal.
std::string json_kind_name(const json::Value &value)
{
    switch (value.kind) {
    case json::Value::null: return "null";
    case json::Value::boolean: return value.truth ? "true" : "false";
    case json::Value::number: return "a number";
    case json::Value::string: return "a string";
    case json::Value::array: return "an array";
    case json::Value::object: return "an object";
    }
    return "a value";
}

// A text value as a line's value, or nothing when it cannot be one line of
// the file: in Windows-1252, without a line break or a zero byte. It is
// quoted when the reader would take blanks or quotes off its ends, or when
// it starts with a quote, which would otherwise read as a quote left open.
// Whether the connector then reads it back as it is, the linter tells.
std::optional<std::string> text_value(Writing &out, std::string_view key, const json::Value &value)
{
    if (value.kind != json::Value::string) {
        out.refuse(key, "a text field takes a JSON string");
        return std::nullopt;
    }
    auto cp1252 = cp1252_from_utf8(value.text);
    if (!cp1252) {
        for (std::size_t at = 0; at < value.text.size();) {
            auto decoded = decode_utf8(value.text, at);
            if (!cp1252_from_utf8(value.text.substr(at, decoded->length))) {
                out.refuse(key, code_point_name(decoded->code) + " is no character of Windows-1252, the connector's "
                                "code page");
                return std::nullopt;
            }
            at += decoded->length;
        }
    }
    if (cp1252->find_first_of("\r\n") != std::string::npos) {
        out.refuse(key, "a value is one line: it holds a line break");
        return std::nullopt;
    }
    if (cp1252->find('\0') != std::string::npos) {
        out.refuse(key, "it holds a zero byte, where the connector's text would end");
        return std::nullopt;
    }
    std::string_view text = *cp1252;
    if (ini::as_read(text) == text && (text.empty() || (text.front() != '"' && text.front() != '\'')))
        return *cp1252;
    // The quotes are write's own: the value as given cannot do without them.
    if (text.size() == longest_value) {
        out.refuse(key, "it has " + std::to_string(longest_value) + " characters and " +
                            (ini::as_read(text) != text ? "blanks or quotes at its ends" : "a quote at its start") +
                            ", so it is written between quotes, of which the connector (as Windows's profile reader) "
                            "reads only the first " + std::to_string(longest_value - 1) +
                            ": shorten it to " + std::to_string(longest_value - 1));
        return std::nullopt;
    }
    return "\"" + *cp1252 + "\"";
}

// An integer as the digits given: whether they read back, the linter tells.
std::optional<std::string> integer_value(Writing &out, std::string_view key, const json::Value &value)
{
    if (value.kind != json::Value::number) {
        out.refuse(key, "an integer field takes a JSON number");
        return std::nullopt;
    }
    if (value.text.find_first_of(".eE") != std::string::npos) {
        out.refuse(key, "an integer field takes a whole number in digits, such as 61 or -3, not " + value.text +
                            " (written with " +
                            (value.text.find('.') != std::string::npos ? "a decimal point" : "an exponent") + ")");
        return std::nullopt;
    }
    return value.text;
}

std::optional<std::string> date_value(Writing &out, std::string_view key, const json::Value &value)
{
    const std::string form = "a date field takes {\"day\": D, \"month\": M, \"year\": YYYY}";
    if (value.kind != json::Value::object) {
        out.refuse(key, form + ", an object, not " + json_kind_name(value));
        return std::nullopt;
    }
    static const char *const names[3] = {"day", "month", "year"};
    for (const json::Member &member : value.members)
        if (std::find(std::begin(names), std::end(names), member.name) == std::end(names)) {
            out.refuse(key, form + " and nothing more; it has \"" + printable(member.name) + "\" too");
            return std::nullopt;
        }
    unsigned numbers[3] = {};
    for (int i = 0; i < 3; ++i) {
        const json::Value *part = value.member(names[i]);
        if (!part) {
            out.refuse(key, form + "; it has no \"" + names[i] + "\"");
            return std::nullopt;
        }
        reading::number read = part->kind == json::Value::number
                                   ? reading::signed_digits(part->text.data(), part->text.size())
                                   : reading::number{0, 0, false, 10, 0};
        if (read.taken != part->text.size() || read.taken == 0 || read.value < 0 || read.value > 9999) {
            out.refuse(key, "its \"" + std::string(names[i]) + "\" is " +
                                (part->kind == json::Value::number ? printable(part->text) : json_kind_name(*part)) +
                                ": a date's day, month and year are each a whole number from 0 to 9999");
            return std::nullopt;
        }
        numbers[i] = static_cast<unsigned>(read.value);
    }
    // No date at all reads back from an empty value.
    if (numbers[0] == 0 && numbers[1] == 0 && numbers[2] == 0)
        return std::string();
    SYSTEMTIME written{};
    written.wDay = static_cast<WORD>(numbers[0]);
    written.wMonth = static_cast<WORD>(numbers[1]);
    written.wYear = static_cast<WORD>(numbers[2]);
    return day_month_year(written);
}

// The INI file's bytes for the fields document, with every value refused
// that cannot be written or that the linter finds fault with: what write
// writes, lint passes.
Writing exchange_file(const json::Value &document)
{
    if (document.kind != json::Value::object)
        throw Failure("the JSON is not an object with \"fields\", as tamrix fields --json prints it");
    Writing out;
    if (const json::Value *directory = document.member("user_directory")) {
        auto value = text_value(out, "user_directory", *directory);
        if (value && !value->empty()) {
            out.line("[config]");
            out.line("UserRep=" + *value, "user_directory");
            out.line("");
        }
    }
    const json::Value *fields = document.member("fields");
    if (!fields || fields->kind != json::Value::array)
        throw Failure("the JSON has no \"fields\" array, as tamrix fields --json prints it");
    out.line("[data]");
    std::vector<const field_entry *> given;
    for (std::size_t index = 0; index < fields->items.size(); ++index) {
        const json::Value &item = fields->items[index];
        const json::Value *key = item.member("key");
        const json::Value *value = item.member("value");
        // An entry that is not a field is named by its place, and its key
        // when it has one; the other entries are still checked.
        std::string entry = "fields[" + std::to_string(index) + "]";
        if (item.kind != json::Value::object) {
            out.refuse(entry, "a field is an object with \"key\" and \"value\", not " + json_kind_name(item));
            continue;
        }
        if (!key || key->kind != json::Value::string) {
            out.refuse(entry, key ? "its \"key\" is " + json_kind_name(*key) + ", not a string"
                                  : std::string("a field is an object with \"key\" and \"value\"; it has no \"key\""));
            continue;
        }
        if (!value) {
            out.refuse(entry + " (key \"" + printable(key->text) + "\")",
                       "a field is an object with \"key\" and \"value\"; it has no \"value\"");
            continue;
        }
        const field_entry *field = find_field_by_key(key->text);
        if (!field) {
            out.refuse(printable(key->text), "the connector knows no such key (keys are spelt as tamrix fields shows them)");
            continue;
        }
        bool twice = std::find(given.begin(), given.end(), field) != given.end();
        given.push_back(field);
        if (twice) {
            out.refuse(key->text, "the key is given twice");
            continue;
        }
        const json::Value *id = item.member("id");
        if (id && (id->kind != json::Value::number || id->text != std::to_string(field->id))) {
            out.refuse(key->text, "its id is " + std::to_string(field->id) + ", not " +
                                      (id->kind == json::Value::number ? printable(id->text) : json_kind_name(*id)));
            continue;
        }
        // "kind", like "id", must be the key's own, or the entry was meant
        // for another field.
        const json::Value *kind = item.member("kind");
        if (kind && (kind->kind != json::Value::string || kind->text != kind_name(field->kind))) {
            out.refuse(key->text, std::string("its kind is ") + kind_name(field->kind) + ", not " +
                                      (kind->kind == json::Value::string ? "\"" + printable(kind->text) + "\""
                                                                         : json_kind_name(*kind)));
            continue;
        }
        auto line = field->kind == FIELD_TEXT      ? text_value(out, field->key, *value)
                    : field->kind == FIELD_INTEGER ? integer_value(out, field->key, *value)
                                                   : date_value(out, field->key, *value);
        if (line)
            out.line(std::string(field->key) + "=" + *line, field->key);
    }
    // The file as the connector will read it: each finding refuses its key.
    for (const LintFinding &finding : lint_exchange(out.bytes).findings) {
        auto key = std::find_if(out.keys.begin(), out.keys.end(), [&](const auto &k) { return k.first == finding.line; });
        out.refuse(key == out.keys.end() ? std::string_view("the file") : std::string_view(key->second),
                   finding.message);
    }
    return out;
}

} // namespace

int write_command(const Invocation &call)
{
    std::string base = native_path(call.operands[0]);
    check_base_path(base);
    if (names_ini_file(base))
        throw UsageError("the exchange base path " + shown_path(base) +
                         " ends in .ini: give the exchange INI file's path without .ini (write would make " +
                         shown_path(base + ".ini") + ")");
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
    Writing out = exchange_file(document);
    const std::string path = base + ".ini";
    if (!out.refusals.empty()) {
        std::string lines;
        for (const std::string &refusal : out.refusals)
            lines += "tamrix: cannot write " + refusal + "\n";
        print_error(lines);
        throw Failure(shown_path(path) + " is left as it was: " + counted(static_cast<long long>(out.refusals.size()), "value") +
                      " refused");
    }
    // The next patient's exchange beside what a store of the earlier one
    // left would meet that store's journal in the next session.
    refuse_unfinished_store(base, "writing " + shown_path(path));
    if (!replace_whole_file(path, out.bytes, error))
        throw Failure("cannot write " + shown_path(path) + ": " + error);
    const json::Value *fields = document.member("fields");
    print("wrote " + shown_path(path) + ": " + std::to_string(fields->items.size()) + " of " +
          std::to_string(FIELD_COUNT) + " fields, " + bytes_text(out.bytes.size()) + "\n");
    return 0;
}

} // namespace tamrix::tool
