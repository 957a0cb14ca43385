// On Linux nothing calls a library's entry routine, so the loader's
// constructor and destructor hooks stand in for the platform: LibMain hears of
// the process attachment when the library is loaded and of the detachment when
// it is unloaded, with the module's base address as its instance.
#include <dlfcn.h>

#include "platform/platform.h"

extern "C" BOOL WINAPI LibMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

namespace {

HINSTANCE module_instance()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&LibMain), &info) == 0)
        return nullptr;
    return info.dli_fbase;
}

__attribute__((constructor)) void process_attach() { LibMain(module_instance(), DLL_PROCESS_ATTACH, nullptr); }

__attribute__((destructor)) void process_detach() { LibMain(module_instance(), DLL_PROCESS_DETACH, nullptr); }

} // namespace
