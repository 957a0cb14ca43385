// tamrix lint: an exchange INI file checked as the practice application wrote
// it, against what the connector will make of it. Nothing is loaded: the file
// is read here by the connector's own reader (profile_syntax.h), the one both
// lanes read their INI file by, the keys are those of the connector's own
// field table, and numbers and dates are read by the connector's own reading
// rules (reading.h). Where the reader reads a line otherwise than it looks,
// the finding says what the host gets.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>

#include "commands.h"
#include "console.h"
#include "file_policy.h"
#include "ini.h"
#include "lint.h"
#include "platform/profile_syntax.h"
#include "reading.h"
#include "text.h"

namespace tamrix::tool {

const std::vector<LintRule> &lint_rules()
{
    // The order is the rules' SARIF numbering (TMX1001 and on): a new rule
    // goes at the end.
    static const std::vector<LintRule> rules = {
        {"utf16-file", LintRule::error, "the file is UTF-16, not Windows-1252",
         "Write the file as 8-bit text in Windows-1252: the connector reads UTF-16 only by turning it into "
         "Windows-1252, and cannot write its result section into it."},
        {"byte-order-mark", LintRule::error, "the file starts with a UTF-8 byte-order mark",
         "Write the file without a byte-order mark, in Windows-1252."},
        {"no-data-section", LintRule::error, "there is no [data] section",
         "Write the patient's and the doctor's fields in a [data] section."},
        {"leftover-result", LintRule::error, "a result section is left from an earlier exchange",
         "Remove the result section (tamrix result BASE --clear does it) before each start of the report "
         "application."},
        {"unknown-key", LintRule::error, "a key the connector does not know in [data] or [config]",
         "Spell the key as tamrix fields lists it; the message names the nearest known key."},
        {"unknown-section", LintRule::warning, "a section the connector does not know",
         "The connector reads only [config] and [data] and writes [result]; rename or remove the section."},
        {"section-twice", LintRule::error, "a section given again: only the first is read",
         "Give each section once: move the keys of the second one into the first."},
        {"key-twice", LintRule::error, "a key given again in its section: only the first is read",
         "Give each key once in its section."},
        {"key-before-section", LintRule::error, "a key before any section: never read",
         "Move the key into its section."},
        {"key-without-name", LintRule::warning, "a key line without a name",
         "Give the key its name before the equals sign, or remove the line."},
        {"unread-line", LintRule::warning, "a line that is neither a section, a key nor a comment",
         "Write the line as key=value, start it with ; as a comment, or remove it."},
        {"open-quote", LintRule::warning, "a value that opens a quote and does not close it",
         "Close the quote, or write the value between a pair of quotes when the quote is part of it."},
        {"utf8-text", LintRule::error, "UTF-8 text where the connector reads Windows-1252",
         "Write the text in Windows-1252, one byte for each character."},
        {"undefined-byte", LintRule::error, "a byte that is no character in Windows-1252",
         "Remove the byte: 0x81, 0x8D, 0x8F, 0x90 and 0x9D name no character in Windows-1252."},
        {"zero-byte", LintRule::error, "a zero byte: the connector's text ends there",
         "Remove the zero byte; the connector neither reads past it nor edits the file."},
        {"control-character", LintRule::warning, "a control character in a line",
         "Remove the control character: the host gets it as it is, and a CR without its LF ends the line there "
         "in both lanes."},
        {"mixed-line-ends", LintRule::warning, "lines ending in both CR LF and LF",
         "End every line with CR LF."},
        {"value-too-long", LintRule::error, "a value longer than the connector keeps",
         "Shorten the value to 259 characters: the connector keeps no more."},
        {"date-form", LintRule::error, "a date that does not read as day/month/year",
         "Write the date as day/month/year with a four-digit year, such as 25/12/1984."},
        {"date-short-year", LintRule::warning, "a date with a year of fewer than four digits, or before 1000",
         "Write the year with four digits: the connector does not widen it."},
        {"date-not-real", LintRule::error, "a date that names no real day",
         "Write a day of the calendar: the connector hands the date on unchecked."},
        {"integer-not-number", LintRule::error, "an integer that does not begin with a number",
         "Write the integer in decimal digits, with an optional sign."},
        {"integer-partial", LintRule::warning, "an integer with more after its digits",
         "Write the integer alone, without a unit or a fraction."},
        {"integer-range", LintRule::error, "an integer beyond 32 bits",
         "Write an integer from -2147483648 to 2147483647."},
        {"integer-prefix", LintRule::warning, "an integer with a base prefix (0x, 0o, 0b), read in that base",
         "Write the integer in decimal digits: the connector reads 0x10 as 16, 0o10 as 8, 0b10 as 2."},
        {"quoted-value-cut", LintRule::error, "a value of 259 characters between quotes, which the connector cuts",
         "Write the value without quotes, or shorten it to 258 characters."},
        {"key-without-value", LintRule::error, "a line naming a key without \"=\", which hides the key's later lines",
         "Write the line as key=value, or remove it: the connector reads it as the key without a value."},
        {"bracket-in-section-line", LintRule::error,
         "a section line with a second \"]\": the section's name runs to the last one",
         "Write nothing after the section's \"]\" but blanks; put a comment on a line of its own."},
    };
    return rules;
}

std::string sarif_rule_id(std::size_t rule) { return "TMX" + std::to_string(1001 + rule); }

std::string sarif_rule_name(std::size_t rule)
{
    std::string name;
    bool start = true;
    for (const char *c = lint_rules().at(rule).id; *c; ++c) {
        if (*c == '-') {
            start = true;
            continue;
        }
        name += start && *c >= 'a' && *c <= 'z' ? static_cast<char>(*c - 'a' + 'A') : *c;
        start = false;
    }
    return name;
}

namespace {

std::size_t rule_index(std::string_view id)
{
    const auto &rules = lint_rules();
    for (std::size_t i = 0; i < rules.size(); ++i)
        if (id == rules[i].id)
            return i;
    throw std::logic_error("no lint rule " + std::string(id));
}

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

// The known name nearest to `key`, when one is near enough to be meant.
// Names whose lengths differ by more than the edits allowed are not
// compared, so that a long key costs no more than a short one.
std::optional<std::string_view> nearest(std::string_view key, const std::vector<std::string_view> &names)
{
    std::size_t allowed = std::max<std::size_t>(2, key.size() / 3);
    std::optional<std::string_view> best;
    std::size_t best_distance = allowed + 1;
    for (std::string_view name : names) {
        std::size_t gap = key.size() > name.size() ? key.size() - name.size() : name.size() - key.size();
        if (gap >= best_distance)
            continue;
        std::size_t d = distance(key, name);
        if (d < best_distance) {
            best = name;
            best_distance = d;
        }
    }
    return best;
}

std::vector<std::string_view> data_keys()
{
    std::vector<std::string_view> names;
    for (const field_entry &field : field_table)
        names.push_back(field.key);
    return names;
}

class Linter {
public:
    explicit Linter(const ini::File &file) : file_(file) {}

