// Hosts as separate processes: two storing on one exchange at once, and one
// killed at random instants while it stores. Each host is the store_host
// program beside this test, on the real platform of the lane (under Wine, the
// system's own moves and process kills).
#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "fixture.h"
#include "process.h"
#include "store_host.h"

namespace tamrix::test {
namespace {

#ifdef _WIN32
const char host_program[] = "store_host.exe";
#else
const char host_program[] = "store_host";
#endif

// One line of a host's log.
struct Round {
    int round = -1;
    int answer = -1;
    std::string data, html, marker; // what the exchange held then, with `check`
};

std::vector<Round> read_log(const std::string &path)
{
    std::vector<Round> rounds;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Round r;
        if (fields >> r.round >> r.answer) {
            fields >> r.data >> r.html >> r.marker;
            rounds.push_back(r);
        }
    }
    return rounds;
}

class Hosts : public ConnectorTest {
protected:
    // Starts a host that stores `rounds` documents named after `tag`.
    Child start_host(const std::string &log, const std::string &tag, int rounds, bool check)
    {
        std::vector<std::string> args{path(log), base(), tag, std::to_string(rounds)};
        if (check)
            args.push_back("check");
        return start_program(program_directory() + host_program, args);
    }

    // Expects no name that only an interrupted writer leaves.
    void expect_no_work_file()
    {
        for (const auto &item : fs::directory_iterator(dir_)) {
            const std::string name = item.path().filename().string();
            EXPECT_TRUE(name == "exchange.ini" || name == "exchange.dat" || name == "exchange.htm" ||
                        name.rfind("log", 0) == 0)
                << name << " is left";
        }
    }
};

// Two hosts storing different documents on one exchange at once: every
// answer 1 is followed by a whole pair of a document that was stored, no
// document whose store answered 0 is ever on disk, and the last pair stands
// with its marker.
TEST_F(Hosts, TwoHostsStoringAtOnceEachTellTheTruthAboutTheirOwnDocument)
{
    const int rounds = 40;
    open_exchange(ini({"[data]", "PatientNom=Dupont"}));
    Child a = start_host("log-a", "A", rounds, true);
    Child b = start_host("log-b", "B", rounds, true);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(wait_program(a), 0);
    EXPECT_EQ(wait_program(b), 0);

    std::map<std::string, int> answers; // document name to its store's answer
    const auto log_a = read_log(path("log-a")), log_b = read_log(path("log-b"));
    ASSERT_EQ(log_a.size(), static_cast<size_t>(rounds));
    ASSERT_EQ(log_b.size(), static_cast<size_t>(rounds));
    for (const auto *log : {&log_a, &log_b})
        for (const Round &r : *log)
            answers[(log == &log_a ? "A-" : "B-") + std::to_string(r.round)] = r.answer;
    int stored = 0;
    for (const auto *log : {&log_a, &log_b}) {
        for (const Round &r : *log) {
            SCOPED_TRACE(testing::Message() << (log == &log_a ? "A" : "B") << " round " << r.round << ": " << r.answer
                                            << " " << r.data << " " << r.html << " " << r.marker);
            stored += r.answer;
            if (r.answer == 1) {
                EXPECT_EQ(r.marker, "1");
                EXPECT_EQ(r.data, r.html) << "a whole pair";
            }
            if (r.marker == "1") {
                EXPECT_EQ(r.data, r.html) << "the marker names a whole pair";
                EXPECT_EQ(answers[r.data], 1) << "only a store that answered 1 is on disk";
            }
        }
    }
    EXPECT_GT(stored, 0);
    const std::string last = host_document_in(base() + ".dat");
    EXPECT_EQ(last, host_document_in(base() + ".htm"));
    EXPECT_EQ(answers[last], 1);
    EXPECT_NE(read_file(base() + ".ini").find("Write=1"), std::string::npos);
    open_cabinet(base());
    expect_no_work_file();
}

// A host killed at random instants while it stores in a loop: right after
// the kill a marker never names a mixed pair, and once the next session has
// opened the exchange the last completed document (or the one the kill
// caught, completed) stands whole with its marker, with no work file left.
TEST_F(Hosts, KilledHostLeavesAWholeExchangeForTheNextSession)
{
#ifdef _WIN32
    const int trials = 12, longest_ms = 1500;
#else
    // A host starts and makes its first store within about 12 ms here, each
    // store after it about 5 ms (40 ms and 7 ms in the sanitizer build): the
    // kills fall before the first store, and in and between the later ones.
    const int trials = 40, longest_ms = 250;
#endif
    std::mt19937 random(20241224);
    open_exchange(ini({"[data]", "PatientNom=Dupont"}));
    int completed_somewhere = 0;
    for (int trial = 0; trial < trials; ++trial) {
        const std::string tag = "T" + std::to_string(trial), log = "log-" + tag;
        const int wait_ms = std::uniform_int_distribution<int>(0, longest_ms)(random);
        SCOPED_TRACE(testing::Message() << "trial " << trial << ", killed after " << wait_ms << " ms");
        const std::string before_ini = read_file(base() + ".ini");
        const bool had_document = exists(base() + ".dat");
        const std::string before_name = had_document ? host_document_in(base() + ".dat") : "";

        Child host = start_host(log, tag, 100000, false);
        ASSERT_TRUE(host);
        std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
        kill_program(host);
        wait_program(host);

        const auto rounds = read_log(path(log));
        int last_done = -1;
        for (const Round &r : rounds) {
            EXPECT_EQ(r.answer, 1);
            last_done = r.round;
        }
        completed_somewhere += last_done >= 0;
        if (read_file(base() + ".ini").find("Write=1") != std::string::npos) {
            EXPECT_EQ(host_document_in(base() + ".dat"), host_document_in(base() + ".htm"))
                << "the marker names a whole pair right after the kill";
        }

        open_cabinet(base());
        expect_no_work_file();
        const std::string now = host_document_in(base() + ".dat");
        EXPECT_EQ(now, host_document_in(base() + ".htm"));
        if (last_done >= 0 || had_document) {
            EXPECT_NE(read_file(base() + ".ini").find("Write=1"), std::string::npos)
                << "a store had completed: its marker stands";
            const std::string done = last_done >= 0 ? tag + "-" + std::to_string(last_done) : before_name;
            const std::string caught = tag + "-" + std::to_string(last_done + 1);
            EXPECT_TRUE(now == done || now == caught) << now << " (last completed " << done << ")";
        }
        if (HasFailure())
            return;
    }
    EXPECT_GT(completed_somewhere, 0) << "no trial got as far as a completed store";
}

} // namespace
} // namespace tamrix::test
