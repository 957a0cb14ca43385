// The account of the calls: the failures asked for, the counts, the trace
// and the stand-in for Sleep, for the test seam of both lanes. A call asks
// it before doing anything, and the answer comes from the failures pending
// for its operation and for its place among all calls.
#include "calls.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <exception>

namespace tamrix_platform {

namespace {

constexpr auto op_count = static_cast<std::size_t>(op::count_);

// A run of numbered calls that fail with one error: first to last, both
// included.
struct strike {
    int first;
    int last;
    DWORD error;
};

// When numbered calls fail: the runs of fail_call, in the order asked, and
// the open run of fail_from.
struct plan {
    std::vector<strike> runs;
    strike from{0, 0, ERROR_SUCCESS}; // first of 0: none
};

std::array<int, op_count> counts{};
std::array<plan, op_count> plans{};
int all_calls = 0;
bool tracing = false;
std::vector<op> trace; // every call since trace_calls(), in order
plan any; // by overall number
std::atomic<bool> sleeps_skipped{false};
std::atomic<DWORD> slept{0};

std::size_t index_of(op which)
{
    auto i = static_cast<std::size_t>(which);
    return i < op_count ? i : op_count;
}

bool within(const strike &s, int number) { return s.first > 0 && number >= s.first && number <= s.last; }

// Answers whether call `number` fails by `p`, and sets `error` when it does.
bool strikes(const plan &p, int number, DWORD &error)
{
    auto run = std::find_if(p.runs.begin(), p.runs.end(), [&](const strike &s) { return within(s, number); });
    const strike *hit = run != p.runs.end() ? &*run : within(p.from, number) ? &p.from : nullptr;
    if (hit)
        error = hit->error;
    return hit != nullptr;
}

// Adds to `p` the run of `times` calls from call `number + nth`; an `nth` of
// 0 or less cancels the runs.
void add_run(plan &p, int number, int nth, DWORD error, int times)
{
    if (nth <= 0) {
        p.runs.clear();
        return;
    }
    int first = number + nth;
    int last = times <= 0 || times > INT_MAX - first ? INT_MAX : first + times - 1;
    p.runs.push_back({first, last, error});
}

void set_from(plan &p, int number, int nth, DWORD error)
{
    p.from = nth > 0 ? strike{number + nth, INT_MAX, error} : strike{0, 0, ERROR_SUCCESS};
}

} // namespace

bool calls::fails(op which, DWORD &error)
{
    auto i = index_of(which);
    if (i >= op_count)
        return false;
    int number = ++counts[i];
    int overall = ++all_calls;
    try {
        if (tracing)
            trace.push_back(which);
    } catch (const std::exception &) { // a trace without memory stops growing
    }
    return strikes(plans[i], number, error) || strikes(any, overall, error);
}

bool calls::skips_sleep(DWORD milliseconds)
{
    if (!sleeps_skipped)
        return false;
    slept += milliseconds;
    return true;
}

void calls::reset()
{
    counts.fill(0);
    plans.fill(plan{});
    all_calls = 0;
    tracing = false;
    trace.clear();
    any = plan{};
    sleeps_skipped = false;
    slept = 0;
}

void fail_call(op which, int nth, DWORD error, int times)
{
    if (auto i = index_of(which); i < op_count)
        add_run(plans[i], counts[i], nth, error, times);
}

void fail_from(op which, int nth, DWORD error)
{
    if (auto i = index_of(which); i < op_count)
        set_from(plans[i], counts[i], nth, error);
}

void fail_any_call(int nth, DWORD error, int times) { add_run(any, all_calls, nth, error, times); }

void fail_any_from(int nth, DWORD error) { set_from(any, all_calls, nth, error); }

int call_count(op which)
{
    auto i = index_of(which);
    return i < op_count ? counts[i] : 0;
}

int call_count() { return all_calls; }

void trace_calls() { tracing = true; }

std::vector<op> calls_made() { return trace; }

void skip_sleeps(bool on) { sleeps_skipped = on; }

DWORD slept_ms() { return slept; }

} // namespace tamrix_platform
