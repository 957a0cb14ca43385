// A host that stores documents on one exchange in a loop, as the report
// application does, for the tests that run two hosts at once or kill one in
// the middle of its work. It loads the library beside it.
//
//   store_host LOG BASE TAG ROUNDS [check]
//
// Round r stores the document "TAG-r" (its parts in store_host.h). After each store
// one line goes to LOG, flushed at once: "r answer", followed with `check` by
// what the exchange then holds, taken while holding the exchange's writer
// lock: "data-name html-name marker" ("-" for a missing file).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "host.h"
#include "store_host.h"

namespace {

using tamrix::test::host_document_in;

// What the exchange holds, read while no writer can change it.
std::string holding(const std::string &base)
{
    const std::string lock_name = base + ".lk~";
    HANDLE lock = INVALID_HANDLE_VALUE;
    for (int tries = 0; tries < 500 && lock == INVALID_HANDLE_VALUE; ++tries) {
        lock = CreateFileA(lock_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (lock == INVALID_HANDLE_VALUE)
            Sleep(2);
    }
    if (lock == INVALID_HANDLE_VALUE)
        return "? ? ?";
    std::ifstream ini(base + ".ini", std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(ini), std::istreambuf_iterator<char>()};
    std::string seen = host_document_in(base + ".dat") + " " + host_document_in(base + ".htm") + " " +
                       (text.find("Write=1") != std::string::npos ? "1" : "0");
    CloseHandle(lock);
    return seen;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: store_host LOG BASE TAG ROUNDS [check]\n");
        return 2;
    }
    const std::string log_path = argv[1], base = argv[2], tag = argv[3];
    const int rounds = std::atoi(argv[4]);
    const bool check = argc > 5 && std::strcmp(argv[5], "check") == 0;
    std::FILE *log = std::fopen(log_path.c_str(), "w");
    if (!log)
        return 2;
    tamrix::Library library(tamrix::default_library_path());
    const tamrix::Api &api = library.api();
    char user_dir[MAX_PATH];
    api.CabinetOpen(base.c_str(), 0, 0, 0, 0, 0, user_dir);
    for (int r = 0; r < rounds; ++r) {
        const std::string name = tag + "-" + std::to_string(r);
        const std::string data = tamrix::test::host_document_data(name);
        const std::string html = tamrix::test::host_document_html(name);
        tamrix::DocumentRecord record{};
        record.data_bytes = data.data();
        record.data_size = static_cast<std::uint32_t>(data.size());
        record.html_bytes = html.data();
        record.html_size = static_cast<std::uint32_t>(html.size());
        record.record_time = SYSTEMTIME{2024, 7, 0, 15, 14, 30, 0, 0};
        const int answer = api.RecordNew(&record);
        std::string line = std::to_string(r) + " " + std::to_string(answer);
        if (check)
            line += " " + holding(base);
        std::fprintf(log, "%s\n", line.c_str());
        std::fflush(log);
    }
    std::fclose(log);
    return 0;
}
