// The other programs of an ordinary Windows desktop, which open the files of
// the exchange folder whenever they like while the report application works
// there. The tests start one beside a host that stores, and kill it after.
//
//   neighbour MODE PATH [SECONDS [SEED [LONGEST_MS]]]
//
//   scanner DIR  an on-access virus scanner or the search indexer: every file
//                that appears in DIR or changes (seen through
//                ReadDirectoryChangesW and by listing the folder every
//                millisecond) is opened for reading, sharing reading and
//                writing but not deletion, read a little and held a random
//                1-50 ms (from SEED; up to LONGEST_MS if given, as a scanner
//                that reads a large file whole) before it is closed. A file
//                that another program holds against it is tried again every
//                millisecond for 200 ms, as a scanner that waits for the
//                writer to close.
//   poller INI   a practice application that polls the marker: the result
//                section's Write key through GetPrivateProfileStringA, every
//                millisecond.
//   holder FILE  a practice application that keeps a file of the exchange
//                (the INI file, a document) open for reading, sharing reading
//                only, for good.
//   blinker FILE one that opens it so for 5 ms every 20 ms.
//   renamer INI  a sync client that renames the INI file away (to INI.sync)
//                every 5-20 ms and back over its name 1-5 ms later, each
//                rename tried again every millisecond while it is refused.
//   writer INI   a practice application that writes a key of its own, the
//                counter `Counter` of its section `status`, every 5-20 ms
//                through WritePrivateProfileStringA (a refused write is tried
//                again a millisecond later); before each write it reads the
//                counter back, and counts as lost every write of its own that
//                is no longer there.
//   keeper INI   a sync client or an indexer that opens every document file
//                and every aside copy of the exchange of INI (BASE.dat,
//                BASE.htm, BASE.d~~, BASE.h~~, for INI BASE.ini) as soon as
//                it appears, sharing reading, writing and deletion, and
//                keeps each open for good: the handle follows the file
//                through its moves, and a removal of it stays pending, its
//                name standing, until the end.
//   locker FILE  an exclusive scanner or a backup agent: opens the file for
//                reading sharing nothing, holds it LONGEST_MS (300 unless
//                given) and lets it go.
//
// It prints "ready" once it is at work, then every 100 ms a line
// "status NAME=COUNT ..." of what it did so far (the last such line tells the
// test that the neighbour really was at work). It stops by itself after
// SECONDS (60 unless given, at most 600).
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>

namespace {

std::atomic<long> counters[4];

// Prints the counters under their names.
void print_status(const char *const names[4])
{
    std::printf("status");
    for (int i = 0; i < 4; ++i)
        if (names[i] != nullptr)
            std::printf(" %s=%ld", names[i], counters[i].load());
    std::printf("\n");
    std::fflush(stdout);
}

// ---------------------------------------------------------------------------
// The scanner

enum { OPENED, WORK_FILES, GAVE_UP, EVENTS };
const char *const scanner_names[4] = {"opened", "work", "gave_up", "events"};

std::mutex random_lock;
std::mt19937 random_source;
int longest_hold_ms = 50;

int hold_ms()
{
    std::lock_guard<std::mutex> hold(random_lock);
    return std::uniform_int_distribution<int>(1, longest_hold_ms)(random_source);
}

// Opens the file as a scanner does, reads a little, holds it and closes it.
void scan_file(const std::string &path)
{
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return;
    const DWORD start = GetTickCount();
    for (;;) {
        HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            char bytes[4096];
            DWORD done = 0;
            ReadFile(file, bytes, sizeof bytes, &done, nullptr);
            Sleep(static_cast<DWORD>(hold_ms()));
            CloseHandle(file);
            ++counters[OPENED];
            if (path.back() == '~')
                ++counters[WORK_FILES];
            return;
        }
        const DWORD error = GetLastError();
        // A file that has gone is not scanned; one that its writer holds is
        // scanned once the writer lets go.
        if (error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION && error != ERROR_ACCESS_DENIED)
            return;
        if (GetTickCount() - start > 200) {
            ++counters[GAVE_UP];
            return;
        }
        Sleep(1);
    }
}

std::atomic<int> scans_running{0};

// Scans the file on a thread of its own, as a scanner serves many files at
// once; at most 64 at a time.
void scan_later(const std::string &path)
{
    if (++scans_running > 64) {
        --scans_running;
        return;
    }
    std::thread([path] {
        scan_file(path);
        --scans_running;
    }).detach();
}

