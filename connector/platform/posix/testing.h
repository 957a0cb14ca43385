// Controls of the posix platform layer for the tests and tools of the linux32
// lane; the connector never uses them. Like a fault-injecting file system
// layer, they count the calls, make chosen calls fail with chosen errors or
// end the process at one, stand in for Sleep, count the syncs, and catch the
// message boxes shown. The host calls from one thread, so the controls of
// the calls are plain state; the sleep and sync counts take any thread.
#pragma once

#include <string>
#include <vector>

#include "message_box.h"
#include "winapi.h"

#define TAMRIX_TESTING_API __attribute__((visibility("default")))

namespace tamrix_platform {

// The operations that can be made to fail, one per platform call.
enum class op {
    local_alloc,
    create_read,   // CreateFileA for reading
    create_write,  // CreateFileA for writing
    read_file,
    write_file,
    get_file_size,
    get_file_time,
    set_file_time,
    to_local,      // FileTimeToLocalFileTime
    to_utc,        // LocalFileTimeToFileTime
    to_system,     // FileTimeToSystemTime
    from_system,   // SystemTimeToFileTime
    move_file,
    delete_file,
    get_attributes,
    profile_read,  // GetPrivateProfileStringA and GetPrivateProfileIntA
    profile_write,
    flush_file,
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
// Cancels every pending failure and crash, sets every count to 0 and turns
// skip_sleeps off.
TAMRIX_TESTING_API void reset_calls();

using box = tamrix::Box;
// The boxes shown since the last call, oldest first.
TAMRIX_TESTING_API std::vector<box> take_boxes();
// Whether MessageBoxA also writes its caption and text to standard error
// (the default).
TAMRIX_TESTING_API void set_boxes_to_stderr(bool on);

} // namespace tamrix_platform
