// tamrix info: what the host asks when it has loaded the connector, before
// any cabinet: the options 0 to 6 and 18 and the picture; in the win32 lane
// also the library's version resource and the picture itself.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "console.h"
#include "text.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace tamrix::tool {

namespace {

#ifdef _WIN32
std::string hex4(unsigned value) { return hex(value & 0xFFFF, 4, false); }

std::string dotted(DWORD high, DWORD low)
{
    return std::to_string(HIWORD(high)) + "." + std::to_string(LOWORD(high)) + "." + std::to_string(HIWORD(low)) +
           "." + std::to_string(LOWORD(low));
}

// The version resource of the loaded module, as rows.
std::string version_rows(HMODULE module)
{
    wchar_t path[MAX_PATH * 4] = {};
    GetModuleFileNameW(module, path, MAX_PATH * 4);
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    if (size == 0)
        return row("version", "(none: the library has no version resource)");
    std::string block(size, '\0');
    if (!GetFileVersionInfoW(path, 0, size, block.data()))
        return row("version", "(the version resource cannot be read)");

    std::string rows;
    void *found = nullptr;
    UINT length = 0;
    if (VerQueryValueW(block.data(), L"\\", &found, &length) && length >= sizeof(VS_FIXEDFILEINFO)) {
        auto *fixed = static_cast<VS_FIXEDFILEINFO *>(found);
        rows += row("version", "file " + dotted(fixed->dwFileVersionMS, fixed->dwFileVersionLS) + ", product " +
                                   dotted(fixed->dwProductVersionMS, fixed->dwProductVersionLS) + ", flags " +
                                   std::to_string(fixed->dwFileFlags & fixed->dwFileFlagsMask));
    }
    struct Translation {
        WORD language;
        WORD code_page;
    };
    if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &found, &length) || length < sizeof(Translation))
        return rows + row("", "(no translation entry)");
    for (UINT i = 0; i < length / sizeof(Translation); ++i) {
        const Translation &t = static_cast<Translation *>(found)[i];
        std::string key = hex4(t.language) + hex4(t.code_page);
        rows += row("", "language " + hex4(t.language) + ", code page " + std::to_string(t.code_page) +
                            ", string table " + key);
        static const wchar_t *const names[] = {L"CompanyName",     L"FileDescription", L"FileVersion",
                                               L"InternalName",    L"LegalCopyright",  L"OriginalFilename",
                                               L"ProductName",     L"ProductVersion",  L"Comments"};
        for (const wchar_t *name : names) {
            std::wstring query = L"\\StringFileInfo\\" + std::wstring(key.begin(), key.end()) + L"\\" + name;
            void *value = nullptr;
            UINT chars = 0;
            if (VerQueryValueW(block.data(), query.c_str(), &value, &chars) && chars > 0) {
                std::wstring text(static_cast<const wchar_t *>(value));
                rows += row("", column(utf8_from_wide(name), 18) + printable(utf8_from_wide(text)));
            }
        }
    }
    return rows;
}

void put16(std::string &out, unsigned value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

void put32(std::string &out, std::uint32_t value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

// Writes bitmap `id` of the module to `file` with a file header; returns a
// line that says what was written.
std::string write_picture(HMODULE module, int id, const std::string &file)
{
    HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(2)); // RT_BITMAP
    HGLOBAL loaded = resource ? LoadResource(module, resource) : nullptr;
    const void *bytes = loaded ? LockResource(loaded) : nullptr;
    DWORD size = resource ? SizeofResource(module, resource) : 0;
    if (!bytes || size < sizeof(BITMAPINFOHEADER))
        throw Failure("the library has no bitmap " + std::to_string(id));
    BITMAPINFOHEADER header;
    std::memcpy(&header, bytes, sizeof header);
    if (header.biSize < sizeof header || header.biSize > size)
        throw Failure("bitmap " + std::to_string(id) + " has no device-independent bitmap header");
    // The pixels follow the header, the colour masks and the colour table.
    std::uint32_t colours = header.biClrUsed != 0 ? header.biClrUsed
                            : header.biBitCount <= 8 ? 1u << header.biBitCount
                                                     : 0;
    std::uint32_t masks = header.biCompression == BI_BITFIELDS && header.biSize == sizeof header ? 12 : 0;
    std::uint32_t offset = 14 + header.biSize + masks + colours * 4;
    std::string out;
    out += "BM";
    put32(out, 14 + size);
    put32(out, 0);
    put32(out, offset);
    out.append(static_cast<const char *>(bytes), size);
    std::string error;
    if (!write_whole_file(file, out, error))
        throw Failure("cannot write " + shown_path(file) + ": " + error);
    return std::to_string(id) + ": " + std::to_string(header.biWidth) + " x " + std::to_string(header.biHeight) +
           ", " + std::to_string(header.biBitCount) + " bits per pixel, written to " + shown_path(file) + " (" +
           std::to_string(out.size()) + " bytes)";
}
#endif

} // namespace

int info_command(const Invocation &call)
{
    std::string picture_file = call.has("picture") ? native_path(call.get("picture")) : std::string();
#ifndef _WIN32
    if (call.has("picture"))
        throw UsageError("--picture needs the win32 lane: libtamrix.so carries no resources");
#endif
    Session session(call.library);
    const Api &api = session.api();
    std::string out = row("connector", shown_path(session.path()));
    bool answered = true;
    for (int code : {OPTION_SETTING_0, OPTION_NAME, OPTION_INTERFACE, OPTION_SETTING_3, OPTION_SETTING_4,
                     OPTION_SETTING_5, OPTION_SETTING_6, OPTION_PRACTICE}) {
        std::string value;
        if (code == OPTION_NAME || code == OPTION_INTERFACE || code == OPTION_PRACTICE) {
            char text[MAX_PATH + 1] = {};
            answered = api.GetOption(code, nullptr, text, MAX_PATH) == 1 && answered;
            value = shown(std::string(text, strnlen(text, MAX_PATH)));
        } else {
            int number = 0;
            answered = api.GetOption(code, &number, nullptr, 0) == 1 && answered;
            value = std::to_string(number);
        }
        out += row("option " + std::to_string(code), value);
    }
    int picture = api.GetImage(1);
    out += row("picture", std::to_string(picture) + " (kind 1; kinds 0 and 2: " + std::to_string(api.GetImage(0)) +
                              ", " + std::to_string(api.GetImage(2)) + ")");
#ifdef _WIN32
    auto module = static_cast<HMODULE>(session.library().handle());
    out += version_rows(module);
    if (!picture_file.empty()) {
        if (picture < 0)
            throw Failure("the connector names no picture");
        out += row("picture file", write_picture(module, picture, picture_file));
    }
#else
    out += row("version", "(libtamrix.so carries no resources; the version resource is in tamrix.dll)");
#endif
    for (const std::string &box : session.boxes())
        out += row("", box);
    print(out);
    if (!answered) {
        print_error("tamrix: the connector did not answer every option\n");
        return 1;
    }
    return 0;
}

} // namespace tamrix::tool
