// The floors in linux32: POSIX calls, as a program that reads and writes the
// exchange's files itself would make them.
#include "machine.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/posix/testing.h"

namespace bench::machine {

namespace {

std::atomic<long long> floor_fsyncs{0};

int counted_fsync(int fd)
{
    ++floor_fsyncs;
    return fsync(fd);
}

} // namespace

long long floor_syncs() { return floor_fsyncs; }

// The platform layer counts every fsync it makes, for the connector or for
// any other caller; in the timed parts only the connector calls it.
void count_library_syncs(void *) {}

long long library_syncs() { return tamrix_platform::sync_count(); }

long long floor_calls() { return -1; }

void count_library_calls(void *) {}

long long library_calls() { return -1; }

std::size_t read_into(const std::string &path, char *buffer, std::size_t size)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct stat info{};
    ssize_t n = fstat(fd, &info) == 0 && static_cast<std::size_t>(info.st_size) <= size
                    ? read(fd, buffer, static_cast<std::size_t>(info.st_size))
                    : -1;
    close(fd);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

char *read_new(const std::string &path, std::size_t &size)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat info{};
    char *block = nullptr;
    if (fstat(fd, &info) == 0 && (block = static_cast<char *>(std::malloc(info.st_size + 1)))) {
        size = static_cast<std::size_t>(info.st_size);
        std::size_t done = 0;
        for (ssize_t n = 1; done < size && n > 0; done += n > 0 ? static_cast<std::size_t>(n) : 0)
            n = read(fd, block + done, size - done);
        block[done] = 0;
    }
    close(fd);
    return block;
}

void release(char *block) { std::free(block); }

bool write_flushed(const std::string &path, const void *bytes, std::size_t size, file_time time)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    const char *at = static_cast<const char *>(bytes);
    bool ok = true;
    for (std::size_t done = 0; ok && done < size;) {
        ssize_t n = write(fd, at + done, size - done);
        ok = n > 0;
        done += ok ? static_cast<std::size_t>(n) : 0;
    }
    if (ok && time.seconds != 0) {
        struct timespec times[2] = {{static_cast<time_t>(time.seconds), 0}, {static_cast<time_t>(time.seconds), 0}};
        ok = futimens(fd, times) == 0;
    }
    ok = ok && counted_fsync(fd) == 0;
    return close(fd) == 0 && ok;
}

bool move(const std::string &from, const std::string &to) { return rename(from.c_str(), to.c_str()) == 0; }

bool remove(const std::string &path) { return unlink(path.c_str()) == 0; }

bool make_folder(const std::string &path) { return mkdir(path.c_str(), 0777) == 0 || errno == EEXIST; }

bool sync_folder(const std::string &folder)
{
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool ok = fd >= 0 && counted_fsync(fd) == 0;
    if (fd >= 0)
        close(fd);
    return ok;
}

void settle() { sync(); }

std::vector<folder_entry> list_folder(const std::string &folder)
{
    std::vector<folder_entry> entries;
    DIR *dir = opendir(folder.c_str());
    if (!dir)
        return entries;
    while (const dirent *entry = readdir(dir)) {
        struct stat info{};
        if (fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
            continue;
        entries.push_back({entry->d_name, static_cast<std::uint64_t>(info.st_size),
                           static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000000000u +
                               static_cast<std::uint64_t>(info.st_mtim.tv_nsec),
                           static_cast<std::uint64_t>(info.st_ino)});
    }
    closedir(dir);
    return entries;
}

std::intptr_t open_held(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct flock lock{};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET; // the whole file
    if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void close_held(std::intptr_t file) { close(static_cast<int>(file)); }

namespace {

// A figure of /proc/self/status in bytes ("VmRSS", "VmHWM").
long long status_figure(const char *name)
{
    std::FILE *status = std::fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    char line[256];
    long long kib = -1;
    std::size_t length = std::strlen(name);
    while (kib < 0 && std::fgets(line, sizeof line, status))
        if (std::strncmp(line, name, length) == 0 && line[length] == ':')
            kib = std::atoll(line + length + 1);
    std::fclose(status);
    return kib < 0 ? -1 : kib * 1024;
}

long long baseline = 0;

} // namespace

// Linux resets the peak resident set through clear_refs.
void reset_peak()
{
    if (std::FILE *refs = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", refs);
        std::fclose(refs);
    }
    baseline = status_figure("VmRSS");
}

long long peak_growth() { return status_figure("VmHWM") - baseline; }

char separator() { return '/'; }

} // namespace bench::machine
