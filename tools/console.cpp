#include "console.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "files.h"
#include "replace.h"
#include "text.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#endif

namespace tamrix::tool {

namespace {

#ifdef _WIN32
// Returns a text of the code page in UTF-16; bytes that do not belong to it
// become U+FFFD.
std::wstring wide_from(std::string_view text, UINT code_page)
{
    if (text.empty())
        return {};
    int length = MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

// Returns whether the text went to a console, which takes characters: UTF-8
// bytes written to it would be read in its own code page.
bool wrote_to_console(FILE *stream, std::string_view utf8)
{
    HANDLE handle = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode))
        return false;
    std::fflush(stream);
    std::wstring wide = wide_from(utf8, CP_UTF8);
    for (std::size_t at = 0; at < wide.size();) {
        DWORD count = static_cast<DWORD>(std::min<std::size_t>(wide.size() - at, 8192));
        DWORD done = 0;
        if (!WriteConsoleW(handle, wide.data() + at, count, &done, nullptr) || done == 0)
            break;
        at += done;
    }
    return true;
}
#endif

void write_to(FILE *stream, std::string_view utf8)
{
#ifdef _WIN32
    if (wrote_to_console(stream, utf8))
        return;
#endif
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
    std::fflush(stream);
}

} // namespace

void print(std::string_view utf8) { write_to(stdout, utf8); }

void print_error(std::string_view utf8) { write_to(stderr, utf8); }

#ifdef _WIN32
std::string utf8_from_wide(std::wstring_view wide)
{
    if (wide.empty())
        return {};
    int length =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), length, nullptr,
                        nullptr);
    return text;
}

std::string native_path(const std::string &utf8)
{
    if (GetACP() == CP_UTF8 || utf8.empty())
        return utf8;
    std::wstring wide = wide_from(utf8, CP_UTF8);
    // No best fit: a character that the code page lacks must not turn into
    // another one, such as a look-alike of a separator.
    BOOL lost = FALSE;
    int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                                     nullptr, 0, nullptr, &lost);
    std::string native(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), native.data(),
                        length, nullptr, &lost);
    if (lost || length == 0)
        throw UsageError("the path " + utf8 + " cannot be written in the system's code page " +
                         std::to_string(GetACP()));
    return native;
}

std::string utf8_path(std::string_view native) { return utf8_from_wide(wide_from(native, CP_ACP)); }

std::string shown_path(std::string_view native) { return printable(utf8_path(native)); }
#else
std::string native_path(const std::string &utf8) { return utf8; }

std::string utf8_path(std::string_view native) { return std::string(native); }

// A path that is not UTF-8 is taken to be Windows-1252, as the connector's
// texts are.
std::string shown_path(std::string_view native)
{
    return printable(valid_utf8(native) ? std::string(native) : utf8_from_cp1252(native));
}
#endif

