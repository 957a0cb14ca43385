// The exchange linter on any file, through its command as `tamrix lint`
// runs it: it must answer 0 (no findings) or 1 (findings), never fail.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "commands.h"
#include "input.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The findings are printed; nobody reads them here.
    if (!std::freopen("/dev/null", "w", stdout))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size)
{
    write_input("fuzz-lint.ini", {reinterpret_cast<const char *>(bytes), size});

    tamrix::tool::Invocation call;
    call.operands = {"fuzz-lint.ini"};
    int status = tamrix::tool::lint_command(call);
    if (status != 0 && status != 1)
        std::abort();
    std::remove("fuzz-lint.ini");
    return 0;
}
