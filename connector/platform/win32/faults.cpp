// The win32 lane's test seam, on the test side only: stand-ins for the
// DLL's imports of the operations from kernel32 (and of Sleep and of
// GetTickCount, which the stood-in sleeps move on), which the
// loaded tamrix.dll is pointed at through its import table. Each asks the
// account of the calls (../calls.cpp) whether it fails; a failing one sets
// the last error and answers as testing.h says without reaching the system,
// the others call the system's own function. The DLL itself is unchanged:
// what it does with the answers is what it does with the system's.
#include <atomic>
#include <iterator>

#include "../calls.h"
#include "host.h"

namespace tamrix_platform {

namespace {

// Counts a call of `which`; answers true, with the last error set, when it
// is to fail.
bool failing(op which)
{
    DWORD error = ERROR_SUCCESS;
    if (!calls::fails(which, error))
        return false;
    SetLastError(error);
    return true;
}

HANDLE WINAPI create_file(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                          DWORD disposition, DWORD flags, HANDLE templ)
{
    if (failing((access & GENERIC_WRITE) != 0 ? op::create_write : op::create_read))
        return INVALID_HANDLE_VALUE;
    return CreateFileA(name, access, share, security, disposition, flags, templ);
}

BOOL WINAPI read_file(HANDLE file, LPVOID buffer, DWORD count, LPDWORD done, LPOVERLAPPED overlapped)
{
    if (done)
        *done = 0;
    return !failing(op::read_file) && ReadFile(file, buffer, count, done, overlapped);
}

BOOL WINAPI write_file(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD done, LPOVERLAPPED overlapped)
{
    if (done)
        *done = 0;
    return !failing(op::write_file) && WriteFile(file, buffer, count, done, overlapped);
}

DWORD WINAPI get_file_size(HANDLE file, LPDWORD high)
{
    return failing(op::get_file_size) ? INVALID_FILE_SIZE : GetFileSize(file, high);
}

BOOL WINAPI get_file_time(HANDLE file, LPFILETIME creation, LPFILETIME access, LPFILETIME write)
{
    return !failing(op::get_file_time) && GetFileTime(file, creation, access, write);
}

BOOL WINAPI set_file_time(HANDLE file, const FILETIME *creation, const FILETIME *access, const FILETIME *write)
{
    return !failing(op::set_file_time) && SetFileTime(file, creation, access, write);
}

BOOL WINAPI to_local(const FILETIME *utc, LPFILETIME local)
{
    return !failing(op::to_local) && FileTimeToLocalFileTime(utc, local);
}

BOOL WINAPI to_utc(const FILETIME *local, LPFILETIME utc)
{
    return !failing(op::to_utc) && LocalFileTimeToFileTime(local, utc);
}

BOOL WINAPI to_system(const FILETIME *time, LPSYSTEMTIME system)
{
    return !failing(op::to_system) && FileTimeToSystemTime(time, system);
}

BOOL WINAPI from_system(const SYSTEMTIME *system, LPFILETIME time)
{
    return !failing(op::from_system) && SystemTimeToFileTime(system, time);
}

BOOL WINAPI move_file(LPCSTR from, LPCSTR to, DWORD flags)
{
    return !failing(op::move_file) && MoveFileExA(from, to, flags);
}

BOOL WINAPI delete_file(LPCSTR name) { return !failing(op::delete_file) && DeleteFileA(name); }

DWORD WINAPI get_attributes(LPCSTR name)
{
    return failing(op::get_attributes) ? INVALID_FILE_ATTRIBUTES : GetFileAttributesA(name);
}

BOOL WINAPI set_attributes(LPCSTR name, DWORD attributes)
{
    return !failing(op::set_attributes) && SetFileAttributesA(name, attributes);
}

BOOL WINAPI flush_file(HANDLE file) { return !failing(op::flush_file) && FlushFileBuffers(file); }

DWORD WINAPI final_path(HANDLE file, LPSTR path, DWORD size, DWORD flags)
{
    return failing(op::final_path) ? 0 : GetFinalPathNameByHandleA(file, path, size, flags);
}

HANDLE WINAPI find_first(LPCSTR pattern, LPWIN32_FIND_DATAA found)
{
    return failing(op::find_file) ? INVALID_HANDLE_VALUE : FindFirstFileA(pattern, found);
}

BOOL WINAPI find_next(HANDLE search, LPWIN32_FIND_DATAA found)
{
    return !failing(op::find_file) && FindNextFileA(search, found);
}

HLOCAL WINAPI local_alloc(UINT flags, SIZE_T size)
{
    return failing(op::local_alloc) ? nullptr : LocalAlloc(flags, size);
}

// The milliseconds of the sleeps stood in for.
std::atomic<DWORD> stood_in_ms{0};

VOID WINAPI sleep(DWORD milliseconds)
{
    if (calls::skips_sleep(milliseconds))
        stood_in_ms += milliseconds;
    else
        Sleep(milliseconds);
}

// The system's tick count, moved on by the sleeps stood in for, so that a
// wait bounded by it ends as it would.
DWORD WINAPI tick_count(void) { return GetTickCount() + stood_in_ms; }

struct stand_in {
    const char *name;
    void *address;
};

#define TAMRIX_STAND_IN(name, function) {name, reinterpret_cast<void *>(&function)}
const stand_in stand_ins[] = {
    TAMRIX_STAND_IN("LocalAlloc", local_alloc),
    TAMRIX_STAND_IN("CreateFileA", create_file),
    TAMRIX_STAND_IN("ReadFile", read_file),
    TAMRIX_STAND_IN("WriteFile", write_file),
    TAMRIX_STAND_IN("GetFileSize", get_file_size),
    TAMRIX_STAND_IN("GetFileTime", get_file_time),
    TAMRIX_STAND_IN("SetFileTime", set_file_time),
    TAMRIX_STAND_IN("FileTimeToLocalFileTime", to_local),
    TAMRIX_STAND_IN("LocalFileTimeToFileTime", to_utc),
    TAMRIX_STAND_IN("FileTimeToSystemTime", to_system),
    TAMRIX_STAND_IN("SystemTimeToFileTime", from_system),
    TAMRIX_STAND_IN("MoveFileExA", move_file),
    TAMRIX_STAND_IN("DeleteFileA", delete_file),
    TAMRIX_STAND_IN("GetFileAttributesA", get_attributes),
    TAMRIX_STAND_IN("SetFileAttributesA", set_attributes),
    TAMRIX_STAND_IN("FlushFileBuffers", flush_file),
    TAMRIX_STAND_IN("GetFinalPathNameByHandleA", final_path),
    TAMRIX_STAND_IN("FindFirstFileA", find_first),
    TAMRIX_STAND_IN("FindNextFileA", find_next),
    TAMRIX_STAND_IN("Sleep", sleep),
    TAMRIX_STAND_IN("GetTickCount", tick_count),
};
#undef TAMRIX_STAND_IN

} // namespace

void attach(HINSTANCE library)
{
    for (const stand_in &s : stand_ins)
        tamrix::redirect_import(library, "kernel32.dll", s.name, s.address);
}

std::vector<const char *> attached_imports()
{
    std::vector<const char *> names;
    for (const stand_in &s : stand_ins)
        names.push_back(s.name);
    return names;
}

void reset_calls() { calls::reset(); }

} // namespace tamrix_platform
