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
using tamrix_platform::detail::error_of;
using tamrix_platform::detail::fail_with;
using tamrix_platform::detail::set_error;
using tamrix_platform::detail::should_fail;

namespace {

// What the table knows of an open handle: whether it may write (flushing and
// setting times need that, as on Windows), and whether closing it removes
// the file at the name it was opened by.
//
// A handle without write access keeps the size the file had once its lock
// was taken: while that lock stands no opener may write the file, so the
// size cannot change and GetFileSize needs no second look.
struct open_file {
    bool open = false;
    bool writes = false;
    bool delete_on_close = false;
    std::string path;
    uint64_t size = 0; // for a handle that does not write
};

std::mutex handles_lock;
std::vector<open_file> handles; // by descriptor

// Records `fd` as open and answers its handle, or INVALID_HANDLE_VALUE when
// the table cannot grow.
HANDLE register_handle(int fd, const char *path, bool writes, bool delete_on_close, uint64_t size)
{
    std::lock_guard guard(handles_lock);
    try {
        if (handles.size() <= static_cast<std::size_t>(fd))
            handles.resize(static_cast<std::size_t>(fd) + 1);
        handles[static_cast<std::size_t>(fd)] = open_file{true, writes, delete_on_close, path, size};
    } catch (const std::exception &) {
        set_error(ERROR_NOT_ENOUGH_MEMORY);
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

} // namespace

std::string tamrix_platform::detail::name_opened(HANDLE file)
{
    int fd = tamrix_platform::detail::descriptor_of(file);
    if (fd < 0)
        return std::string();
    std::lock_guard guard(handles_lock);
    return handles[static_cast<std::size_t>(fd)].path;
}

int tamrix_platform::detail::writer_of(HANDLE file)
{
    int fd = tamrix_platform::detail::descriptor_of(file);
    if (fd < 0) {
        set_error(ERROR_INVALID_HANDLE);
        return -1;
    }
    std::lock_guard guard(handles_lock);
    if (!handles[static_cast<std::size_t>(fd)].writes) {
        set_error(ERROR_ACCESS_DENIED);
        return -1;
    }
    return fd;
}

namespace {

// Answers whether the folder that holds the name `path` was synced; sets the
// last error when it was not.
bool sync_folder(const char *path)
{
    std::string folder;
    int fd = -1;
    try {
        folder = tamrix_platform::detail::folder_of(path);
        fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } catch (const std::exception &) {
        errno = ENOMEM;
    }
    bool synced = fd >= 0 && tamrix_platform::detail::sync(fd) == 0;
    if (synced)
        tamrix_platform::detail::record_sync_folder(folder);
    else
        set_error(error_of(errno));
    if (fd >= 0)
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

// Answers whether `name` names something; an empty name is a path that
// cannot be found, as on Windows.
bool names_a_file(const char *name)
{
    if (name != nullptr && name[0] != '\0')
        return true;
    set_error(ERROR_PATH_NOT_FOUND);
    return false;
}

// Answers INVALID_HANDLE_VALUE with the last error set to `error`.
HANDLE no_handle(DWORD error)
{
    set_error(error);
    return INVALID_HANDLE_VALUE;
}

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

// The share argument is FILE_SHARE_READ or nothing shared, the modes in use;
// any other is refused. CREATE_ALWAYS over an existing file answers
// ERROR_ALREADY_EXISTS through GetLastError, as on Windows.
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition,
                   DWORD attributes, HANDLE)
{
    if (should_fail((access & GENERIC_WRITE) != 0 ? op::create_write : op::create_read))
        return INVALID_HANDLE_VALUE;
    bool reads = (access & GENERIC_READ) != 0;
    bool writes = (access & GENERIC_WRITE) != 0;
    if (!names_a_file(name))
        return INVALID_HANDLE_VALUE;
    if ((!reads && !writes) || (share & ~FILE_SHARE_READ) != 0 ||
        (disposition != CREATE_NEW && disposition != CREATE_ALWAYS && disposition != OPEN_EXISTING))
        return no_handle(ERROR_INVALID_PARAMETER);

    // O_NONBLOCK keeps a FIFO of that name from blocking the open; it is
    // turned away below like every file that is not a regular file.
    int flags = (reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    // Never O_TRUNC: a file that another opener holds must not be emptied
    // before the lock says whether we may have it. A file made here is new,
    // one found here may be read-only.
    int fd = -1;
    bool made = false;
    if (disposition != OPEN_EXISTING) {
        fd = open(name, flags | O_CREAT | O_EXCL, 0666);
        made = fd >= 0;
        if (made)
            tamrix_platform::detail::record_create(fd, name);
    }
    if (fd < 0 && (disposition == OPEN_EXISTING || (disposition == CREATE_ALWAYS && errno == EEXIST)))
        fd = open(name, flags);
    if (fd < 0)
        return no_handle(disposition == CREATE_NEW && errno == EEXIST ? ERROR_FILE_EXISTS : error_of(errno, name));

    // The lock comes first, so that the one look at the file after it gives
    // the size that stays while the lock does. Each refusal says why, as
    // Windows does: a folder or a read-only file is access denied (before any
    // sharing violation; what is not a regular file may refuse the lock
    // otherwise), a file that another opener holds a sharing violation. A
    // lock taken on a file refused after all goes with its descriptor.
    int lock_error = lock_whole_file(fd, writes || (share & FILE_SHARE_READ) == 0 ? F_WRLCK : F_RDLCK) ? 0 : errno;
    struct stat info{};
    DWORD error = ERROR_SUCCESS;
    if (fstat(fd, &info) != 0)
        error = error_of(errno);
    else if (!S_ISREG(info.st_mode) || (writes && !made && tamrix_platform::detail::read_only(info)))
        error = ERROR_ACCESS_DENIED;
    // O_NONBLOCK stays: on a regular file it changes nothing (its reads and
    // writes never wait for a device), so clearing it would cost a call.
    else if (lock_error != 0)
        error = lock_error == EAGAIN || lock_error == EACCES ? ERROR_SHARING_VIOLATION : error_of(lock_error);
    else if ((attributes & FILE_FLAG_DELETE_ON_CLOSE) != 0 && !still_named(info, name))
        error = ERROR_ACCESS_DENIED; // as Windows answers for a file whose deletion is pending
    else if (disposition == CREATE_ALWAYS && !made && ftruncate(fd, 0) != 0)
        error = error_of(errno);
    else if (disposition == CREATE_ALWAYS && !made)
        tamrix_platform::detail::record_truncate(fd, 0);
    HANDLE handle = error != ERROR_SUCCESS
                        ? no_handle(error)
                        : register_handle(fd, name, writes, (attributes & FILE_FLAG_DELETE_ON_CLOSE) != 0,
                                          static_cast<uint64_t>(info.st_size));
    if (handle == INVALID_HANDLE_VALUE) {
        close(fd);
        return handle;
    }
    if (disposition == CREATE_ALWAYS)
        set_error(made ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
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
    if (fd < 0)
        return fail_with(ERROR_INVALID_HANDLE);
    if (buffer == nullptr && count != 0)
        return fail_with(ERROR_INVALID_PARAMETER);
    DWORD total = 0;
    BOOL ok = TRUE;
    while (total < count) {
        ssize_t n = io(fd, buffer + total, chunk(count - total));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || (n == 0 && !reading)) {
            // A handle without the access is refused with EBADF, which
            // error_of answers as Windows does: access denied.
            ok = fail_with(n < 0 ? error_of(errno) : ERROR_GEN_FAILURE);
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

namespace {

// Stores in *size the size of the file behind `fd`: the one kept with its
// handle when it does not write, else the file's own. False with the last
// error set when the file cannot be looked at.
bool size_of(int fd, uint64_t *size)
{
    {
        std::lock_guard guard(handles_lock);
        const open_file &entry = handles[static_cast<std::size_t>(fd)];
        if (!entry.writes) {
            *size = entry.size;
            return true;
        }
    }
    struct stat info{};
    if (fstat(fd, &info) != 0) {
        set_error(error_of(errno));
        return false;
    }
    *size = static_cast<uint64_t>(info.st_size);
    return true;
}

} // namespace

DWORD GetFileSize(HANDLE file, LPDWORD high)
{
    if (should_fail(op::get_file_size))
        return INVALID_FILE_SIZE;
    int fd = tamrix_platform::detail::descriptor_of(file);
    if (fd < 0) {
        set_error(ERROR_INVALID_HANDLE);
        return INVALID_FILE_SIZE;
    }
    uint64_t size = 0;
    if (!size_of(fd, &size))
        return INVALID_FILE_SIZE;
    if (high)
        *high = static_cast<DWORD>(size >> 32);
    // A size whose low part is INVALID_FILE_SIZE is told from a failure by
    // the last error, which Windows clears then.
    if (static_cast<DWORD>(size) == INVALID_FILE_SIZE)
        set_error(ERROR_SUCCESS);
    return static_cast<DWORD>(size);
}

BOOL CloseHandle(HANDLE file)
{
    open_file entry;
    int fd = unregister_handle(file, entry);
    if (fd < 0)
        return fail_with(ERROR_INVALID_HANDLE);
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

// fsync of the file alone, as Windows flushes the file alone: the name of a
// new file is made durable by the write-through move that gives it its place.
BOOL FlushFileBuffers(HANDLE file)
{
    if (should_fail(op::flush_file))
        return FALSE;
    int fd = tamrix_platform::detail::writer_of(file);
    if (fd < 0)
        return FALSE;
    if (tamrix_platform::detail::sync(fd) != 0)
        return fail_with(error_of(errno));
    tamrix_platform::detail::record_sync_file(fd);
    return TRUE;
}

// Windows refuses to move, replace or delete a file that any handle holds
// open without delete sharing, which FILE_SHARE_READ does not grant, and to
// replace or delete a read-only file. A held source is a sharing violation,
// a held, read-only or folder target access denied, an existing target
// without MOVEFILE_REPLACE_EXISTING ERROR_ALREADY_EXISTS.
BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags)
{
    if (should_fail(op::move_file))
        return FALSE;
    if (!names_a_file(from) || !names_a_file(to))
        return FALSE;
    struct stat info{};
    if (lstat(from, &info) != 0)
        return fail_with(error_of(errno, from));
    if (tamrix_platform::detail::held_open(from))
        return fail_with(ERROR_SHARING_VIOLATION);
    int moved = -1;
    if ((flags & MOVEFILE_REPLACE_EXISTING) != 0) {
        if (lstat(to, &info) == 0 && (S_ISDIR(info.st_mode) || tamrix_platform::detail::read_only(info) ||
                                      tamrix_platform::detail::held_open(to)))
            return fail_with(ERROR_ACCESS_DENIED);
        moved = rename(from, to);
    } else {
        // Without the flag the system refuses a target that stands, even
        // one that appears meanwhile; a file system that cannot refuse by
        // itself gets a look first.
        moved = renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
        if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
            if (lstat(to, &info) == 0)
                return fail_with(ERROR_ALREADY_EXISTS);
            moved = rename(from, to);
        }
        if (moved != 0 && errno == EEXIST)
            return fail_with(ERROR_ALREADY_EXISTS);
    }
    if (moved != 0) {
        // A missing name now is the source's, or else a folder of the target's.
        bool source_stands = errno == ENOENT && lstat(from, &info) == 0;
        return fail_with(error_of(errno, source_stands ? to : from));
    }
    tamrix_platform::detail::record_rename(from, to);
    if ((flags & MOVEFILE_WRITE_THROUGH) == 0) // the rename alone, durable when the system gets to it
        return TRUE;
    // The new name and the old one's removal, in both folders.
    bool same_folder = false;
    try {
        same_folder = tamrix_platform::detail::folder_of(from) == tamrix_platform::detail::folder_of(to);
    } catch (const std::exception &) { // then both are synced
    }
    return sync_folder(to) && (same_folder || sync_folder(from)) ? TRUE : FALSE;
}

BOOL DeleteFileA(LPCSTR name)
{
    if (should_fail(op::delete_file))
        return FALSE;
    if (!names_a_file(name))
        return FALSE;
    struct stat info{};
    if (lstat(name, &info) != 0)
        return fail_with(error_of(errno, name));
    if (S_ISDIR(info.st_mode) || tamrix_platform::detail::read_only(info))
        return fail_with(ERROR_ACCESS_DENIED);
    if (tamrix_platform::detail::held_open(name))
        return fail_with(ERROR_SHARING_VIOLATION);
    if (unlink(name) != 0)
        return fail_with(error_of(errno, name));
    tamrix_platform::detail::record_unlink(name);
    return TRUE;
}

// A file without any write permission bit stands for a read-only file
// (attributes_of).
DWORD GetFileAttributesA(LPCSTR name)
{
    if (should_fail(op::get_attributes))
        return INVALID_FILE_ATTRIBUTES;
    if (!names_a_file(name))
        return INVALID_FILE_ATTRIBUTES;
    struct stat info{};
    if (stat(name, &info) != 0) {
        set_error(error_of(errno, name));
        return INVALID_FILE_ATTRIBUTES;
    }
    return tamrix_platform::detail::attributes_of(info);
}

BOOL SetFileAttributesA(LPCSTR name, DWORD attributes)
{
    if (should_fail(op::set_attributes))
        return FALSE;
    if (!names_a_file(name))
        return FALSE;
    struct stat info{};
    if (stat(name, &info) != 0)
        return fail_with(error_of(errno, name));
    if (S_ISDIR(info.st_mode))
        return TRUE;
    if (!S_ISREG(info.st_mode))
        return fail_with(ERROR_ACCESS_DENIED);
    mode_t mode = info.st_mode & 07777;
    mode = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH)
                                                        : mode | S_IWUSR;
    if (chmod(name, mode) != 0)
        return fail_with(error_of(errno, name));
    return TRUE;
}

// Every handle of the table is a regular file's: CreateFileA turns every
// other kind away, and what a descriptor is never changes, so no look at
// the file is needed.
DWORD GetFileType(HANDLE file)
{
    if (tamrix_platform::detail::descriptor_of(file) < 0) {
        set_error(ERROR_INVALID_HANDLE);
        return FILE_TYPE_UNKNOWN;
    }
    return FILE_TYPE_DISK;
}
