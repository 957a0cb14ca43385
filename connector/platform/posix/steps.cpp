// The step recorder, in the test build of the layer only: the file steps of
// the layer in the order the system made them, for the tests that rebuild
// what a disk may hold after a power cut at any point of them. The host
// calls from one thread, so the record is plain state.
#include <unistd.h>

#include <exception>
#include <vector>

#include "internal.h"

namespace tamrix_platform {

namespace {

bool recording = false;
std::vector<step> record;

// The inode number of the open file `fd`, or 0 when it cannot be had.
std::uint64_t file_of(int fd)
{
    struct stat info{};
    return fstat(fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_ino) : 0;
}

// Adds the step that `make` forms to the record while it is on; a record
// without memory stops growing.
template <typename Make>
void add(Make make)
{
    if (!recording)
        return;
    try {
        record.push_back(make());
    } catch (const std::exception &) {
    }
}

// The recorder's hooks.

void create_step(int fd, const char *name)
{
    add([&] { return step{step::kind::create, file_of(fd), name, {}, 0, {}}; });
}

void truncate_step(int fd, off_t size)
{
    add([&] { return step{step::kind::truncate, file_of(fd), {}, {}, static_cast<std::uint64_t>(size), {}}; });
}

void write_step(int fd, const void *bytes, size_t count)
{
    add([&] {
        off_t end = lseek(fd, 0, SEEK_CUR);
        auto offset = end >= static_cast<off_t>(count) ? static_cast<std::uint64_t>(end) - count : 0;
        return step{step::kind::write, file_of(fd), {}, {}, offset,
                    std::string(static_cast<const char *>(bytes), count)};
    });
}

void sync_file_step(int fd)
{
    add([&] { return step{step::kind::sync_file, file_of(fd), {}, {}, 0, {}}; });
}

void rename_step(const char *from, const char *to)
{
    add([&] { return step{step::kind::rename, 0, from, to, 0, {}}; });
}

void unlink_step(const char *name)
{
    add([&] { return step{step::kind::unlink, 0, name, {}, 0, {}}; });
}

void sync_folder_step(const std::string &folder)
{
    add([&] { return step{step::kind::sync_folder, 0, folder, {}, 0, {}}; });
}

} // namespace

const detail::recorder detail::step_recorder{&create_step, &truncate_step, &write_step, &sync_file_step,
                                             &rename_step, &unlink_step, &sync_folder_step};

void detail::reset_steps()
{
    recording = false;
    record.clear();
}

void record_steps(bool on) { recording = on; }

std::vector<step> steps_made() { return record; }

} // namespace tamrix_platform