// The folder's files with their last write time and size.
using Listing = std::map<std::string, std::tuple<DWORD, DWORD, DWORD>>;

Listing list_folder(const std::string &dir)
{
    Listing listing;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((dir + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return listing;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            listing[found.cFileName] = {found.ftLastWriteTime.dwLowDateTime, found.ftLastWriteTime.dwHighDateTime,
                                        found.nFileSizeLow};
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return listing;
}

// Lists the folder every millisecond and scans what is new or changed.
void poll_folder(const std::string &dir, Listing seen)
{
    for (;;) {
        Listing now = list_folder(dir);
        for (const auto &[name, stamp] : now) {
            auto earlier = seen.find(name);
            if (earlier == seen.end() || earlier->second != stamp)
                scan_later(dir + "\\" + name);
        }
        seen = std::move(now);
        Sleep(1);
    }
}

// Scans every file that the system reports added, changed or renamed to.
void watch_folder(HANDLE folder, const std::string &dir)
{
    alignas(DWORD) static char changes[64 * 1024];
    for (;;) {
        DWORD size = 0;
        if (!ReadDirectoryChangesW(folder, changes, sizeof changes, FALSE,
                                   FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE |
                                       FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_CREATION,
                                   &size, nullptr, nullptr)) {
            Sleep(1);
            continue;
        }
        for (DWORD at = 0; size != 0;) {
            const auto *change = reinterpret_cast<const FILE_NOTIFY_INFORMATION *>(changes + at);
            ++counters[EVENTS];
            if (change->Action == FILE_ACTION_ADDED || change->Action == FILE_ACTION_MODIFIED ||
                change->Action == FILE_ACTION_RENAMED_NEW_NAME) {
                char name[MAX_PATH];
                const int length =
                    WideCharToMultiByte(CP_ACP, 0, change->FileName, static_cast<int>(change->FileNameLength / 2),
                                        name, sizeof name - 1, nullptr, nullptr);
                name[length > 0 ? length : 0] = 0;
                if (length > 0)
                    scan_later(dir + "\\" + name);
            }
            if (change->NextEntryOffset == 0)
                break;
            at += change->NextEntryOffset;
        }
    }
}

bool start_scanner(const std::string &dir, unsigned seed)
{
    random_source.seed(seed);
    HANDLE folder = CreateFileA(dir.c_str(), FILE_LIST_DIRECTORY,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE)
        return false;
    std::thread(watch_folder, folder, dir).detach();
    std::thread(poll_folder, dir, list_folder(dir)).detach();
    return true;
}

// ---------------------------------------------------------------------------
// The practice application's side

enum { READS, MARKED };
const char *const poller_names[4] = {"reads", "marked", nullptr, nullptr};

enum { HOLDS, REFUSED };
const char *const holder_names[4] = {"holds", "refused", nullptr, nullptr};

void poll_marker(const std::string &ini)
{
    for (;;) {
        char value[16];
        GetPrivateProfileStringA("result", "Write", "", value, sizeof value, ini.c_str());
        ++counters[READS];
        if (std::strcmp(value, "1") == 0)
            ++counters[MARKED];
        Sleep(1);
    }
}

// Opens the file for reading as the practice application does.
HANDLE open_shared_read(const std::string &path)
{
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ++counters[file != INVALID_HANDLE_VALUE ? HOLDS : REFUSED];
    return file;
}

enum { RENAMES, RENAME_REFUSED };
const char *const renamer_names[4] = {"renames", "refused", nullptr, nullptr};

int random_ms(int least, int most)
{
    std::lock_guard<std::mutex> hold(random_lock);
    return std::uniform_int_distribution<int>(least, most)(random_source);
}

// Moves `from` to `to` as a sync client does, trying again every millisecond
// while it is refused.
void move_until_done(const std::string &from, const std::string &to)
{
    while (!MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        ++counters[RENAME_REFUSED];
        Sleep(1);
    }
}

void rename_away_and_back(const std::string &ini)
{
    const std::string away = ini + ".sync";
    for (;;) {
        Sleep(static_cast<DWORD>(random_ms(5, 20)));
        move_until_done(ini, away);
        Sleep(static_cast<DWORD>(random_ms(1, 5)));
        move_until_done(away, ini);
        ++counters[RENAMES];
    }
}

enum { WRITES, LOST, WRITE_REFUSED };
const char *const writer_names[4] = {"writes", "lost", "refused", nullptr};

void write_counter(const std::string &ini)
{
    for (long counter = 1;; ++counter) {
        Sleep(static_cast<DWORD>(random_ms(5, 20)));
        char value[32];
        GetPrivateProfileStringA("status", "Counter", "", value, sizeof value, ini.c_str());
        if (counter > 1 && std::atol(value) != counter - 1)
            ++counters[LOST];
        std::snprintf(value, sizeof value, "%ld", counter);
        while (!WritePrivateProfileStringA("status", "Counter", value, ini.c_str())) {
            ++counters[WRITE_REFUSED];
            Sleep(1);
        }
        ++counters[WRITES];
    }
}

void blink(const std::string &path)
{
    for (;;) {
        HANDLE file = open_shared_read(path);
        Sleep(5);
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
        Sleep(15);
    }
}

// Keeps every file that appears under the exchange's document and aside
// names open for good, each file once.
void keep_files(const std::string &base)
{
    std::set<std::tuple<DWORD, DWORD, DWORD>> kept;
    for (;;) {
        for (const char *ending : {".dat", ".htm", ".d~~", ".h~~"}) {
            const std::string path = base + ending;
            HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file == INVALID_HANDLE_VALUE) {
                if (GetLastError() != ERROR_FILE_NOT_FOUND)
                    ++counters[REFUSED];
                continue;
            }
            BY_HANDLE_FILE_INFORMATION info;
            if (GetFileInformationByHandle(file, &info) &&
                kept.insert({info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow}).second)
                ++counters[HOLDS]; // never closed
            else
                CloseHandle(file);
        }
        Sleep(1);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: neighbour scanner|poller|holder|blinker|locker|keeper|renamer|writer PATH"
                             " [SECONDS [SEED [LONGEST_MS]]]\n");
        return 2;
    }
    const std::string mode = argv[1], path = argv[2];
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 60;
    const unsigned seed = argc > 4 ? static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10)) : 1;
    if (argc > 5)
        longest_hold_ms = std::clamp(std::atoi(argv[5]), 1, 60000);
    const DWORD limit_ms = static_cast<DWORD>(seconds > 0 && seconds <= 600 ? seconds : 600) * 1000;

    const char *const *names = nullptr;
    if (mode == "scanner") {
        if (!start_scanner(path, seed)) {
            std::fprintf(stderr, "neighbour: cannot watch %s (%lu)\n", path.c_str(), GetLastError());
            return 1;
        }
        names = scanner_names;
    } else if (mode == "poller") {
        std::thread(poll_marker, path).detach();
        names = poller_names;
    } else if (mode == "holder") {
        // Held until the process ends: the handle is never closed.
        if (open_shared_read(path) == INVALID_HANDLE_VALUE) {
            std::fprintf(stderr, "neighbour: cannot hold %s (%lu)\n", path.c_str(), GetLastError());
            return 1;
        }
        names = holder_names;
    } else if (mode == "renamer" || mode == "writer") {
        random_source.seed(seed);
        std::thread(mode == "renamer" ? rename_away_and_back : write_counter, path).detach();
        names = mode == "renamer" ? renamer_names : writer_names;
    } else if (mode == "blinker") {
        std::thread(blink, path).detach();
        names = holder_names;
    } else if (mode == "keeper") {
        std::thread(keep_files, path.substr(0, path.size() >= 4 ? path.size() - 4 : 0)).detach();
        names = holder_names;
    } else if (mode == "locker") {
        HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            std::fprintf(stderr, "neighbour: cannot lock %s (%lu)\n", path.c_str(), GetLastError());
            return 1;
        }
        ++counters[HOLDS];
        const int hold_ms = argc > 5 ? longest_hold_ms : 300;
        std::thread([file, hold_ms] {
            Sleep(static_cast<DWORD>(hold_ms));
            CloseHandle(file);
        }).detach();
        names = holder_names;
    } else {
        std::fprintf(stderr, "neighbour: no mode %s\n", mode.c_str());
        return 2;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < limit_ms) {
        Sleep(100);
        print_status(names);
    }
    // The threads are still at work: the process ends them with itself.
    ExitProcess(0);
}
