// Why a call failed, as Windows says it: every failing call sets the calling
// thread's last error, mostly from the errno value the system answered.
#include <errno.h>
#include <sys/stat.h>

#include <exception>

#include "internal.h"

namespace {

thread_local DWORD last_error = ERROR_SUCCESS;

// Whether the folder that holds `path` stands, as a folder; without memory
// to ask, it is taken to stand.
bool folder_stands(const char *path)
{
    try {
        struct stat info{};
        return stat(tamrix_platform::detail::folder_of(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    } catch (const std::exception &) {
        return true;
    }
}

} // namespace

void tamrix_platform::detail::set_error(DWORD error) { last_error = error; }

DWORD tamrix_platform::detail::error_of(int error, const char *path)
{
    switch (error) {
    case ENOENT:
        return path == nullptr || folder_stands(path) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    case ENOTDIR: // a name of the path that is a file, not a folder
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EBADF: // a handle of ours without the access the call needs
        return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case EEXIST:
        return ERROR_ALREADY_EXISTS;
    case EXDEV:
        return ERROR_NOT_SAME_DEVICE;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    // A network share's failures, which a reconnect may cure.
    case ENETUNREACH:
    case ENETDOWN:
    case EHOSTUNREACH:
    case EHOSTDOWN:
        return ERROR_NETWORK_UNREACHABLE;
    case ETIMEDOUT:
        return ERROR_SEM_TIMEOUT;
    case ECONNRESET:
    case ECONNABORTED:
    case ENOTCONN:
    case ESTALE:
        return ERROR_NETNAME_DELETED;
    case EREMOTEIO:
        return ERROR_UNEXP_NET_ERR;
    default:
        return ERROR_GEN_FAILURE;
    }
}

std::string tamrix_platform::detail::folder_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

DWORD GetLastError(void) { return last_error; }

void SetLastError(DWORD error) { last_error = error; }
