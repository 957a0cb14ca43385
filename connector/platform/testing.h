// The test seam of both lanes: how the tests, the benchmarks and the fuzz
// targets watch and steer the platform calls that the connector makes. Like
// a fault-injecting file system layer, it counts the calls, makes chosen
// calls fail with chosen errors and stands in for Sleep. The connector never
// uses it, and nothing of it ships:
// - linux32: the test build of the posix layer has it (posix/testing.h adds
//   what only that lane can do: a crash at a call, the step recorder, the
//   count of syncs);
// - win32: the test side's library tamrix_platform_testing (win32/faults.cpp)
//   stands in for the DLL's imports of the operations from kernel32 once
//   attach() has pointed the loaded DLL at it; tamrix.dll itself is the one
//   that ships.
// The host calls from one thread, so the controls of the calls are plain
// state; the sleep count takes any thread.
#pragma once

#include <vector>

#include "platform.h"

#ifdef _WIN32
#define TAMRIX_TESTING_API
#else
// Only the test build of the posix layer has them: the tests, the benchmarks
// and the fuzz targets link it (the shipped library's seam stays empty).
#define TAMRIX_TESTING_API __attribute__((visibility("default")))
#endif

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
// nothing; GetLastError then answers the error asked for. A failing call
// does not reach the system. Calls are numbered from 1 since the last
// reset_calls(), per operation or over all operations together. When several
// failures pending for one call ask for different errors, the operation's
// own come before those of every operation, and among them the one asked for
// first.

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
// Cancels every pending failure, sets every count to 0, stops and clears the
// trace and turns skip_sleeps off; in linux32 also what posix/testing.h
// adds (the pending crash, the step record, the sync count).
TAMRIX_TESTING_API void reset_calls();

#ifdef _WIN32
// Points the imports of the loaded DLL `library` from kernel32 that are
// operations, and its import of Sleep, at the seam's stand-ins, which ask
// the seam before they call the system; the other imports (CloseHandle,
// LocalFree, GetLastError, ...) stay the system's own. Needed after every
// load of the DLL, not after a reset.
void attach(HINSTANCE library);
// The names of the kernel32 calls that attach() stands in for.
std::vector<const char *> attached_imports();
#endif

} // namespace tamrix_platform
