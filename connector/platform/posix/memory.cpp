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
    void *block = size > PTRDIFF_MAX ? nullptr : malloc(size == 0 ? 1 : size); // a block of 0 bytes is still one
    if (!block)
        tamrix_platform::detail::set_error(ERROR_NOT_ENOUGH_MEMORY);
    return block;
}

HLOCAL LocalFree(HLOCAL block)
{
    free(block);
    return nullptr;
}