    LintReport run();

private:
    void add(int line, std::size_t column, const char *rule, std::string message)
    {
        report_.findings.push_back({line, static_cast<int>(column), rule_index(rule), std::move(message)});
    }
    // The column of `part`, a view into the line `line`.
    static std::size_t column_of(const ini::Line &line, std::string_view part)
    {
        return static_cast<std::size_t>(part.data() - line.text.data()) + 1;
    }
    void check_file_start();
    void check_line_ends();
    void check_bytes(const ini::Line &line);
    void check_key(const ini::Line &line);
    void check_bare(const ini::Line &line);
    void check_integer(const ini::Line &line);
    void check_date(const ini::Line &line, std::string_view value);

    const ini::File &file_;
    LintReport report_;
    bool utf8_mark_ = false;
};

void Linter::check_file_start()
{
    const std::string &bytes = file_.bytes();
    utf8_mark_ = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0;
    if (!utf8_mark_)
        return;
    std::size_t lost = 0;
    for (std::size_t at = 3; at < bytes.size();) {
        auto decoded = decode_utf8(bytes, at);
        lost += !decoded;
        at += decoded ? decoded->length : 1;
    }
    std::string read = "the connector passes over it and reads the file as UTF-8, turned into Windows-1252";
    if (lost == 1)
        read += ", so its one byte beyond ASCII that is no UTF-8 (a Windows-1252 accent) reads as \"?\"";
    else if (lost > 1)
        read += ", so each of its " + std::to_string(lost) +
                " bytes beyond ASCII that are no UTF-8 (Windows-1252 accents) reads as \"?\"";
    add(1, 1, "byte-order-mark", "the file starts with a UTF-8 byte-order mark: " + read);
}

void Linter::check_line_ends()
{
    const std::string &bytes = file_.bytes();
    // The first lone CR, and the first line whose end differs from the
    // first line end of its own kind (a lone CR counts as neither).
    bool lone_cr = false, mixed = false;
    int first_kind = -1; // 1: CR LF, 0: LF
    for (const ini::Line &line : file_.lines()) {
        if (line.end >= bytes.size())
            break; // the last line, without a line end
        bool cr = bytes[line.end] == '\r';
        if (cr && line.next == line.end + 1) {
            if (!lone_cr)
                add(line.number, line.text.size() + 1, "control-character",
                    "a CR without its LF: the connector ends the line there, and reads what follows as a line of its "
                    "own");
            lone_cr = true;
            continue;
        }
        int kind = cr ? 1 : 0;
        if (first_kind < 0) {
            first_kind = kind;
        } else if (kind != first_kind && !mixed) {
            mixed = true;
            add(line.number, line.text.size() + 1, "mixed-line-ends",
                std::string("this line ends in ") + (kind ? "CR LF" : "LF") + ", line 1 in " +
                    (first_kind ? "CR LF" : "LF") + ": write every line end as CR LF");
        }
    }
}

void Linter::check_bytes(const ini::Line &line)
{
    std::string_view text = line.text;
    for (std::size_t at = 0; at < text.size(); ++at) {
        auto byte = static_cast<unsigned char>(text[at]);
        if (byte == 0) {
            add(line.number, at + 1, "zero-byte", "a zero byte: the connector's text ends there");
            return;
        }
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
            add(line.number, at + 1, "control-character",
                "the control character " + hex(byte, 2) + " is in the line: the host gets it as it is");
            return;
        }
        if (byte < 0x80)
            continue;
        auto decoded = decode_utf8(text, at);
        if (decoded && decoded->length > 1) {
            std::string_view sequence = text.substr(at, decoded->length);
            std::string character = "UTF-8 text (\"" + std::string(sequence) + "\"): ";
            if (!utf8_mark_) {
                add(line.number, at + 1, "utf8-text",
                    character + "the connector reads Windows-1252, so the host gets " + quoted(sequence));
                return;
            }
            // After a UTF-8 mark, the connector's reader, as Windows's, takes
            // the file as UTF-8 and gives its characters in Windows-1252,
            // with a look-alike where that has none (measured under Wine:
            // "Ł" reads "L").
            auto one = cp1252_from_utf8(sequence);
            add(line.number, at + 1, "utf8-text",
                character + "the file starts with a UTF-8 byte-order mark, so the connector reads it as UTF-8 and " +
                    (one ? "gets " + quoted(*one)
                         : "gets a look-alike or \"?\" in its place (Windows-1252 has no \"" + std::string(sequence) +
                               "\")") +
                    ", in both lanes");
            return;
        }
        if (!cp1252_defined(byte)) {
            add(line.number, at + 1, "undefined-byte", "the byte " + hex(byte, 2) + " is no character in Windows-1252");
            return;
        }
    }
}

// An integer value as the connector reads it (reading.h): white space and
// control characters skipped, a sign, then digits in the base that a
// prefix names.
void Linter::check_integer(const ini::Line &line)
{
    std::string_view value = line.value.substr(0, line.value.find('\0'));
    std::size_t column = column_of(line, line.value);
    reading::number read = reading::profile_number(value.data(), value.size());
    std::string gets = "the host gets " + std::to_string(read.value);
    if (read.taken == 0) {
        add(line.number, column, "integer-not-number",
            "the integer " + quoted(value) + " does not begin with a number: " + gets);
        return;
    }
    if (read.base != 10 && read.taken > read.digits) {
        const std::size_t at = read.digits - 2; // the prefix
        std::string_view prefix = value.substr(at, 2);
        const char *base = read.base == 16 ? "hexadecimal" : read.base == 8 ? "octal" : "binary";
        add(line.number, column + at, "integer-prefix",
            "the integer " + quoted(value) + " is read in " + base + " (" + std::string(prefix) + "): " + gets);
        return;
    }
    if (read.beyond)
        add(line.number, column, "integer-range",
            "the integer " + quoted(value) + " does not fit in 32 bits: " + gets);
    else if (read.taken < value.size())
        add(line.number, column + read.taken, "integer-partial",
            "the integer " + quoted(value) + " does not read whole: " + gets + ", and " +
                quoted(value.substr(read.taken)) + " is not read");
}

void Linter::check_date(const ini::Line &line, std::string_view value)
{
    std::size_t column = column_of(line, value);
    value = value.substr(0, value.find('\0'));
    reading::date_part parts[3];
    reading::date_parts(value.data(), value.size(), parts);
    reading::date date = reading::read_date(value.data(), value.size());
    std::string gets = "the host gets day " + std::to_string(date.day) + ", month " + std::to_string(date.month) +
                       ", year " + std::to_string(date.year);
    bool whole = true, fits = true;
    for (const reading::date_part &part : parts) {
        // Each part reads as atoi reads it: white space before the number is
        // skipped, and white space after it ends it, as "/" does, so that
        // "5 / 3 / 2021" is day 5, month 3, year 2021 in both lanes.
        std::string_view text = value.substr(part.begin, part.size);
        reading::number read = reading::runtime_number(text.data(), text.size());
        bool rest_blank = std::all_of(text.begin() + static_cast<std::ptrdiff_t>(std::min(read.taken, text.size())),
                                      text.end(), reading::space);
        whole = whole && part.present && read.taken > 0 && rest_blank;
        fits = fits && read.value >= 0 && read.value <= 0xFFFF && !read.beyond;
    }
    if (!whole) {
        add(line.number, column, "date-form", "the date " + quoted(value) + " does not read as day/month/year: " + gets);
        return;
    }
    std::string_view year_part = value.substr(parts[2].begin, parts[2].size);
    auto year_digits = std::count_if(year_part.begin(), year_part.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (year_digits < 4 || (fits && date.year < 1000)) {
        add(line.number, column + parts[2].begin, "date-short-year",
            "the date " + quoted(value) + (year_digits < 4 ? " has a short year" : " has a year before 1000") +
                ": it is not widened, " + gets);
        return;
    }
    using namespace std::chrono;
    year_month_day real{year{date.year}, month{date.month}, day{date.day}};
    if (!fits || date.year > 9999 || !real.ok())
        add(line.number, column, "date-not-real", "the date " + quoted(value) + " names no real date: " + gets);
}

// A line without "=" is the key of its name without a value: as the first
// line of a key the connector reads, it hides the key's later lines.
void Linter::check_bare(const ini::Line &line)
{
    const ini::Section *section =
        line.section >= 0 ? &file_.sections()[static_cast<std::size_t>(line.section)] : nullptr;
    bool read = section && section->read && file_.find(section->name, line.name) == &line;
    const field_entry *field = read && ini::same_name(section->name, "data") ? find_field_by_key(line.name) : nullptr;
    bool user_directory = read && ini::same_name(section->name, "config") && ini::same_name(line.name, "UserRep");
    if (!field && !user_directory) {
        add(line.number, 1, "unread-line",
            "the line is neither a section, a key nor a comment: the connector passes over it");
        return;
    }
    const char *gets = user_directory                  ? "the directory part of the base path"
                       : field->kind == FIELD_TEXT    ? "the empty text"
                       : field->kind == FIELD_INTEGER ? "0"
                                                      : "an all-zero date";
    add(line.number, column_of(line, line.name), "key-without-value",
        "the line names the key " + quoted(line.name) + " without \"=\": the connector reads it as the key "
        "without a value, so the host gets " + gets + ", and no later line of the key is read");
}

void Linter::check_key(const ini::Line &line)
{
    if (line.section < 0) {
        add(line.number, 1, "key-before-section",
            "the key " + quoted(line.name) + " lies before any section: the connector never reads it");
        return;
    }
    const ini::Section &section = file_.sections()[static_cast<std::size_t>(line.section)];
    if (!section.read)
        return;
    bool in_data = ini::same_name(section.name, "data");
    bool in_config = ini::same_name(section.name, "config");
    if (!in_data && !in_config)
        return;
    if (line.name.empty()) {
        add(line.number, 1, "key-without-name", "the line sets a key without a name: nothing reads it");
        return;
    }
    if (const ini::Line *first = file_.find(section.name, line.name); first != &line) {
        add(line.number, column_of(line, line.name), "key-twice",
            "the key " + quoted(line.name) + " is given again (first on line " + std::to_string(first->number) +
                "): the connector reads only the first");
        return;
    }
    const field_entry *field = in_data ? find_field_by_key(line.name) : nullptr;
    if (in_data && !field) {
        static const std::vector<std::string_view> names = data_keys();
        auto suggestion = nearest(line.name, names);
        add(line.number, column_of(line, line.name), "unknown-key",
            "the connector knows no key " + quoted(line.name) + " in [data]" +
                (suggestion ? "; did you mean " + std::string(*suggestion) + "?" : std::string()));
        return;
    }
    if (in_config && !ini::same_name(line.name, "UserRep")) {
        add(line.number, column_of(line, line.name), "unknown-key",
            "the connector knows no key " + quoted(line.name) + " in [config]; it reads UserRep there");
        return;
    }
    if (field)
        ++report_.data_keys;
    if (!line.raw.empty() && (line.raw.front() == '"' || line.raw.front() == '\'') && line.value == line.raw)
        add(line.number, column_of(line, line.raw), "open-quote",
            "the value " + shown(line.raw) + " opens a quote that it does not close: the quote stays in the value");
    if (field && field->kind == FIELD_INTEGER) {
        if (!line.value.empty())
            check_integer(line);
        return;
    }
    if (line.value.size() > longest_value)
        add(line.number, column_of(line, line.value) + longest_value, "value-too-long",
            "the value has " + std::to_string(line.value.size()) + " characters: the connector keeps the first " +
                std::to_string(longest_value));
    else if (std::size_t kept = profile_syntax::kept({true, line.value, line.raw.size() > line.value.size()},
                                                     longest_value + 1);
             kept < line.value.size())
        add(line.number, column_of(line, line.raw), "quoted-value-cut",
            "the value between quotes has " + std::to_string(line.value.size()) +
                " characters: the connector's reader, as Windows's, gets only the first " + std::to_string(kept) +
                "; write it without quotes, or shorten it");
    if (field && field->kind == FIELD_DATE && !line.value.empty())
        check_date(line, line.value.substr(0, longest_value));
}

LintReport Linter::run()
{
    const std::string &bytes = file_.bytes();
    if (utf16_marked(bytes.data(), bytes.size())) {
        add(1, 1, "utf16-file",
            "the file is UTF-16 (it starts with a byte-order mark), not Windows-1252: the connector turns it "
            "into Windows-1252 as it reads (a character that Windows-1252 lacks becomes \"?\" or a letter near "
            "it), and cannot write its result section into it");
        return std::move(report_);
    }
    check_file_start();
    check_line_ends();
    static const std::vector<std::string_view> sections = {"config", "data", "result"};
    for (const ini::Line &line : file_.lines()) {
        if (line.kind == ini::Kind::comment || line.kind == ini::Kind::blank)
            continue;
        check_bytes(line);
        if (line.kind == ini::Kind::other) {
            check_bare(line);
            continue;
        }
        if (line.kind == ini::Kind::key) {
            check_key(line);
            continue;
        }
        const ini::Section &section = file_.sections()[static_cast<std::size_t>(line.section)];
        std::size_t column = column_of(line, line.name);
        if (std::size_t bracket = line.name.find(']'); bracket != std::string_view::npos) {
            std::string_view meant = profile_syntax::trim(line.name.substr(0, bracket));
            add(line.number, column + bracket, "bracket-in-section-line",
                "the section line holds a second \"]\": the section's name runs to the last one, so the connector "
                "reads the section \"" + shown(line.name) + "\", not [" + shown(meant) + "], and none of its keys "
                "as [" + shown(meant) + "]'s");
        } else if (!section.read) {
            int first = 0;
            for (const ini::Section &earlier : file_.sections())
                if (!first && ini::same_name(earlier.name, section.name))
                    first = earlier.line;
            add(line.number, column, "section-twice",
                "the section [" + shown(section.name) + "] is given again (first on line " + std::to_string(first) +
                    "): the connector reads only the first, and none of the keys here");
        } else if (ini::same_name(section.name, "result")) {
            // Write=1 is the connector's marker of a whole document; any
            // other Write, or none, marks no document, but the section still
            // speaks for an exchange that is not this one.
            const ini::Line *marker = file_.find("result", "Write");
            const ini::Line *description = file_.find("result", "Description");
            std::string where = marker ? " (" + shown(marker->text) + " on line " + std::to_string(marker->number) + ")"
                                       : std::string();
            std::string harm =
                marker && marker->value == "1"
                    ? "or the practice application takes the old document for the new one"
                : description
                    ? "or its Description stays beside the next document stored (a store sets only Write) and "
                      "passes for that document's when the report application gives it none"
                    : "so that the practice application finds in it only what this exchange left";
            add(line.number, column, "leftover-result",
                "a result section is left from an earlier exchange" + where +
                    (marker && marker->value != "1" ? ", which marks no document" : "") +
                    ": remove it before each start, " + harm);
        } else if (std::none_of(sections.begin(), sections.end(),
                                [&](std::string_view s) { return ini::same_name(s, section.name); })) {
            auto suggestion = nearest(section.name, sections);
            add(line.number, column, "unknown-section",
                "the connector reads no section [" + shown(section.name) + "]" +
                    (suggestion ? "; did you mean [" + std::string(*suggestion) + "]?" : std::string()));
        }
    }
    bool has_data = std::any_of(file_.sections().begin(), file_.sections().end(),
                                [](const ini::Section &s) { return s.read && ini::same_name(s.name, "data"); });
    if (!has_data)
        add(1, 1, "no-data-section", "there is no [data] section: the connector reads every field as empty");
    std::stable_sort(report_.findings.begin(), report_.findings.end(),
                     [](const LintFinding &a, const LintFinding &b) {
                         return a.line != b.line ? a.line < b.line : a.column < b.column;
                     });
    return std::move(report_);
}

} // namespace

LintReport lint_exchange(std::string bytes)
{
    ini::File file(std::move(bytes));
    return Linter(file).run();
}

} // namespace tamrix::tool
