// The names of a folder that match a pattern, as FindFirstFileA,
// FindNextFileA and FindClose give them on Windows: a search handle walks
// the folder's entries (readdir) and answers those whose name matches.
#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <exception>
#include <mutex>
#include <set>
#include <string>

#include "internal.h"

using tamrix_platform::op;
using tamrix_platform::detail::error_of;
using tamrix_platform::detail::fail_with;
using tamrix_platform::detail::set_error;
using tamrix_platform::detail::should_fail;

namespace {

// One search under way: the folder being read and the pattern of its names.
struct search {
    DIR *folder = nullptr;
    std::string path; // the folder's path, ending in its separator (or empty: the current folder)
    std::string pattern;
};

std::mutex searches_lock;
std::set<search *> searches; // those not yet closed

// Answers whether `name` matches `pattern`, in which `*` stands for any run
// of characters and `?` for any one.
bool matches(const char *pattern, const char *name)
{
    const char *star = nullptr; // the pattern just after the last `*` met
    const char *resume = nullptr; // where the name goes on when the run after it fails
    while (*name != '\0') {
        if (*pattern == '*') {
            star = ++pattern;
            resume = name;
        } else if (*pattern == '?' || *pattern == *name) {
            ++pattern;
            ++name;
        } else if (star != nullptr) {
            pattern = star;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*')
        ++pattern;
    return *pattern == '\0';
}

// Fills `found` for the entry `name` of the search; answers false when it
// is gone meanwhile (it is passed over).
bool describe(const search &s, const char *name, LPWIN32_FIND_DATAA found)
{
    struct stat info{};
    if (stat((s.path + name).c_str(), &info) != 0 && lstat((s.path + name).c_str(), &info) != 0)
        return false;
    memset(found, 0, sizeof *found);
    found->dwFileAttributes = tamrix_platform::detail::attributes_of(info);
    auto size = static_cast<uint64_t>(info.st_size);
    found->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    found->nFileSizeLow = static_cast<DWORD>(size);
    // A time before 1601 stays 0.
    tamrix_platform::detail::file_time_of(info.st_mtim, &found->ftLastWriteTime);
    strncpy(found->cFileName, name, sizeof found->cFileName - 1);
    return true;
}

// Answers the next entry of the search that matches, in `found`; false at
// the end of the folder, with the last error ERROR_NO_MORE_FILES, or when
// the folder cannot be read.
bool next_match(search &s, LPWIN32_FIND_DATAA found)
{
    for (;;) {
        errno = 0;
        struct dirent *entry = readdir(s.folder);
        if (entry == nullptr) {
            set_error(errno == 0 ? ERROR_NO_MORE_FILES : error_of(errno));
            return false;
        }
        if (matches(s.pattern.c_str(), entry->d_name) && describe(s, entry->d_name, found))
            return true;
    }
}

void end(search *s)
{
    if (s->folder != nullptr)
        closedir(s->folder);
    delete s;
}

} // namespace

HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA found)
{
    if (should_fail(op::find_file))
        return INVALID_HANDLE_VALUE;
    if (pattern == nullptr || pattern[0] == '\0' || found == nullptr) {
        set_error(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    search *s = nullptr;
    try {
        s = new search;
        std::string whole = pattern;
        size_t cut = whole.find_last_of('/');
        s->path = cut == std::string::npos ? std::string() : whole.substr(0, cut + 1);
        s->pattern = cut == std::string::npos ? whole : whole.substr(cut + 1);
    } catch (const std::exception &) {
        delete s;
        set_error(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    s->folder = opendir(s->path.empty() ? "." : s->path.c_str());
    if (s->folder == nullptr) {
        DWORD error = errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : error_of(errno);
        end(s);
        set_error(error);
        return INVALID_HANDLE_VALUE;
    }
    if (s->pattern.empty() || !next_match(*s, found)) {
        DWORD error = s->pattern.empty() ? ERROR_NO_MORE_FILES : GetLastError();
        end(s);
        set_error(error == ERROR_NO_MORE_FILES ? ERROR_FILE_NOT_FOUND : error);
        return INVALID_HANDLE_VALUE;
    }
    try {
        std::lock_guard guard(searches_lock);
        searches.insert(s);
    } catch (const std::exception &) {
        end(s);
        set_error(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    return static_cast<HANDLE>(s);
}

BOOL FindNextFileA(HANDLE handle, LPWIN32_FIND_DATAA found)
{
    if (should_fail(op::find_file))
        return FALSE;
    auto *s = static_cast<search *>(handle);
    {
        std::lock_guard guard(searches_lock);
        if (searches.count(s) == 0 || found == nullptr)
            return fail_with(ERROR_INVALID_HANDLE);
    }
    return next_match(*s, found) ? TRUE : FALSE;
}

BOOL FindClose(HANDLE handle)
{
    auto *s = static_cast<search *>(handle);
    {
        std::lock_guard guard(searches_lock);
        if (searches.erase(s) == 0)
            return fail_with(ERROR_INVALID_HANDLE);
    }
    end(s);
    return TRUE;
}
