// The line format of profile (INI) files, as the system's profile reader
// reads them (each rule measured against it under Wine). This is its one
// description and its one reader: the connector reads its fields and the
// user directory by read() and edits the result section by find(), the posix
// profile calls answer by read(), and the tool and its exchange linter walk
// files by next(), so that none of them disagrees with another on what a
// line means.
//
// - A UTF-8 byte-order mark at the start of the text is passed over. (The
//   system's reader also turns a file with a UTF-8 or UTF-16 mark into the
//   ANSI code page before it reads it; the connector does that first.)
// - Lines end in LF, CR LF or a CR alone; the last line needs no line end.
// - A line whose first non-blank byte is "[" and that holds a "]" opens the
//   section named between the "[" and the line's last "]": "[data] ; [x]"
//   opens the section "data] ; [x".
// - A line whose first non-blank byte is ";" is a comment.
// - Any other line that holds "=" sets the key named before its first "="
//   to what follows it. A line without "=" names a key without a value: as
//   the first line of that key it hides the later ones, and the reader
//   answers the caller's default for it.
// - Blanks (spaces, tabs, vertical tabs and form feeds) around names and
//   values do not count, nor does one pair of matching quotes (" or ')
//   around the whole value; a value ends at a zero byte.
// - A value between quotes whose text is exactly one byte shorter than the
//   buffer loses its last byte as well (the system's reader does that); any
//   other value is cut to the buffer with its terminator.
// - Names ignore ASCII case. Bytes are bytes: letters beyond ASCII match
//   only themselves.
// - When a section appears twice only the first one counts, and in it the
//   first line of a key. Lines before the first section are in none.
#pragma once

#include <string.h>

#include <cstddef>
#include <string_view>

