// What the files of the posix platform layer share among themselves: the
// fault-injection checks, the file handles and the sharing probe. Nothing
// here is seen by the connector.
#pragma once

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

} // namespace tamrix_platform::detail
