// The posix profile reads on any file: the bytes are the file. Each read
// must fit its buffer, end in a zero byte and agree with the reads of other
// sizes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "input.h"
#include "platform/platform.h"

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size)
{
    write_input(file, std::string_view(reinterpret_cast<const char *>(bytes), size));

    read_all_sizes("data", "PatientNom");
    read_all_sizes("config", "UserRep");
    GetPrivateProfileIntA("data", "PatientTaille", 0, file);
    std::remove(file);
    return 0;
}
