// The connector's result-section editor through its exports, on any exchange
// INI file: descriptions and stores, as the host makes them, over arbitrary
// bytes. The input is one byte of steps, one byte giving the length of a
// description, the description, and then the file.
//
// After each write, every byte outside the first result section stays as it
// was (a file the editor cannot edit, with a zero byte or a UTF-16 mark,
// stays whole and the write answers 0), and what the platform's reader then
// finds in the section is what was written: the description, as the reader
// takes a value, after a description; Write=1 after a store; each key the
// write did not set as it read before.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "host_abi.h"
#include "exports.h"
#include "input.h"
#include "platform/profile_syntax.h"

namespace {

const char *const base = "fuzz-result";
const char *const file = "fuzz-result.ini";

std::string whole_file()
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string read(const char *key)
{
    char value[MAX_PATH];
    GetPrivateProfileStringA("result", key, "\x01(none)", value, sizeof value, file);
    return value;
}

// The bytes of `text` before and after its first result section, by the
// platform's reader; without one, all of the text comes before.
struct outside {
    std::string_view before, after;
};

outside outside_result(std::string_view text)
{
    profile_syntax::line line;
    std::size_t begin = text.size(), end = text.size();
    for (std::size_t at = 0; profile_syntax::next(text, at, line);) {
        if (line.kind != profile_syntax::kind::section)
            continue;
        if (begin != text.size()) {
            end = line.begin;
            break;
        }
        if (profile_syntax::same_name(line.name, "result"))
            begin = line.begin;
    }
    return {text.substr(0, begin), text.substr(end)};
}

bool editable(std::string_view text)
{
    return text.find('\0') == text.npos && !text.starts_with("\xFF\xFE") && !text.starts_with("\xFE\xFF");
}

// Checks one write that answered `done` and changed `before` into the file
// as it is now; `set` is the key it set, `expected` its value as read.
void check_write(int done, const std::string &before, const char *set, const std::string &expected)
{
    std::string after = whole_file();
    if (!editable(before)) {
        if (done != 0 || after != before)
            std::abort();
        return;
    }
    outside old_part = outside_result(before);
    if (!std::string_view(after).starts_with(old_part.before) || !std::string_view(after).ends_with(old_part.after) ||
        after.size() < old_part.before.size() + old_part.after.size())
        std::abort();
    if (!done)
        return;
    if (read(set) != expected)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size)
{
    if (size < 2)
        return 0;
    unsigned steps = bytes[0];
    std::size_t length = bytes[1] < size - 2 ? bytes[1] : size - 2;
    std::string description(reinterpret_cast<const char *>(bytes) + 2, length);
    std::string text(reinterpret_cast<const char *>(bytes) + 2 + length, size - 2 - length);
    write_input(file, text);

    char user_dir[MAX_PATH];
    BVX_CabinetOpen(base, 0, 0, 0, 0, 0, user_dir);

    // The description as the reader takes it back: its line breaks became
    // blanks, and the reader cuts blanks, one pair of quotes and what the
    // buffer does not keep.
    std::string line = description.substr(0, description.find('\0'));
    for (char &c : line)
        if (c == '\r' || c == '\n')
            c = ' ';
    std::string_view trimmed = profile_syntax::trim(line);
    profile_syntax::answer as_read = {true, profile_syntax::unquote(trimmed), false};
    as_read.quoted = as_read.value.size() != trimmed.size();
    std::string described(as_read.value.substr(0, profile_syntax::kept(as_read, MAX_PATH)));

    // Up to four writes, two bits each: 1 a description, 2 a store, 3 a
    // description then nothing else.
    for (int step = 0; step < 4; ++step) {
        unsigned what = (steps >> (2 * step)) & 3;
        if (what == 0)
            continue;
        std::string before = whole_file();
        std::string other = read(what == 2 ? "Description" : "Write");
        if (what == 2) {
            document_record record;
            std::memset(&record, 0, sizeof record);
            record.data_bytes = "d";
            record.data_size = 1;
            record.html_bytes = "<p>h</p>";
            record.html_size = 8;
            record.record_time = {2024, 7, 1, 15, 14, 30, 0, 0};
            int done = BVX_RecordNew(&record);
            check_write(done, before, "Write", "1");
            if (done && read("Description") != other)
                std::abort();
        } else {
            int done = BVX_GetOption(22, nullptr, line.data(), 0);
            check_write(done, before, "Description", described);
            if (done && read("Write") != other)
                std::abort();
        }
        if (what == 3)
            break;
    }
    BVX_CabinetClose();
    for (const char *ending : {".ini", ".dat", ".htm", ".da~", ".ht~", ".d~~", ".h~~", ".jn~", ".in~", ".js~", ".lk~"})
        std::remove((std::string(base) + ending).c_str());
    return 0;
}
