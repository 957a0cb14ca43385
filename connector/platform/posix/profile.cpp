// Profile (INI) file reads, for the tests and tools of the linux32 lane that
// read a file as the system's profile reader would. Lines mean what
// profile_syntax.h says they mean, and its read() is the lookup, the one the
// connector itself reads its INI file by. A file with a byte-order mark is
// read as its bytes (the connector turns it into the ANSI code page before
// it reads it).
//
// A read takes the whole file into a buffer that each thread keeps from
// read to read, then finds the key in it: no read of a file of ordinary
// size allocates, maps or clears memory. Reads share the file with everyone,
// as on Windows. The connector writes its profile files itself, so this
// layer offers no profile write.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "internal.h"
#include "profile_syntax.h"
#include "../../reading.h"

using tamrix_platform::op;
using tamrix_platform::detail::should_fail;

namespace {

// The largest profile file read: far beyond any real one, it keeps a file
// that is not a profile file from taking the whole address space.
constexpr off_t largest_text = off_t{64} << 20;

// The largest buffer a thread keeps after a read; a buffer grown beyond it
// for a larger file is given back at once.
constexpr size_t kept_size = size_t{4} << 20;

// A thread's read buffer.
struct text_buffer {
    char *bytes = nullptr;
    size_t size = 0;
    ~text_buffer() { free(bytes); }

    // Returns whether the buffer holds at least `wanted` bytes.
    bool reserve(size_t wanted)
    {
        if (wanted <= size)
            return true;
        char *grown = static_cast<char *>(realloc(bytes, wanted));
        if (!grown)
            return false;
        bytes = grown;
        size = wanted;
        return true;
    }

    void trim()
    {
        if (size > kept_size) {
            free(bytes);
            bytes = nullptr;
            size = 0;
        }
    }
};

thread_local text_buffer buffer;

// Reads the whole of the regular file at `path` (at most largest_text bytes)
// into `into`; returns its length, or -1 when it cannot be read. The file
// may change while it is read: a file that shrank ends where the reads end,
// and bytes beyond the size it had when opened are not read.
ssize_t read_whole(const char *path, text_buffer &into)
{
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info{};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > largest_text ||
        !into.reserve(static_cast<size_t>(info.st_size) + 1)) {
        close(fd);
        return -1;
    }
    size_t size = static_cast<size_t>(info.st_size), total = 0;
    while (total < size) {
        ssize_t n = read(fd, into.bytes + total, size - total);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            close(fd);
            return -1;
        }
        if (n == 0)
            break;
        total += static_cast<size_t>(n);
    }
    close(fd);
    return static_cast<ssize_t>(total);
}

// Returns the answer for `key` in `section` of `file`. A file that cannot be
// read, or is larger than largest_text or the memory left, has no keys. The
// answer's value lies in the thread's buffer, until the next read.
profile_syntax::answer lookup(const char *section, const char *key, const char *file)
{
    profile_syntax::answer found = {};
    if (!section || !key || !file || !*file)
        return found;
    ssize_t length = read_whole(file, buffer);
    if (length >= 0)
        found = profile_syntax::read(std::string_view(buffer.bytes, static_cast<size_t>(length)), section, key);
    return found;
}

} // namespace

// The default loses its trailing spaces, but never its first byte, as on
// Windows. A null section or key (the listing forms) is not supported and
// answers the default.
DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR fallback, LPSTR out, DWORD size, LPCSTR file)
{
    bool fail = should_fail(op::profile_read);
    if (!out || size == 0)
        return 0;
    profile_syntax::answer found = fail ? profile_syntax::answer() : lookup(section, key, file);
    size_t length = profile_syntax::copy(found, fallback ? fallback : "", out, size);
    buffer.trim();
    return static_cast<DWORD>(length);
}

// By the connector's rule for integer keys (reading.h): "0x10" reads 16. A
// missing or empty value gives the default, one that does not begin with a
// number 0.
UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, int fallback, LPCSTR file)
{
    UINT number = static_cast<UINT>(fallback);
    if (should_fail(op::profile_read))
        return number;
    profile_syntax::answer found = lookup(section, key, file);
    if (found.given && !found.value.empty())
        number = static_cast<UINT>(reading::profile_number(found.value.data(), found.value.size()).value);
    buffer.trim();
    return number;
}
