// What the tool takes from and gives to its surroundings: the command line,
// the terminal, files and paths, each in the lane's own form. Inside the
// tool, arguments and output are UTF-8; paths are the bytes that the
// platform's file calls take (the ANSI code page in win32).
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tamrix::tool {

// A command line the tool cannot follow: exit status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An operation that did not succeed: exit status 1.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Writes UTF-8 text to standard output or standard error; a console gets it
// as characters, a file or pipe as UTF-8 bytes.
void print(std::string_view utf8);
void print_error(std::string_view utf8);

// Returns the path, given as UTF-8 on the command line, in the form the
// platform's file calls take; throws UsageError when it has no such form.
std::string native_path(const std::string &utf8);

// Returns a path in the platform's form ready for a terminal line.
std::string shown_path(std::string_view native);

// Returns a path in the platform's form as UTF-8, every character kept (win32:
// from the system's code page; linux32: the bytes as they are, which are
// UTF-8 unless the name was made otherwise).
std::string utf8_path(std::string_view native);

// Returns the whole content of the file, or nothing with the reason in
// `error`.
std::optional<std::string> read_whole_file(const std::string &native, std::string &error);

// Writes `bytes` as the whole content of the file; returns false with the
// reason in `error`.
bool write_whole_file(const std::string &native, std::string_view bytes, std::string &error);

// Replaces the file by one that holds `bytes` as replace_file does (a work
// file of this process's own beside it, flushed, moved over it written
// through; a read-only, hidden or system file refused). Returns false with
// the reason in `error`; the file is then as it was.
bool replace_whole_file(const std::string &native, std::string_view bytes, std::string &error);

// What keeps the file `path` from being replaced, in words, if anything
// there does: a folder or a device in its place, the read-only, hidden or
// system flag, or why it cannot be opened for writing (another program
// holding it, this user's rights, a network share).
std::optional<std::string> what_keeps_from_replacing(const std::string &path);
// Whether another program holds the file at `path` open against writers
// now, so that the store could not replace it.
bool held_against_writers(const std::string &path);

// The folder that holds the file `path`, or "" for the current one.
std::string folder_of(const std::string &path);

// Returns all of standard input, as bytes, or nothing with the reason.
std::optional<std::string> read_standard_input(std::string &error);

// Writes `bytes` to standard output as they are (no line end conversion);
// returns false with the reason in `error`.
bool write_standard_output(std::string_view bytes, std::string &error);

// Returns whether the path names a folder.
bool is_folder(const std::string &native);

#ifdef _WIN32
// Returns a UTF-16 text of the system in UTF-8.
std::string utf8_from_wide(std::wstring_view wide);
#endif

} // namespace tamrix::tool
