// The host at work on an ordinary Windows desktop: beside it, another
// program opens the exchange's files whenever it likes (a virus scanner or
// the search indexer opening every file that appears or changes, a practice
// application polling the marker or holding a file). Each neighbour is
// the neighbour program, each host the store_host program; both run as
// processes of their own, under Wine, whose server keeps the share modes as
// Windows does.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "fixture.h"
#include "process.h"
#include "store_host.h"

namespace tamrix::test {
namespace {

// One call of the host and what the exchange held after it (store_host's
// `calls` mode).
struct Call {
    std::string kind;
    int round = -1;
    int answer = -1;
    long long ms = -1;
    std::string data, html, marker, description, text;
    unsigned long error = 0; // the last error the call left
};

std::vector<Call> read_calls(const std::string &path)
{
    std::vector<Call> calls;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Call c;
        fields >> c.kind >> c.round >> c.answer >> c.ms;
        if (fields >> c.data >> c.html >> c.marker >> c.description >> c.text >> c.error)
            calls.push_back(c);
    }
    return calls;
}

std::string line_of(const Call &c)
{
    std::ostringstream out;
    out << c.kind << " " << c.round << ": answer " << c.answer << " (last error " << c.error << ") in " << c.ms
        << " ms, then " << c.data << " " << c.html << " marker " << c.marker << " description " << c.description
        << " text " << c.text;
    return out.str();
}

// What the exchange holds between two calls.
struct Holding {
    std::string data, html, marker, description, text;
};

Holding holding_after(const Call &c) { return {c.data, c.html, c.marker, c.description, c.text}; }

// The calls of one kind: how many answered 1, and their times.
struct Tally {
    int calls = 0, done = 0;
    long long median_ms = 0, max_ms = 0;
};

Tally tally(const std::vector<Call> &calls, const std::string &kind)
{
    Tally t;
    std::vector<long long> ms;
    for (const Call &c : calls) {
        if (c.kind != kind)
            continue;
        ++t.calls;
        t.done += c.answer == 1;
        ms.push_back(c.ms);
    }
    std::sort(ms.begin(), ms.end());
    if (!ms.empty()) {
        t.median_ms = ms[ms.size() / 2];
        t.max_ms = ms.back();
    }
    return t;
}

// One line of the table of answers and times that each test prints, with
// what the neighbour did meanwhile.
std::string table_row(const std::string &neighbour, const std::vector<Call> &calls,
                      const std::map<std::string, long> &counts)
{
    std::ostringstream out;
    out << neighbour << " (";
    for (const auto &[name, count] : counts)
        out << " " << name << "=" << count;
    out << " ):";
    for (const char *kind : {"store", "description", "text"}) {
        const Tally t = tally(calls, kind);
        out << " " << kind << " " << t.done << "/" << t.calls << " answered 1 (median " << t.median_ms << " ms, max "
            << t.max_ms << " ms);";
    }
    return out.str();
}

// A neighbour program at work on the exchange folder or on one of the
// exchange's files, and the count of its status line that shows it was at
// work.
struct Neighbour {
    const char *mode;
    const char *file; // the exchange's file it works on by its extension, or "" for the folder
    const char *at_work;
    int rounds = 30; // of the host's store, description and supplementary text
};

void PrintTo(const Neighbour &n, std::ostream *out) { *out << n.mode << " " << n.file; }

// Each case of a neighbour is named after its mode and file.
std::string case_name(const testing::TestParamInfo<Neighbour> &info)
{
    const std::string file = info.param.file;
    return info.param.mode + (file.empty() ? "" : "_" + file.substr(1));
}

// The count `name` of a neighbour's status line, 0 when it has none.
long count_of(const std::map<std::string, long> &counts, const std::string &name)
{
    const auto found = counts.find(name);
    return found != counts.end() ? found->second : 0;
}

const char neighbour_program[] = "neighbour.exe";
const char host_program[] = "store_host.exe";

class Neighbours : public ConnectorTest {
protected:
    void SetUp() override
    {
        ConnectorTest::SetUp();
        // The programs' own output goes to a folder of its own, which the
        // scanner does not watch.
        fs::create_directories(dir_ / "logs");
    }

