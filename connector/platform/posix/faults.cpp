// Fault injection and call counting: one counter and one pending failure per
// operation. Every platform call asks should_fail() before doing anything.
#include <array>
#include <atomic>

#include "internal.h"

namespace tamrix_platform {

namespace {

constexpr auto op_count = static_cast<std::size_t>(op::count_);

std::array<std::atomic<int>, op_count> calls{};
// Calls of the operation left until the failing one: 1 means the next call
// fails, 0 means none is pending.
std::array<std::atomic<int>, op_count> countdown{};

std::size_t index_of(op which)
{
    auto i = static_cast<std::size_t>(which);
    return i < op_count ? i : op_count;
}

} // namespace

void fail_call(op which, int nth)
{
    auto i = index_of(which);
    if (i < op_count)
        countdown[i] = nth > 0 ? nth : 0;
}

int call_count(op which)
{
    auto i = index_of(which);
    return i < op_count ? calls[i].load() : 0;
}

void reset_calls()
{
    for (std::size_t i = 0; i < op_count; ++i) {
        calls[i] = 0;
        countdown[i] = 0;
    }
}

bool detail::should_fail(op which)
{
    auto i = index_of(which);
    if (i >= op_count)
        return false;
    ++calls[i];
    int left = countdown[i].load();
    while (left > 0) {
        if (countdown[i].compare_exchange_weak(left, left - 1))
            return left == 1;
    }
    return false;
}

} // namespace tamrix_platform
