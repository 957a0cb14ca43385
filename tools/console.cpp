#include "console.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "text.h"

#ifdef _WIN32
#include <windows.h>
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

std::string shown_path(std::string_view native) { return printable(utf8_from_wide(wide_from(native, CP_ACP))); }
#else
std::string native_path(const std::string &utf8) { return utf8; }

// A path that is not UTF-8 is taken to be Windows-1252, as the connector's
// texts are.
std::string shown_path(std::string_view native)
{
    return printable(valid_utf8(native) ? std::string(native) : utf8_from_cp1252(native));
}
#endif

std::optional<std::string> read_whole_file(const std::string &native, std::string &error)
{
    FILE *file = std::fopen(native.c_str(), "rb");
    if (!file) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    std::string bytes;
    try {
        char chunk[65536];
        std::size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
            bytes.append(chunk, n);
    } catch (const std::bad_alloc &) {
        std::fclose(file);
        error = "too large to read";
        return std::nullopt;
    }
    bool failed = std::ferror(file) != 0;
    int reason = errno;
    std::fclose(file);
    if (failed) {
        error = std::strerror(reason);
        return std::nullopt;
    }
    return bytes;
}

bool write_whole_file(const std::string &native, std::string_view bytes, std::string &error)
{
    FILE *file = std::fopen(native.c_str(), "wb");
    if (!file) {
        error = std::strerror(errno);
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    int reason = errno;
    ok = std::fclose(file) == 0 && ok;
    if (!ok)
        error = std::strerror(reason);
    return ok;
}

} // namespace tamrix::tool
