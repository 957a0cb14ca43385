// The differential check of the profile reads: the same generated exchange
// INI files read through the connector's exports in both lanes, the linux32
// library on our posix layer against the DLL on Wine's kernel32, with every
// disagreement explained by one of the known platform differences.
//
//   profile_diff generate DIR COUNT SEED   writes DIR/0000.ini ... from SEED
//   profile_diff read DIR COUNT OUT        opens the cabinet on each file and
//                                          lists UserRep and the 46 fields
//   profile_diff compare DIR LINUX32 WIN32 compares the two lanes' listings
//
// DIR is given in the lane's own path form. The generated files mix what
// practice applications write and what they get wrong: blanks and tabs,
// quotes matched and not, names in any case, keys and sections given twice,
// lines without "=", comments, long values, LF and CR LF.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fields.h"
#include "host.h"
#include "platform/profile_syntax.h"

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

const char *const blanks[] = {"", "", "", " ", "  ", "\t", " \t", "\t \t"};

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
                                      "2147483647", "2147483648", "4294967296", "-2147483648", "99999999999"};
    std::string digits = r.percent(70) ? std::to_string(r.below(400)) : r.pick(odd);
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
    switch (r.below(6)) {
    case 0:
        return "";
    case 1:
        return some_blanks(r);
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
        if (r.percent(5))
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

    int ends = r.below(10); // CR LF, LF, or either line by line
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out += lines[i];
        bool crlf = ends < 5 || (ends == 9 && r.percent(50));
        if (i + 1 < lines.size() || r.percent(80))
            out += crlf ? "\r\n" : "\n";
    }
    return out;
}

