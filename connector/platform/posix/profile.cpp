// Profile (INI) files, read and written as text in place. Lines mean what
// profile_syntax.h says they mean.
//
// A read takes the file in pieces and stops at the key's line. A write edits
// the text: every line it does not set or remove stays as it was, byte for
// byte. The new text replaces the file whole, through a file beside it that
// is renamed over it, so that a reader sees the old file or the new one and
// a failed write leaves the old one. Like Windows, which opens the file for
// writing, a write fails while CreateFileA holds the file open (readers and
// writers alike keep writers out); reads share with everyone. A file without
// any write permission is read-only, as a file with the Windows read-only
// attribute is, whoever the user is.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal.h"
#include "profile_syntax.h"

using tamrix_platform::op;
using tamrix_platform::detail::error_of;
using tamrix_platform::detail::fail_with;
using tamrix_platform::detail::should_fail;
using namespace profile_syntax;

namespace {

// Where the lookup of one section and key found things, as offsets into the
// file's text.
struct place {
    bool section = false;
    size_t section_begin = 0; // first byte of the section's line
    size_t section_end = 0;   // first byte of the next section's line, or the end
    size_t insert_at = 0;     // just after the section's last key line (or its own line)
    bool key = false;
    size_t key_begin = 0; // first byte of the key's line
    size_t key_end = 0;   // the key's line end (CR LF or LF), or the end of the text
    std::string_view key_name;
    std::string_view value;
};

// Returns where the first section `section` and its first key `key` (if
// any key is asked for) lie in `text`.
place find(std::string_view text, std::string_view section, const char *key)
{
    place where;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t line_begin = begin, line_end = 0;
        std::string_view line = next_line(text, begin, line_end);
        if (auto name = section_of(line)) {
            if (where.section) {
                where.section_end = line_begin;
                return where;
            }
            if (same_name(*name, section)) {
                where.section = true;
                where.section_begin = line_begin;
                where.insert_at = begin;
                where.section_end = text.size();
            }
            continue;
        }
        std::string_view name, value;
        if (!where.section || !key_of(line, name, value))
            continue;
        where.insert_at = begin;
        if (key && !where.key && same_name(name, key)) {
            where.key = true;
            where.key_begin = line_begin;
            where.key_end = line_end;
            where.key_name = name;
            where.value = value;
        }
    }
    return where;
}

// The largest profile file read: far beyond any real one, it keeps a file
// that is not a profile file from taking the whole address space.
constexpr off_t largest_text = off_t{64} << 20;

// Opens the file at `path` for a read of its text and sets `info` to its
// status; returns -1 when it cannot be opened or is no regular file of at
// most largest_text bytes, and then `missing` tells whether that is because
// there is no such file.
int open_text(const char *path, struct stat &info, bool &missing)
{
    missing = false;
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        missing = errno == ENOENT;
        return -1;
    }
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > largest_text) {
        close(fd);
        return -1;
    }
    return fd;
}

// Returns the whole content of the file at `path`, or nothing when it cannot
// be read or is larger than largest_text; `missing` tells whether that is
// because there is no such file.
std::optional<std::string> read_text(const char *path, bool &missing)
{
    struct stat info{};
    int fd = open_text(path, info, missing);
    if (fd < 0)
        return std::nullopt;
    // One byte more than the file lets the read that finds the end land
    // without growing the text.
    std::string text;
    text.resize(static_cast<size_t>(info.st_size) + 1);
    size_t total = 0;
    for (;;) {
        if (total == text.size()) {
            if (total >= static_cast<size_t>(largest_text)) { // the file grew meanwhile
                close(fd);
                return std::nullopt;
            }
            text.resize(text.size() + 4096);
        }
        ssize_t n = read(fd, text.data() + total, text.size() - total);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        total += static_cast<size_t>(n);
    }
    close(fd);
    text.resize(total);
    return text;
}

