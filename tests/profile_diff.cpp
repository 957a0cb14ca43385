// The differential check of the profile reads: the same generated exchange
// INI files read through the connector's exports in both lanes (its own
// reader, in the linux32 library and in the DLL) and through the system's
// profile reader itself (Wine's GetPrivateProfileStringA and
// GetPrivateProfileIntA), which every listing must match line for line.
//
//   profile_diff generate DIR FIRST COUNT SEED   writes the files FIRST to
//                                                FIRST + COUNT - 1 from SEED
//                                                (DIR/0000.ini ...)
//   profile_diff read DIR FIRST COUNT OUT        opens the cabinet on each of
//                                                them and lists UserRep and
//                                                the 46 fields
//   profile_diff system DIR FIRST COUNT OUT      (win32) lists the same through
//                                                the system's profile calls
//   profile_diff compare DIR ONE OTHER           compares two listings
//
// File i is the same from the same seed whatever the range it is made in,
// so a check can be dealt out among several runs.
//
// DIR is given in the lane's own path form. The generated files mix what
// practice applications write and what they get wrong: blanks, tabs and
// other white space, quotes matched and not, names in any case, keys and
// sections given twice, lines without "=" (bare names of keys), comments
// holding brackets, section lines with a second "]", integers with base
// prefixes and signs, long values, LF, CR LF and a CR alone, zero bytes, and
// files in UTF-16 or with a UTF-8 mark, with characters beyond
// Windows-1252.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "fields.h"
#include "host.h"
#include "reading.h"
#include "utf8.h"

namespace {


// splitmix64: the same sequence from the same seed on every compiler.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next()
    {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15u);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        return z ^ (z >> 31);
    }
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
    bool percent(int p) { return below(100) < p; }
    template <class T, std::size_t N> const T &pick(const T (&items)[N]) { return items[below(static_cast<int>(N))]; }

private:
    std::uint64_t state_;
};

std::string file_name(int index)
{
    char name[16];
    std::snprintf(name, sizeof name, "%04d", index);
    return name;
}

// ---------------------------------------------------------------------------
// Generating

const char *const blanks[] = {"", "", "", " ", "  ", "\t", " \t", "\t \t", "\v", " \f"};

std::string some_blanks(Random &r) { return r.percent(60) ? "" : r.pick(blanks); }

