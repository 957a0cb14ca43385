// What the machine does directly, without the connector: the floors of the
// benchmarks, made of the lane's own system calls (POSIX in linux32, the
// Windows calls in win32), and the process's peak memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bench::machine {

// The time of a file, in the lane's own form; zero leaves the times alone.
struct file_time {
    long long seconds = 0; // since 1970, UTC
};

// Reads the whole file `path` into `buffer` of `size` bytes: open, size,
// one read, close. Returns the bytes read, 0 when it cannot.
std::size_t read_into(const std::string &path, char *buffer, std::size_t size);

// Reads the whole file `path` into a new block of its size plus one, as a
// reader that keeps it does: open, size, allocate, read, close. Returns the
// block (free it with release) or null; `size` is the file's size.
char *read_new(const std::string &path, std::size_t &size);
void release(char *block);

// Writes `bytes` as the whole new file `path`, gives it `time`, and flushes
// it to the disk before it is closed.
bool write_flushed(const std::string &path, const void *bytes, std::size_t size, file_time time);

// Moves `from` to `to`, replacing it, the move written through to the disk
// where the lane's move can be (win32); sync_folder makes it durable in
// linux32.
bool move(const std::string &from, const std::string &to);
bool remove(const std::string &path);

// Makes the folder `path` unless it is there.
bool make_folder(const std::string &path);

// Makes the moves in `folder` durable (linux32: fsync of the folder; win32:
// the moves were written through, nothing to do).
bool sync_folder(const std::string &folder);

// The syncs made so far, for the column of syncs a call makes. The floor's
// are counted here at each call: linux32 each fsync, win32 each
// FlushFileBuffers and each move written through. The connector's are
// counted at its own calls: linux32 through the platform layer's count of
// its fsync calls; win32 through the connector's imports of FlushFileBuffers
// and MoveFileExA, which count_library_syncs turns to counting calls of
// them, the moves counted when they are written through. -1: cannot count.
long long floor_syncs();
void count_library_syncs(void *module);
long long library_syncs();

// The kernel32 file calls made so far (win32: every call of a file, a
// handle, a name or a folder listing: CreateFileA, ReadFile, WriteFile,
// GetFileSize, GetFileType, GetFileTime, SetFileTime, CloseHandle,
// FlushFileBuffers, MoveFileExA, DeleteFileA, GetFileAttributesA,
// SetFileAttributesA, GetFinalPathNameByHandleA, FindFirstFileA,
// FindNextFileA, FindClose), the floor's at its own calls, the connector's
// through its import table as for the syncs; -1 where the lane does not
// count them (linux32, where strace counts the system calls).
long long floor_calls();
void count_library_calls(void *module);
long long library_calls();

// A file of the folder as a program that watches the folder sees it: its
// name, and what changes when the file is written or replaced.
struct folder_entry {
    std::string name;
    std::uint64_t size = 0, written = 0, identity = 0; // identity: the inode in linux32, 0 in win32
};
std::vector<folder_entry> list_folder(const std::string &folder);

// Opens `path` as another program reads it, sharing reading only (no
// FILE_SHARE_DELETE): win32 CreateFileA with FILE_SHARE_READ; linux32 the
// read lock over the whole file that the posix layer's readers take, so the
// connector meets it as it meets another reader. Answers -1 when the file
// cannot be opened so (a writer holds it, it is gone); close_held closes it.
std::intptr_t open_held(const std::string &path);
void close_held(std::intptr_t file);

// Writes every dirty page out, between timed parts, so that one part's
// writing does not fall into the next one's time (linux32; win32 has no such
// call and relies on alternating the order instead).
void settle();

// The growth of the process's memory over a stretch of work: reset_peak() at its
// start, then peak_growth() answers by how many bytes the peak resident set
// rose above the resident set at the start. When the lane cannot reset the
// peak (win32), the answer is only good in a process whose peak so far is
// its current size: the harness measures each case in a process of its own.
void reset_peak();
long long peak_growth();

// The separator of the lane's paths.
char separator();

} // namespace bench::machine
