// The controls of the test seam (../testing.h) that only the posix
// platform layer has, for the tests, benchmarks and fuzz targets of the
// linux32 lane: a crash at a chosen call, the record of the file steps at
// the level of the system calls, the count of syncs (the message boxes shown
// are caught by boxes.h, which the tool uses too). The sync count takes any
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../testing.h"
#include "boxes.h"
#include "winapi.h"

namespace tamrix_platform {

// Ends the process, as a kill does, at the nth call of any operation from now
// on, before that call does anything.
TAMRIX_TESTING_API void crash_at_call(int nth);
// Number of fsync calls the layer made (of files and of folders alike), by
// any thread, since the last reset_calls().
TAMRIX_TESTING_API int sync_count();

// One file step that the layer made at the level of the system calls, as a
// model of the disk under a power cut sees it. A file is known by its inode
// number; a name or a folder by the path the system call was given. Only
// steps that the system reported as done are recorded.
struct step {
    enum class kind {
        create,      // a new `file` made at `name`
        truncate,    // `file`'s size set to `offset` (an existing file emptied)
        write,       // `bytes` written into `file` at `offset`
        sync_file,   // `file` synced to the disk (fsync)
        rename,      // the file at `name` moved to `to`, over whatever was there
        unlink,      // `name` removed
        sync_folder, // the folder `name` synced to the disk (fsync)
    };
    kind what;
    std::uint64_t file = 0;
    std::string name;
    std::string to;
    std::uint64_t offset = 0;
    std::string bytes;
};
// Records from now on (true) or no longer (false) every file step, in the
// order made; steps_made() answers them. reset_calls() clears the record.
TAMRIX_TESTING_API void record_steps(bool on);
TAMRIX_TESTING_API std::vector<step> steps_made();

} // namespace tamrix_platform
