// tamrix lint: an exchange INI file checked as the practice application wrote
// it, against what the connector will make of it. Nothing is loaded: the file
// is read here the way the connector's profile reads find things in it, and
// the keys are those of the connector's own field table.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "commands.h"
#include "console.h"
#include "ini.h"
#include "platform/profile_syntax.h"
#include "text.h"

namespace tamrix::tool {

namespace {

// The longest text the connector keeps: its buffers hold 260 bytes.
constexpr std::size_t longest_value = MAX_PATH - 1;

struct Finding {
    int line; // 0 for the whole file
    std::string message;
};

std::string quoted(std::string_view cp1252) { return "\"" + shown(cp1252) + "\""; }

using profile_syntax::lower;

// Returns the number of single-character edits between two names, ignoring
// ASCII case.
std::size_t distance(std::string_view a, std::string_view b)
{
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

const field_entry *known_field(std::string_view key)
{
    for (const field_entry &field : field_table)
        if (ini::same_name(field.key, key))
            return &field;
    return nullptr;
}

const field_entry &nearest_field(std::string_view key)
{
    const field_entry *best = &field_table[0];
    for (const field_entry &field : field_table)
        if (distance(key, field.key) < distance(key, best->key))
            best = &field;
    return *best;
}

// Returns the number at the start of `text` as atoi reads it (blanks, a sign,
// digits), held far beyond 32 bits, with how many characters it took; 0
// characters when there is no number.
std::pair<std::int64_t, std::size_t> leading_number(std::string_view text, bool skip_blanks)
{
    std::size_t at = 0;
    while (skip_blanks && at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        ++at;
    bool negative = at < text.size() && text[at] == '-';
    if (at < text.size() && (text[at] == '-' || text[at] == '+'))
        ++at;
    std::size_t digits = at;
    std::int64_t value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        value = std::min<std::int64_t>(value * 10 + (text[at] - '0'), INT64_C(1) << 40);
        ++at;
    }
    if (at == digits)
        return {0, 0};
    return {negative ? -value : value, at};
}

// Checks a date value as the connector's day/month/year reading takes it.
void check_date(std::string_view value, std::vector<std::string> &problems)
{
    std::string_view parts[3];
    std::size_t count = 0;
    std::string_view rest = value;
    // The day ends at the first "/", the month at the next; the year part is
    // the rest, slashes and all.
    while (count < 2) {
        std::size_t slash = rest.find('/');
        if (slash == std::string_view::npos)
            break;
        parts[count++] = rest.substr(0, slash);
        rest.remove_prefix(slash + 1);
    }
    parts[count++] = rest;
    std::int64_t number[3] = {};
    bool whole = count == 3;
    for (std::size_t i = 0; i < count; ++i) {
        auto [read, length] = leading_number(parts[i], true);
        number[i] = read;
        whole = whole && length > 0 && length == parts[i].size();
    }
    auto low16 = [](std::int64_t n) { return std::to_string(static_cast<std::uint16_t>(n)); };
    std::string gets = "the host gets day " + low16(number[0]) + ", month " + low16(number[1]) + ", year " +
                       low16(number[2]);
    if (!whole) {
        problems.push_back("the date " + quoted(value) + " does not read as day/month/year: " + gets);
        return;
    }
    auto year_digits = std::count_if(parts[2].begin(), parts[2].end(), [](char c) { return c >= '0' && c <= '9'; });
    if (year_digits < 4) {
        problems.push_back("the date " + quoted(value) + " has a short year: it is not widened, " + gets);
        return;
    }
    using namespace std::chrono;
    year_month_day date{year{static_cast<int>(std::min<std::int64_t>(number[2], 32767))},
                        month{static_cast<unsigned>(std::clamp<std::int64_t>(number[1], 0, 255))},
                        day{static_cast<unsigned>(std::clamp<std::int64_t>(number[0], 0, 255))}};
    if (number[0] < 1 || number[1] < 1 || number[2] > 9999 || !date.ok())
        problems.push_back("the date " + quoted(value) + " names no real date: " + gets);
}

// Checks an integer value as the connector's profile reading takes it: a
// sign, then digits up to the first other character.
void check_integer(std::string_view value, std::vector<std::string> &problems)
{
    auto [number, length] = leading_number(value, false);
    if (length == 0) {
        problems.push_back("the integer " + quoted(value) + " does not begin with a number: the host gets 0");
        return;
    }
    if (number > INT32_MAX || number < INT32_MIN)
        problems.push_back("the integer " + quoted(value) + " does not fit in 32 bits: the host gets another number");
    else if (length < value.size())
        problems.push_back("the integer " + quoted(value) + " does not read whole: the host gets " +
                           std::to_string(number) + ", and " + quoted(value.substr(length)) + " is not read");
}

// Returns what keeps the line from reading as Windows-1252 text, or nothing.
std::optional<std::string> encoding_problem(std::string_view text)
{
    for (std::size_t at = 0; at < text.size(); ++at) {
        auto byte = static_cast<unsigned char>(text[at]);
        if (byte == 0)
            return std::string("a zero byte: the connector's text ends there");
        if (byte < 0x80)
            continue;
        auto decoded = decode_utf8(text, at);
        if (decoded && decoded->length > 1) {
            std::string_view sequence = text.substr(at, decoded->length);
            return "UTF-8 text (\"" + std::string(sequence) + "\"): the connector reads Windows-1252, so the host gets " +
                   quoted(sequence);
        }
        if (!cp1252_defined(byte)) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02X", byte);
            return std::string("the byte ") + hex + " is no character in Windows-1252";
        }
    }
    return std::nullopt;
}

std::vector<Finding> lint(const ini::File &file, int &data_keys)
{
    std::vector<Finding> findings;
    const std::string &bytes = file.bytes();
    if (bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF'))) {
        findings.push_back({1, "the file is UTF-16 (it starts with a byte-order mark), not Windows-1252: the "
                               "linux32 lane finds no section in it, Windows turns it into its own code page as it "
                               "reads"});
        return findings;
    }
    bool utf8_mark = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0;
    if (utf8_mark)
        findings.push_back({1, "the file starts with a UTF-8 byte-order mark: the connector's profile reads take "
                               "the mark for part of line 1 (Wine's skip it), so that line opens no section and sets "
                               "no key"});

    data_keys = 0;
    for (const ini::Line &line : file.lines()) {
        auto add = [&](const std::string &message) { findings.push_back({line.number, message}); };
        if (line.number == 1 && utf8_mark)
            continue;
        if (line.kind == ini::Kind::comment || line.kind == ini::Kind::blank)
            continue;
        if (auto problem = encoding_problem(line.text))
            add(*problem);
        if (line.kind == ini::Kind::other) {
            add("the line is neither a section, a key nor a comment: the connector passes over it");
            continue;
        }
        if (line.kind == ini::Kind::section) {
            const ini::Section &section = file.sections()[static_cast<std::size_t>(line.section)];
            if (!section.read) {
                int first = 0;
                for (const ini::Section &earlier : file.sections())
                    if (!first && ini::same_name(earlier.name, section.name))
                        first = earlier.line;
                add("the section [" + shown(section.name) + "] is given again (first on line " +
                    std::to_string(first) + "): the connector reads only the first, and none of the keys here");
            }
            continue;
        }
        if (line.section < 0) {
            add("the key " + quoted(line.name) + " lies before any section: the connector never reads it");
            continue;
        }
        const ini::Section &section = file.sections()[static_cast<std::size_t>(line.section)];
        if (!section.read)
            continue;
        bool in_data = ini::same_name(section.name, "data");
        bool in_config = ini::same_name(section.name, "config");
        if (!in_data && !in_config)
            continue;
        if (const ini::Line *first = file.find(section.name, line.name); first != &line) {
            add("the key " + quoted(line.name) + " is given again (first on line " + std::to_string(first->number) +
                "): the connector reads only the first");
            continue;
        }
        const field_entry *field = in_data ? known_field(line.name) : nullptr;
        if (line.name.empty()) {
            add("the line sets a key without a name: nothing reads it");
            continue;
        }
        if (in_data && !field) {
            add("the connector knows no key " + quoted(line.name) + " in [data]; did you mean " +
                nearest_field(line.name).key + "?");
            continue;
        }
        if (field)
            ++data_keys;
        if (line.raw.size() >= 1 && (line.raw.front() == '"' || line.raw.front() == '\'') && line.value == line.raw)
            add("the value " + shown(line.raw) + " opens a quote that it does not close: the quote stays in the value");
        std::vector<std::string> problems;
        if (field && field->kind == FIELD_INTEGER) {
            if (!line.value.empty())
                check_integer(line.value, problems);
        } else if (line.value.size() > longest_value) {
            problems.push_back("the value has " + std::to_string(line.value.size()) +
                               " characters: the connector keeps the first " + std::to_string(longest_value));
        }
        if (field && field->kind == FIELD_DATE && !line.value.empty())
            check_date(line.value.substr(0, longest_value), problems);
        for (const std::string &problem : problems)
            add(problem);
    }
    bool has_data = std::any_of(file.sections().begin(), file.sections().end(),
                                [](const ini::Section &s) { return s.read && ini::same_name(s.name, "data"); });
    if (!has_data)
        findings.push_back({0, "there is no [data] section: the connector reads every field as empty"});
    std::stable_sort(findings.begin(), findings.end(), [](const Finding &a, const Finding &b) { return a.line < b.line; });
    return findings;
}

} // namespace

int lint_command(const Invocation &call)
{
    std::string path = native_path(call.operands[0]);
    std::string error;
    auto bytes = read_whole_file(path, error);
    if (!bytes) {
        print_error("tamrix: cannot read " + shown_path(path) + ": " + error + "\n");
        return 2;
    }
    ini::File file(std::move(*bytes));
    int data_keys = 0;
    std::vector<Finding> findings = lint(file, data_keys);
    std::string name = shown_path(path);
    std::string out;
    for (const Finding &finding : findings)
        out += name + (finding.line > 0 ? ":" + std::to_string(finding.line) : std::string()) + ": " +
               finding.message + "\n";
    std::string given = std::to_string(data_keys) + " of " + std::to_string(FIELD_COUNT) + " data keys given";
    out += name + ": " +
           (findings.empty() ? "no findings (" + given + ")"
                             : std::to_string(findings.size()) + (findings.size() == 1 ? " finding" : " findings") +
                                   " (" + given + ")") +
           "\n";
    print(out);
    return findings.empty() ? 0 : 1;
}

} // namespace tamrix::tool
