// What the files of the posix platform layer share among themselves: the
// fault-injection checks, the file handles and the sharing probe. Nothing
// here is seen by the connector.
#pragma once

#include <sys/stat.h>

#include "testing.h"
#include "winapi.h"

namespace tamrix_platform::detail {

// Counts a call of `which`; answers true when this call is the one that
// fail_call() asked to fail.
bool should_fail(op which);

// The descriptor behind a handle that CreateFileA gave and CloseHandle has
// not closed yet, or -1 for any other value.
int descriptor_of(HANDLE file);

// Whether some opener, in this process or another, holds the file at `path`
// open through CreateFileA; false when the file cannot be looked at.
bool held_open(const char *path);

// Whether a file counts as read-only, as one with the Windows read-only
// attribute does: nobody may write it, whoever the user is (root included).
inline bool read_only(const struct stat &info) { return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

} // namespace tamrix_platform::detail
