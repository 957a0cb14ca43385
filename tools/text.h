// Text as the tool shows and takes it: the connector's values are
// Windows-1252 bytes, the terminal and JSON want UTF-8. The conversion goes
// through the table in text.cpp, never through the bytes as they are.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tamrix::tool {

// One character decoded from UTF-8: its code point and how many bytes it took.
struct Decoded {
    char32_t code;
    std::size_t length;
};

// Returns the character that starts at `at`, or nothing when the bytes there
// are not well-formed UTF-8 (overlong forms and surrogates included).
std::optional<Decoded> decode_utf8(std::string_view text, std::size_t at);

// Appends the character in UTF-8.
void append_utf8(std::string &out, char32_t code);

// Returns whether the whole text is well-formed UTF-8.
bool valid_utf8(std::string_view text);

// Returns whether `byte` names a character in Windows-1252; five bytes of the
// range 0x80 to 0x9F name none.
bool cp1252_defined(unsigned char byte);

// Returns the text read as Windows-1252, in UTF-8; a byte that names no
// character becomes U+FFFD.
std::string utf8_from_cp1252(std::string_view bytes);

// Returns the UTF-8 text in Windows-1252, or nothing when it is not UTF-8 or
// holds a character that Windows-1252 lacks.
std::optional<std::string> cp1252_from_utf8(std::string_view utf8);

// Returns the UTF-8 text with its control characters (C0 and DEL) replaced by
// their visible pictures (U+2400 and following), and the characters that
// would break or turn the line (C1 controls, U+2028, U+2029, the direction
// marks) by their names ("<U+2028>"), fit for a terminal line.
std::string printable(std::string_view utf8);

// Returns a character for a message: between quotes when it can be seen,
// else by its name ("U+2028").
std::string code_point_name(char32_t code);

// Returns the UTF-8 text as a JSON string, quotes included.
std::string json_quote(std::string_view utf8);

// Returns the number of characters of a UTF-8 text, for aligning columns.
std::size_t display_width(std::string_view utf8);

// Returns the UTF-8 text filled with spaces to `width` characters, on the
// right (or on the left when `right` aligns it right); a text as wide or
// wider stays as it is.
std::string padded(std::string_view utf8, std::size_t width, bool right = false);

// Returns the UTF-8 text as a column `width` characters wide that is always
// followed by at least one space.
inline std::string column(std::string_view utf8, std::size_t width)
{
    std::string text = padded(utf8, width);
    return text.size() == utf8.size() ? text + " " : text;
}

// Returns the value in hexadecimal with at least `digits` digits, in
// capitals unless `lower`; "0x" before it when `prefix`.
std::string hex(unsigned long long value, int digits = 1, bool prefix = true, bool lower = false);

// Returns a count in words, the noun given in the singular: counted(1,
// "file") is "1 file", counted(12, "file") "12 files".
inline std::string counted(long long count, const char *one)
{
    return std::to_string(count) + " " + one + (count == 1 ? "" : "s");
}

// Returns a count of bytes in words: "1 byte", "12 bytes".
inline std::string bytes_text(unsigned long long count) { return counted(static_cast<long long>(count), "byte"); }

// Returns a connector text (Windows-1252) ready for a terminal line.
inline std::string shown(std::string_view cp1252) { return printable(utf8_from_cp1252(cp1252)); }

} // namespace tamrix::tool
