// The loader's part that both platforms share: every export resolved by its
// name from the one export list. The platform's own part is in win32.cpp or
// posix.cpp.
#include "host.h"

#include <stdexcept>
#include <type_traits>

namespace tamrix {

Library::Library(const std::string &path) : handle_(load(path))
{
    resolve_exports(path);
}

Library::~Library() { unload(handle_); }

void Library::resolve_exports(const std::string &path)
{
    auto resolve = [&](auto &field, const char *name) {
        void *address = symbol(name);
        if (address == nullptr) {
            unload(handle_);
            throw std::runtime_error("cannot load " + path + ": it has no export " + name);
        }
        field = reinterpret_cast<std::remove_reference_t<decltype(field)>>(address);
    };
#define TAMRIX_ENTRY(result, name, parameters, stack_bytes) resolve(api_.name, #name);
#define TAMRIX_CALL(result, name, parameters) resolve(api_.name, "BVX_" #name);
#include "exports.h"
}

} // namespace tamrix
