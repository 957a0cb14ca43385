// What the files of the posix platform layer share among themselves: the
// error codes, the seam through which the tests watch and steer the calls,
// the file handles and the sharing probe. Nothing here is seen by the
// connector.
#pragma once

#include <sys/stat.h>

#include <string>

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
// name ERROR_ALREADY_EXISTS, the rest ERROR_GEN_FAILURE.
DWORD error_of(int error, const char *path = nullptr);

// The folder that holds the name `path`: "." for a bare name.
std::string folder_of(const std::string &path);

// The seam through which a test build of the layer watches and steers its
// calls: counts them, makes chosen ones fail, stands in for Sleep, counts
// the syncs. The shipped library has none (the pointer is null); the test
// build's own file installs its hooks when the library is loaded.
struct seam {
    // Counts a call of `which`; answers whether it fails, and with which error.
    bool (*fails)(op which, DWORD &error);
    // Answers whether a Sleep of `milliseconds` is stood in for.
    bool (*skips_sleep)(DWORD milliseconds);
    // Hears of each fsync made.
    void (*synced)();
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

// The descriptor behind a handle opened for writing; -1 with the last error
// set (ERROR_INVALID_HANDLE, or ERROR_ACCESS_DENIED for a reader) otherwise.
int writer_of(HANDLE file);

// Whether some opener, in this process or another, holds the file at `path`
// open through CreateFileA; false when the file cannot be looked at.
bool held_open(const char *path);

// Whether a file counts as read-only, as one with the Windows read-only
// attribute does: nobody may write it, whoever the user is (root included).
inline bool read_only(const struct stat &info) { return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

} // namespace tamrix_platform::detail
