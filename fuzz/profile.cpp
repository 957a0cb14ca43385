// The posix profile reads on any file: the bytes before the first zero byte
// are the file (a zero byte would end the value a buffer shows). Each read
// must fit its buffer, end in a zero byte, agree with the reads of other
// sizes, and answer what a walk of the file's lines by profile_syntax's
// next() finds, line by line, without the reader's shortcuts.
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

// The value of `key` in the first section `section` of `text` as a walk of
// every line finds it, cut as the 260-byte buffer cuts it, or "fallback"
// (also for a first line of the key without "=").
std::string walked(std::string_view text, std::string_view section, std::string_view key)
{
    using namespace profile_syntax;
    bool inside = false, seen = false;
    line read;
    for (std::size_t at = 0; next(text, at, read);) {
        if (read.kind == kind::section) {
            if (seen)
                break;
            inside = seen = same_name(read.name, section);
        } else if (inside && read.kind == kind::other && same_name(read.name, key)) {
            return "fallback";
        } else if (inside && read.kind == kind::key && same_name(read.name, key)) {
            answer found = {true, unquote(read.value), false};
            found.quoted = found.value.size() != read.value.size();
            return std::string(head(found.value, kept(found, 260)));
        }
    }
    return "fallback";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char *>(bytes), size);
    text = text.substr(0, text.find('\0'));
    write_input(file, text);

    if (read_all_sizes("data", "PatientNom") != walked(text, "data", "PatientNom"))
        std::abort();
    if (read_all_sizes("config", "UserRep") != walked(text, "config", "UserRep"))
        std::abort();
    GetPrivateProfileIntA("data", "PatientTaille", 0, file);
    std::remove(file);
    return 0;
}
