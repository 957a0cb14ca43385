// The posix layer's test seam, in the test build of the layer only: the
// account of the calls (../calls.cpp) with the crash at a call and the count
// of syncs. Installed as the layer's seam, with the step recorder, when the
// library is loaded: every platform call asks it whether to fail before
// doing anything.
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "../calls.h"
#include "internal.h"

namespace tamrix_platform {

namespace {

int crash_at = 0;
std::atomic<int> syncs{0};

// The seam's three hooks.

bool fails(op which, DWORD &error)
{
    bool failing = calls::fails(which, error);
    if (crash_at != 0 && call_count() == crash_at)
        kill(getpid(), SIGKILL);
    return failing;
}

void synced() { ++syncs; }

const detail::seam faults_seam{&fails, &calls::skips_sleep, &synced, &detail::step_recorder};

// Installs the seam as the library is loaded, before any call is made.
[[maybe_unused]] const bool installed = (detail::installed_seam = &faults_seam, true);

} // namespace

void crash_at_call(int nth) { crash_at = nth > 0 ? call_count() + nth : 0; }

int sync_count() { return syncs; }

void reset_calls()
{
    calls::reset();
    crash_at = 0;
    syncs = 0;
    detail::reset_steps();
}

} // namespace tamrix_platform
