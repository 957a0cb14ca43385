// The loader's posix part: dlopen, and the message boxes that the posix
// platform layer records instead of showing.
#include "host.h"

#include <dlfcn.h>
#include <unistd.h>

#include <stdexcept>

#include "platform/posix/boxes.h"

namespace tamrix {

void *Library::load(const std::string &path)
{
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        throw std::runtime_error("cannot load " + path + ": " + dlerror());
    tamrix_platform::set_boxes_to_stderr(false);
    tamrix_platform::take_boxes();
    return handle;
}

void Library::unload(void *handle) { dlclose(handle); }

void *Library::symbol(const char *name) const { return dlsym(handle_, name); }

std::vector<Box> Library::take_boxes() { return tamrix_platform::take_boxes(); }

std::string program_directory()
{
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path);
    std::string dir(path, n > 0 ? static_cast<size_t>(n) : 0);
    return dir.substr(0, dir.find_last_of('/') + 1);
}

std::string default_library_path() { return program_directory() + "libtamrix.so"; }

} // namespace tamrix
