// The loader's win32 part: LoadLibraryA, and the message boxes caught through
// the DLL's own import of user32!MessageBoxA.
#include "host.h"

#include <windows.h>

#include <cstring>
#include <stdexcept>
#include <utility>

namespace tamrix {
namespace {

std::vector<Box> caught_boxes;

int WINAPI catch_box(HWND, LPCSTR text, LPCSTR caption, UINT flags)
{
    caught_boxes.push_back({text ? text : "(null)", caption ? caption : "(null)", flags});
    return IDOK;
}

} // namespace

void *redirect_import(HINSTANCE module, const char *dll, const char *name, void *replacement)
{
    auto *base = reinterpret_cast<unsigned char *>(module);
    auto *dos = reinterpret_cast<IMAGE_DOS_HEADER *>(base);
    if (!base || dos->e_magic != IMAGE_DOS_SIGNATURE)
        return nullptr;
    auto *nt = reinterpret_cast<IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.Size == 0 || dir.VirtualAddress == 0)
        return nullptr;
    for (auto *imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR *>(base + dir.VirtualAddress); imp->Name; ++imp) {
        if (_stricmp(reinterpret_cast<char *>(base + imp->Name), dll) != 0 || imp->OriginalFirstThunk == 0)
            continue;
        auto *names = reinterpret_cast<IMAGE_THUNK_DATA *>(base + imp->OriginalFirstThunk);
        auto *slots = reinterpret_cast<IMAGE_THUNK_DATA *>(base + imp->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            auto *by_name = reinterpret_cast<IMAGE_IMPORT_BY_NAME *>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<char *>(by_name->Name), name) != 0)
                continue;
            DWORD old = 0;
            if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old))
                return nullptr;
            void *original = reinterpret_cast<void *>(slots->u1.Function);
            slots->u1.Function = reinterpret_cast<DWORD_PTR>(replacement);
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
            return original;
        }
    }
    return nullptr;
}

namespace {

// Points the module's import of user32!MessageBoxA at catch_box.
void catch_message_boxes(HMODULE module)
{
    redirect_import(module, "user32.dll", "MessageBoxA", reinterpret_cast<void *>(&catch_box));
}

} // namespace

void *Library::load(const std::string &path)
{
    HMODULE module = LoadLibraryA(path.c_str());
    if (!module)
        throw std::runtime_error("cannot load " + path + " (error " + std::to_string(GetLastError()) + ")");
    catch_message_boxes(module);
    caught_boxes.clear();
    return module;
}

void Library::unload(void *handle) { FreeLibrary(static_cast<HMODULE>(handle)); }

void *Library::symbol(const char *name) const
{
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

std::vector<Box> Library::take_boxes() { return std::exchange(caught_boxes, {}); }

std::string program_directory()
{
    char path[MAX_PATH * 4] = {};
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string dir(path, n);
    return dir.substr(0, dir.find_last_of("\\/") + 1);
}

std::string default_library_path() { return program_directory() + "tamrix.dll"; }

} // namespace tamrix
