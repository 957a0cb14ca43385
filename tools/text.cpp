#include "text.h"

#include <cstdio>

namespace tamrix::tool {

namespace {

// The characters of the bytes 0x80 to 0x9F; 0 where the byte names none.
// Every other byte is the character of the same number (ISO 8859-1).
constexpr char16_t upper_controls[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

constexpr char32_t replacement = 0xFFFD;

// Returns the character of a Windows-1252 byte, or 0 when it names none.
char32_t char_of(unsigned char byte)
{
    if (byte >= 0x80 && byte < 0xA0)
        return upper_controls[byte - 0x80];
    return byte;
}

// Returns the Windows-1252 byte of a character, or nothing.
std::optional<unsigned char> byte_of(char32_t code)
{
    if (code < 0x80 || (code >= 0xA0 && code <= 0xFF))
        return static_cast<unsigned char>(code);
    for (int i = 0; i < 32; ++i)
        if (upper_controls[i] != 0 && upper_controls[i] == code)
            return static_cast<unsigned char>(0x80 + i);
    return std::nullopt;
}

} // namespace

void append_utf8(std::string &out, char32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

std::optional<Decoded> decode_utf8(std::string_view text, std::size_t at)
{
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char first = byte(at);
    if (first < 0x80)
        return Decoded{first, 1};
    std::size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 0;
    if (length == 0 || first > 0xF4 || at + length > text.size())
        return std::nullopt;
    char32_t code = first & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return std::nullopt;
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    constexpr char32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return std::nullopt;
    return Decoded{code, length};
}

bool valid_utf8(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        auto decoded = decode_utf8(text, at);
        if (!decoded)
            return false;
        at += decoded->length;
    }
    return true;
}

bool cp1252_defined(unsigned char byte) { return char_of(byte) != 0 || byte == 0; }

std::string utf8_from_cp1252(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        append_utf8(out, cp1252_defined(byte) ? char_of(byte) : replacement);
    }
    return out;
}

std::optional<std::string> cp1252_from_utf8(std::string_view utf8)
{
    std::string out;
    for (std::size_t at = 0; at < utf8.size();) {
        auto decoded = decode_utf8(utf8, at);
        if (!decoded)
            return std::nullopt;
        auto byte = byte_of(decoded->code);
        if (!byte)
            return std::nullopt;
        out += static_cast<char>(*byte);
        at += decoded->length;
    }
    return out;
}

namespace {

// Returns whether the character would move, break or hide the text on a
// terminal line: the C1 controls, the line and paragraph separators and the
// marks that turn the direction of the text.
bool invisible(char32_t code)
{
    return (code >= 0x80 && code <= 0x9F) || code == 0x2028 || code == 0x2029 || code == 0x200E || code == 0x200F ||
           (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

} // namespace

std::string code_point_name(char32_t code)
{
    std::string name = "U+" + hex(code, 4, false);
    if (code < 0x20 || code == 0x7F || invisible(code))
        return name;
    std::string character;
    append_utf8(character, code);
    return "\"" + character + "\"";
}

std::string printable(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size();) {
        auto byte = static_cast<unsigned char>(utf8[at]);
        if (byte < 0x20) {
            append_utf8(out, 0x2400 + byte);
        } else if (byte == 0x7F) {
            append_utf8(out, 0x2421);
        } else if (byte >= 0x80) {
            auto decoded = decode_utf8(utf8, at);
            if (decoded && invisible(decoded->code)) {
                out += "<U+" + hex(decoded->code, 4, false) + ">";
                at += decoded->length;
                continue;
            }
            out += utf8[at];
        } else {
            out += utf8[at];
        }
        ++at;
    }
    return out;
}

std::string json_quote(std::string_view utf8)
{
    std::string out = "\"";
    for (char c : utf8) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                out += "\\u" + hex(static_cast<unsigned char>(c), 4, false, true);
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

std::string padded(std::string_view utf8, std::size_t width, bool right)
{
    std::size_t shown_width = display_width(utf8);
    std::string fill(shown_width < width ? width - shown_width : 0, ' ');
    return right ? fill + std::string(utf8) : std::string(utf8) + fill;
}

std::string hex(unsigned long long value, int digits, bool prefix, bool lower)
{
    char text[24];
    std::snprintf(text, sizeof text, lower ? "%0*llx" : "%0*llX", digits, value);
    return (prefix ? "0x" : "") + std::string(text);
}

std::size_t display_width(std::string_view utf8)
{
    std::size_t width = 0;
    for (char c : utf8)
        width += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return width;
}

} // namespace tamrix::tool