namespace profile_syntax {

// The white space that the reader cuts around names and values.
inline bool blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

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

// Returns where the text of a file starts: after a leading UTF-8 byte-order
// mark, which the reader passes over as the system's profile reader does.
inline std::size_t text_start(std::string_view text)
{
    return head(text, 3) == "\xEF\xBB\xBF" ? 3 : 0;
}

// What a line is to the reader.
enum class kind {
    blank,   // nothing but blanks
    comment, // its first byte after blanks is ";"
    section, // "[" first after blanks, and a "]" after it: opens a section
    key,     // any other line with "=": sets a key
    other,   // none of these: the reader passes over it
};

// One line of a text, as offsets into it and views of it.
struct line {
    enum kind kind;
    std::string_view text;  // the line without its line end
    std::string_view name;  // a section's or a key's name, blanks cut; an other line's text, blanks cut
    std::string_view value; // a key's value, blanks cut, quotes kept
    std::size_t begin;      // its first byte
    std::size_t end;        // where its line end (CR LF, LF or CR) starts, or the text's end
    std::size_t next;       // where the next line starts, or the text's end
};

// Returns where the line of `text` that starts at `begin` ends: its first CR
// or LF, or the text's end.
inline std::size_t line_end(std::string_view text, std::size_t begin)
{
    const char *bytes = text.data();
    const void *newline = begin < text.size() ? memchr(bytes + begin, '\n', text.size() - begin) : nullptr;
    std::size_t stop = newline ? static_cast<std::size_t>(static_cast<const char *>(newline) - bytes) : text.size();
    const void *cr = stop > begin ? memchr(bytes + begin, '\r', stop - begin) : nullptr;
    return cr ? static_cast<std::size_t>(static_cast<const char *>(cr) - bytes) : stop;
}

// Returns where the line after the one that ends at `end` starts.
inline std::size_t after_line_end(std::string_view text, std::size_t end)
{
    if (end >= text.size())
        return text.size();
    return text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? end + 2 : end + 1;
}

// Sets the bounds of the line of `text` that starts at `begin` (its text
// and offsets) and returns the offset of its first byte after blanks; the
// kind and names are left to classify().
inline std::size_t bound(std::string_view text, std::size_t begin, line &out)
{
    std::size_t stop = line_end(text, begin);
    out.begin = begin;
    out.end = stop;
    out.next = after_line_end(text, stop);
    out.text = std::string_view(text.data() + begin, stop - begin);
    std::size_t first = 0;
    while (first < out.text.size() && blank(out.text[first]))
        ++first;
    return first;
}

// Sets the kind, name and value of a line whose text bound() set; `first`
// is what bound() returned.
inline void classify(line &out, std::size_t first)
{
    std::string_view content = trim_end(tail(out.text, first));
    out.name = out.value = std::string_view();
    if (content.empty()) {
        out.kind = kind::blank;
        return;
    }
    if (content.front() == '[') {
        std::size_t close = content.rfind(']');
        if (close != std::string_view::npos) {
            out.kind = kind::section;
            out.name = trim(head(tail(content, 1), close - 1));
            return;
        }
    } else if (content.front() == ';') {
        out.kind = kind::comment;
        return;
    }
    std::size_t equals = content.find('=');
    if (equals == std::string_view::npos) {
        out.kind = kind::other;
        out.name = content;
        return;
    }
    out.kind = kind::key;
    out.name = trim_end(head(content, equals));
    out.value = trim(tail(content, equals + 1));
}

// Reads the line of `text` that starts at `at` into `out` and moves `at` to
// the next line; returns false at the end of the text. A scan starts at 0:
// the first line then starts after a byte-order mark.
//
//     profile_syntax::line line;
//     for (std::size_t at = 0; profile_syntax::next(text, at, line);)
//         ...
inline bool next(std::string_view text, std::size_t &at, line &out)
{
    if (at == 0)
        at = text_start(text);
    if (at >= text.size())
        return false;
    classify(out, bound(text, at, out));
    at = out.next;
    return true;
}

// Where the first section of a name and its first line of a key lie.
struct place {
    bool section;          // the text has a section of the name
    std::size_t insert_at; // without the key: just after the section's last key
                           // line (or its own line); without the section, the text's end
    bool key;              // the section has a line of the key
    bool bare;             // that line has no "=": the reader answers the default
    line key_line;         // its first line of the key
};

// Returns whether the "[" at `at` is the first non-blank byte of its line.
inline bool starts_line(std::string_view text, std::size_t at, std::size_t start)
{
    while (at > start && blank(text[at - 1]))
        --at;
    return at == start || text[at - 1] == '\n' || text[at - 1] == '\r';
}

// Returns where the first section `section` of `text` and its first line of
// `key` lie; names ignore ASCII case. The scan stops at the key's line, or
// at the end of the section. Before the section only the lines that start
// with "[" are read, found by their "[", so that a long file costs little
// more than finding its brackets.
inline place find(std::string_view text, std::string_view section, std::string_view key)
{
    place where = {};
    where.insert_at = text.size();
    line current = {};
    const char *bytes = text.data();
    std::size_t start = text_start(text);
    for (std::size_t at = start; at < text.size(); at = current.next) {
        if (!where.section) {
            // Before the section, only a line that starts with "[" can
            // matter: the next such line is found by its bracket.
            std::size_t bracket = at;
            for (;;) {
                const void *found = memchr(bytes + bracket, '[', text.size() - bracket);
                if (!found)
                    return where;
                bracket = static_cast<std::size_t>(static_cast<const char *>(found) - bytes);
                if (starts_line(text, bracket, start))
                    break;
                ++bracket;
            }
            at = bracket;
            while (at > start && blank(bytes[at - 1]))
                --at;
        }
        classify(current, bound(text, at, current));
        if (current.kind == kind::section) {
            if (where.section) // only the first section of the name counts
                break;
            if (same_name(current.name, section)) {
                where.section = true;
                where.insert_at = current.next;
            }
            continue;
        }
        if (!where.section || (current.kind != kind::key && current.kind != kind::other))
            continue;
        if (same_name(current.name, key)) {
            where.key = true;
            where.bare = current.kind == kind::other;
            where.key_line = current;
            break;
        }
        if (current.kind == kind::key)
            where.insert_at = current.next;
    }
    return where;
}

// Returns `value` without one pair of matching quotes around the whole of it.
inline std::string_view unquote(std::string_view value)
{
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return head(tail(value, 1), value.size() - 2);
    return value;
}

// What the reader answers for a key: its value, unless the key is missing
// or its line has no "=", when the caller's default stands.
struct answer {
    bool given;             // the key has a value
    std::string_view value; // up to a zero byte, blanks cut, quotes taken off
    bool quoted;            // the value stood between a pair of quotes
};

// Returns the answer for `key` of the first section `section` of `text`.
inline answer read(std::string_view text, std::string_view section, std::string_view key)
{
    answer read = {};
    place where = find(text, section, key);
    if (!where.key || where.bare)
        return read;
    std::string_view value = where.key_line.value;
    value = head(value, value.find('\0'));
    read.given = true;
    read.value = unquote(value);
    read.quoted = read.value.size() != value.size();
    return read;
}

// Returns how many bytes of the answer's value a buffer of `size` bytes
// takes with its terminator.
inline std::size_t kept(const answer &read, std::size_t size)
{
    if (size == 0)
        return 0;
    if (read.quoted && read.value.size() + 1 == size)
        return read.value.size() - 1;
    return read.value.size() < size ? read.value.size() : size - 1;
}

// Returns how many bytes of a default the reader answers: its trailing
// spaces go, but never its first byte.
inline std::size_t default_kept(std::string_view fallback)
{
    std::size_t length = fallback.size();
    while (length > 1 && fallback[length - 1] == ' ')
        --length;
    return length;
}

// Copies into `out`, a buffer of `size` bytes (at least one), the answer's
// value as the reader cuts it, or `fallback` when the key has no value, and
// ends it with a zero byte. Returns the number of bytes copied before it.
inline std::size_t copy(const answer &read, std::string_view fallback, char *out, std::size_t size)
{
    std::string_view text = read.given ? read.value : fallback;
    std::size_t length = read.given ? kept(read, size) : default_kept(text);
    if (length > size - 1)
        length = size - 1;
    memcpy(out, text.data(), length);
    out[length] = '\0';
    return length;
}

} // namespace profile_syntax
