#include "host.h"

#include <cstring>
#include <stdexcept>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>

#include "platform/posix/testing.h"
#endif

namespace tamrix {

const char *const export_names[25] = {
    "LibMain",          "BVX_GetOption",      "BVX_GetImage",      "BVX_CabinetOpen",     "BVX_CabinetClose",
    "BVX_DataGet",      "BVX_DataGet2",       "BVX_DataExtSet",    "BVX_DataExtGet",      "BVX_PatientsList",
    "BVX_PatientFind",  "BVX_PatientRef",     "BVX_Free",          "BVX_RecordOpen",      "BVX_RecordClose",
    "BVX_RecordCount",  "BVX_RecordsList",    "BVX_RecordReadNext", "BVX_RecordJump",     "BVX_RecordDelete",
    "BVX_SetRecordInfo", "BVX_GetRecordInfo", "BVX_RecordExtCreate", "BVX_RecordExtFree", "BVX_RecordNew",
};

#ifdef _WIN32
namespace {

std::vector<Box> caught_boxes;

int WINAPI catch_box(HWND, LPCSTR text, LPCSTR caption, UINT flags)
{
    caught_boxes.push_back({text ? text : "(null)", caption ? caption : "(null)", flags});
    return IDOK;
}

// Points the module's import of user32!MessageBoxA at catch_box.
void catch_message_boxes(HMODULE module)
{
    auto *base = reinterpret_cast<unsigned char *>(module);
    auto *dos = reinterpret_cast<IMAGE_DOS_HEADER *>(base);
    auto *nt = reinterpret_cast<IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.Size == 0)
        return;
    for (auto *imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR *>(base + dir.VirtualAddress); imp->Name; ++imp) {
        if (_stricmp(reinterpret_cast<char *>(base + imp->Name), "user32.dll") != 0)
            continue;
        auto *names = reinterpret_cast<IMAGE_THUNK_DATA *>(base + imp->OriginalFirstThunk);
        auto *slots = reinterpret_cast<IMAGE_THUNK_DATA *>(base + imp->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            auto *by_name = reinterpret_cast<IMAGE_IMPORT_BY_NAME *>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<char *>(by_name->Name), "MessageBoxA") != 0)
                continue;
            DWORD old = 0;
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old);
            slots->u1.Function = reinterpret_cast<DWORD_PTR>(&catch_box);
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
        }
    }
}

} // namespace

Library::Library(const std::string &path)
{
    HMODULE module = LoadLibraryA(path.c_str());
    if (!module)
        throw std::runtime_error("cannot load " + path + " (error " + std::to_string(GetLastError()) + ")");
    handle_ = module;
    catch_message_boxes(module);
    caught_boxes.clear();
#define RESOLVE(field, name) api_.field = reinterpret_cast<decltype(api_.field)>(symbol(name))
#else
Library::Library(const std::string &path)
{
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_)
        throw std::runtime_error("cannot load " + path + ": " + dlerror());
    tamrix_platform::set_boxes_to_stderr(false);
    tamrix_platform::take_boxes();
#define RESOLVE(field, name) api_.field = reinterpret_cast<decltype(api_.field)>(symbol(name))
#endif
    RESOLVE(LibMain, "LibMain");
    RESOLVE(GetOption, "BVX_GetOption");
    RESOLVE(GetImage, "BVX_GetImage");
    RESOLVE(CabinetOpen, "BVX_CabinetOpen");
    RESOLVE(CabinetClose, "BVX_CabinetClose");
    RESOLVE(DataGet, "BVX_DataGet");
    RESOLVE(DataGet2, "BVX_DataGet2");
    RESOLVE(DataExtSet, "BVX_DataExtSet");
    RESOLVE(DataExtGet, "BVX_DataExtGet");
    RESOLVE(PatientsList, "BVX_PatientsList");
    RESOLVE(PatientFind, "BVX_PatientFind");
    RESOLVE(PatientRef, "BVX_PatientRef");
    RESOLVE(Free, "BVX_Free");
    RESOLVE(RecordOpen, "BVX_RecordOpen");
    RESOLVE(RecordClose, "BVX_RecordClose");
    RESOLVE(RecordCount, "BVX_RecordCount");
    RESOLVE(RecordsList, "BVX_RecordsList");
    RESOLVE(RecordReadNext, "BVX_RecordReadNext");
    RESOLVE(RecordJump, "BVX_RecordJump");
    RESOLVE(RecordDelete, "BVX_RecordDelete");
    RESOLVE(SetRecordInfo, "BVX_SetRecordInfo");
    RESOLVE(GetRecordInfo, "BVX_GetRecordInfo");
    RESOLVE(RecordExtCreate, "BVX_RecordExtCreate");
    RESOLVE(RecordExtFree, "BVX_RecordExtFree");
    RESOLVE(RecordNew, "BVX_RecordNew");
#undef RESOLVE
}

#ifdef _WIN32
Library::~Library() { FreeLibrary(static_cast<HMODULE>(handle_)); }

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
#else
Library::~Library() { dlclose(handle_); }

void *Library::symbol(const char *name) const { return dlsym(handle_, name); }

std::vector<Box> Library::take_boxes()
{
    std::vector<Box> out;
    for (auto &b : tamrix_platform::take_boxes())
        out.push_back({b.text, b.caption, b.flags});
    return out;
}

std::string program_directory()
{
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path);
    std::string dir(path, n > 0 ? static_cast<size_t>(n) : 0);
    return dir.substr(0, dir.find_last_of('/') + 1);
}

std::string default_library_path() { return program_directory() + "libtamrix.so"; }
#endif

} // namespace tamrix