bool is_folder(const std::string &native)
{
#ifdef _WIN32
    DWORD attributes = GetFileAttributesA(native.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
#else
    struct stat status;
    return stat(native.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
#endif
}

namespace {

// The reason an open failed, in words; a folder says so rather than
// "Permission denied".
std::string open_error(const std::string &native, int reason)
{
    return is_folder(native) ? std::string("it is a folder") : std::string(std::strerror(reason));
}

// Reads the stream to its end; returns nothing with the reason on an error.
std::optional<std::string> read_stream(FILE *file, std::string &error)
{
    std::string bytes;
    try {
        char chunk[65536];
        std::size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
            bytes.append(chunk, n);
    } catch (const std::bad_alloc &) {
        error = "too large to read";
        return std::nullopt;
    }
    if (std::ferror(file)) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    return bytes;
}

// Writes the bytes, then closes the file.
bool write_and_close(FILE *file, std::string_view bytes, std::string &error)
{
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() && std::fflush(file) == 0;
    int reason = errno;
    ok = std::fclose(file) == 0 && ok;
    if (!ok)
        error = std::strerror(reason ? reason : errno);
    return ok;
}

} // namespace

std::optional<std::string> read_standard_input(std::string &error)
{
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    return read_stream(stdin, error);
}

bool write_standard_output(std::string_view bytes, std::string &error)
{
    std::fflush(stdout);
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() && std::fflush(stdout) == 0;
    if (!ok)
        error = std::strerror(errno);
    return ok;
}

std::optional<std::string> read_whole_file(const std::string &native, std::string &error)
{
    // The C library of Linux opens a folder for reading.
    if (is_folder(native)) {
        error = "it is a folder";
        return std::nullopt;
    }
    FILE *file = std::fopen(native.c_str(), "rb");
    if (!file) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    auto bytes = read_stream(file, error);
    std::fclose(file);
    return bytes;
}

bool write_whole_file(const std::string &native, std::string_view bytes, std::string &error)
{
    FILE *file = std::fopen(native.c_str(), "wb");
    if (!file) {
        error = open_error(native, errno);
        return false;
    }
    return write_and_close(file, bytes, error);
}

std::string folder_of(const std::string &path)
{
#ifdef _WIN32
    std::size_t cut = path.find_last_of("\\/");
#else
    std::size_t cut = path.rfind('/');
#endif
    return cut == std::string::npos ? std::string() : path.substr(0, cut == 0 ? 1 : cut);
}

namespace {

// Why a file that stands cannot be opened for writing, from the system's
// error, as the end of a sentence that begins with the file's name.
std::string why_not_opened(DWORD error)
{
    switch (error) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return "is held open by another program";
    case ERROR_ACCESS_DENIED:
        return "may not be written by this user";
    default:
        if (network_failure(error))
            return "is on a network share that does not answer now (system error " + std::to_string(error) + ")";
        return "cannot be opened for writing (system error " + std::to_string(error) + ")";
    }
}

// The error of an open of `path` for writing as the connector's store opens
// a file it replaces, or ERROR_SUCCESS when it opens.
DWORD write_open_error(const std::string &path)
{
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError();
    CloseHandle(file);
    return ERROR_SUCCESS;
}

} // namespace

bool held_against_writers(const std::string &path)
{
    DWORD error = write_open_error(path);
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

std::optional<std::string> what_keeps_from_replacing(const std::string &path)
{
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return std::nullopt;
    std::string name = shown_path(path);
    switch (kept_by(attributes)) {
    case KEPT_FOLDER:
        return name + " is a folder, where a file belongs";
    case KEPT_READ_ONLY:
        return name + " is read-only";
    case KEPT_HIDDEN:
        return name + " is a hidden or system file, which the connector leaves alone";
    case KEPT_DEVICE:
        return name + " is no plain file (a device, a pipe or a socket), which the connector leaves alone";
    case KEPT_NOT:
        break;
    }
    if (DWORD error = write_open_error(path); error != ERROR_SUCCESS)
        return name + " " + why_not_opened(error);
    return std::nullopt;
}


bool replace_whole_file(const std::string &native, std::string_view bytes, std::string &error)
{
    char work[MAX_PATH];
    if (bytes.size() > 0xFFFFFFFFu || work_name_beside(work, native.c_str()) == 0) {
        error = "its path is too long for a work file beside it";
        return false;
    }
    int outcome = replace_file(native.c_str(), work, bytes.data(), static_cast<DWORD>(bytes.size()));
    std::string folder = folder_of(native);
    switch (outcome) {
    case REPLACE_DONE:
        return true;
    case REPLACE_KEPT:
        error = what_keeps_from_replacing(native).value_or("it cannot be replaced");
        break;
    case REPLACE_NO_FOLDER:
        error = "the folder " + shown_path(folder.empty() ? std::string(".") : folder) + " does not exist";
        break;
    case REPLACE_UNKNOWN:
        error = "the system cannot tell what stands at that path";
        break;
    case REPLACE_WORK_FAILED:
        error = "cannot make the work file " + shown_path(work) + " beside it (is the folder writable?)";
        break;
    case REPLACE_WRITE_FAILED:
        error = "cannot write the work file " + shown_path(work) + " to the disk (is the disk full?)";
        break;
    default:
        error = what_keeps_from_replacing(native).value_or("the work file cannot take its place");
        break;
    }
    return false;
}

} // namespace tamrix::tool
