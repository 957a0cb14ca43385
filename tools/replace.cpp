#include "replace.h"

#include <cstdio>
#include <cstring>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "files.h"

namespace tamrix::tool {

namespace {

// Returns the length of the folder part of `path`, its separator left out:
// 0 for a name in the current folder.
std::size_t folder_length(const char *path)
{
    std::size_t cut = 0;
    for (std::size_t i = 0; path[i] != '\0'; ++i) {
#ifdef _WIN32
        if (path[i] == '\\' || path[i] == '/')
#else
        if (path[i] == '/')
#endif
            cut = i + 1;
    }
    return cut;
}

// Returns 1 when the folder that holds `path` is there.
int folder_present(const char *path)
{
    std::size_t length = folder_length(path);
    if (length == 0)
        return 1;
    char folder[MAX_PATH * 4];
    if (length >= sizeof folder)
        return 0;
    std::memcpy(folder, path, length);
    folder[length] = '\0';
    DWORD attributes = GetFileAttributesA(folder);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Gives the flushed work file what the platform lets the new file keep of
// the old one, of `attributes`: in win32 its not-indexed attribute (the
// archive flag is the system's to set); in linux32 its owner and group (as
// far as the writer may give them) and its permissions, flushed again so
// that they are on the disk before the move.
void keep_owner_and_mode(const char *work, const char *path, DWORD attributes)
{
#ifdef _WIN32
    (void)path;
    if (attributes & FILE_ATTRIBUTE_NOT_CONTENT_INDEXED)
        SetFileAttributesA(work, FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
#else
    (void)attributes;
    struct stat old{};
    if (stat(path, &old) != 0)
        return;
    // A writer who is not root may still give the file its group.
    if (chown(work, old.st_uid, old.st_gid) != 0)
        (void)chown(work, static_cast<uid_t>(-1), old.st_gid);
    // After chown, which takes the set-id bits away.
    (void)chmod(work, old.st_mode & 07777);
    int fd = open(work, O_RDONLY);
    if (fd >= 0) {
        (void)fsync(fd);
        close(fd);
    }
#endif
}

} // namespace

int replace_file(const char *path, const char *work, const void *bytes, DWORD size)
{
    // The replace waits out what passes as the connector's writes do, on an
    // account of its own.
    start_call();
    DWORD attributes;
    switch (name_attributes(path, &attributes)) {
    case NAME_UNKNOWN:
        return REPLACE_UNKNOWN;
    case NAME_FREE:
        if (!folder_present(path))
            return REPLACE_NO_FOLDER;
        break;
    case NAME_TAKEN:
        if (kept_by(attributes) != KEPT_NOT)
            return REPLACE_KEPT;
        break;
    }
    if (!write_whole(work, bytes, size, NULL)) {
        int outcome = name_taken(work) ? REPLACE_WRITE_FAILED
                      : folder_present(path) ? REPLACE_WORK_FAILED
                                             : REPLACE_NO_FOLDER;
        remove_file(work);
        return outcome;
    }
    if (attributes != INVALID_FILE_ATTRIBUTES)
        keep_owner_and_mode(work, path, attributes);
    if (!move_file(work, path, MOVE_REPLACE | MOVE_DURABLE)) {
        remove_file(work);
        return REPLACE_MOVE_FAILED;
    }
    return REPLACE_DONE;
}

std::size_t work_name_beside(char *out, const char *path)
{
    static unsigned counter = 0;
#ifdef _WIN32
    unsigned long process = GetCurrentProcessId();
#else
    unsigned long process = static_cast<unsigned long>(getpid());
#endif
    std::size_t folder = folder_length(path);
    char name[64];
    int length = std::snprintf(name, sizeof name, "tamrix-%lx-%u.tw~", process, ++counter);
    if (length <= 0 || folder + static_cast<std::size_t>(length) >= MAX_PATH)
        return 0;
    std::memcpy(out, path, folder);
    std::memcpy(out + folder, name, static_cast<std::size_t>(length) + 1);
    return folder + static_cast<std::size_t>(length);
}

} // namespace tamrix::tool
