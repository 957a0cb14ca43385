// How long GetPrivateProfileStringA of the posix layer takes to read one key
// of a realistic exchange INI file (the 46 patient and doctor fields), as a
// ratio to floors measured in the same iterations on the same file:
//   ratio_to_read       the file read whole into memory with read(2), the
//                       least that any reader of the file must do;
//   ratio_to_read_scan  that read plus a memchr scan of its lines to the
//                       key's line, the least a reader that parses must do.
// Each iteration runs the floors and the call back to back, so both see the
// same state of the caches and of the machine.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "fields.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

// A value of the kind the practice application writes for `entry`.
std::string sample_value(const field_entry &entry, int index)
{
    switch (entry.kind) {
    case FIELD_DATE:
        return "12/03/19" + std::to_string(50 + index);
    case FIELD_INTEGER:
        return std::to_string(index * 7 % 190);
    case FIELD_TEXT:
        break;
    }
    std::string key = entry.key;
    if (key.find("Atcd") != std::string::npos)
        return "Appendicectomie 1998 ; fracture du poignet droit 2011 ; suivi annuel, pas d'autre "
               "antecedent notable signale par le patient lors de la consultation";
    if (key.find("Email") != std::string::npos)
        return "prenom.nom@exemple.fr";
    if (key.find("Tel") != std::string::npos)
        return "01 23 45 67 89";
    return "Valeur du champ " + key;
}

// The exchange INI file: config, then data with its 46 keys, CR LF lines.
std::string exchange_text()
{
    std::string text = "[config]\r\nUserRep=C:\\Users\\Cabinet\\Documents\r\nVersion=3\r\n\r\n[data]\r\n";
    for (int i = 0; i < FIELD_COUNT; ++i)
        text += std::string(field_table[i].key) + "=" + sample_value(field_table[i], i) + "\r\n";
    return text;
}

class ExchangeFile {
public:
    ExchangeFile()
    {
        std::random_device random;
        dir_ = fs::temp_directory_path() / ("tamrix-bench-" + std::to_string(random()));
        fs::create_directories(dir_);
        path_ = (dir_ / "exchange.ini").string();
        std::ofstream(path_, std::ios::binary) << exchange_text();
    }
    ~ExchangeFile()
    {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    const std::string &path() const { return path_; }

private:
    fs::path dir_;
    std::string path_;
};

// Reads the whole file into `buffer`; returns the byte count.
size_t read_whole(const std::string &path, char *buffer, size_t size)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    size_t total = 0;
    for (ssize_t n; fd >= 0 && total < size && (n = read(fd, buffer + total, size - total)) > 0;)
        total += static_cast<size_t>(n);
    if (fd >= 0)
        close(fd);
    return total;
}

// Returns the start of the line that begins with `key` and "=", found by
// scanning line ends with memchr, or null.
const char *scan_to(const char *text, size_t length, const std::string &key)
{
    const char *end = text + length;
    for (const char *line = text; line < end;) {
        if (static_cast<size_t>(end - line) > key.size() && memcmp(line, key.data(), key.size()) == 0 &&
            line[key.size()] == '=')
            return line;
        const char *newline = static_cast<const char *>(memchr(line, '\n', static_cast<size_t>(end - line)));
        if (!newline)
            break;
        line = newline + 1;
    }
    return nullptr;
}

double seconds(clock_type::duration d) { return std::chrono::duration<double>(d).count(); }

// Argument: the index of the key in the data section (0 the first, 45 the last).
void ProfileReadKey(benchmark::State &state)
{
    static const ExchangeFile file;
    const std::string key = field_table[state.range(0)].key;
    static char raw[1 << 16];
    char value[MAX_PATH];
    clock_type::duration read_time{}, scan_time{}, call_time{};

    for (auto _ : state) {
        auto t0 = clock_type::now();
        size_t length = read_whole(file.path(), raw, sizeof raw);
        auto t1 = clock_type::now();
        const char *line = scan_to(raw, length, key);
        benchmark::DoNotOptimize(line);
        auto t2 = clock_type::now();
        DWORD got = GetPrivateProfileStringA("data", key.c_str(), "", value, sizeof value, file.path().c_str());
        benchmark::DoNotOptimize(got);
        auto t3 = clock_type::now();
        read_time += t1 - t0;
        scan_time += t2 - t1;
        call_time += t3 - t2;
        state.SetIterationTime(seconds(t3 - t2));
        if (got == 0 || line == nullptr) {
            state.SkipWithError("the key was not found");
            break;
        }
    }
    if (seconds(read_time) > 0) {
        state.counters["ratio_to_read"] = seconds(call_time) / seconds(read_time);
        state.counters["ratio_to_read_scan"] = seconds(call_time) / seconds(read_time + scan_time);
    }
    state.counters["read_floor_us"] =
        benchmark::Counter(seconds(read_time) * 1e6, benchmark::Counter::kAvgIterations);
}

BENCHMARK(ProfileReadKey)->Arg(0)->Arg(FIELD_COUNT - 1)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
