// Replacing a file whole, the careful way: the new bytes go to a work file
// beside it that no other writer shares, are flushed to the disk, and the
// work file is moved over the file, written through. A reader finds the old
// file or the new one, never a part of either; a power cut leaves one of the
// two. A name that a writer may not replace (file_policy.h: read-only,
// hidden or system, a folder, a device) is left alone, as the connector
// leaves it, and the new file keeps what the platform lets it keep of the
// old one (its not-indexed attribute in win32, its mode and, where allowed,
// its owner in linux32). The steps are the connector's own (files.h),
// waiting out what passes as its writes do.
#pragma once

#include <cstddef>

#include "platform/platform.h"

namespace tamrix::tool {

enum replace_outcome {
    REPLACE_DONE,
    REPLACE_KEPT,         // what stands at the path is one a writer leaves alone (file_policy.h: kept_by)
    REPLACE_NO_FOLDER,    // the folder of the path does not exist
    REPLACE_UNKNOWN,      // the system could not say what stands at the path
    REPLACE_WORK_FAILED,  // the work file could not be made
    REPLACE_WRITE_FAILED, // the work file could not be written or flushed
    REPLACE_MOVE_FAILED,  // the work file could not take the file's place
};

// Replaces the file `path` (it need not exist) by one that holds `size`
// bytes from `bytes`, through the work file `work`, a name beside it that no
// other writer uses. On any outcome but REPLACE_DONE the file is as it was
// and the work file is gone.
int replace_file(const char *path, const char *work, const void *bytes, DWORD size);

// A work file name beside `path` for this process, new on every call: the
// process's identifier and a counter make it one that no second writer
// shares. Returns the length written into `out` (room for MAX_PATH bytes),
// or 0 when the name would not fit.
std::size_t work_name_beside(char *out, const char *path);

} // namespace tamrix::tool
