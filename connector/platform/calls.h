// The account of the calls that the test seam of both lanes keeps
// (testing.h): each call of an operation counted, per operation and over
// all, told whether the failures asked for make it fail, traced while a
// trace is on; and the stand-in for Sleep. Each lane's seam asks it from its
// calls (posix/faults.cpp, win32/faults.cpp), and its reset_calls() resets
// it with what the lane adds.
#pragma once

#include "testing.h"

namespace tamrix_platform::calls {

// Counts a call of `which`; answers whether the failures asked for make it
// fail, and sets `error` to their error when they do.
bool fails(op which, DWORD &error);

// Answers whether a Sleep of `milliseconds` is stood in for, and counts it
// when it is.
bool skips_sleep(DWORD milliseconds);

// Forgets every failure asked for, the counts and the trace; turns the
// stand-in for Sleep off.
void reset();

} // namespace tamrix_platform::calls
