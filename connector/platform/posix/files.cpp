// Files with the Windows sharing rules for FILE_SHARE_READ and for no sharing,
// kept between all openers by open file description locks: a reader that
// shares reading holds a read lock over the whole file, a writer or an opener
// that shares nothing a write lock. Such locks belong to the open file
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
#include <string>
#include <type_traits>
#include <vector>

#include "internal.h"

using tamrix_platform::op;
using tamrix_platform::detail::should_fail;

namespace {

// What the table knows of an open handle: the name it was opened by (for the
// folder that FlushFileBuffers syncs) and whether closing it removes the file.
struct open_file {
    bool open = false;
    bool delete_on_close = false;
    std::string path;
};

std::mutex handles_lock;
std::vector<open_file> handles; // by descriptor

// Records `fd` as open and answers its handle, or INVALID_HANDLE_VALUE when
// the table cannot grow.
HANDLE register_handle(int fd, const char *path, bool delete_on_close)
{
    std::lock_guard guard(handles_lock);
    try {
        if (handles.size() <= static_cast<std::size_t>(fd))
            handles.resize(static_cast<std::size_t>(fd) + 1);
        handles[static_cast<std::size_t>(fd)] = open_file{true, delete_on_close, path};
    } catch (const std::exception &) {
        return INVALID_HANDLE_VALUE;
    }
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd) + 1);
}

// Forgets the handle and answers its descriptor, or -1 for an unknown handle;
// `entry` receives what the table knew of it.
int unregister_handle(HANDLE file, open_file &entry)
{
    int fd = tamrix_platform::detail::descriptor_of(file);
    if (fd < 0)
        return -1;
    std::lock_guard guard(handles_lock);
    entry = std::move(handles[static_cast<std::size_t>(fd)]);
    handles[static_cast<std::size_t>(fd)] = open_file{};
    return fd;
}

// Answers the name a handle was opened by, or the empty text.
std::string path_of(int fd)
{
    std::lock_guard guard(handles_lock);
    return static_cast<std::size_t>(fd) < handles.size() ? handles[static_cast<std::size_t>(fd)].path : std::string();
}

// Answers the folder that holds the name `path`.
std::string folder_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Answers whether the folder that holds the name `path` was synced.
bool sync_folder(const std::string &path)
{
    std::string folder = folder_of(path);
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool synced = fsync(fd) == 0;
    if (synced)
        tamrix_platform::detail::record_sync_folder(folder);
    close(fd);
    return synced;
}

// Answers whether `path` still names the file `opened` describes: a file
// that a closing opener removed (FILE_FLAG_DELETE_ON_CLOSE) after we opened
// it, but before we had its lock, is a file nobody else will ever open again.
bool still_named(const struct stat &opened, const char *path)
{
    struct stat named{};
    return stat(path, &named) == 0 && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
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

// The error code of the last call that reports one (only GetFileAttributesA
// here); the host calls from one thread.
DWORD last_error = ERROR_SUCCESS;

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
    return fd < handles.size() && handles[fd].open ? static_cast<int>(fd) : -1;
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

// The share argument is FILE_SHARE_READ or nothing shared, the modes in use.
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition,
                   DWORD attributes, HANDLE)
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
        if (made)
            tamrix_platform::detail::record_create(fd, name);
    }
    if (fd < 0 && (disposition == OPEN_EXISTING || errno == EEXIST))
        fd = open(name, flags);
    if (fd < 0)
        return INVALID_HANDLE_VALUE;

    struct stat info{};
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
              !(writes && !made && tamrix_platform::detail::read_only(info)) &&
              fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 &&
              lock_whole_file(fd, writes || (share & FILE_SHARE_READ) == 0 ? F_WRLCK : F_RDLCK) &&
              ((attributes & FILE_FLAG_DELETE_ON_CLOSE) == 0 || still_named(info, name));
    if (ok && disposition == CREATE_ALWAYS && !made) {
        ok = ftruncate(fd, 0) == 0;
        if (ok)
            tamrix_platform::detail::record_truncate(fd, 0);
    }
    HANDLE handle =
        ok ? register_handle(fd, name, (attributes & FILE_FLAG_DELETE_ON_CLOSE) != 0) : INVALID_HANDLE_VALUE;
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
        if constexpr (!reading)
            tamrix_platform::detail::record_write(fd, buffer + total, static_cast<size_t>(n));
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
    open_file entry;
    int fd = unregister_handle(file, entry);
    if (fd < 0)
        return FALSE;
    // The name goes while the lock still keeps every other opener out, and
    // only if it still names this file.
    struct stat opened{};
    if (entry.delete_on_close && fstat(fd, &opened) == 0 && still_named(opened, entry.path.c_str()) &&
        unlink(entry.path.c_str()) == 0)
        tamrix_platform::detail::record_unlink(entry.path.c_str());
    // The descriptor is gone even when close reports an error.
    close(fd);
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE file)
{
    if (should_fail(op::flush_file))
        return FALSE;
    int fd = tamrix_platform::detail::descriptor_of(file);
    if (fd < 0 || fsync(fd) != 0)
        return FALSE;
    tamrix_platform::detail::record_sync_file(fd);
    return sync_folder(path_of(fd)) ? TRUE : FALSE;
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
    bool moved = false;
    if (replace) {
        moved = rename(from, to) == 0;
    } else if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
        // Without the flag the target must not appear between the test and the move.
        moved = true;
    } else if (errno == EINVAL || errno == ENOSYS) {
        // A file system that cannot refuse by itself: fall back on the test above.
        moved = rename(from, to) == 0;
    }
    if (moved)
        tamrix_platform::detail::record_rename(from, to);
    if (!moved || (flags & MOVEFILE_WRITE_THROUGH) == 0)
        return moved ? TRUE : FALSE;
    // The new name and the old one's removal, in both folders.
    bool synced = sync_folder(to) && (folder_of(from) == folder_of(to) || sync_folder(from));
    return synced ? TRUE : FALSE;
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
    if (unlink(name) != 0)
        return FALSE;
    tamrix_platform::detail::record_unlink(name);
    return TRUE;
}

// A file without any write permission bit stands for a read-only file; a
// directory is never read-only, as on Windows where the flag means nothing
// for it.
// A failure says why through GetLastError: ERROR_FILE_NOT_FOUND or
// ERROR_PATH_NOT_FOUND when there is no such file, another code when the
// file could not be looked at (an injected failure is such a one).
DWORD GetFileAttributesA(LPCSTR name)
{
    if (should_fail(op::get_attributes)) {
        last_error = ERROR_GEN_FAILURE;
        return INVALID_FILE_ATTRIBUTES;
    }
    struct stat info{};
    if (!names_a_file(name) || stat(name, &info) != 0) {
        last_error = !names_a_file(name) || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND
                     : errno == ENOENT                       ? ERROR_FILE_NOT_FOUND
                                                             : ERROR_ACCESS_DENIED;
        return INVALID_FILE_ATTRIBUTES;
    }
    if (S_ISDIR(info.st_mode))
        return FILE_ATTRIBUTE_DIRECTORY;
    return tamrix_platform::detail::read_only(info) ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
}

DWORD GetLastError(void) { return last_error; }

void SetLastError(DWORD error) { last_error = error; }
