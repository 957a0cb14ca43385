// Local memory blocks: plain heap blocks. Every block is fixed, so the
// handle is the block's address.
#include <stdint.h>
#include <stdlib.h>

#include "internal.h"

using tamrix_platform::op;

HLOCAL LocalAlloc(UINT, SIZE_T size)
{
    if (tamrix_platform::detail::should_fail(op::local_alloc))
        return nullptr;
    // No block can be larger than half the address space; asking for one
    // fails here rather than in the allocator, which may abort when
    // sanitised.
    if (size > PTRDIFF_MAX)
        return nullptr;
    return malloc(size == 0 ? 1 : size); // a block of 0 bytes is still a valid block
}

HLOCAL LocalFree(HLOCAL block)
{
    free(block);
    return nullptr;
}
