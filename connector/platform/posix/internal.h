// What the files of the posix platform layer share among themselves: the
// fault-injection checks, the file handles and the sharing probe. Nothing
// here is seen by the connector.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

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

// The step recorder (steps.cpp): each call records one step that the system
// call before it made, while record_steps() is on, and does nothing otherwise.
void record_create(int fd, const char *name);
void record_truncate(int fd, off_t size);
void record_write(int fd, const void *bytes, size_t count); // the bytes just written, before the position
void record_sync_file(int fd);
void record_rename(const char *from, const char *to);
void record_unlink(const char *name);
void record_sync_folder(const std::string &folder);
// Stops the recorder and forgets its steps (reset_calls()).
void reset_steps();

} // namespace tamrix_platform::detail
