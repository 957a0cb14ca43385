// The library's export table: the 25 names of the host contract and nothing
// else, by their undecorated names, each taking the arguments the host
// passes; and, for the DLL, no import from any DLL but the system's own.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixture.h"

#ifndef _WIN32
#include <elf.h>
#endif

namespace tamrix::test {
namespace {

// One export as the host calls it: its name, the bytes its arguments take on
// the stack (32-bit slots), and whether it is the stdcall entry, which pops
// them itself (the .def file exports it as LibMain@12), or a cdecl export.
struct Export {
    std::string name;
    int stack_bytes;
    bool entry;
    bool operator==(const Export &) const = default;
};

void PrintTo(const Export &e, std::ostream *out)
{
    *out << e.name << " (" << e.stack_bytes << " bytes, " << (e.entry ? "stdcall" : "cdecl") << ")";
}

// The host contract, written out: the 25 exports in the order of the host's
// calls.
const Export contract[] = {
    {"LibMain", 12, true},
    {"BVX_GetOption", 16, false},
    {"BVX_GetImage", 4, false},
    {"BVX_CabinetOpen", 28, false},
    {"BVX_CabinetClose", 0, false},
    {"BVX_DataGet", 24, false},
    {"BVX_DataGet2", 0, false},
    {"BVX_DataExtSet", 12, false},
    {"BVX_DataExtGet", 12, false},
    {"BVX_PatientsList", 4, false},
    {"BVX_PatientFind", 0, false},
    {"BVX_PatientRef", 8, false},
    {"BVX_Free", 4, false},
    {"BVX_RecordOpen", 0, false},
    {"BVX_RecordClose", 4, false},
    {"BVX_RecordCount", 0, false},
    {"BVX_RecordsList", 4, false},
    {"BVX_RecordReadNext", 16, false},
    {"BVX_RecordJump", 0, false},
    {"BVX_RecordDelete", 0, false},
    {"BVX_SetRecordInfo", 0, false},
    {"BVX_GetRecordInfo", 0, false},
    {"BVX_RecordExtCreate", 4, false},
    {"BVX_RecordExtFree", 4, false},
    {"BVX_RecordNew", 4, false},
};

// The stack bytes of a call with these parameters, each in whole slots.
template <class... Parameters>
constexpr int slot_bytes()
{
    return (0 + ... + static_cast<int>((sizeof(Parameters) + 3) / 4 * 4));
}

// The export `name` as the host's table types it: the bytes of its
// parameters, and in the win32 lane its calling convention, part of the type.
template <class Result, class... Parameters>
Export signature(const char *name, Result (*)(Parameters...))
{
    return {name, slot_bytes<Parameters...>(), false};
}

#ifdef _WIN32
template <class Result, class... Parameters>
Export signature(const char *name, Result(WINAPI *)(Parameters...))
{
    return {name, slot_bytes<Parameters...>(), true};
}

Export entry(const Export &e) { return e; }
#else
// In the linux32 lane WINAPI is the C convention: the entry is the list's
// TAMRIX_ENTRY line.
Export entry(Export e)
{
    e.entry = true;
    return e;
}
#endif

// The exports as the host side types them from the connector's list.
std::vector<Export> declared_exports()
{
    return {
#define TAMRIX_ENTRY(result, name, parameters, decoration) entry(signature(#name, decltype(Api::name){})),
#define TAMRIX_CALL(result, name, parameters) signature("BVX_" #name, decltype(Api::name){}),
#include "exports.h"
    };
}

[[maybe_unused]] std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

struct Table {
    std::set<std::string> exports;
    std::set<std::string> imports; // DLL names (win32) or needed libraries (linux32), lower case
};

#ifdef _WIN32
// Reads the export and import directories of the loaded module.
Table read_table(void *module)
{
    Table table;
    auto *base = static_cast<unsigned char *>(module);
    auto *nt = reinterpret_cast<IMAGE_NT_HEADERS *>(base + reinterpret_cast<IMAGE_DOS_HEADER *>(base)->e_lfanew);
    const auto &dirs = nt->OptionalHeader.DataDirectory;
    auto *exp = reinterpret_cast<IMAGE_EXPORT_DIRECTORY *>(base + dirs[IMAGE_DIRECTORY_ENTRY_EXPORT].VirtualAddress);
    auto *names = reinterpret_cast<DWORD *>(base + exp->AddressOfNames);
    for (DWORD i = 0; i < exp->NumberOfNames; ++i)
        table.exports.insert(reinterpret_cast<char *>(base + names[i]));
    EXPECT_EQ(exp->NumberOfFunctions, exp->NumberOfNames) << "every export has a name";
    auto *imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR *>(base + dirs[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress);
    for (; imp->Name; ++imp)
        table.imports.insert(lower(reinterpret_cast<char *>(base + imp->Name)));
    return table;
}
#else
// Reads the defined global functions and the needed libraries of the file.
Table read_table(const std::string &file)
{
    std::ifstream in(file, std::ios::binary);
    std::string image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    Table table;
    auto at = [&](std::size_t offset) { return image.data() + offset; };
    Elf32_Ehdr eh;
    std::memcpy(&eh, at(0), sizeof eh);
    EXPECT_EQ(eh.e_ident[EI_CLASS], ELFCLASS32);
    for (int i = 0; i < eh.e_shnum; ++i) {
        Elf32_Shdr sh;
        std::memcpy(&sh, at(eh.e_shoff + i * eh.e_shentsize), sizeof sh);
        Elf32_Shdr link;
        std::memcpy(&link, at(eh.e_shoff + sh.sh_link * eh.e_shentsize), sizeof link);
        if (sh.sh_type == SHT_DYNSYM) {
            for (std::size_t off = sizeof(Elf32_Sym); off < sh.sh_size; off += sizeof(Elf32_Sym)) {
                Elf32_Sym sym;
                std::memcpy(&sym, at(sh.sh_offset + off), sizeof sym);
                bool global = ELF32_ST_BIND(sym.st_info) != STB_LOCAL;
                bool visible = ELF32_ST_VISIBILITY(sym.st_other) == STV_DEFAULT;
                if (sym.st_shndx != SHN_UNDEF && global && visible)
                    table.exports.insert(at(link.sh_offset + sym.st_name));
            }
        } else if (sh.sh_type == SHT_DYNAMIC) {
            for (std::size_t off = 0; off < sh.sh_size; off += sizeof(Elf32_Dyn)) {
                Elf32_Dyn dyn;
                std::memcpy(&dyn, at(sh.sh_offset + off), sizeof dyn);
                if (dyn.d_tag == DT_NEEDED)
                    table.imports.insert(at(link.sh_offset + dyn.d_un.d_val));
            }
        }
    }
    return table;
}
#endif

class ExportTable : public ConnectorTest {};

TEST_F(ExportTable, ExportsExactlyTheHostContractByUndecoratedName)
{
#ifdef _WIN32
    Table table = read_table(lib().handle());
#else
    Table table = read_table(default_library_path());
#endif
    std::set<std::string> expected;
    for (const Export &e : contract)
        expected.insert(e.name);
    EXPECT_EQ(table.exports, expected);
}

// The export list that makes the .def file, the version script and the
// host's table declares each export with the host's arguments; the entry's
// decoration in the .def file counts the same bytes.
TEST(ExportList, DeclaresTheHostContract)
{
    EXPECT_EQ(declared_exports(), std::vector<Export>(std::begin(contract), std::end(contract)));
#define TAMRIX_ENTRY(result, name, parameters, decoration) \
    EXPECT_EQ(decoration, signature(#name, decltype(Api::name){}).stack_bytes) << "the .def file's " #name "@" #decoration;
#define TAMRIX_CALL(result, name, parameters)
#include "exports.h"
}

// A library that lacks an export of the list is refused when it is loaded,
// rather than leaving a null call for later.
TEST(Loader, RefusesALibraryWithoutTheExports)
{
#ifdef _WIN32
    const std::string other = "version.dll";
#else
    const std::string other = program_directory() + "libtamrix_platform.so";
#endif
    try {
        Library library(other);
        ADD_FAILURE() << other << " was taken for the connector";
    } catch (const std::runtime_error &error) {
        EXPECT_EQ(std::string(error.what()), "cannot load " + other + ": it has no export LibMain");
    }
}

TEST_F(ExportTable, DependsOnTheSystemOnly)
{
#ifdef _WIN32
    Table table = read_table(lib().handle());
    const std::set<std::string> system{"kernel32.dll", "user32.dll", "msvcrt.dll"};
#else
    // The Linux library's system is the C library and our platform layer.
    Table table = read_table(default_library_path());
    const std::set<std::string> system{"libtamrix_platform.so", "libc.so.6", "libdl.so.2"};
#endif
    EXPECT_FALSE(table.imports.empty());
    for (const std::string &name : table.imports) {
        bool sanitizer = name.starts_with("libasan.") || name.starts_with("libubsan.");
        EXPECT_TRUE(system.count(name) || sanitizer) << "imports from " << name;
    }
}

} // namespace
} // namespace tamrix::test
