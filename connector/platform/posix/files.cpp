// Files with the Windows sharing rule for FILE_SHARE_READ, kept between all
// openers by open file description locks: a reader holds a read lock over the
// whole file, a writer a write lock. Such locks belong to the open file
// itself, not to the process, so two handles of one process exclude each
// other exactly as handles of two processes do, and the kernel drops them
// when the last descriptor of the open file is closed.
//
// A handle is its descriptor plus one, which keeps both null and
// INVALID_HANDLE_VALUE apart from every real handle; a table of the
// descriptors opened here turns away any other value.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <mutex>
#include <type_traits>
#include <vector>

#include "internal.h"

using tamrix_platform::op;
using tamrix_platform::detail::should_fail;

namespace {

std::mutex handles_lock;
std::vector<bool> handles_open; // by descriptor

// Records `fd` as open and answers its handle, or INVALID_HANDLE_VALUE when
// the table cannot grow.
HANDLE register_handle(int fd)
{
    std::lock_guard guard(handles_lock);
    try {
        if (handles_open.size() <= static_cast<std::size_t>(fd))
            handles_open.resize(static_cast<std::size_t>(fd) + 1, false);
    } catch (const std::exception &) {
        return INVALID_HANDLE_VALUE;
    }
    handles_open[static_cast<std::size_t>(fd)] = true;
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd) + 1);
}

// Forgets the handle and answers its descriptor, or -1 for an unknown handle.
int unregister_handle(HANDLE file)
{
    int fd = tamrix_platform::detail::descriptor_of(file);
    if (fd < 0)
        return -1;
    std::lock_guard guard(handles_lock);
    handles_open[static_cast<std::size_t>(fd)] = false;
    return fd;
}

// Answers whether the whole-file lock of `type` was taken on `fd`.
bool lock_whole_file(int fd, short type)
{
    struct flock lock{};
    lock.l_type = type;
    lock.l_whence = SEEK_SET; // start 0, length 0: the whole file, however long
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

bool names_a_file(const char *name) { return name != nullptr && name[0] != '\0'; }

// Answers `count` capped to what one read or write call is sure to take.
size_t chunk(DWORD count) { return count < (1u << 30) ? count : (1u << 30); }

} // namespace

int tamrix_platform::detail::descriptor_of(HANDLE file)
{
    auto value = reinterpret_cast<intptr_t>(file) - 1;
    if (value < 0 || value > INT32_MAX)
        return -1;
    std::lock_guard guard(handles_lock);
    auto fd = static_cast<std::size_t>(value);
    return fd < handles_open.size() && handles_open[fd] ? static_cast<int>(fd) : -1;
}

bool tamrix_platform::detail::held_open(const char *path)
{
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A write lock conflicts with every lock, so the probe finds readers and
    // writers alike; our own probe descriptor holds none.
    struct flock probe{};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    bool held = fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    close(fd);
    return held;
}

