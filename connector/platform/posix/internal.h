// What the files of the posix platform layer share among themselves: the
// error codes, the seam through which the tests watch and steer the calls,
// the file handles and the sharing probe. Nothing here is seen by the
// connector, and only the types of testing.h are used by the shipped part.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <string>
#include <utility>

#include "testing.h"
#include "winapi.h"

namespace tamrix_platform::detail {

// Sets the calling thread's last error, which GetLastError answers.
void set_error(DWORD error);

// Sets the last error to `error` and answers FALSE, for the calls that
// answer a BOOL.
inline BOOL fail_with(DWORD error)
{
    set_error(error);
    return FALSE;
}

// The Windows error for the errno value `error` met on the name `path`
// (null when no name is involved): a missing name is ERROR_PATH_NOT_FOUND
// when a folder of the path is missing and ERROR_FILE_NOT_FOUND otherwise;
// refusals are ERROR_ACCESS_DENIED, a full disk ERROR_DISK_FULL, an existing
// name ERROR_ALREADY_EXISTS, a network share's failures their own codes
// (winapi.h), the rest ERROR_GEN_FAILURE.
DWORD error_of(int error, const char *path = nullptr);

// The folder that holds the name `path`: "." for a bare name.
std::string folder_of(const std::string &path);

// The step recorder's hooks (steps.cpp, in the test build): each is told of
// one step that the system call before it made.
struct recorder {
    void (*create)(int fd, const char *name);
    void (*truncate)(int fd, off_t size);
    void (*write)(int fd, const void *bytes, size_t count); // the bytes just written, before the position
    void (*sync_file)(int fd);
    void (*rename)(const char *from, const char *to);
    void (*unlink)(const char *name);
    void (*sync_folder)(const std::string &folder);
};

// The seam through which the test build of the layer watches and steers its
// calls: counts them, makes chosen ones fail, records the file steps, stands
// in for Sleep, counts the syncs. The shipped library has none (the pointer
// stays null); the test build's faults.cpp installs its hooks when the
// library is loaded. A new hook is a member here, its call in the layer and
// its body in the test build's files.
struct seam {
    // Counts a call of `which`; answers whether it fails, and with which error.
    bool (*fails)(op which, DWORD &error);
    // Answers whether a Sleep of `milliseconds` is stood in for.
    bool (*skips_sleep)(DWORD milliseconds);
    // Hears of each fsync made.
    void (*synced)();
    const recorder *steps;
};
extern const seam *installed_seam;

// Counts a call of `which`; answers true when this call is one that the
// tests asked to fail, after setting the last error to the error they chose.
bool should_fail(op which);

// Whether a Sleep of `milliseconds` returns at once.
bool sleep_skipped(DWORD milliseconds);

// fsync of `fd`, told to the seam; answers fsync's result.
int sync(int fd);

// The descriptor behind a handle that CreateFileA gave and CloseHandle has
// not closed yet, or -1 for any other value.
int descriptor_of(HANDLE file);

// The name by which a handle that CreateFileA gave was opened; empty for
// any other value.
std::string name_opened(HANDLE file);

// The descriptor behind a handle opened for writing; -1 with the last error
// set (ERROR_INVALID_HANDLE, or ERROR_ACCESS_DENIED for a reader) otherwise.
int writer_of(HANDLE file);

// Whether some opener, in this process or another, holds the file at `path`
// open through CreateFileA; false when the file cannot be looked at.
bool held_open(const char *path);

// Whether a file counts as read-only, as one with the Windows read-only
// attribute does: nobody may write it, whoever the user is (root included).
inline bool read_only(const struct stat &info) { return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

// The Windows attributes of a file of this kind: a folder, a device (a
// device, a pipe or a socket), a read-only file or a plain one. A folder is
// never read-only, as on Windows where the flag means nothing for it.
inline DWORD attributes_of(const struct stat &info)
{
    if (S_ISDIR(info.st_mode))
        return FILE_ATTRIBUTE_DIRECTORY;
    if (!S_ISREG(info.st_mode))
        return FILE_ATTRIBUTE_DEVICE;
    return read_only(info) ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
}

// Stores in *out the file time of a time stamp of the file system; false
// for a moment before 1601, which no file time holds.
bool file_time_of(const timespec &stamp, FILETIME *out);

// Tells the step recorder of a step, when there is one.
template <auto hook, typename... Args>
void tell_recorder(Args &&...args)
{
    if (installed_seam != nullptr && installed_seam->steps != nullptr)
        (installed_seam->steps->*hook)(std::forward<Args>(args)...);
}
inline void record_create(int fd, const char *name) { tell_recorder<&recorder::create>(fd, name); }
inline void record_truncate(int fd, off_t size) { tell_recorder<&recorder::truncate>(fd, size); }
inline void record_write(int fd, const void *bytes, size_t count)
{
    tell_recorder<&recorder::write>(fd, bytes, count);
}
inline void record_sync_file(int fd) { tell_recorder<&recorder::sync_file>(fd); }
inline void record_rename(const char *from, const char *to) { tell_recorder<&recorder::rename>(from, to); }
inline void record_unlink(const char *name) { tell_recorder<&recorder::unlink>(name); }
inline void record_sync_folder(const std::string &folder) { tell_recorder<&recorder::sync_folder>(folder); }

// The test build's own parts: the recorder's hooks, and how reset_calls()
// stops it and forgets its steps.
extern const recorder step_recorder;
void reset_steps();

} // namespace tamrix_platform::detail
