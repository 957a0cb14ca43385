#include "replace.h"

#include <cstdio>
#include <cstring>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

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

// Gives the work file what the platform lets the new file keep of the old
// one: in linux32 its owner and group (as far as the writer may give them)
// and its permissions. Win32 keeps its attributes through CreateFileA.
void keep_owner_and_mode(const char *work, const char *path)
{
#ifdef _WIN32
    (void)work;
    (void)path;
#else
    struct stat old{};
    if (stat(path, &old) != 0)
        return;
    // A writer who is not root may still give the file its group.
    if (chown(work, old.st_uid, old.st_gid) != 0)
        (void)chown(work, static_cast<uid_t>(-1), old.st_gid);
    // After chown, which takes the set-id bits away.
    (void)chmod(work, old.st_mode & 07777);
#endif
}

} // namespace

int replace_file(const char *path, const char *work, const void *bytes, DWORD size)
{
    DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            return REPLACE_UNKNOWN;
        if (!folder_present(path))
            return REPLACE_NO_FOLDER;
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        return REPLACE_FOLDER;
    } else if (attributes & FILE_ATTRIBUTE_READONLY) {
        return REPLACE_READ_ONLY;
    } else if (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) {
        return REPLACE_HIDDEN;
    }
    DWORD kept = FILE_ATTRIBUTE_NORMAL;
#ifdef _WIN32
    // The archive flag is the system's to set on the new file.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_NOT_CONTENT_INDEXED))
        kept = FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
#endif
    // Shared with nobody while it is written.
    HANDLE file = CreateFileA(work, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, kept, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return folder_present(path) ? REPLACE_WORK_FAILED : REPLACE_NO_FOLDER;
    DWORD done = 0;
    int ok = size == 0 || (WriteFile(file, bytes, size, &done, NULL) && done == size);
    if (ok && attributes != INVALID_FILE_ATTRIBUTES)
        keep_owner_and_mode(work, path);
    if (ok)
        ok = FlushFileBuffers(file);
    if (!CloseHandle(file))
        ok = 0;
    int outcome = REPLACE_DONE;
    if (!ok)
        outcome = REPLACE_WRITE_FAILED;
    else if (!MoveFileExA(work, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        outcome = REPLACE_MOVE_FAILED;
    if (outcome != REPLACE_DONE)
        DeleteFileA(work);
    return outcome;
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
