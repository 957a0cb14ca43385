// The field reads through the connector's exports on any exchange INI file:
// the bytes are written as the file, the cabinet opened on it, and all 46
// fields read as the host reads them. Each read must answer 1, a text field a
// zero-ended text of at most 259 characters, a date field its date.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host_abi.h"
#include "exports.h"
#include "fields.h"
#include "input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size)
{
    write_input("fuzz-fields.ini", {reinterpret_cast<const char *>(bytes), size});

    char user_dir[MAX_PATH];
    BVX_CabinetOpen("fuzz-fields", 0, 0, 0, 0, 0, user_dir);
    if (std::strlen(user_dir) >= MAX_PATH)
        std::abort();
    for (const field_entry &field : field_table) {
        void *answer = nullptr;
        int value = 0;
        if (BVX_DataGet(field.id, 0, 0, 0, &answer, &value) != 1)
            std::abort();
        if (field.kind == FIELD_TEXT && (answer == nullptr || std::strlen(static_cast<char *>(answer)) >= MAX_PATH))
            std::abort();
        if (field.kind == FIELD_DATE && answer == nullptr)
            std::abort();
    }
    BVX_CabinetClose();
    std::remove("fuzz-fields.ini");
    return 0;
}
