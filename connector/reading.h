// How the connector turns a value of the exchange INI file into a number and
// a day/month/year text into a date, in one place for the connector and for
// the tools that tell what it will make of a file.
//
// A number is read as the runtime's atoi reads it in the win32 lane
// (msvcrt): white space as isspace knows it in the "C" locale is skipped,
// then one optional sign, then decimal digits up to the first other byte;
// the value is kept modulo 2^32, so a number beyond 32 bits wraps rather
// than saturating (measured under Wine: "2147483648" reads -2147483648,
// "99999999999" reads 1215752191). A date is cut at its first two "/" and
// each part read as a number, kept in 16 bits.
//
// An integer field is read as the system's profile reader reads one
// (profile_number, measured under Wine): every byte up to the space skipped,
// one optional sign, then decimal digits, or after "0x", "0o" or "0b" (in
// lower case) hexadecimal, octal or binary ones, kept modulo 2^32: "0x10"
// reads 16, "0X10" 0, "010" 10.
//
// Plain functions over bytes, for the connector's C-style source as well.
#pragma once

#include <stddef.h>

namespace reading {

// Returns whether the byte is white space to isspace in the "C" locale.
inline bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A number read from the start of a text.
struct number {
    int value;         // what the reader answers (0 when no digit)
    size_t taken;      // bytes up to and with the last digit; 0 when no digit
    bool beyond;       // the digits name a number outside 32 bits, so `value` wrapped
    unsigned int base; // of the digits: 10, or 16, 8 or 2 after a prefix
    size_t digits;     // where the digits begin (after the sign and any prefix)
};

// Returns the value of digit `c` in `base`, or -1 when it is none.
inline int digit_value(char c, unsigned int base)
{
    int value = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    return value >= 0 && (unsigned int)value < base ? value : -1;
}

// Reads the digits of `base` that begin at text[at] (of text[0, size)), after
// a sign that says whether the number is `negative`, kept modulo 2^32. With
// no digit there, `taken` is 0.
inline number digits_at(const char *text, size_t size, size_t at, unsigned int base, bool negative)
{
    number read = {0, 0, false, base, at};
    unsigned int magnitude = 0;
    unsigned long long exact = 0;
    for (int digit; at < size && (digit = digit_value(text[at], base)) >= 0; ++at) {
        magnitude = magnitude * base + (unsigned int)digit;
        if (exact <= 0xFFFFFFFFull)
            exact = exact * base + (unsigned int)digit;
    }
    if (at == read.digits)
        return read;
    read.taken = at;
    read.beyond = negative ? exact > 0x80000000ull : exact > 0x7FFFFFFFull;
    read.value = (int)(negative ? 0u - magnitude : magnitude);
    return read;
}

// Reads one optional sign and the decimal digits that follow, from the start
// of text[0, size); a zero byte ends the text.
inline number signed_digits(const char *text, size_t size)
{
    size_t at = 0;
    bool negative = at < size && text[at] == '-';
    if (at < size && (text[at] == '-' || text[at] == '+'))
        ++at;
    return digits_at(text, size, at, 10, negative);
}

// Reads a number as the runtime's atoi does: white space skipped, then
// signed_digits. `taken` counts the skipped white space too.
inline number runtime_number(const char *text, size_t size)
{
    size_t skipped = 0;
    while (skipped < size && space(text[skipped]))
        ++skipped;
    number read = signed_digits(text + skipped, size - skipped);
    if (read.taken > 0)
        read.taken += skipped;
    return read;
}

// Reads a number as the system's profile reader reads an integer key's value
// (text[0, size), quotes already taken off): every byte from 1 to the space
// skipped, one optional sign, then digits in the base that a "0x", "0o" or
// "0b" before them names (decimal without one), kept modulo 2^32. `taken`
// counts up to the last digit; with no digit the value is 0. A zero byte
// ends the text.
inline number profile_number(const char *text, size_t size)
{
    size_t at = 0;
    while (at < size && text[at] != 0 && (unsigned char)text[at] <= ' ')
        ++at;
    bool negative = at < size && text[at] == '-';
    if (at < size && (text[at] == '-' || text[at] == '+'))
        ++at;
    unsigned int base = 10;
    if (at + 1 < size && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'o' || text[at + 1] == 'b')) {
        base = text[at + 1] == 'x' ? 16u : text[at + 1] == 'o' ? 8u : 2u;
        at += 2;
    }
    number read = digits_at(text, size, at, base, negative);
    // "0x" without a digit after it is the 0 before the letter.
    if (read.taken == 0 && base != 10)
        read.taken = at - 1;
    return read;
}

// Where the parts of a day/month/year text lie: the day up to the first "/",
// the month up to the next, the year the rest, slashes and all. A part that
// is not there has `present` false.
struct date_part {
    size_t begin;
    size_t size;
    bool present;
};

inline void date_parts(const char *text, size_t size, date_part parts[3])
{
    size_t begin = 0;
    for (int i = 0; i < 3; i++) {
        parts[i].present = i == 0 || begin <= size;
        parts[i].begin = begin <= size ? begin : size;
        size_t end = parts[i].begin;
        if (parts[i].present && i < 2)
            while (end < size && text[end] != '/')
                ++end;
        else if (parts[i].present)
            end = size;
        parts[i].size = end - parts[i].begin;
        // The next part starts after the "/", or is missing without one.
        begin = parts[i].present && end < size ? end + 1 : size + 1;
    }
}

// A date as the connector reads it.
struct date {
    unsigned short day;
    unsigned short month;
    unsigned short year;
};

// Reads text[0, size) as day/month/year: each part through the runtime's
// atoi, kept in 16 bits; a missing part reads 0.
inline date read_date(const char *text, size_t size)
{
    date_part parts[3];
    date_parts(text, size, parts);
    unsigned short words[3] = {0, 0, 0};
    for (int i = 0; i < 3; i++)
        if (parts[i].present)
            words[i] = (unsigned short)runtime_number(text + parts[i].begin, parts[i].size).value;
    date read = {words[0], words[1], words[2]};
    return read;
}

} // namespace reading