int generate(const std::string &dir, int count, std::uint64_t seed)
{
    for (int i = 0; i < count; ++i) {
        Random r(seed * 1000003u + static_cast<std::uint64_t>(i));
        std::string path = dir + "/" + file_name(i) + ".ini";
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << exchange_file(r);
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

int read(const std::string &dir, int count, const std::string &out_path)
{
    tamrix::Library lib(tamrix::default_library_path());
    const tamrix::Api &api = lib.api();
    std::FILE *out = std::fopen(out_path.c_str(), "wb");
    if (!out) {
        std::fprintf(stderr, "profile_diff: cannot write %s\n", out_path.c_str());
        return 1;
    }
    for (int i = 0; i < count; ++i) {
        std::string base = dir + separator() + file_name(i);
        char user_dir[MAX_PATH] = {};
        api.CabinetOpen(base.c_str(), 0, 0, 0, 0, 0, user_dir);
        // The default, the directory part of the base path (none in linux32,
        // which separates with "/"), is left out: the lanes' paths differ.
        std::size_t backslash = base.rfind('\\');
        bool fallback = user_dir == (backslash == std::string::npos ? std::string() : base.substr(0, backslash));
        std::fprintf(out, "%d u %s\n", i, fallback ? "(default)" : escaped(user_dir).c_str());
        for (const field_entry &field : field_table) {
            void *answer = nullptr;
            int value = 0;
            api.DataGet(field.id, 0, 0, 0, &answer, &value);
            std::fprintf(out, "%d %d ", i, field.id);
            if (field.kind == FIELD_INTEGER) {
                std::fprintf(out, "%d\n", value);
            } else if (field.kind == FIELD_DATE) {
                const auto *date = static_cast<const SYSTEMTIME *>(answer);
                std::fprintf(out, "%u/%u/%u\n", date->wDay, date->wMonth, date->wYear);
            } else {
                std::fprintf(out, "%s\n", escaped(static_cast<const char *>(answer)).c_str());
            }
        }
    }
    return std::fclose(out) == 0 ? 0 : 1;
}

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

std::string whole_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the posix reading rules find for one key in its first section.
struct Sighting {
    bool late_bracket = false; // a section line with a second "]", up to the key's section
    bool bare_before = false; // a line naming the key without "=" before its first line
    bool found = false;
    std::string_view value;   // blanks cut, quotes kept
};

Sighting sight(std::string_view text, std::string_view section, std::string_view key)
{
    using namespace profile_syntax;
    Sighting s;
    bool inside = false;
    line read;
    for (std::size_t at = 0; next(text, at, read);) {
        if (read.kind == kind::section) {
            std::string_view whole = trim(read.text);
            s.late_bracket = s.late_bracket || whole.find(']', whole.find(']') + 1) != std::string_view::npos;
            if (inside) // only the first section of the name counts
                break;
            inside = same_name(read.name, section);
            continue;
        }
        if (!inside)
            continue;
        if (read.kind == kind::key && same_name(read.name, key)) {
            s.found = true;
            s.value = read.value;
            break;
        }
        if (read.kind == kind::other && same_name(trim(read.text), key))
            s.bare_before = true;
    }
    return s;
}

// The name of the known platform difference that explains why the linux32
// lane read `posix` and the win32 lane `wine` for `what` ("u" or a field id)
// of `file`, or null. Where the difference says what Wine reads, its value
// must be that.
const char *known_difference(const std::string &file, const std::string &what, std::string_view posix,
                             std::string_view wine)
{
    const field_entry *field = what == "u" ? nullptr : find_field(std::atoi(what.c_str()));
    Sighting s = sight(file, field ? "data" : "config", field ? field->key : "UserRep");
    if (s.bare_before) // Wine takes the line for the key without a value, and answers the default
        return wine == (!field ? "(default)" : field->kind == FIELD_TEXT ? "" : field->kind == FIELD_INTEGER ? "0" : "0/0/0")
                   ? "a line naming the key without \"=\" before the key's line"
                   : nullptr;
    if (s.late_bracket)
        return "a section line with a second \"]\"";
    if (!s.found)
        return nullptr;
    std::string_view inner = profile_syntax::unquote(s.value);
    bool quoted = inner.size() != s.value.size();
    if (quoted && inner.size() == MAX_PATH - 1) // Wine keeps one character less
        return posix.starts_with(wine) && (posix.size() - wine.size() == 1 || posix.size() - wine.size() == 4)
                   ? "a quoted value of exactly 259 characters"
                   : nullptr;
    if (!field || field->kind != FIELD_INTEGER)
        return nullptr;
    if (quoted && inner != profile_syntax::trim(inner))
        return "blanks inside quotes around an integer";
    std::string_view digits = inner.substr(!inner.empty() && (inner[0] == '-' || inner[0] == '+') ? 1 : 0);
    if (digits.starts_with("0x") || digits.starts_with("0X"))
        return "an integer with the prefix 0x";
    return nullptr;
}

// Compares the listings of the linux32 lane (`a`) and the win32 lane (`b`).
int compare(const std::string &dir, const std::string &a_path, const std::string &b_path)
{
    std::vector<std::string> a = lines_of(a_path), b = lines_of(b_path);
    if (a.empty() || a.size() != b.size()) {
        std::fprintf(stderr, "profile_diff: the listings differ in length (%zu and %zu lines)\n", a.size(),
                     b.size());
        return 1;
    }
    std::map<std::string, int> explained;
    int unexplained = 0;
    std::string cached_index, cached_text;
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
        if (index != cached_index) {
            cached_index = index;
            cached_text = whole_file(dir + "/" + file_name(std::atoi(index.c_str())) + ".ini");
        }
        std::string_view posix = std::string_view(a[n]).substr(second + 1), wine = std::string_view(b[n]).substr(second + 1);
        if (const char *known = known_difference(cached_text, what, posix, wine)) {
            ++explained[known];
            continue;
        }
        if (++unexplained <= 20)
            std::fprintf(stderr, "unexplained: file %s.ini, %s\n  %s\n  %s\n", file_name(std::atoi(index.c_str())).c_str(),
                         what == "u" ? "UserRep" : ("field " + what).c_str(), std::string(posix).c_str(),
                         std::string(wine).c_str());
    }
    std::printf("%zu values compared\n", a.size());
    for (const auto &[name, count] : explained)
        std::printf("%6d differ by a known platform difference: %s\n", count, name.c_str());
    std::printf("%6d differ unexplained\n", unexplained);
    return unexplained == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    std::string mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "generate" && argc == 5)
            return generate(argv[2], std::atoi(argv[3]), std::strtoull(argv[4], nullptr, 10));
        if (mode == "read" && argc == 5)
            return read(argv[2], std::atoi(argv[3]), argv[4]);
        if (mode == "compare" && argc == 5)
            return compare(argv[2], argv[3], argv[4]);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "profile_diff: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: profile_diff generate DIR COUNT SEED | read DIR COUNT OUT | compare DIR LINUX32 WIN32\n");
    return 2;
}
