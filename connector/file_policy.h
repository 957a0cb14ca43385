// Which files a writer of the exchange leaves alone, and which texts it
// edits: the small rules that the connector and the tools share. Plain
// C-style code.
#pragma once

#include <string.h>

#include "platform/platform.h"

// The attributes of a file that keep it from being removed or replaced: a
// read-only, hidden or system file is the user's or the system's to change.
// Under one of the connector's own names they are cleared: whatever file
// stands there is the connector's.
static const DWORD CLEARED_ATTRIBUTES = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// The attributes of a name that a writer may not replace: those above, and
// a folder or a device, which is no file.
static const DWORD KEPT_ATTRIBUTES = CLEARED_ATTRIBUTES | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;

enum kept_reason { KEPT_NOT, KEPT_FOLDER, KEPT_READ_ONLY, KEPT_HIDDEN, KEPT_DEVICE };

// Returns why a writer may not replace a name of these attributes, or
// KEPT_NOT when it may.
static inline kept_reason kept_by(DWORD attributes)
{
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return KEPT_FOLDER;
    if (attributes & FILE_ATTRIBUTE_READONLY)
        return KEPT_READ_ONLY;
    if (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM))
        return KEPT_HIDDEN;
    if (attributes & FILE_ATTRIBUTE_DEVICE)
        return KEPT_DEVICE;
    return KEPT_NOT;
}

// Returns 1 when `size` bytes start with a UTF-16 byte-order mark, of either
// byte order.
static inline int utf16_marked(const char *bytes, size_t size)
{
    return size >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF'));
}

// Returns 1 when `size` bytes are 8-bit text that a writer may edit line by
// line: no UTF-16, and no zero byte (which would end the text early).
static inline int editable_text(const char *bytes, size_t size)
{
    return !utf16_marked(bytes, size) && memchr(bytes, 0, size) == NULL;
}
