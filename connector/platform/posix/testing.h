// Controls of the posix platform layer for the tests, benchmarks and fuzz
// targets of the linux32 lane; the connector never uses them. Like a
// fault-injecting file system layer, they count the calls, make chosen calls
// fail with chosen errors or end the process at one, record the file steps,
// stand in for Sleep and count the syncs (the message boxes shown are
// caught by boxes.h, which the tool uses too). The host calls from one
// thread, so the controls of the calls are plain state; the sleep and sync
// counts take any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "boxes.h"
#include "winapi.h"

// Only the test build of the layer has them: the tests, the benchmarks and
// the fuzz targets link it (the shipped library's seam stays empty).
#define TAMRIX_TESTING_API __attribute__((visibility("default")))

namespace tamrix_platform {

// The operations that can be made to fail, one per platform call that can
// fail (operations.h).
enum class op {
#define TAMRIX_OPERATION(name) name,
#include "operations.h"
    count_
};

// How a failing call fails: a failed open answers INVALID_HANDLE_VALUE, a
// failed allocation null, a failed write writes nothing (as on a full disk),
// a failed read reads nothing, GetFileSize answers INVALID_FILE_SIZE, a failed
// profile read answers the default, the others answer FALSE and change
// nothing; GetLastError then answers the error asked for. Calls are numbered
// from 1 since the last reset_calls(), per operation or over all operations
// together. When several failures pending for one call ask for different
// errors, the operation's own come before those of every operation, and
// among them the one asked for first.

// Makes the nth call of `which` from now on (1 is the next one) and the
// `times - 1` calls of it after that fail with `error`; with `times` of 0 or
// less, that call and every later one. Several such failures can be pending
// together; an `nth` of 0 or less cancels them (not those of fail_from).
TAMRIX_TESTING_API void fail_call(op which, int nth, DWORD error = ERROR_GEN_FAILURE, int times = 1);
// Makes the nth call of `which` from now on and every later one fail with
// `error`, in place of what an earlier fail_from asked; 0 cancels it.
TAMRIX_TESTING_API void fail_from(op which, int nth, DWORD error = ERROR_GEN_FAILURE);
// The same over the calls of all operations together.
TAMRIX_TESTING_API void fail_any_call(int nth, DWORD error = ERROR_GEN_FAILURE, int times = 1);
TAMRIX_TESTING_API void fail_any_from(int nth, DWORD error = ERROR_GEN_FAILURE);
// Ends the process, as a kill does, at the nth call of any operation from now
// on, before that call does anything.
TAMRIX_TESTING_API void crash_at_call(int nth);
// Number of calls of `which`, and of all operations, since the last
// reset_calls().
TAMRIX_TESTING_API int call_count(op which);
TAMRIX_TESTING_API int call_count();
// Records from now on which operation each call is, until reset_calls();
// calls_made() answers them in order.
TAMRIX_TESTING_API void trace_calls();
TAMRIX_TESTING_API std::vector<op> calls_made();
// While on, Sleep returns at once and adds its milliseconds to slept_ms();
// a sleep is no operation of its own and is neither counted nor made to fail.
TAMRIX_TESTING_API void skip_sleeps(bool on);
TAMRIX_TESTING_API DWORD slept_ms();
// Number of fsync calls the layer made (of files and of folders alike), by
// any thread, since the last reset_calls().
TAMRIX_TESTING_API int sync_count();
// Cancels every pending failure and crash, sets every count to 0, stops and
// clears the trace and the step record, and turns skip_sleeps off.
TAMRIX_TESTING_API void reset_calls();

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
