// A host that stores documents on one exchange in a loop, as the report
// application does, for the tests that run two hosts at once or kill one in
// the middle of its work. It loads the library beside it.
//
//   store_host LOG BASE TAG ROUNDS [check|calls]
//
// Round r stores the document "TAG-r" (its parts in store_host.h). After each store
// one line goes to LOG, flushed at once: "r answer", followed with `check` by
// what the exchange then holds, taken while holding the exchange's writer
// lock: "data-name html-name marker" ("-" for a missing file).
//
// With `calls`, round r makes three calls with "TAG-r": the store, the
// description and the supplementary text; after each, the line
// "KIND r answer ms data-name html-name marker description text error", KIND
// being store, description or text, ms how long the call took, then what the
// exchange holds as with `check`, its result section's description and the
// supplementary text as it reads back ("-" when there is none; a blank in a
// value is written as "_"), and the system's last error code as the call left
// it (0 is none). The text call's answer is 1 when the text reads back as the
// call's own.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "host.h"
#include "store_host.h"

namespace {

using tamrix::test::host_document_in;

// Runs `read` while holding the exchange's writer lock, so that no writer
// changes the exchange meanwhile; answers what it answers, or `stuck`. A
// second host that stores again and again holds the lock most of the time
// (each of its edits of the INI file waits a moment for what another
// program might undo), so the lock is waited for up to 5 s.
template <class Read> std::string while_locked(const std::string &base, const std::string &stuck, Read read)
{
    const std::string lock_name = base + ".lk~";
    HANDLE lock = INVALID_HANDLE_VALUE;
    for (int tries = 0; tries < 2500 && lock == INVALID_HANDLE_VALUE; ++tries) {
        lock = CreateFileA(lock_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (lock == INVALID_HANDLE_VALUE)
            Sleep(2);
    }
    if (lock == INVALID_HANDLE_VALUE)
        return stuck;
    std::string seen = read();
    CloseHandle(lock);
    return seen;
}

std::string ini_text(const std::string &base) { return tamrix::test::ini_text_of(base + ".ini"); }

// What the exchange holds: "data-name html-name marker".
std::string pair_and_marker(const std::string &base, const std::string &text)
{
    return host_document_in(base + ".dat") + " " + host_document_in(base + ".htm") + " " +
           (text.find("Write=1") != std::string::npos ? "1" : "0");
}

// What the exchange holds, read while no writer can change it.
std::string holding(const std::string &base)
{
    return while_locked(base, "? ? ?", [&] { return pair_and_marker(base, ini_text(base)); });
}

// `value` as one word of a log line: "-" when empty, blanks as "_".
std::string word(std::string value)
{
    for (char &c : value)
        if (c == ' ' || c == '\t')
            c = '_';
    return value.empty() ? "-" : value;
}

// The value of the first Description line of the INI file's text.
std::string description_in(const std::string &text)
{
    const std::string key = "\nDescription=";
    const std::size_t at = text.find(key);
    if (at == std::string::npos)
        return "";
    const std::size_t begin = at + key.size();
    return text.substr(begin, text.find_first_of("\r\n", begin) - begin);
}

// The supplementary text as the connector reads it back.
std::string text_back(const tamrix::Api &api)
{
    char *block = nullptr;
    api.DataExtGet(0, 0, &block);
    if (block == nullptr)
        return "";
    std::string text = block;
    api.Free(block);
    return text;
}

// Stores the document `name`; answers the connector's answer.
int store(const tamrix::Api &api, const std::string &name)
{
    const std::string data = tamrix::test::host_document_data(name);
    const std::string html = tamrix::test::host_document_html(name);
    tamrix::DocumentRecord record{};
    record.data_bytes = data.data();
    record.data_size = static_cast<std::uint32_t>(data.size());
    record.html_bytes = html.data();
    record.html_size = static_cast<std::uint32_t>(html.size());
    record.record_time = SYSTEMTIME{2024, 7, 0, 15, 14, 30, 0, 0};
    return api.RecordNew(&record);
}

// Round `name` of the `calls` mode: its three calls, each with its log line.
void three_calls(const tamrix::Api &api, const std::string &base, const std::string &round, const std::string &name,
                 std::FILE *log)
{
    const char *const kinds[] = {"store", "description", "text"};
    for (const char *kind : kinds) {
        const auto start = std::chrono::steady_clock::now();
#ifdef _WIN32
        // The code logged is then the call's own (the posix layer has no
        // reset: there it may be an earlier call's).
        SetLastError(0);
#endif
        int answer = 0;
        if (std::strcmp(kind, "store") == 0)
            answer = store(api, name);
        else if (std::strcmp(kind, "description") == 0)
            answer = api.GetOption(22, nullptr, std::string(name).data(), 0);
        else
            api.DataExtSet(0, 0, name.c_str());
        const unsigned long error = GetLastError();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        const std::string text = text_back(api);
        if (std::strcmp(kind, "text") == 0)
            answer = text == name;
        const std::string seen = while_locked(base, "? ? ? ?", [&] {
            const std::string ini = ini_text(base);
            return pair_and_marker(base, ini) + " " + word(description_in(ini));
        });
        std::fprintf(log, "%s %s %d %lld %s %s %lu\n", kind, round.c_str(), answer, static_cast<long long>(ms.count()),
                     seen.c_str(), word(text).c_str(), error);
        std::fflush(log);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: store_host LOG BASE TAG ROUNDS [check|calls]\n");
        return 2;
    }
    const std::string log_path = argv[1], base = argv[2], tag = argv[3];
    const int rounds = std::atoi(argv[4]);
    const bool check = argc > 5 && std::strcmp(argv[5], "check") == 0;
    const bool calls = argc > 5 && std::strcmp(argv[5], "calls") == 0;
    std::FILE *log = std::fopen(log_path.c_str(), "w");
    if (!log)
        return 2;
    tamrix::Library library(tamrix::default_library_path());
    const tamrix::Api &api = library.api();
    char user_dir[MAX_PATH];
    api.CabinetOpen(base.c_str(), 0, 0, 0, 0, 0, user_dir);
    for (int r = 0; r < rounds; ++r) {
        const std::string name = tag + "-" + std::to_string(r);
        if (calls) {
            three_calls(api, base, std::to_string(r), name, log);
            continue;
        }
        const int answer = store(api, name);
        std::string line = std::to_string(r) + " " + std::to_string(answer);
        if (check)
            line += " " + holding(base);
        std::fprintf(log, "%s\n", line.c_str());
        std::fflush(log);
    }
    std::fclose(log);
    return 0;
}
