// The line format of profile (INI) files, as the platform's profile calls
// read them. This is its one description: the posix profile calls read by
// the functions below, the connector edits the result section by them, and
// the exchange linter checks files by them, so that none of them disagrees
// with another on what a line means.
//
// - Lines end in LF or CR LF; the last line needs no line end.
// - A line whose first non-blank byte is "[" and that holds a "]" opens the
//   section named between the two; the rest of the line is passed over.
// - A line whose first non-blank byte is ";" is a comment.
// - Any other line that holds "=" sets the key named before its first "="
//   to what follows it; a line without "=" sets nothing.
// - Blanks (spaces and tabs) around names and values do not count, nor does
//   one pair of matching quotes (" or ') around the whole value.
// - Names ignore ASCII case. Bytes are bytes: no code page, and letters
//   beyond ASCII match only themselves.
// - When a section appears twice only the first one counts, and in it the
//   first line of a key. Lines before the first section are in none.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace profile_syntax {

inline bool blank(char c) { return c == ' ' || c == '\t'; }

// Returns the first `count` bytes of `text`, or all of it when it is shorter.
// Unlike substr it never throws, so the connector can use it without the C++
// runtime.
inline std::string_view head(std::string_view text, std::size_t count)
{
    return std::string_view(text.data(), count < text.size() ? count : text.size());
}

// Returns `text` from byte `begin` on, or the empty text at its end past it.
inline std::string_view tail(std::string_view text, std::size_t begin)
{
    if (begin > text.size())
        begin = text.size();
    return std::string_view(text.data() + begin, text.size() - begin);
}

// Returns `text` without its leading and trailing blanks.
inline std::string_view trim(std::string_view text)
{
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Returns `text` without its trailing blanks.
inline std::string_view trim_end(std::string_view text)
{
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Returns the ASCII letter `c` in lower case; any other byte as it is.
inline char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Returns whether two names are the same, ignoring ASCII case.
inline bool same_name(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

// Returns the line of `text` that starts at `begin`, without its line end;
// sets `line_end` to where its line end starts and moves `begin` to the start
// of the next line.
inline std::string_view next_line(std::string_view text, std::size_t &begin, std::size_t &line_end)
{
    std::size_t newline = text.find('\n', begin);
    std::size_t stop = newline == std::string_view::npos ? text.size() : newline;
    line_end = stop > begin && text[stop - 1] == '\r' ? stop - 1 : stop;
    std::string_view line = head(tail(text, begin), line_end - begin);
    begin = newline == std::string_view::npos ? text.size() : newline + 1;
    return line;
}

// Returns the section name when `line` opens a section.
inline std::optional<std::string_view> section_of(std::string_view line)
{
    line = trim(line);
    if (line.empty() || line.front() != '[')
        return std::nullopt;
    std::size_t close = line.find(']');
    if (close == std::string_view::npos)
        return std::nullopt;
    return trim(head(tail(line, 1), close - 1));
}

// Returns whether `line` is a comment.
inline bool comment(std::string_view line)
{
    line = trim(line);
    return !line.empty() && line.front() == ';';
}

// Returns whether `line` sets a key, with its name and its value, blanks
// cut and quotes kept.
inline bool key_of(std::string_view line, std::string_view &name, std::string_view &value)
{
    std::string_view content = trim(line);
    if (content.empty() || comment(content))
        return false;
    std::size_t equals = content.find('=');
    if (equals == std::string_view::npos)
        return false;
    name = trim(head(content, equals));
    value = trim(tail(content, equals + 1));
    return true;
}

// Returns `value` without one pair of matching quotes around the whole of it.
inline std::string_view unquote(std::string_view value)
{
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return head(tail(value, 1), value.size() - 2);
    return value;
}

} // namespace profile_syntax