// `name` with some letters in the other case.
std::string spelled(Random &r, std::string_view name)
{
    std::string out(name);
    if (r.percent(80))
        return out;
    bool all = r.percent(30), upper = r.percent(50);
    for (char &c : out) {
        if (!(all || r.percent(30)))
            continue;
        if (c >= 'a' && c <= 'z' && (upper || !all))
            c = static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z' && (!upper || !all))
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Text of `length` characters: letters and digits mostly, with blanks, the
// bytes that mean something in a line, and Windows-1252 letters.
std::string text(Random &r, int length)
{
    static const char plain[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.,";
    static const char special[] = " \t=;[]\"'/\\";
    std::string out;
    for (int i = 0; i < length; ++i) {
        int kind = r.below(20);
        if (kind < 15)
            out += plain[r.below(sizeof plain - 1)];
        else if (kind < 18)
            out += special[r.below(sizeof special - 1)];
        else
            out += static_cast<char>(0xC0 + r.below(64)); // accented letters
    }
    return out;
}

int text_length(Random &r)
{
    switch (r.below(10)) {
    case 0:
        return 0;
    case 1:
        return 250 + r.below(20); // around the 259 characters that a value keeps
    case 2:
        return 270 + r.below(700);
    default:
        return 1 + r.below(30);
    }
}

std::string quoted(Random &r, std::string value)
{
    int how = r.below(10);
    if (how < 6)
        return value;
    char quote = r.percent(70) ? '"' : '\'';
    if (how < 9)
        return quote + value + quote;
    return r.percent(50) ? quote + value : value + quote; // left open
}

std::string integer_value(Random &r)
{
    static const char *const odd[] = {"", "abc", "-", "+", "0x10", "007", "12kg", "1,68 m", "61.5",
                                      "2147483647", "2147483648", "4294967296", "-2147483648", "99999999999",
                                      "0X10", "0x1f", "0xFFFFFFFF0", "0x", "0xg", "00x10", "0o17", "0o8", "0b101",
                                      "0b2", "0B11", "\x01" "5", "\x1F" "7", "\xA0" "3", "- 5", "+-5", "0x-1"};
    std::string digits = r.percent(60) ? std::to_string(r.below(400)) : r.pick(odd);
    if (r.percent(15))
        digits = (r.percent(50) ? "-" : "+") + digits;
    if (r.percent(20)) // blanks inside the quotes
        digits = r.pick(blanks) + digits + r.pick(blanks);
    return quoted(r, digits);
}

std::string date_value(Random &r)
{
    static const char *const odd[] = {"", "1984-12-25", "25/12/80", "31/02/2021", "5/3/2021", "/5/2020",
                                      "12/", "25.12.1984", "aa/bb/cccc", "0/0/0"};
    std::string date = r.percent(70) ? std::to_string(1 + r.below(31)) + "/" + std::to_string(1 + r.below(12)) + "/" +
                                           std::to_string(1900 + r.below(130))
                                     : r.pick(odd);
    return quoted(r, date);
}

std::string field_value(Random &r, field_kind kind)
{
    switch (kind) {
    case FIELD_INTEGER:
        return integer_value(r);
    case FIELD_DATE:
        return date_value(r);
    case FIELD_TEXT:
        break;
    }
    return quoted(r, text(r, text_length(r)));
}

std::string key_line(Random &r, std::string_view key, const std::string &value)
{
    return some_blanks(r) + spelled(r, key) + some_blanks(r) + "=" + some_blanks(r) + value + some_blanks(r);
}

// A line that is neither a section nor sets a key of the fields.
std::string noise_line(Random &r)
{
    switch (r.below(8)) {
    case 0:
        return "";
    case 1:
        return some_blanks(r);
    case 6:
        return some_blanks(r) + "; see [" + text(r, r.below(6)) + "]";
    case 7:
        return "[" + text(r, r.below(8)); // a bracket opened and never closed
    case 2:
        return ";" + text(r, r.below(30));
    case 3:
        return some_blanks(r) + ";" + spelled(r, field_table[r.below(FIELD_COUNT)].key) + "=commented";
    case 4:
        return "Autre" + std::to_string(r.below(10)) + "=" + text(r, r.below(20));
    default:
        return "sans egal " + std::to_string(r.below(100));
    }
}

std::string section_line(Random &r, std::string_view name)
{
    std::string line = some_blanks(r) + "[" + some_blanks(r) + spelled(r, name) + some_blanks(r) + "]";
    if (r.percent(5))
        line += " ; " + text(r, 5);
    else if (r.percent(3))
        line += " ; see [x]";
    return line + some_blanks(r);
}

// The lines of one data section: some of the fields, each perhaps given
// twice or named on a line without "=".
void data_lines(Random &r, std::vector<std::string> &lines, int share)
{
    for (int i = 0; i < FIELD_COUNT; ++i) {
        if (!r.percent(share))
            continue;
        const field_entry &field = field_table[r.below(FIELD_COUNT)];
        if (r.percent(6))
            lines.push_back(some_blanks(r) + spelled(r, field.key) + some_blanks(r)); // no "="
        lines.push_back(key_line(r, field.key, field_value(r, field.kind)));
        if (r.percent(10))
            lines.push_back(key_line(r, field.key, field_value(r, field.kind)));
        if (r.percent(15))
            lines.push_back(noise_line(r));
    }
}

std::string exchange_file(Random &r)
{
    std::vector<std::string> lines;
    if (r.percent(20))
        lines.push_back("; exchange " + text(r, 10));
    if (r.percent(5))
        lines.push_back(key_line(r, field_table[0].key, "before any section"));

    bool config_first = r.percent(70);
    auto config = [&] {
        lines.push_back(section_line(r, "config"));
        if (r.percent(10))
            lines.push_back(some_blanks(r) + spelled(r, "UserRep")); // no "="
        if (r.percent(80))
            lines.push_back(key_line(r, "UserRep", quoted(r, "C:\\Cabinet\\" + text(r, text_length(r) % 40))));
        if (r.percent(10))
            lines.push_back(key_line(r, "UserRep", "C:\\second"));
    };
    if (config_first)
        config();
    if (r.percent(95)) {
        lines.push_back(section_line(r, "data"));
        data_lines(r, lines, 70);
    }
    if (r.percent(15)) {
        lines.push_back(section_line(r, "misc"));
        lines.push_back(key_line(r, field_table[r.below(FIELD_COUNT)].key, "of another section"));
    }
    if (!config_first)
        config();
    if (r.percent(10)) { // the data section again: never read
        lines.push_back(section_line(r, "data"));
        data_lines(r, lines, 20);
    }
    if (r.percent(10))
        lines.push_back("[result]\r\nWrite=1");

    int ends = r.below(12); // CR LF, LF, a CR alone, or any line by line
    static const char *const line_ends[] = {"\r\n", "\n", "\r"};
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out += lines[i];
        int end = ends < 5 ? 0 : ends < 9 ? 1 : ends == 9 ? 2 : r.below(ends == 10 ? 2 : 3);
        if (i + 1 < lines.size() || r.percent(80))
            out += line_ends[end];
    }
    if (r.percent(1)) // a zero byte somewhere
        out.insert(static_cast<std::size_t>(r.below(static_cast<int>(out.size()) + 1)), 1, '\0');
    return out;
}

// The characters of Windows-1252 from 0x80 to 0x9F; the bytes that name
// none stand for the control character of their value.
const char16_t cp1252_high[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                  0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Characters beyond Windows-1252 that a file in UTF-16 or UTF-8 may hold:
// some have a best fit there (U+0100 to "A"), some none, one outside the
// Basic Multilingual Plane.
const char32_t beyond[] = {0x0100, 0x0107, 0x0141, 0x2264, 0x4E2D, 0xFF1D, 0x1F600};

// The file in UTF-16 (little or big end first) or UTF-8, each with its mark:
// the Windows-1252 text as its characters, with now and then a character
// beyond it in place of an accented letter.
std::string encoded(Random &r, const std::string &cp1252, int how)
{
    std::string out = how == 0 ? "\xFF\xFE" : how == 1 ? "\xFE\xFF" : "\xEF\xBB\xBF";
    for (char byte : cp1252) {
        auto b = static_cast<unsigned char>(byte);
        char32_t c = b >= 0x80 && b < 0xA0 ? cp1252_high[b - 0x80] : b;
        if (b >= 0xC0 && r.percent(20))
            c = r.pick(beyond);
        if (how == 2) {
            tamrix::test::append_utf8(out, c);
            continue;
        }
        char16_t units[2] = {static_cast<char16_t>(c), 0};
        int count = 1;
        if (c >= 0x10000) {
            units[0] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            units[1] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
            count = 2;
        }
        for (int i = 0; i < count; ++i) {
            char low = static_cast<char>(units[i] & 0xFF), high = static_cast<char>(units[i] >> 8);
            out += how == 0 ? std::string{low, high} : std::string{high, low};
        }
    }
    return out;
}

int generate(const std::string &dir, int first, int count, std::uint64_t seed)
{
    for (int i = first; i < first + count; ++i) {
        Random r(seed * 1000003u + static_cast<std::uint64_t>(i));
        std::string path = dir + "/" + file_name(i) + ".ini";
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        std::string file = exchange_file(r);
        int how = r.below(100);
        out << (how < 4 ? encoded(r, file, 0) : how < 6 ? encoded(r, file, 1) : how < 9 ? encoded(r, file, 2) : file);
        if (!out) {
            std::fprintf(stderr, "profile_diff: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Reading through the exports

// Bytes outside printable ASCII, and the backslash, as \xHH.
std::string escaped(std::string_view bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        if (c < 0x20 || c > 0x7e || c == '\\') {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string separator() { return tamrix::default_library_path().ends_with(".dll") ? "\\" : "/"; }

// The directory part of a base path, the user directory without UserRep.
std::string directory_part(const std::string &base)
{
    std::size_t backslash = base.rfind('\\');
    return backslash == std::string::npos || backslash == 0 ? std::string() : base.substr(0, backslash);
}

// One file's listing: its user directory ("(default)" for the directory
// part, which differs between the lanes' paths), then the 46 fields, each
// read by `field_of`, which fills the text (text and date fields) or the
// number (integer fields).
template <class Read>
void list_file(std::FILE *out, int index, const std::string &base, const std::string &user_dir, Read field_of)
{
    std::fprintf(out, "%d u %s\n", index, user_dir == directory_part(base) ? "(default)" : escaped(user_dir).c_str());
    for (const field_entry &field : field_table) {
        std::string text;
        int value = 0;
        field_of(field, text, value);
        std::fprintf(out, "%d %d ", index, field.id);
        if (field.kind == FIELD_INTEGER) {
            std::fprintf(out, "%d\n", value);
        } else if (field.kind == FIELD_DATE) {
            reading::date date = reading::read_date(text.data(), text.size());
            std::fprintf(out, "%u/%u/%u\n", date.day, date.month, date.year);
        } else {
            std::fprintf(out, "%s\n", escaped(text).c_str());
        }
    }
}

std::FILE *open_listing(const std::string &out_path)
{
    std::FILE *out = std::fopen(out_path.c_str(), "wb");
    if (!out)
        std::fprintf(stderr, "profile_diff: cannot write %s\n", out_path.c_str());
    return out;
}

int read(const std::string &dir, int first, int count, const std::string &out_path)
{
    tamrix::Library lib(tamrix::default_library_path());
    const tamrix::Api &api = lib.api();
    std::FILE *out = open_listing(out_path);
    if (!out)
        return 1;
    for (int i = first; i < first + count; ++i) {
        std::string base = dir + separator() + file_name(i);
        char user_dir[MAX_PATH] = {};
        api.CabinetOpen(base.c_str(), 0, 0, 0, 0, 0, user_dir);
        list_file(out, i, base, user_dir, [&](const field_entry &field, std::string &text, int &value) {
            void *answer = nullptr;
            if (api.DataGet(field.id, 0, 0, 0, &answer, &value) != 1)
                throw std::runtime_error("a field read answered 0 in " + base);
            if (field.kind == FIELD_TEXT)
                text = static_cast<const char *>(answer);
            // A date's text as the connector read it; its day part is all
            // that field_text keeps, so the date itself is listed.
            if (field.kind == FIELD_DATE) {
                const auto *date = static_cast<const SYSTEMTIME *>(answer);
                text = std::to_string(date->wDay) + "/" + std::to_string(date->wMonth) + "/" +
                       std::to_string(date->wYear);
            }
        });
    }
    return std::fclose(out) == 0 ? 0 : 1;
}

#ifdef _WIN32
// The same listing through the system's profile calls, with the defaults
// the connector gives them.
int read_system(const std::string &dir, int first, int count, const std::string &out_path)
{
    std::FILE *out = open_listing(out_path);
    if (!out)
        return 1;
    for (int i = first; i < first + count; ++i) {
        std::string base = dir + "\\" + file_name(i), file = base + ".ini";
        char user_dir[MAX_PATH];
        GetPrivateProfileStringA("config", "UserRep", directory_part(base).c_str(), user_dir, MAX_PATH, file.c_str());
        list_file(out, i, base, user_dir, [&](const field_entry &field, std::string &text, int &value) {
            if (field.kind == FIELD_INTEGER) {
                value = static_cast<int>(GetPrivateProfileIntA("data", field.key, 0, file.c_str()));
                return;
            }
            char buffer[MAX_PATH];
            GetPrivateProfileStringA("data", field.key, "", buffer, MAX_PATH, file.c_str());
            text = buffer;
        });
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
#endif

// ---------------------------------------------------------------------------
// Comparing

std::vector<std::string> lines_of(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Compares the listings `a` and `b` of the files in `dir`, line for line.
int compare(const std::string &dir, const std::string &a_path, const std::string &b_path)
{
    std::vector<std::string> a = lines_of(a_path), b = lines_of(b_path);
    if (a.empty() || a.size() != b.size()) {
        std::fprintf(stderr, "profile_diff: the listings differ in length (%zu and %zu lines)\n", a.size(),
                     b.size());
        return 1;
    }
    int differing = 0;
    for (std::size_t n = 0; n < a.size(); ++n) {
        if (a[n] == b[n])
            continue;
        // "INDEX WHAT VALUE": the same file and field on both sides.
        std::size_t first = a[n].find(' '), second = a[n].find(' ', first + 1);
        if (second == std::string::npos || b[n].compare(0, second + 1, a[n], 0, second + 1) != 0) {
            std::fprintf(stderr, "profile_diff: the listings are out of step at line %zu\n", n + 1);
            return 1;
        }
        std::string index = a[n].substr(0, first), what = a[n].substr(first + 1, second - first - 1);
        if (++differing <= 20)
            std::fprintf(stderr, "differs: %s/%s.ini, %s\n  %s\n  %s\n", dir.c_str(),
                         file_name(std::atoi(index.c_str())).c_str(),
                         what == "u" ? "UserRep" : ("field " + what).c_str(), a[n].c_str() + second + 1,
                         b[n].c_str() + second + 1);
    }
    std::printf("%zu values compared, %d differ\n", a.size(), differing);
    return differing == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    std::string mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "generate" && argc == 6)
            return generate(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::strtoull(argv[5], nullptr, 10));
        if (mode == "read" && argc == 6)
            return read(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), argv[5]);
#ifdef _WIN32
        if (mode == "system" && argc == 6)
            return read_system(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), argv[5]);
#endif
        if (mode == "compare" && argc == 5)
            return compare(argv[2], argv[3], argv[4]);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "profile_diff: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: profile_diff generate DIR FIRST COUNT SEED | read DIR FIRST COUNT OUT | system DIR "
                         "FIRST COUNT OUT | compare DIR ONE OTHER\n");
    return 2;
}