    std::string log(const std::string &name) const { return (dir_ / "logs" / name).make_preferred().string(); }

    // Starts the neighbour and waits until it is at work.
    Child start_neighbour(const Neighbour &n)
    {
        const std::string target = *n.file != 0 ? base() + n.file : dir_.string();
        Child child = start_program(program_directory() + neighbour_program, {n.mode, target, "120", "20241225"},
                                    Streams{"", log("neighbour.out"), log("neighbour.err")});
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (child && read_file(log("neighbour.out")).rfind("ready", 0) != 0) {
            if (std::chrono::steady_clock::now() > until) {
                ADD_FAILURE() << n.mode << " did not start: " << read_file(log("neighbour.err"));
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return child;
    }

    // Stops the neighbour and answers the counts of its last status line.
    std::map<std::string, long> stop_neighbour(const Child &child)
    {
        kill_program(child);
        wait_program(child);
        std::map<std::string, long> counts;
        std::istringstream out(read_file(log("neighbour.out")));
        std::string line, last;
        while (std::getline(out, line))
            if (line.rfind("status", 0) == 0)
                last = line;
        std::istringstream fields(last.substr(std::min<std::size_t>(last.size(), 6)));
        std::string field;
        while (fields >> field) {
            const std::size_t equals = field.find('=');
            if (equals != std::string::npos)
                counts[field.substr(0, equals)] = std::stol(field.substr(equals + 1));
        }
        return counts;
    }

    // Runs a host that makes `rounds` rounds of a store, a description and a
    // supplementary text, named after `tag`; answers its calls.
    std::vector<Call> run_host(const std::string &tag, int rounds)
    {
        Child host = start_program(program_directory() + host_program,
                                   {log("host.log"), base(), tag, std::to_string(rounds), "calls"});
        EXPECT_TRUE(host);
        EXPECT_EQ(wait_program(host), 0);
        std::vector<Call> calls = read_calls(log("host.log"));
        EXPECT_EQ(calls.size(), static_cast<std::size_t>(rounds) * 3);
        return calls;
    }

    // The names that only a writer makes, standing in the exchange folder,
    // one after the other; empty when there is none.
    std::string work_files() const
    {
        std::string names;
        for (const auto &item : fs::directory_iterator(dir_)) {
            const std::string name = item.path().filename().string();
            if (name.back() == '~')
                names += (names.empty() ? "" : " ") + name;
        }
        return names;
    }
};

// A scanner, a poller of the marker, a practice application that opens the
// INI file for a moment again and again: each holds a file only a moment, so
// every store, description and supplementary text is done, and after each
// call the marker names a whole pair, the new one after a store.
class SharingNeighbours : public Neighbours, public testing::WithParamInterface<Neighbour> {};

TEST_P(SharingNeighbours, EveryCallWaitsOutTheMomentAndIsDone)
{
    const Neighbour n = GetParam();
    open_exchange(ini({"[data]", "PatientNom=Dupont", "[result]", "Description=avant"}));
    Child neighbour = start_neighbour(n);
    ASSERT_TRUE(neighbour);
    const std::vector<Call> calls = run_host("S", n.rounds);
    // The INI file as the host's calls left it, read while the neighbour is
    // still at work: a practice application killed in the middle of its
    // rewrite of the file in place leaves it cut.
    const std::string ini_after = ini_text_of(base() + ".ini");
    const auto counts = stop_neighbour(neighbour);
    // A sync client stopped while the INI file was away leaves it there.
    if (!exists(base() + ".ini") && exists(base() + ".ini.sync"))
        fs::rename(base() + ".ini.sync", base() + ".ini");
    const std::string left = work_files();

    // A sync client that moves its older copy of the INI file back over the
    // connector's edit after the connector's last look at it (10 ms after
    // its move) takes an answered marker or description back with it: no
    // writer can tell that from the practice application's own write.
    // Measured: none in most runs of 900 calls, one in some; more is a fault.
    const bool reverts = n.mode == std::string("renamer");
    std::vector<std::string> faults;
    std::vector<std::string> reverted;
    Holding before{"-", "-", "0", "avant", "-"};
    for (const Call &c : calls) {
        const std::string name = "S-" + std::to_string(c.round);
        auto expect = [&](bool ok, const char *what) {
            if (!ok)
                faults.push_back(line_of(c) + ": " + what);
        };
        auto expect_kept = [&](bool ok, const char *what) {
            if (!ok)
                (reverts ? reverted : faults).push_back(line_of(c) + ": " + what);
        };
        expect(c.answer == 1, "answered 0");
        expect(c.marker != "1" || c.data == c.html, "the marker names a mixed pair");
        const bool stored = c.kind == "store" && c.answer == 1;
        expect(c.data == (stored ? name : before.data) && c.html == c.data, "the pair is not the one the answer names");
        expect_kept(c.marker == (stored ? "1" : before.marker), "the marker is not the one the answer names");
        const bool described = c.kind == "description" && c.answer == 1;
        expect_kept(c.description == (described ? name : before.description),
                    "the description is not the one answered");
        const bool texted = c.kind == "text" && c.answer == 1;
        expect(c.text == (texted ? name : before.text), "the supplementary text is not the one answered");
        before = holding_after(c);
    }
    std::ostringstream first;
    for (std::size_t i = 0; i < std::min<std::size_t>(faults.size(), 12); ++i)
        first << "\n  " << faults[i];
    std::printf("%s\n", table_row(n.mode, calls, counts).c_str());
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults under the " << n.mode << ", the first:" << first.str();
    EXPECT_LE(reverted.size(), 1u) << "answered results taken back by the " << n.mode << ":\n  "
                                   << (reverted.empty() ? "" : reverted.front());
    // The practice application's own writes are kept, all but the few that
    // land in the moment between the connector's last look at the file and
    // its move (measured alone: 0 of 1521 and of 1661; on a loaded machine 2
    // of 2465), at most one in 400 of them; and so is what it wrote before.
    EXPECT_LE(count_of(counts, "lost") * 400, std::max(count_of(counts, "writes"), 400L))
        << "writes of the practice application lost, of " << count_of(counts, "writes");
    EXPECT_NE(ini_after.find("PatientNom=Dupont"), std::string::npos) << "the data section lost";
    EXPECT_EQ(left, "") << "work files left";
    EXPECT_GT(count_of(counts, n.at_work), 0) << "the " << n.mode << " was not at work";
}

INSTANTIATE_TEST_SUITE_P(neighbours, SharingNeighbours,
                         testing::Values(Neighbour{"scanner", "", "opened"}, Neighbour{"poller", ".ini", "reads"},
                                         Neighbour{"blinker", ".ini", "holds"},
                                         Neighbour{"renamer", ".ini", "renames", 300},
                                         Neighbour{"writer", ".ini", "writes", 300}),
                         case_name);

// A file's bytes and its creation and last write times.
struct FileState {
    std::string bytes;
    std::uint64_t created = 0, written = 0;
    bool operator==(const FileState &) const = default;
};

// A practice application that holds the INI file or a document open for
// good: each call that would replace it gives up within its bound, answers 0
// and changes nothing (the INI file, the documents and their times as they
// were, no work file left); the others are done: the supplementary text,
// which is in neither, and the description beside a held document.
class HoldingNeighbour : public Neighbours, public testing::WithParamInterface<Neighbour> {};

TEST_P(HoldingNeighbour, CallsOnTheHeldFileRefuseWithinTheirBoundAndChangeNothing)
{
    const Neighbour n = GetParam();
    const bool holds_ini = std::string(n.file) == ".ini";
    const int rounds = 3;
    const long long bound_ms = 5000;
    open_exchange(ini({"[data]", "PatientNom=Dupont", "[result]", "Description=avant"}));
    ASSERT_EQ(store_document(host_document_data("avant"), host_document_html("avant"),
                             local_time(2024, 7, 15, 14, 30, 0)),
              1);
    auto state_of = [&](const std::string &file) {
        FileState s{read_file(file)};
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (GetFileAttributesExA(file.c_str(), GetFileExInfoStandard, &data)) {
            s.created = ticks_of(data.ftCreationTime);
            s.written = ticks_of(data.ftLastWriteTime);
        }
        return s;
    };
    const std::vector<std::string> documents = {base() + ".dat", base() + ".htm"};
    std::vector<FileState> before;
    for (const std::string &file : documents)
        before.push_back(state_of(file));
    const FileState ini_before = state_of(base() + ".ini");

    Child holder = start_neighbour(n);
    ASSERT_TRUE(holder);
    const std::vector<Call> calls = run_host("H", rounds);
    const auto counts = stop_neighbour(holder);
    std::printf("%s\n", table_row(n.mode + std::string(" ") + n.file, calls, counts).c_str());

    EXPECT_EQ(count_of(counts, n.at_work), 1) << "the holder held " << n.file;
    std::string description = "avant";
    for (const Call &c : calls) {
        SCOPED_TRACE(line_of(c));
        const bool done = c.kind == "text" || (c.kind == "description" && !holds_ini);
        EXPECT_EQ(c.answer, done ? 1 : 0);
        EXPECT_LE(c.ms, bound_ms);
        EXPECT_EQ(c.data, "avant");
        EXPECT_EQ(c.html, "avant");
        EXPECT_EQ(c.marker, "1");
        if (c.kind == "description" && c.answer == 1)
            description = "H-" + std::to_string(c.round);
        EXPECT_EQ(c.description, description);
    }
    for (std::size_t i = 0; i < documents.size(); ++i)
        EXPECT_TRUE(state_of(documents[i]) == before[i]) << documents[i] << " changed";
    if (holds_ini) {
        EXPECT_TRUE(state_of(base() + ".ini") == ini_before) << "the INI file changed";
    } else {
        std::string expected = ini_before.bytes;
        expected.replace(expected.find("avant"), 5, description);
        EXPECT_EQ(read_file(base() + ".ini"), expected) << "only the description changed";
    }
    EXPECT_EQ(work_files(), "") << "work files left";
}

INSTANTIATE_TEST_SUITE_P(neighbours, HoldingNeighbour,
                         testing::Values(Neighbour{"holder", ".ini", "holds"}, Neighbour{"holder", ".dat", "holds"}),
                         case_name);

// A sync client or an indexer that keeps every document file and aside
// copy open for good, sharing their deletion: the files still move, but
// each removal of one stays pending and its name standing. Every store
// answers the truth about its own document, and no call leaves the marker
// over a mixed pair.
TEST_F(Neighbours, AKeeperOfEveryDocumentFileNeverGetsAMixedPairMarked)
{
    const int rounds = 30;
    open_exchange(ini({"[data]", "PatientNom=Dupont", "[result]", "Description=avant"}));
    Child keeper = start_neighbour(Neighbour{"keeper", ".ini", "holds"});
    ASSERT_TRUE(keeper);
    const std::vector<Call> calls = run_host("K", rounds);
    const auto counts = stop_neighbour(keeper);
    std::printf("%s\n", table_row("keeper", calls, counts).c_str());

    std::vector<std::string> faults;
    Holding before{"-", "-", "0", "avant", "-"};
    for (const Call &c : calls) {
        auto expect = [&](bool ok, const char *what) {
            if (!ok)
                faults.push_back(line_of(c) + ": " + what);
        };
        expect(c.marker != "1" || c.data == c.html, "the marker names a mixed pair");
        if (c.kind == "store") {
            const std::string name = "K-" + std::to_string(c.round);
            if (c.answer == 1)
                expect(c.data == name && c.html == name && c.marker == "1", "an answer 1 without its pair marked");
            else
                expect(c.marker != "1" || (c.data == before.data && c.html == before.html),
                       "an answer 0 with another pair marked");
        }
        before = holding_after(c);
    }
    std::ostringstream first;
    for (std::size_t i = 0; i < std::min<std::size_t>(faults.size(), 12); ++i)
        first << "\n  " << faults[i];
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults beside the keeper, the first:" << first.str();
    EXPECT_GT(count_of(counts, "holds"), 0) << "the keeper kept nothing";
    EXPECT_GT(tally(calls, "store").done, 0) << "no store went through";
}

} // namespace
} // namespace tamrix::test
