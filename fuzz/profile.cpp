// The posix profile calls on any file: the bytes before the first zero byte
// are the file, the bytes after it a value to write. Each read must fit its
// buffer, end in a zero byte and agree with the reads of other sizes; a value
// written must read back as written when it is one that reads as it stands.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "input.h"
#include "platform/platform.h"
#include "platform/profile_syntax.h"

namespace {

const char *const file = "fuzz-profile.ini";

// A read of `key` in `section` with buffer sizes 0, 1, 2 and 260: a longer
// buffer answers the same text or more of it.
std::string read_all_sizes(const char *section, const char *key)
{
    char longest[260];
    DWORD length = GetPrivateProfileStringA(section, key, "fallback", longest, sizeof longest, file);
    if (length >= sizeof longest || longest[length] != 0 || std::strlen(longest) != length)
        std::abort();
    for (DWORD size : {0u, 1u, 2u}) {
        char buffer[3] = {'\x5a', '\x5a', '\x5a'};
        DWORD got = GetPrivateProfileStringA(section, key, "fallback", buffer, size, file);
        if (size == 0 ? got != 0 || buffer[0] != '\x5a' : got >= size || buffer[got] != 0)
            std::abort();
        if (size > 0 && std::string_view(buffer, got) != std::string_view(longest, got))
            std::abort();
        if (buffer[size] != '\x5a') // nothing beyond the buffer
            std::abort();
    }
    return std::string(longest, length);
}

// Whether a value reads back byte for byte: no line break or zero byte, no
// blank or quote at either end, and short enough to be kept whole.
bool reads_as_written(std::string_view value)
{
    using profile_syntax::blank;
    auto quote = [](char c) { return c == '"' || c == '\''; };
    if (value.empty() || value.size() > 259 || value.find_first_of(std::string_view("\r\n\0", 3)) != value.npos)
        return false;
    return !blank(value.front()) && !blank(value.back()) && !quote(value.front()) && !quote(value.back());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char *>(bytes), size);
    std::size_t zero = input.find('\0');
    std::string_view text = input.substr(0, zero);
    std::string value(zero == input.npos ? std::string_view() : input.substr(zero + 1));

    write_input(file, text);

    read_all_sizes("data", "PatientNom");
    read_all_sizes("config", "UserRep");
    GetPrivateProfileIntA("data", "PatientTaille", 0, file);

    std::string other = read_all_sizes("config", "UserRep");
    BOOL written = WritePrivateProfileStringA("data", "PatientNom", value.c_str(), file);
    if (written && reads_as_written(value)) {
        if (read_all_sizes("data", "PatientNom") != value)
            std::abort();
        if (read_all_sizes("config", "UserRep") != other) // a write changes its own key only
            std::abort();
    }
    std::remove(file);
    return 0;
}
