// Fault injection and call counting. Every platform call asks should_fail()
// before doing anything; the answer comes from the failures pending for its
// operation and for its place among all calls.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <exception>
#include <vector>

#include "internal.h"

namespace tamrix_platform {

namespace {

constexpr auto op_count = static_cast<std::size_t>(op::count_);

// When a numbered call fails: none, that call alone, or it and every later one.
struct plan {
    std::vector<int> once; // the calls that fail once
    int from = 0;          // the first of the calls that all fail, 0 for none
};

std::array<int, op_count> calls{};
std::array<plan, op_count> plans{};
int all_calls = 0;
bool tracing = false;
std::vector<op> trace; // every call since trace_calls(), in order
plan any; // by overall number
int crash_at = 0;

std::size_t index_of(op which)
{
    auto i = static_cast<std::size_t>(which);
    return i < op_count ? i : op_count;
}

bool strikes(const plan &p, int number)
{
    return (p.from > 0 && number >= p.from) || std::find(p.once.begin(), p.once.end(), number) != p.once.end();
}

// Adds the call `number` to the calls of `p` that fail once; 0 cancels them.
void add_once(plan &p, int number, int nth)
{
    if (nth <= 0)
        p.once.clear();
    else
        p.once.push_back(number + nth);
}

} // namespace

void fail_call(op which, int nth)
{
    if (auto i = index_of(which); i < op_count)
        add_once(plans[i], calls[i], nth);
}

void fail_from(op which, int nth)
{
    if (auto i = index_of(which); i < op_count)
        plans[i].from = nth > 0 ? calls[i] + nth : 0;
}

void fail_any_call(int nth) { add_once(any, all_calls, nth); }

void fail_any_from(int nth) { any.from = nth > 0 ? all_calls + nth : 0; }

void crash_at_call(int nth) { crash_at = nth > 0 ? all_calls + nth : 0; }

int call_count(op which)
{
    auto i = index_of(which);
    return i < op_count ? calls[i] : 0;
}

int call_count() { return all_calls; }

void trace_calls() { tracing = true; }

std::vector<op> calls_made() { return trace; }

void reset_calls()
{
    calls.fill(0);
    plans.fill(plan{});
    all_calls = 0;
    tracing = false;
    trace.clear();
    any = plan{};
    crash_at = 0;
    detail::reset_steps();
}

bool detail::should_fail(op which)
{
    auto i = index_of(which);
    if (i >= op_count)
        return false;
    int number = ++calls[i];
    int overall = ++all_calls;
    try {
        if (tracing)
            trace.push_back(which);
    } catch (const std::exception &) { // a trace without memory stops growing
    }
    if (overall == crash_at)
        kill(getpid(), SIGKILL);
    return strikes(plans[i], number) || strikes(any, overall);
}

} // namespace tamrix_platform
