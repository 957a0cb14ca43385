// The layer's side of the seam: the pointer through which its calls reach
// the test build's hooks, null in the shipped library, and the calls that
// go through it.
#include <unistd.h>

#include "internal.h"

const tamrix_platform::detail::seam *tamrix_platform::detail::installed_seam = nullptr;

bool tamrix_platform::detail::should_fail(op which)
{
    DWORD error = ERROR_SUCCESS;
    if (installed_seam == nullptr || !installed_seam->fails(which, error))
        return false;
    set_error(error);
    return true;
}

bool tamrix_platform::detail::sleep_skipped(DWORD milliseconds)
{
    return installed_seam != nullptr && installed_seam->skips_sleep(milliseconds);
}

int tamrix_platform::detail::sync(int fd)
{
    if (installed_seam != nullptr)
        installed_seam->synced();
    return fsync(fd);
}
