#include "cases.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <thread>

#include "fields.h"
#include "host.h"
#include "machine.h"

namespace bench {

namespace {

using clock_type = std::chrono::steady_clock;
constexpr long long mib = 1 << 20;

// Runs `work` and answers how long it took, in seconds.
template <class Work> double timed(Work &&work)
{
    auto start = clock_type::now();
    work();
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Runs `work` and answers by how many `count()` rose over it, or -1 when
// the count is not kept.
template <class Work> double counted(long long (*count)(), Work &&work)
{
    long long before = count();
    work();
    return before < 0 ? -1 : static_cast<double>(count() - before);
}

// Runs the library's part and the floor's part of an iteration, the library
// first in even iterations and the floor first in odd ones, so that neither
// always finds the caches as the other left them; `before(library_part)`
// runs untimed before each part. The syncs of each part are counted outside
// its time.
template <class Library, class Floor, class Before>
sample in_turns(int iteration, Library &&library, Floor &&floor, Before &&before)
{
    sample s;
    for (int part = 0; part < 2; ++part) {
        bool library_part = (part == 0) == (iteration % 2 == 0);
        before(library_part);
        if (library_part)
            s.library_calls = counted(machine::library_calls, [&] {
                s.library_syncs = counted(machine::library_syncs, [&] { s.library = timed(library); });
            });
        else
            s.floor_calls = counted(machine::floor_calls, [&] {
                s.floor_syncs = counted(machine::floor_syncs, [&] { s.floor = timed(floor); });
            });
    }
    return s;
}

// The reads: each part runs once more, untimed, right before it is timed,
// so that it finds the caches as its own work leaves them, as when the host
// makes the same call again and again (and as the floor's steps run in a
// program of their own), not as the other part left them: the floor's read
// of the 1 MiB file was 5 to 18 % slower right after the connector's.
template <class Library, class Floor> sample warm_in_turns(int iteration, Library &&library, Floor &&floor)
{
    return in_turns(iteration, library, floor, [&](bool library_part) { library_part ? library() : floor(); });
}

// Between the parts of a store: every dirty page written out.
void settled(bool) { machine::settle(); }

// A neighbour in the exchange's folder, as an on-access scanner behaves: a
// thread that watches the folder (a look every millisecond) and opens each
// file that appears or changes there, right away, sharing reading only,
// holds it `hold` and closes it, one file after the other. A file it
// cannot open yet (its writer still has it) it tries again at the next
// look, as such scanners do when the writer closes the file.
class scanner {
public:
    scanner(std::string folder, std::chrono::milliseconds hold)
        : folder_(std::move(folder)), hold_(hold), thread_([this] { watch(); })
    {
    }
    ~scanner()
    {
        stop_ = true;
        thread_.join();
    }
    scanner(const scanner &) = delete;
    scanner &operator=(const scanner &) = delete;

    // The files it opened so far (the one it holds among them).
    int opened() const { return opened_; }

private:
    void watch()
    {
        // What stood before it started is not new to it.
        std::map<std::string, machine::folder_entry> seen;
        for (machine::folder_entry &entry : machine::list_folder(folder_))
            seen[entry.name] = entry;
        while (!stop_) {
            std::map<std::string, machine::folder_entry> now;
            for (machine::folder_entry &entry : machine::list_folder(folder_)) {
                auto known = seen.find(entry.name);
                if (known != seen.end() && known->second.size == entry.size &&
                    known->second.written == entry.written && known->second.identity == entry.identity) {
                    now[entry.name] = entry;
                    continue;
                }
                std::intptr_t file = machine::open_held(folder_ + machine::separator() + entry.name);
                if (file == -1)
                    continue; // still unseen: tried again at the next look
                ++opened_;
                std::this_thread::sleep_for(hold_);
                machine::close_held(file);
                now[entry.name] = entry;
            }
            // A name that went and comes back is new again.
            seen = std::move(now);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::string folder_;
    std::chrono::milliseconds hold_;
    std::atomic<bool> stop_{false};
    std::atomic<int> opened_{0};
    std::thread thread_;
};

// How long the neighbour holds each file.
constexpr std::chrono::milliseconds scanner_hold{5};

// The field that the exchanges leave out, for the reads of a missing key.
constexpr int missing_id = 18;

// A value of the kind that the practice application writes for `entry`.
std::string sample_value(const field_entry &entry, int index)
{
    switch (entry.kind) {
    case FIELD_DATE:
        return std::to_string(1 + index % 28) + "/03/19" + std::to_string(50 + index);
    case FIELD_INTEGER:
        return std::to_string(index * 7 % 190);
    case FIELD_TEXT:
        break;
    }
    std::string key = entry.key;
    if (key.find("Atcd") != std::string::npos)
        return "Appendicectomie 1998 ; fracture du poignet droit 2011 ; suivi annuel, pas d'autre "
               "antecedent notable signale lors de la consultation";
    if (key.find("Email") != std::string::npos)
        return "prenom.nom@exemple.fr";
    if (key.find("Tel") != std::string::npos)
        return "01 23 45 67 89";
    return "Valeur du champ " + key;
}

// The data section: the fields of the table but one, CR LF lines.
std::string data_section()
{
    std::string text = "[data]\r\n";
    for (int i = 0; i < FIELD_COUNT; ++i)
        if (field_table[i].id != missing_id)
            text += std::string(field_table[i].key) + "=" + sample_value(field_table[i], i) + "\r\n";
    return text;
}

// An exchange INI file of about 2 KB, as the practice application writes it.
std::string small_exchange() { return "[config]\r\nUserRep=C:\\Cabinet\\Documents\r\n\r\n" + data_section(); }

// A profile file of about 1 MiB with the data section last: sections of
// other programs' keys before it.
std::string large_exchange()
{
    std::string text = "[config]\r\nUserRep=C:\\Cabinet\\Documents\r\n";
    char line[96];
    for (int section = 0; text.size() < static_cast<std::size_t>(mib); ++section) {
        std::snprintf(line, sizeof line, "\r\n[Historique%04d]\r\n", section);
        text += line;
        for (int key = 0; key < 32; ++key) {
            std::snprintf(line, sizeof line, "Entree%02d=Consultation %04d-%02d, compte rendu remis au patient\r\n",
                          key, section, key);
            text += line;
        }
    }
    return text + "\r\n" + data_section();
}

// Returns the start of the line that begins with `key` and "=", found by
// scanning the line ends with memchr, or null: the least a reader that
// looks for the key must do.
const char *scan_to(const char *text, std::size_t length, std::string_view key)
{
    const char *end = text + length;
    for (const char *line = text; line < end;) {
        if (static_cast<std::size_t>(end - line) > key.size() && std::memcmp(line, key.data(), key.size()) == 0 &&
            line[key.size()] == '=')
            return line;
        const char *newline = static_cast<const char *>(std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
        if (!newline)
            break;
        line = newline + 1;
    }
    return nullptr;
}

// Throws `what` unless `ok`; a literal costs nothing when it holds, so the
// timed parts check their answers too.
void check(bool ok, std::string_view what)
{
    if (!ok)
        throw std::runtime_error(std::string(what));
}

const field_entry &field_of(int id)
{
    if (const field_entry *field = find_field(id))
        return *field;
    throw std::logic_error("no field " + std::to_string(id));
}

} // namespace

// A document the host hands over: its two parts in one block, allocated and
// written once, kept for the stores, and the record that names them.
struct document {
    std::size_t data_size, html_size;
    std::string sizes; // for the titles
    std::vector<char> bytes = {};
    tamrix::DocumentRecord record = {};

    double size() const { return static_cast<double>(data_size + html_size); }

    void make()
    {
        if (!bytes.empty())
            return;
        bytes.resize(data_size + html_size);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>('a' + i % 23);
        std::memset(&record, 0, sizeof record);
        record.data_bytes = bytes.data();
        record.data_size = static_cast<std::uint32_t>(data_size);
        record.html_bytes = bytes.data() + data_size;
        record.html_size = static_cast<std::uint32_t>(html_size);
        record.record_time = {2026, 12, 4, 24, 10, 0, 0, 0};
    }
};

// The suite's exchanges, the connector and the host's documents.
struct suite::state {
    explicit state(const settings &options)
        : options(options), lib(tamrix::default_library_path()), api(lib.api()),
          large_document{options.quick ? static_cast<std::size_t>(mib) : 256 * static_cast<std::size_t>(mib),
                         options.quick ? 64u << 10 : static_cast<std::size_t>(mib),
                         options.quick ? "1 MiB + 64 KiB" : "256 MiB + 1 MiB"},
          typical_document{100u << 10, 20u << 10, "100 KiB + 20 KiB"}, small(path("small.ini")),
          large(path("large.ini")), scratch(4 * mib, '\0')
    {
        machine::count_library_syncs(lib.handle());
        machine::count_library_calls(lib.handle());
        check(machine::make_folder(neighbour_folder), "cannot make the folder " + neighbour_folder);
        if (options.write_files) {
            put("small.ini", small_exchange());
            put("large.ini", large_exchange());
            put("stored.ini", small_exchange());
            put("floor.ini", small_exchange());
            put(std::string("neighbour") + machine::separator() + "stored.ini", small_exchange());
        }
    }

    // The size of a file the floors can read.
    double size_of(const std::string &file)
    {
        std::size_t size = machine::read_into(file, scratch.data(), scratch.size());
        check(size != 0, "cannot read " + file);
        return static_cast<double>(size);
    }

    std::string path(const std::string &name) const { return options.folder + machine::separator() + name; }

    std::string put(const std::string &name, const std::string &text) const
    {
        std::string file = path(name);
        std::string work = file + "~";
        check(machine::write_flushed(work, text.data(), text.size(), {}) && machine::move(work, file),
              "cannot write " + file);
        return file;
    }

    void open_cabinet(const std::string &base)
    {
        char user_dir[MAX_PATH];
        api.CabinetOpen(base.c_str(), 0, 0, 0, 0, 0, user_dir);
    }

    // The floor of a field read: the file read whole and scanned to the key,
    // which it must find where the exchange holds it. The answer is checked
    // in the timed part itself: a scan whose answer nobody reads has no
    // effect, and the compiler drops it.
    void floor_read(const std::string &file, const field_entry &field)
    {
        std::size_t length = machine::read_into(file, scratch.data(), scratch.size());
        check((scan_to(scratch.data(), length, field.key) != nullptr) == (field.id != missing_id),
              "the floor's scan went wrong");
    }

    // One field through the export; answers the text of a text field.
    const char *library_read(const field_entry &field)
    {
        void *answer = nullptr;
        int value = 0;
        api.DataGet(field.id, 0, 0, 0, &answer, &value);
        return field.kind == FIELD_TEXT ? static_cast<const char *>(answer) : nullptr;
    }

    // Checks that the connector and the floor both find the text field as
    // the exchange holds it.
    void check_reads(const std::string &file, const field_entry &field)
    {
        floor_read(file, field);
        std::string expected = field.id != missing_id ? sample_value(field, static_cast<int>(&field - field_table)) : "";
        const char *text = library_read(field);
        check(text && text == expected, std::string("the connector read ") + field.key + " wrong");
    }

    // Both pairs stored, each marked: the library's (on the exchange `base`)
    // and the floor's.
    void store_both(document &doc, const std::string &base)
    {
        doc.make();
        open_cabinet(base);
        library_store(doc);
        floor_store(doc);
    }

    // The library's and the floor's exchange as a new one: no pair beside
    // it, no result section in it. The host opens a cabinet on each new
    // exchange (open_cabinet), as it does for each patient.
    void fresh_exchanges()
    {
        for (const std::string &base : {store_base, floor_base}) {
            for (const char *extension : {".dat", ".htm"})
                machine::remove(base + extension);
            put(base.substr(options.folder.size() + 1) + ".ini", small_exchange());
        }
    }

    void library_store(document &doc)
    {
        check(api.RecordNew(&doc.record) == 1, "the connector did not store the document");
    }

    // The floor of a store with the flushes that make it durable: each work
    // file flushed before it takes its place, the folder synced after the
    // moves, and the result section written through a flushed work file
    // renamed over the INI file.
    void floor_store(const document &doc)
    {
        const char *bytes = doc.bytes.data();
        machine::file_time time{1797933600}; // a record time
        bool ok = machine::write_flushed(floor_base + ".da~", bytes, doc.data_size, time) &&
                  machine::write_flushed(floor_base + ".ht~", bytes + doc.data_size, doc.html_size, time) &&
                  machine::move(floor_base + ".da~", floor_base + ".dat") &&
                  machine::move(floor_base + ".ht~", floor_base + ".htm") && machine::sync_folder(options.folder);
        std::size_t length = machine::read_into(floor_base + ".ini", scratch.data(), scratch.size());
        std::string text(scratch.data(), length);
        if (text.find("[result]") == std::string::npos)
            text += "[result]\r\nWrite=1\r\n";
        ok = ok && machine::write_flushed(floor_base + ".in~", text.data(), text.size(), {}) &&
             machine::move(floor_base + ".in~", floor_base + ".ini") && machine::sync_folder(options.folder);
        check(ok, "the floor did not store the document");
    }

    void library_read_back()
    {
        tamrix::RecordCursor *cursor = api.RecordOpen();
        char *data = nullptr;
        tamrix::RecordInfo info{};
        int read = api.RecordReadNext(cursor, &data, &info, RECORD_READ_HTML);
        api.RecordExtFree(&info);
        api.RecordClose(cursor);
        check(read == 1, "the connector did not read the document back");
    }

    void floor_read_back()
    {
        std::size_t data = 0, html = 0;
        char *data_block = machine::read_new(floor_base + ".dat", data);
        char *html_block = machine::read_new(floor_base + ".htm", html);
        check(data_block && html_block && data == large_document.data_size && html == large_document.html_size,
              "the floor did not read the document back");
        machine::release(data_block);
        machine::release(html_block);
    }

    settings options;
    tamrix::Library lib;
    const tamrix::Api &api;
    document large_document, typical_document;
    std::string small, large;
    std::vector<char> scratch; // the floors' reused read buffer
    std::string store_base = path("stored"), floor_base = path("floor");
    // The exchange that the neighbour watches, in a folder of its own, so
    // that it never meets the floor's files.
    std::string neighbour_folder = path("neighbour");
    std::string neighbour_base = neighbour_folder + machine::separator() + "stored";
    std::unique_ptr<scanner> neighbour;
};

suite::suite(const settings &options) : state_(std::make_unique<state>(options))
{
    state &s = *state_;
    const double small_size = s.size_of(s.small), large_size = s.size_of(s.large);
    const std::string small_kib = std::to_string(static_cast<int>(small_size / 1024 + 0.5));
    const field_entry &first = field_table[0], &last = field_table[FIELD_COUNT - 1], &missing = field_of(missing_id);

    struct field_case {
        const char *name;
        std::string title;
        const std::string &file;
        double size;
        const field_entry &field;
    };
    const field_case field_cases[] = {
        {"field_first_small", "one field, first key, " + small_kib + " KB exchange", s.small, small_size, first},
        {"field_last_small", "one field, last key, " + small_kib + " KB exchange", s.small, small_size, last},
        {"field_missing_small", "one field, missing key, " + small_kib + " KB exchange", s.small, small_size, missing},
        {"field_first_large", "one field, first key, 1 MiB file, [data] last", s.large, large_size, first},
        {"field_last_large", "one field, last key, 1 MiB file, [data] last", s.large, large_size, last},
        {"field_missing_large", "one field, missing key, 1 MiB file, [data] last", s.large, large_size, missing},
    };
    for (const field_case &c : field_cases) {
        const std::string base = c.file.substr(0, c.file.size() - 4);
        const field_entry *field = &c.field;
        const std::string *file = &c.file;
        cases_.push_back({
            c.name,
            c.title,
            c.file == s.large ? 1.2 : 1.1,
            false,
            [&s, base, field, file] {
                s.open_cabinet(base);
                s.check_reads(*file, *field);
            },
            [&s, field, file](int i) {
                return warm_in_turns(
                    i, [&] { s.library_read(*field); }, [&] { s.floor_read(*file, *field); });
            },
            [&s, field] { s.library_read(*field); },
            c.size,
            mib,
            "the file + 1 MiB",
        });
    }

    cases_.push_back({
        "fields_all_small",
        "the 46 fields, " + small_kib + " KB exchange",
        1.15,
        false,
        [&s] { s.open_cabinet(s.small.substr(0, s.small.size() - 4)); },
        [&s](int i) {
            return warm_in_turns(
                i,
                [&] {
                    for (const field_entry &field : field_table)
                        s.library_read(field);
                },
                [&] {
                    for (const field_entry &field : field_table)
                        s.floor_read(s.small, field);
                });
        },
        [&s] {
            for (const field_entry &field : field_table)
                s.library_read(field);
        },
        small_size,
        mib,
        "the file + 1 MiB",
    });

    // The stores: the large document (one iteration a round) and the
    // typical one, a report of 100 KiB with 20 KiB of HTML, whose time is
    // mostly the flushes. Fresh: no earlier pair and no result section, as
    // the practice application hands a new exchange over; over a marked
    // pair: the pair of the store before, with its Write=1.
    struct store_kind {
        document *doc;
        const char *name;
        bool slow;
        double fresh_goal, over_goal;
    };
    // The large document is 256 MiB only in a full run. The typical store's
    // goals differ by lane: under Wine every file call costs several times
    // what it costs in linux32, and the connector makes more of them than
    // the floor.
    const bool large_is_slow = !s.options.quick;
#ifdef _WIN32
    const double typical_fresh_goal = 1.45, typical_over_goal = 1.8;
#else
    const double typical_fresh_goal = 1.3, typical_over_goal = 1.6;
#endif
    for (const store_kind &k : {store_kind{&s.large_document, "", large_is_slow, 1.1, 1.1},
                                store_kind{&s.typical_document, "_typical", false, typical_fresh_goal,
                                           typical_over_goal}}) {
        document *doc = k.doc;
        cases_.push_back({
            std::string("store_fresh") + k.name,
            "store " + doc->sizes + ", fresh",
            k.fresh_goal,
            k.slow,
            [&s, doc] {
                doc->make();
                s.fresh_exchanges();
                s.open_cabinet(s.store_base);
            },
            [&s, doc](int i) {
                return in_turns(
                    i, [&] { s.library_store(*doc); }, [&] { s.floor_store(*doc); },
                    [&](bool) {
                        s.fresh_exchanges();
                        s.open_cabinet(s.store_base);
                        machine::settle();
                    });
            },
            [&s, doc] {
                s.fresh_exchanges();
                s.open_cabinet(s.store_base);
                s.library_store(*doc);
            },
            doc->size(),
            mib,
            "1 MiB beyond the host's block",
        });
        cases_.push_back({
            std::string("store_over") + k.name,
            "store " + doc->sizes + ", over a marked pair",
            k.over_goal,
            k.slow,
            [&s, doc] { s.store_both(*doc, s.store_base); },
            [&s, doc](int i) {
                return in_turns(i, [&] { s.library_store(*doc); }, [&] { s.floor_store(*doc); }, settled);
            },
            [&s, doc] { s.library_store(*doc); },
            doc->size(),
            mib,
            "1 MiB beyond the host's block",
        });
    }

    // The typical store over a marked pair with a neighbour in the folder:
    // the scanner runs through the library's part; the floor is the same
    // durable floor as without it (its files lie elsewhere), so the ratio is
    // what the neighbour costs the store over the undisturbed floor. A store
    // that the connector answers 0 there is the case's outcome, reported as
    // such.
    document *typical = &s.typical_document;
    bench_case beside{
        "store_neighbour_typical",
        "store " + typical->sizes + ", over a marked pair, scanner",
        0,
        false,
        [&s, typical] {
            s.store_both(*typical, s.neighbour_base);
            s.neighbour = std::make_unique<scanner>(s.neighbour_folder, scanner_hold);
        },
        [&s, typical](int i) {
            return in_turns(
                i,
                [&] {
                    if (s.api.RecordNew(&typical->record) != 1)
                        throw std::runtime_error("the connector answered 0 at store " + std::to_string(i + 1) +
                                                 " beside the scanner (which had opened " +
                                                 std::to_string(s.neighbour->opened()) + " of its files)");
                },
                [&] { s.floor_store(*typical); }, settled);
        },
        {},
        typical->size(),
        mib,
        "1 MiB beyond the host's block",
    };
    beside.finish = [&s] {
        int opened = s.neighbour ? s.neighbour->opened() : 0;
        s.neighbour.reset();
        check(opened > 0, "the scanner opened no file: the round met no neighbour");
    };
    beside.failure_is_finding = true;
    beside.iterations = s.options.quick ? 10 : 30; // stores enough to meet the scanner
    cases_.push_back(std::move(beside));

    document *large = &s.large_document;
    cases_.push_back({
        "read_back",
        "read back " + large->sizes,
        1.1,
        large_is_slow,
        [&s, large] { s.store_both(*large, s.store_base); },
        [&s](int i) { return warm_in_turns(i, [&] { s.library_read_back(); }, [&] { s.floor_read_back(); }); },
        [&s] { s.library_read_back(); },
        large->size(),
        static_cast<long long>(large->size()) + mib,
        "the document + 1 MiB",
    });
}

suite::~suite() = default;

std::vector<bench_case> &suite::cases() { return cases_; }

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    std::size_t half = values.size() / 2;
    return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
}

namespace {

std::string duration(double us)
{
    char text[32];
    if (us >= 10000)
        std::snprintf(text, sizeof text, "%.1f ms", us / 1000);
    else
        std::snprintf(text, sizeof text, "%.2f us", us);
    return text;
}

} // namespace

settings take_options(int &argc, char **argv)
{
    settings options;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--quick")
            options.quick = true;
        else if (arg.starts_with("--folder="))
            options.folder = arg.substr(9);
        else if (arg.starts_with("--rounds="))
            options.rounds = std::atoi(std::string(arg.substr(9)).c_str());
        else if (arg.starts_with("--memory="))
            options.memory_case = arg.substr(9);
        else if (arg.starts_with("--case="))
            options.only_case = arg.substr(7);
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    argv[argc] = nullptr;
    if (options.folder.empty())
        options.folder = tamrix::program_directory() + (options.quick ? "bench-quick" : "bench-data");
    check(machine::make_folder(options.folder), "cannot make the folder " + options.folder);
    return options;
}

int rounds(const settings &options, const bench_case &which)
{
    return options.rounds > 0 ? options.rounds : options.quick ? 1 : which.slow ? 5 : 15;
}

std::string heading(const settings &options, const std::string &lane, const std::string &runner)
{
    std::string rounds = options.rounds > 0 ? std::to_string(options.rounds) + " rounds"
                         : options.quick    ? "1 round"
                                            : "15 rounds, 5 for 256 MiB";
    return lane + " (" + runner + "; medians of " + rounds + (options.quick ? ", quick run: small documents" : "") +
           ")";
}

namespace {

// A count of syncs a call: whole numbers as such, "n/a" when not counted.
std::string syncs(double count)
{
    char text[16];
    if (count < 0)
        return "n/a";
    std::snprintf(text, sizeof text, count == static_cast<int>(count) ? "%.0f" : "%.1f", count);
    return text;
}

} // namespace

void print_table(const std::string &heading, const std::vector<outcome> &outcomes)
{
    // One row's columns: the work, the two times, the ratio, the goal, the
    // syncs, the calls and the peak memory.
    static const char row[] = "| %-54s | %10s | %10s | %6s | %7s | %13s | %13s | %-52s |\n";
    std::printf("%s\n\n", heading.c_str());
    std::printf(row, "work", "library", "floor", "ratio",
                "goal", "syncs (floor)", "calls (floor)", "peak memory (goal)");
    auto rule = [](int width, bool right) { return std::string(width, '-') + (right ? ":" : "-"); };
    std::printf("|%s|%s|%s|%s|%s|%s|%s|%s|\n", rule(55, false).c_str(), rule(11, true).c_str(),
                rule(11, true).c_str(), rule(7, true).c_str(), rule(8, true).c_str(), rule(14, true).c_str(),
                rule(14, true).c_str(), rule(53, false).c_str());
    std::vector<const outcome *> failed;
    for (const outcome &o : outcomes) {
        char goal[16] = "-";
        if (o.which->goal > 0)
            std::snprintf(goal, sizeof goal, "%s %g", !o.failure.empty() ? "" : o.ratio <= o.which->goal ? "<=" : ">",
                          o.which->goal);
        if (!o.failure.empty()) {
            failed.push_back(&o);
            std::printf(row, o.which->title.c_str(), "FAILS",
                        "-", "-", goal, "-", "-", "see below");
            continue;
        }
        char ratio[16], peak[96] = "not measured";
        std::snprintf(ratio, sizeof ratio, "%.2f", o.ratio);
        if (o.peak >= 0)
            std::snprintf(peak, sizeof peak, "%.3f x, +%.2f MiB (%s %s)", static_cast<double>(o.peak) / o.which->document,
                          static_cast<double>(o.peak) / mib, o.peak <= o.which->memory_goal ? "<=" : ">",
                          o.which->memory_goal_text.c_str());
        std::string count = syncs(o.library_syncs) + " (" + syncs(o.floor_syncs) + ")";
        std::string calls = syncs(o.library_calls) + " (" + syncs(o.floor_calls) + ")";
        std::printf(row, o.which->title.c_str(),
                    duration(o.library_us).c_str(), duration(o.floor_us).c_str(), ratio, goal, count.c_str(),
                    calls.c_str(), peak);
    }
    std::printf("\n");
    for (const outcome *o : failed)
        std::printf("FAILS: %s: %s\n", o->which->title.c_str(), o->failure.c_str());
    if (!failed.empty())
        std::printf("\n");
}

} // namespace bench
