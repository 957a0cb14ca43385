// The host side of the connector: its structures as the host lays them out,
// and a loader that opens the library by name at run time and resolves its
// exports, as the report application does. The tests and the tamrix tool use
// this one copy.
#pragma once

#include <string>
#include <vector>

#include "host_abi.h"
#include "platform/message_box.h"
#include "platform/platform.h"

namespace tamrix {

// The host's structures, as the connector declares them.
using RecordInfo = ::record_info;
using DocumentRecord = ::document_record;
using RecordCursor = ::record_cursor;

// The names of the connector's exports, in the order of the host's calls.
inline constexpr const char *export_names[] = {
#define TAMRIX_ENTRY(result, name, parameters, stack_bytes) #name,
#define TAMRIX_CALL(result, name, parameters) "BVX_" #name,
#include "exports.h"
};

// The exports, typed as the connector defines them; each field is named as
// its export without the BVX_ prefix.
struct Api {
#define TAMRIX_ENTRY(result, name, parameters, stack_bytes) result(WINAPI *name) parameters;
#define TAMRIX_CALL(result, name, parameters) result(*name) parameters;
#include "exports.h"
};

// The connector library, loaded by name and resolved by undecorated export
// names. Message boxes are caught: instead of waiting for a user they are
// recorded and answered with OK.
class Library {
public:
    // Loads the library at `path` and resolves every export; throws
    // std::runtime_error when it cannot be loaded or lacks an export.
    explicit Library(const std::string &path);
    ~Library();
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;

    const Api &api() const { return api_; }
    // The address of an export, or null when the library has none of that name.
    void *symbol(const char *name) const;
    // The boxes shown since the last call, oldest first.
    std::vector<Box> take_boxes();
    // The module's handle, as the platform gave it.
    HINSTANCE handle() const { return static_cast<HINSTANCE>(handle_); }

private:
    // The platform's part: loads the library and starts catching its boxes.
    static void *load(const std::string &path);
    static void unload(void *handle);
    void resolve_exports(const std::string &path);

    void *handle_ = nullptr;
    Api api_{};
};

#ifdef _WIN32
// Points the slot of `module`'s import table that holds the export `name` of
// `dll` at `replacement`, and answers what the slot held, or null when the
// module does not import it by name. The loader catches the library's message
// boxes so, the benchmarks count its syncs so, and the tests' seam stands in
// for its file calls so (platform/testing.h).
void *redirect_import(HINSTANCE module, const char *dll, const char *name, void *replacement);
// The names of the exports of `dll` that `module` imports by name, in the
// order of its import table.
std::vector<std::string> imported_names(HINSTANCE module, const char *dll);
#endif

// The library beside the running program: tamrix.dll or libtamrix.so.
std::string default_library_path();

// The directory of the running program, with its separator at the end.
std::string program_directory();

} // namespace tamrix
