// The loader's win32 part: LoadLibraryA, and the message boxes caught through
// the DLL's own import of user32!MessageBoxA.
#include "host.h"

#include <windows.h>

#include <cstring>
#include <stdexcept>
#include <type_traits>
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

namespace {

// Hands `visit` the name and the slot of each import by name of `dll` in
// `module`'s import table, in the table's order, until it answers true.
template <typename Visit>
void each_import(HINSTANCE module, const char *dll, Visit visit)
{
    auto *base = reinterpret_cast<unsigned char *>(module);
    auto *dos = reinterpret_cast<IMAGE_DOS_HEADER *>(base);
    if (!base || dos->e_magic != IMAGE_DOS_SIGNATURE)
        return;
    auto *nt = reinterpret_cast<IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.Size == 0 || dir.VirtualAddress == 0)
        return;
    for (auto *imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR *>(base + dir.VirtualAddress); imp->Name; ++imp) {
        if (_stricmp(reinterpret_cast<char *>(base + imp->Name), dll) != 0 || imp->OriginalFirstThunk == 0)
            continue;
        auto *names = reinterpret_cast<IMAGE_THUNK_DATA *>(base + imp->OriginalFirstThunk);
        auto *slots = reinterpret_cast<IMAGE_THUNK_DATA *>(base + imp->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            auto *by_name = reinterpret_cast<IMAGE_IMPORT_BY_NAME *>(base + names->u1.AddressOfData);
            if (visit(reinterpret_cast<const char *>(by_name->Name), slots->u1.Function))
                return;
        }
    }
}

} // namespace

void *redirect_import(HINSTANCE module, const char *dll, const char *name, void *replacement)
{
    void *original = nullptr;
    each_import(module, dll, [&](const char *imported, auto &slot) {
        if (std::strcmp(imported, name) != 0)
            return false;
        DWORD old = 0;
        if (VirtualProtect(&slot, sizeof slot, PAGE_READWRITE, &old)) {
            original = reinterpret_cast<void *>(slot);
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(replacement);
            VirtualProtect(&slot, sizeof slot, old, &old);
        }
        return true;
    });
    return original;
}

std::vector<std::string> imported_names(HINSTANCE module, const char *dll)
{
    std::vector<std::string> names;
    each_import(module, dll, [&](const char *imported, auto &) {
        names.emplace_back(imported);
        return false;
    });
    return names;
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