// Returns whether all of `text` went to `fd`, and sets the last error when
// not; a pending injected failure strikes here, as a full disk would (its
// error is already set).
bool write_all(int fd, std::string_view text, bool fail)
{
    if (fail)
        return false;
    while (!text.empty()) {
        ssize_t n = write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail_with(n < 0 ? error_of(errno) : ERROR_GEN_FAILURE);
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Returns whether `text` now stands whole at `path`, through a new file in
// the same directory renamed over it. On failure the file is as it was, and
// the last error says why.
bool replace_file(const std::string &path, std::string_view text, const struct stat *old, bool fail)
{
    static std::atomic<unsigned> serial{0};
    size_t slash = path.rfind('/');
    std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = directory + ".tamrix-" + std::to_string(getpid()) + "-" + std::to_string(serial++) + ".tmp";
        fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return fail_with(error_of(errno, path.c_str()));
    }
    if (fd < 0)
        return fail_with(ERROR_ALREADY_EXISTS);
    if (old)
        (void)fchmod(fd, old->st_mode & 07777); // the file keeps its permissions
    bool ok = write_all(fd, text, fail) &&
              (tamrix_platform::detail::sync(fd) == 0 || fail_with(error_of(errno)));
    ok = (close(fd) == 0 || fail_with(error_of(errno))) && ok;
    ok = ok && (rename(temporary.c_str(), path.c_str()) == 0 || fail_with(error_of(errno, path.c_str())));
    if (!ok)
        unlink(temporary.c_str());
    return ok;
}

// Returns the number of bytes that a text of `length` keeps in a buffer of
// `size` bytes with its terminator.
size_t fitting(size_t length, DWORD size) { return length < size ? length : size - 1; }

// The pieces in which a read takes the file: large enough that a file of a
// megabyte takes a few calls, small enough to stay in the cache. Each
// thread that reads keeps one window of this size for all its reads, so
// that no read allocates, maps or clears memory.
constexpr size_t piece_size = size_t{64} << 10;
thread_local char window[piece_size];

// The lines of an open file of `size` bytes (as fstat gave it), read in
// pieces through `window`. A line longer than the window is gathered in a
// block of its own. The file may change while it is read: a file that
// shrank ends where the reads end, and bytes beyond `size` are not read.
class line_source {
public:
    line_source(int fd, off_t size) : fd_(fd), left_(static_cast<uint64_t>(size)) {}

    // Sets `line` to the next line, without its line end; false at the end
    // of the file or when a read failed. May throw std::bad_alloc for a line
    // longer than the window.
    bool next(std::string_view &line)
    {
        for (;;) {
            if (const char *newline = static_cast<const char *>(memchr(window + begin_, '\n', end_ - begin_))) {
                size_t stop = static_cast<size_t>(newline - window);
                line = without_cr(std::string_view(window + begin_, stop - begin_));
                begin_ = stop + 1;
                return true;
            }
            // The window holds the start of a line: move it to the front and
            // read on after it.
            memmove(window, window + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
            if (end_ == piece_size)
                return long_line(line);
            if (!fill())
                return last_line(line);
        }
    }

private:
    static std::string_view without_cr(std::string_view line)
    {
        return !line.empty() && line.back() == '\r' ? line.substr(0, line.size() - 1) : line;
    }

    // Reads more of the file after the window's bytes; false at the end of
    // the file or on failure.
    bool fill()
    {
        size_t room = piece_size - end_;
        size_t want = left_ < room ? static_cast<size_t>(left_) : room;
        if (want == 0)
            return false;
        ssize_t n;
        do
            n = read(fd_, window + end_, want);
        while (n < 0 && errno == EINTR);
        if (n <= 0) {
            failed_ = n < 0;
            left_ = 0; // a file that shrank ends here
            return false;
        }
        end_ += static_cast<size_t>(n);
        left_ -= static_cast<uint64_t>(n);
        return true;
    }

    // The rest of the file after the last line end, as its last line.
    bool last_line(std::string_view &line)
    {
        if (failed_ || end_ == 0)
            return false;
        line = without_cr(std::string_view(window, end_));
        begin_ = end_ = 0;
        return true;
    }

    // A window full of one line: the line goes on in a block of its own.
    bool long_line(std::string_view &line)
    {
        gathered_.assign(window, end_);
        begin_ = end_ = 0;
        while (fill()) {
            if (const char *newline = static_cast<const char *>(memchr(window, '\n', end_))) {
                begin_ = static_cast<size_t>(newline - window);
                gathered_.append(window, begin_++);
                break;
            }
            gathered_.append(window, end_);
            end_ = 0;
        }
        if (failed_)
            return false;
        line = without_cr(gathered_);
        return true;
    }

    int fd_;
    uint64_t left_;    // bytes of the file not read yet
    size_t begin_ = 0; // the window's bytes not yet taken as lines
    size_t end_ = 0;
    bool failed_ = false;
    std::string gathered_;
};

// Calls `use` with the value of `key` in `section` of `file`, unquoted,
// while the value is still in the window; returns whether it did. A read
// stops at the key's line. A file that cannot be read, or is larger than
// largest_text, has no keys; nor has one with a line longer than the memory
// left.
template <class Use> bool lookup(const char *section, const char *key, const char *file, Use use)
{
    if (!section || !key || !file || !*file)
        return false;
    struct stat info{};
    bool missing = false;
    int fd = open_text(file, info, missing);
    if (fd < 0)
        return false;
    bool found = false;
    std::string_view wanted_section = section, wanted_key = key;
    line_source lines(fd, info.st_size);
    bool inside = false;
    try {
        for (std::string_view line; lines.next(line);) {
            // A line's start after its blanks decides most lines: a
            // section line starts with "[", and the key's line with the
            // key's name.
            size_t first = 0;
            while (first < line.size() && blank(line[first]))
                ++first;
            if (first == line.size())
                continue;
            if (line[first] == '[') {
                if (auto name = section_of(line)) {
                    if (inside) // only the first section of the name counts
                        break;
                    inside = same_name(*name, wanted_section);
                    continue;
                }
            }
            if (!inside || !same_name(line.substr(first, wanted_key.size()), wanted_key))
                continue;
            std::string_view name, value;
            if (key_of(line, name, value) && same_name(name, wanted_key)) {
                use(unquote(value));
                found = true;
                break;
            }
        }
    } catch (const std::bad_alloc &) {
    }
    close(fd);
    return found;
}

bool breaks_line(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// Returns whether the lines that a write makes read back as the same section,
// key and value: a line break would start a line of its own, a "]" end the
// section name early, an "=" end the key early, and a key starting with ";"
// or "[" would make a comment or a section of its line.
bool reads_back(std::string_view section, const char *key, const char *value)
{
    if (breaks_line(section) || section.find(']') != std::string_view::npos)
        return false;
    if (key) {
        std::string_view name = trim(key);
        if (breaks_line(name) || name.find('=') != std::string_view::npos ||
            (!name.empty() && (name.front() == ';' || name.front() == '[')))
            return false;
    }
    return !value || !breaks_line(value);
}

// Returns the line range [begin, end) of the key's line with its line end.
std::pair<size_t, size_t> key_line(std::string_view text, const place &where)
{
    size_t next = where.key_end;
    next += text.substr(next, 2) == "\r\n" ? 2 : text.substr(next, 1) == "\n" ? 1 : 0;
    return {where.key_begin, next};
}

// Returns `text` with the write applied, or nothing when the write changes
// nothing (removing what is not there).
std::optional<std::string> edited(std::string text, const char *section, const char *key, const char *value)
{
    place where = find(text, section, key);
    // Removing takes every line of the key in the section, or every section
    // of the name: else a later one would become the first match and still
    // read.
    if (!key) {
        if (!where.section)
            return std::nullopt;
        while (where.section) {
            text.erase(where.section_begin, where.section_end - where.section_begin);
            where = find(text, section, key);
        }
        return text;
    }
    if (!value) {
        if (!where.key)
            return std::nullopt;
        while (where.key) {
            auto [begin, end] = key_line(text, where);
            text.erase(begin, end - begin);
            where = find(text, section, key);
        }
        return text;
    }
    if (where.key) {
        // The line keeps its line end and the key its spelling in the file.
        std::string line = std::string(where.key_name) + "=" + value;
        return text.replace(where.key_begin, where.key_end - where.key_begin, line);
    }
    size_t at = where.section ? where.insert_at : text.size();
    // A last line without its line end gets one, or the rest of one.
    std::string lines = at == 0 || text[at - 1] == '\n' ? "" : text[at - 1] == '\r' ? "\n" : "\r\n";
    if (!where.section)
        lines.append("[").append(section).append("]\r\n");
    lines.append(key).append("=").append(value).append("\r\n");
    return text.insert(at, lines);
}

// Carries out WritePrivateProfileStringA; `fail` is a pending injected
// failure, which strikes as the new file is written.
bool write_profile(const char *section, const char *key, const char *value, const char *file, bool fail)
{
    // Through a symbolic link the file it names is replaced, not the link.
    std::string path = file;
    struct stat info{};
    bool exists = lstat(file, &info) == 0;
    if (exists && S_ISLNK(info.st_mode)) {
        char *target = realpath(file, nullptr);
        if (target) {
            path = target;
            free(target);
        }
        exists = stat(path.c_str(), &info) == 0;
    }
    if (exists && (!S_ISREG(info.st_mode) || tamrix_platform::detail::read_only(info)))
        return fail_with(ERROR_ACCESS_DENIED);

    bool missing = false;
    errno = 0; // a file too large to edit is refused without one
    auto old_text = read_text(path.c_str(), missing);
    if (!old_text && !missing)
        return fail_with(errno == 0 ? ERROR_GEN_FAILURE : error_of(errno, path.c_str()));
    if (exists && tamrix_platform::detail::held_open(path.c_str()))
        return fail_with(ERROR_SHARING_VIOLATION);

    auto text = edited(old_text ? std::move(*old_text) : std::string(), section, key, value);
    if (!text)
        return true;
    return replace_file(path, *text, exists ? &info : nullptr, fail);
}

} // namespace

// The default loses its trailing blanks, as on Windows. A null section or key
// (the listing forms) is not supported and answers the default.
DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR fallback, LPSTR buffer, DWORD size,
                               LPCSTR file)
{
    bool fail = should_fail(op::profile_read);
    if (!buffer || size == 0)
        return 0;
    size_t length = 0;
    auto copy = [&](std::string_view text) {
        length = fitting(text.size(), size);
        memcpy(buffer, text.data(), length);
    };
    if (fail || !lookup(section, key, file, copy))
        copy(trim_end(fallback ? fallback : ""));
    buffer[length] = '\0';
    return static_cast<DWORD>(length);
}

// Decimal only: an optional sign, then digits up to the first other
// character; "0x10" reads as 0. A missing or empty value gives the default,
// one that does not begin with a number 0. Too many digits wrap around in 32
// bits rather than saturate.
UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, int fallback, LPCSTR file)
{
    UINT number = static_cast<UINT>(fallback);
    if (should_fail(op::profile_read))
        return number;
    lookup(section, key, file, [&](std::string_view digits) {
        if (digits.empty())
            return;
        bool negative = digits.front() == '-';
        if (negative || digits.front() == '+')
            digits.remove_prefix(1);
        number = 0;
        for (char c : digits) {
            if (c < '0' || c > '9')
                break;
            number = number * 10 + static_cast<UINT>(c - '0');
        }
        if (negative)
            number = 0u - number;
    });
    return number;
}

// A null value removes the key's lines, a null key the whole section (from
// its line up to the next section); removing what is not there changes
// nothing and succeeds. A new key goes after the last key line of its
// section, a new section at the end of the file; new lines end in CR LF.
// A section, key or value that would not read back as written is refused.
BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file)
{
    bool fail = should_fail(op::profile_write);
    if (!section || !file || !*file || !reads_back(section, key, value))
        return fail_with(ERROR_INVALID_PARAMETER);
    try {
        return write_profile(section, key, value, file, fail) ? TRUE : FALSE;
    } catch (const std::exception &) { // no memory for the new text: the file stays
        return fail_with(ERROR_NOT_ENOUGH_MEMORY);
    }
}