// The share argument is taken as FILE_SHARE_READ, the only mode in use:
// there is no way here for a reader to keep other readers out.
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD disposition, DWORD, HANDLE)
{
    if (should_fail((access & GENERIC_WRITE) != 0 ? op::create_write : op::create_read))
        return INVALID_HANDLE_VALUE;
    bool reads = (access & GENERIC_READ) != 0;
    bool writes = (access & GENERIC_WRITE) != 0;
    if (!names_a_file(name) || (!reads && !writes))
        return INVALID_HANDLE_VALUE;
    if (disposition != CREATE_ALWAYS && disposition != OPEN_EXISTING)
        return INVALID_HANDLE_VALUE;

    // O_NONBLOCK keeps a FIFO of that name from blocking the open; it is
    // turned away below like every file that is not a regular file.
    int flags = (reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    // Never O_TRUNC: a file that another opener holds must not be emptied
    // before the lock says whether we may have it. A file made here is new,
    // one found here may be read-only.
    int fd = -1;
    bool made = false;
    if (disposition == CREATE_ALWAYS) {
        fd = open(name, flags | O_CREAT | O_EXCL, 0666);
        made = fd >= 0;
    }
    if (fd < 0 && (disposition == OPEN_EXISTING || errno == EEXIST))
        fd = open(name, flags);
    if (fd < 0)
        return INVALID_HANDLE_VALUE;

    struct stat info{};
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
              !(writes && !made && tamrix_platform::detail::read_only(info)) &&
              fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 && lock_whole_file(fd, writes ? F_WRLCK : F_RDLCK);
    if (ok && disposition == CREATE_ALWAYS && !made)
        ok = ftruncate(fd, 0) == 0;
    HANDLE handle = ok ? register_handle(fd) : INVALID_HANDLE_VALUE;
    if (handle == INVALID_HANDLE_VALUE)
        close(fd);
    return handle;
}

namespace {

// Moves `count` bytes between the handle's file and `buffer` with `io` (read
// or write), in as many calls as it takes, and stores in *done how many went.
// A read that meets the end of the file stops there and succeeds, as on
// Windows; a write that moves nothing fails.
template <typename Byte, typename Io>
BOOL transfer(op which, HANDLE file, Byte *buffer, DWORD count, LPDWORD done, Io io)
{
    constexpr bool reading = !std::is_const_v<Byte>;
    if (done)
        *done = 0;
    if (should_fail(which))
        return FALSE;
    int fd = tamrix_platform::detail::descriptor_of(file);
    if (fd < 0 || (buffer == nullptr && count != 0))
        return FALSE;
    DWORD total = 0;
    BOOL ok = TRUE;
    while (total < count) {
        ssize_t n = io(fd, buffer + total, chunk(count - total));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || (n == 0 && !reading)) {
            ok = FALSE;
            break;
        }
        if (n == 0)
            break;
        total += static_cast<DWORD>(n);
    }
    if (done)
        *done = total;
    return ok;
}

} // namespace

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD done, LPOVERLAPPED)
{
    return transfer(op::read_file, file, static_cast<char *>(buffer), count, done, ::read);
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD done, LPOVERLAPPED)
{
    return transfer(op::write_file, file, static_cast<const char *>(buffer), count, done, ::write);
}

DWORD GetFileSize(HANDLE file, LPDWORD high)
{
    if (should_fail(op::get_file_size))
        return INVALID_FILE_SIZE;
    int fd = tamrix_platform::detail::descriptor_of(file);
    struct stat info{};
    if (fd < 0 || fstat(fd, &info) != 0)
        return INVALID_FILE_SIZE;
    auto size = static_cast<uint64_t>(info.st_size);
    if (high)
        *high = static_cast<DWORD>(size >> 32);
    return static_cast<DWORD>(size);
}

BOOL CloseHandle(HANDLE file)
{
    int fd = unregister_handle(file);
    if (fd < 0)
        return FALSE;
    // The descriptor is gone even when close reports an error.
    close(fd);
    return TRUE;
}

// Windows refuses to move, replace or delete a file that any handle holds
// open without delete sharing, which FILE_SHARE_READ does not grant, and to
// replace or delete a read-only file.
BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags)
{
    if (should_fail(op::move_file))
        return FALSE;
    if (!names_a_file(from) || !names_a_file(to))
        return FALSE;
    struct stat info{};
    if (lstat(from, &info) != 0 || tamrix_platform::detail::held_open(from))
        return FALSE;
    bool replace = (flags & MOVEFILE_REPLACE_EXISTING) != 0;
    if (lstat(to, &info) == 0) {
        if (!replace || S_ISDIR(info.st_mode) || tamrix_platform::detail::read_only(info) ||
            tamrix_platform::detail::held_open(to))
            return FALSE;
    }
    if (replace)
        return rename(from, to) == 0;
    // Without the flag the target must not appear between the test and the move.
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return TRUE;
    if (errno != EINVAL && errno != ENOSYS)
        return FALSE;
    // A file system that cannot refuse by itself: fall back on the test above.
    return rename(from, to) == 0;
}

BOOL DeleteFileA(LPCSTR name)
{
    if (should_fail(op::delete_file))
        return FALSE;
    if (!names_a_file(name))
        return FALSE;
    struct stat info{};
    if (lstat(name, &info) != 0 || S_ISDIR(info.st_mode) || tamrix_platform::detail::read_only(info) ||
        tamrix_platform::detail::held_open(name))
        return FALSE;
    return unlink(name) == 0;
}

// A file without any write permission bit stands for a read-only file; a
// directory is never read-only, as on Windows where the flag means nothing
// for it.
DWORD GetFileAttributesA(LPCSTR name)
{
    if (should_fail(op::get_attributes))
        return INVALID_FILE_ATTRIBUTES;
    struct stat info{};
    if (!names_a_file(name) || stat(name, &info) != 0)
        return INVALID_FILE_ATTRIBUTES;
    if (S_ISDIR(info.st_mode))
        return FILE_ATTRIBUTE_DIRECTORY;
    return tamrix_platform::detail::read_only(info) ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
}
