// The floors in win32: the Windows calls, as a program that reads and writes
// the exchange's files itself would make them.
#include "machine.h"

#include <windows.h>
#include <psapi.h>

#include <atomic>
#include <cstdlib>

#include "host.h"

namespace bench::machine {

namespace {

std::atomic<long long> floor_count{0};

// The connector's syncs, counted once its imports are redirected.
std::atomic<long long> library_count{-1};
decltype(&FlushFileBuffers) real_flush = nullptr;
decltype(&MoveFileExA) real_move = nullptr;

// The connector's kernel32 file calls, counted once its imports are
// redirected; the floor's, at its own calls.
std::atomic<long long> library_call_count{-1};
std::atomic<long long> floor_call_count{0};

BOOL WINAPI counting_flush(HANDLE file)
{
    ++library_count;
    return real_flush(file);
}

BOOL WINAPI counting_move(LPCSTR from, LPCSTR to, DWORD flags)
{
    if (flags & MOVEFILE_WRITE_THROUGH)
        ++library_count;
    return real_move(from, to, flags);
}

// A stand-in for each counted import: it counts the call and calls what the
// import pointed at before (for FlushFileBuffers and MoveFileExA, the sync
// counters above).
template <auto Tag, typename Result, typename... Args> struct call_counter {
    static inline Result(WINAPI *real)(Args...) = nullptr;
    static Result WINAPI call(Args... args)
    {
        ++library_call_count;
        return real(args...);
    }
};

template <auto Tag, typename Result, typename... Args>
bool count_import(HMODULE module, const char *name, Result(WINAPI *)(Args...))
{
    using counter = call_counter<Tag, Result, Args...>;
    void *before = tamrix::redirect_import(module, "kernel32.dll", name, reinterpret_cast<void *>(&counter::call));
    counter::real = reinterpret_cast<Result(WINAPI *)(Args...)>(before);
    return before != nullptr;
}

HANDLE open_to_read(const std::string &path)
{
    return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

} // namespace

std::size_t read_into(const std::string &path, char *buffer, std::size_t size)
{
    HANDLE file = open_to_read(path);
    ++floor_call_count;
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    DWORD length = GetFileSize(file, nullptr), done = 0;
    bool ok = length != INVALID_FILE_SIZE && length <= size && ReadFile(file, buffer, length, &done, nullptr);
    CloseHandle(file);
    floor_call_count += 3;
    return ok ? done : 0;
}

char *read_new(const std::string &path, std::size_t &size)
{
    HANDLE file = open_to_read(path);
    ++floor_call_count;
    if (file == INVALID_HANDLE_VALUE)
        return nullptr;
    DWORD length = GetFileSize(file, nullptr), done = 0;
    // The size, the read and the close.
    floor_call_count += 3;
    char *block = length != INVALID_FILE_SIZE ? static_cast<char *>(std::malloc(length + 1)) : nullptr;
    if (block) {
        ReadFile(file, block, length, &done, nullptr);
        block[done] = 0;
        size = done;
    }
    CloseHandle(file);
    return block;
}

void release(char *block) { std::free(block); }

bool write_flushed(const std::string &path, const void *bytes, std::size_t size, file_time time)
{
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ++floor_call_count;
    if (file == INVALID_HANDLE_VALUE)
        return false;
    // The write, the flush and the close; the times below.
    floor_call_count += 3;
    DWORD done = 0;
    bool ok = size == 0 || (WriteFile(file, bytes, static_cast<DWORD>(size), &done, nullptr) && done == size);
    if (ok && time.seconds != 0) {
        // 100-nanosecond intervals since 1601.
        unsigned long long ticks = (static_cast<unsigned long long>(time.seconds) + 11644473600ull) * 10000000ull;
        FILETIME stamp{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
        ok = SetFileTime(file, &stamp, &stamp, &stamp);
        ++floor_call_count;
    }
    ++floor_count;
    ok = ok && FlushFileBuffers(file);
    return CloseHandle(file) && ok;
}

bool move(const std::string &from, const std::string &to)
{
    ++floor_count;
    ++floor_call_count;
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

bool remove(const std::string &path) { return DeleteFileA(path.c_str()); }

bool make_folder(const std::string &path)
{
    return CreateDirectoryA(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

bool sync_folder(const std::string &) { return true; }

void settle() {}

long long floor_syncs() { return floor_count; }

// The count is kept only when both imports were redirected: half the syncs
// would mislead.
void count_library_syncs(void *module)
{
    if (real_flush || real_move)
        return;
    auto *handle = static_cast<HMODULE>(module);
    real_flush = reinterpret_cast<decltype(real_flush)>(
        tamrix::redirect_import(handle, "kernel32.dll", "FlushFileBuffers", reinterpret_cast<void *>(&counting_flush)));
    real_move = reinterpret_cast<decltype(real_move)>(
        tamrix::redirect_import(handle, "kernel32.dll", "MoveFileExA", reinterpret_cast<void *>(&counting_move)));
    if (real_flush && real_move)
        library_count = 0;
}

long long library_syncs() { return library_count; }

long long floor_calls() { return floor_call_count; }

// The count is kept only when every file call the connector imports was
// redirected; the listing calls only where it imports them.
void count_library_calls(void *module)
{
    static bool counted = false;
    if (counted)
        return;
    counted = true;
    auto *handle = static_cast<HMODULE>(module);
    int redirected = count_import<1>(handle, "CreateFileA", &CreateFileA) +
                     count_import<2>(handle, "ReadFile", &ReadFile) + count_import<3>(handle, "WriteFile", &WriteFile) +
                     count_import<4>(handle, "GetFileSize", &GetFileSize) +
                     count_import<5>(handle, "GetFileType", &GetFileType) +
                     count_import<6>(handle, "GetFileTime", &GetFileTime) +
                     count_import<7>(handle, "SetFileTime", &SetFileTime) +
                     count_import<8>(handle, "CloseHandle", &CloseHandle) +
                     count_import<9>(handle, "FlushFileBuffers", &FlushFileBuffers) +
                     count_import<10>(handle, "MoveFileExA", &MoveFileExA) +
                     count_import<11>(handle, "DeleteFileA", &DeleteFileA) +
                     count_import<12>(handle, "GetFileAttributesA", &GetFileAttributesA) +
                     count_import<13>(handle, "SetFileAttributesA", &SetFileAttributesA) +
                     count_import<14>(handle, "GetFinalPathNameByHandleA", &GetFinalPathNameByHandleA);
    count_import<15>(handle, "FindFirstFileA", &FindFirstFileA);
    count_import<16>(handle, "FindNextFileA", &FindNextFileA);
    count_import<17>(handle, "FindClose", &FindClose);
    bool all = redirected == 14;
    if (all)
        library_call_count = 0;
}

long long library_calls() { return library_call_count; }

std::vector<folder_entry> list_folder(const std::string &folder)
{
    std::vector<folder_entry> entries;
    WIN32_FIND_DATAA found{};
    HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return entries;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        entries.push_back({found.cFileName,
                           (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow,
                           (static_cast<std::uint64_t>(found.ftLastWriteTime.dwHighDateTime) << 32) |
                               found.ftLastWriteTime.dwLowDateTime,
                           0});
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return entries;
}

std::intptr_t open_held(const std::string &path)
{
    HANDLE file = open_to_read(path);
    return file == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<std::intptr_t>(file);
}

void close_held(std::intptr_t file) { CloseHandle(reinterpret_cast<HANDLE>(file)); }

namespace {

PROCESS_MEMORY_COUNTERS counters()
{
    PROCESS_MEMORY_COUNTERS c{};
    c.cb = sizeof c;
    GetProcessMemoryInfo(GetCurrentProcess(), &c, sizeof c);
    return c;
}

long long baseline = 0;

} // namespace

// Windows cannot reset the peak working set: a measurement runs in a process
// of its own, and counts from the peak so far.
void reset_peak()
{
    PROCESS_MEMORY_COUNTERS c = counters();
    baseline = static_cast<long long>(c.WorkingSetSize > c.PeakWorkingSetSize ? c.WorkingSetSize : c.PeakWorkingSetSize);
}

long long peak_growth() { return static_cast<long long>(counters().PeakWorkingSetSize) - baseline; }

char separator() { return '\\'; }

} // namespace bench::machine
