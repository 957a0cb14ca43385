// The names that Windows keeps for its devices in every folder: a path whose
// last name is one of them opens the device, not a file (NUL.dat is the null
// device, COM1.ini a serial port). Neither the connector nor the tools ever
// open such a name, in either lane, so that an exchange never reads, writes
// or waits on a device. Plain C-style code, for the connector and the tools.
#pragma once

#include <string.h>

// The device names: each is a device alone, or before an extension (NUL.ini),
// in any case, with blanks after it; COM and LPT take a digit, or a
// superscript one, two or three of the ANSI code page (0xB9, 0xB2, 0xB3).
static const char *const DEVICE_NAMES[] = {"CON", "PRN", "AUX", "NUL"};
static const char *const DEVICE_PORTS[] = {"COM", "LPT"};
// The console's two names, which are devices only alone.
static const char *const CONSOLE_NAMES[] = {"CONIN$", "CONOUT$"};

// Returns 1 when the `length` bytes at `name` spell `word`, ignoring case.
static inline int device_word(const char *name, size_t length, const char *word)
{
    if (strlen(word) != length)
        return 0;
    for (size_t i = 0; i < length; i++) {
        char c = name[i] >= 'a' && name[i] <= 'z' ? (char)(name[i] - 'a' + 'A') : name[i];
        if (c != word[i])
            return 0;
    }
    return 1;
}

// Returns 1 when the last name of `path` (after its last backslash, slash or
// drive colon) is a device name of Windows. Windows drops the dots and blanks
// that end a name, then whatever follows its first dot, then the blanks
// before it, and compares what is left.
static inline int is_device_name(const char *path)
{
    const char *name = path;
    for (const char *at = path; *at != 0; at++)
        if (*at == '\\' || *at == '/' || *at == ':')
            name = at + 1;
    size_t length = strlen(name);
    while (length > 0 && (name[length - 1] == '.' || name[length - 1] == ' '))
        length--;
    for (size_t i = 0; i < sizeof CONSOLE_NAMES / sizeof *CONSOLE_NAMES; i++)
        if (device_word(name, length, CONSOLE_NAMES[i]))
            return 1;
    const char *dot = (const char *)memchr(name, '.', length);
    if (dot != NULL)
        length = (size_t)(dot - name);
    while (length > 0 && name[length - 1] == ' ')
        length--;
    for (size_t i = 0; i < sizeof DEVICE_NAMES / sizeof *DEVICE_NAMES; i++)
        if (device_word(name, length, DEVICE_NAMES[i]))
            return 1;
    if (length != 4)
        return 0;
    unsigned char digit = (unsigned char)name[3];
    int port_digit = (digit >= '0' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
    for (size_t i = 0; i < sizeof DEVICE_PORTS / sizeof *DEVICE_PORTS; i++)
        if (port_digit && device_word(name, 3, DEVICE_PORTS[i]))
            return 1;
    return 0;
}
