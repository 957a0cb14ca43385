// The path of an open file: which file a handle names once every link on the
// way is resolved, as GetFinalPathNameByHandleA answers on Windows.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <string>

#include "internal.h"

using tamrix_platform::op;
using tamrix_platform::detail::error_of;
using tamrix_platform::detail::set_error;
using tamrix_platform::detail::should_fail;

namespace {

// Answers whether `path` leads to the file `opened` describes now.
bool leads_to(const std::string &path, const struct stat &opened)
{
    struct stat named{};
    return !path.empty() && path[0] == '/' && stat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
           named.st_ino == opened.st_ino;
}

// The system's own name of the open file `fd` (its /proc entry), links
// resolved; empty when the system has none to give.
std::string name_of_descriptor(int fd)
{
    char entry[64];
    snprintf(entry, sizeof entry, "/proc/self/fd/%d", fd);
    std::string name(PATH_MAX, '\0');
    ssize_t length = readlink(entry, name.data(), name.size());
    if (length <= 0 || static_cast<size_t>(length) >= name.size())
        return std::string();
    name.resize(static_cast<size_t>(length));
    return name;
}

// The name the handle was opened by, with every link resolved; empty when it
// cannot be resolved.
std::string resolved_name(const std::string &opened_by)
{
    char *resolved = realpath(opened_by.c_str(), nullptr);
    if (resolved == nullptr)
        return std::string();
    std::string name = resolved;
    free(resolved);
    return name;
}

} // namespace

// The absolute path of the file, every link resolved: the system's name of
// the open file, or else the name it was opened by, resolved; either counts
// only while it still leads to the handle's file, so a file that was removed
// or moved away since it was opened has no path here (ERROR_FILE_NOT_FOUND).
// A Linux path has no volume, so the one form answered is the absolute path.
DWORD GetFinalPathNameByHandleA(HANDLE file, LPSTR path, DWORD size, DWORD flags)
{
    if (should_fail(op::final_path))
        return 0;
    if (flags != (FILE_NAME_NORMALIZED | VOLUME_NAME_DOS)) {
        set_error(ERROR_INVALID_PARAMETER);
        return 0;
    }
    int fd = tamrix_platform::detail::descriptor_of(file);
    if (fd < 0) {
        set_error(ERROR_INVALID_HANDLE);
        return 0;
    }
    struct stat opened{};
    if (fstat(fd, &opened) != 0) {
        set_error(error_of(errno));
        return 0;
    }
    std::string found;
    bool leads = false;
    try {
        found = name_of_descriptor(fd);
        leads = leads_to(found, opened);
        if (!leads) {
            found = resolved_name(tamrix_platform::detail::name_opened(file));
            leads = leads_to(found, opened);
        }
    } catch (const std::exception &) {
        set_error(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    if (!leads) {
        set_error(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    // Too small a buffer is told the size it needs, its terminator counted.
    if (path == nullptr || found.size() >= size)
        return static_cast<DWORD>(found.size() + 1);
    memcpy(path, found.c_str(), found.size() + 1);
    return static_cast<DWORD>(found.size());
}
