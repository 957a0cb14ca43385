// The line format of profile (INI) files, as the platform's profile calls
// read them. This is its one description and its one reader: the posix
// profile calls read by next() and find() below, the connector edits the
// result section by find(), and the tool and its exchange linter walk files
// by next(), so that none of them disagrees with another on what a line
// means.
//
// - A UTF-8 byte-order mark at the start of the text is passed over, as the
//   system's profile reader passes over it (measured under Wine).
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

#include <string.h>

#include <cstddef>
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
    std::string_view name;  // a section's or a key's name, blanks cut
    std::string_view value; // a key's value, blanks cut, quotes kept
    std::size_t begin;      // its first byte
    std::size_t end;        // where its line end (CR LF or LF) starts, or the text's end
    std::size_t next;       // where the next line starts, or the text's end
};

// Sets the bounds of the line of `text` that starts at `begin` (its text
// and offsets) and returns the offset of its first byte after blanks; the
// kind and names are left to classify().
inline std::size_t bound(std::string_view text, std::size_t begin, line &out)
{
    const char *start = text.data() + begin;
    std::size_t left = text.size() - begin;
    const void *newline = left == 0 ? nullptr : memchr(start, '\n', left);
    std::size_t stop = newline ? static_cast<std::size_t>(static_cast<const char *>(newline) - text.data()) : text.size();
    out.begin = begin;
    out.next = newline ? stop + 1 : stop;
    out.end = stop > begin && text[stop - 1] == '\r' ? stop - 1 : stop;
    out.text = std::string_view(start, out.end - begin);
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
        std::size_t close = content.find(']');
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
    bool key;              // the section has the key
    line key_line;         // its first line of the key
};

// Returns where the first section `section` of `text` and its first line of
// `key` lie; names ignore ASCII case. The scan stops at the key's line, or
// at the end of the section. Before the section only the lines that start
// with "[" are read whole, so that a long file costs little more than
// finding its line ends.
inline place find(std::string_view text, std::string_view section, std::string_view key)
{
    place where = {};
    where.insert_at = text.size();
    line current = {};
    const char *bytes = text.data();
    for (std::size_t at = text_start(text); at < text.size(); at = current.next) {
        if (!where.section) {
            // Before the section, a line that does not start with "[" is
            // passed over as soon as its end is found.
            std::size_t first = at;
            while (first < text.size() && blank(bytes[first]))
                ++first;
            if (first < text.size() && bytes[first] != '[') {
                const void *newline = memchr(bytes + first, '\n', text.size() - first);
                current.next = newline ? static_cast<std::size_t>(static_cast<const char *>(newline) - bytes) + 1
                                       : text.size();
                continue;
            }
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
        if (!where.section || current.kind != kind::key)
            continue;
        if (same_name(current.name, key)) {
            where.key = true;
            where.key_line = current;
            break;
        }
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

} // namespace profile_syntax
