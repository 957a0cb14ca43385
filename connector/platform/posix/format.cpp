// The two formatters, on top of the C library's vsnprintf.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "internal.h"

namespace {

// The largest text wsprintfA writes, its terminator included.
constexpr size_t wsprintf_limit = 1024;

} // namespace

int wsprintfA(LPSTR buffer, LPCSTR format, ...)
{
    va_list args;
    va_start(args, format);
    int length = vsnprintf(buffer, wsprintf_limit, format, args);
    va_end(args);
    if (length < 0) {
        buffer[0] = '\0';
        return 0;
    }
    // The answer is what was stored, not what the whole text would take.
    return length < static_cast<int>(wsprintf_limit) ? length : static_cast<int>(wsprintf_limit) - 1;
}

// Unlike C's snprintf, a text that does not fit is cut to `size` characters
// and left without a terminator: the caller adds one where it needs one.
int _snprintf(char *buffer, size_t size, const char *format, ...)
{
    va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    int length = vsnprintf(buffer, size, format, args);
    va_end(args);
    if (length < 0 || static_cast<size_t>(length) < size) {
        va_end(again);
        return length;
    }
    // The text fills the buffer or more: vsnprintf put its terminator at the
    // last byte, where the text's own character belongs.
    if (size > 0) {
        char *whole = static_cast<char *>(malloc(static_cast<size_t>(length) + 1));
        if (whole == nullptr) {
            va_end(again);
            return -1;
        }
        vsnprintf(whole, static_cast<size_t>(length) + 1, format, again);
        memcpy(buffer, whole, size);
        free(whole);
    }
    va_end(again);
    return static_cast<size_t>(length) == size ? length : -1;
}
