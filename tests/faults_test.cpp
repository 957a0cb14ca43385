// Every allocation and every file operation of the connector made to fail
// once, in turn, by the test seam (platform/testing.h): after each, the
// answer, the message boxes and the files must be as the connector promises.
// A table of failing calls stands beside each operation, and a clean run of
// the operation shows that the table leaves none of its calls out. The same
// matrices run in linux32 on the posix layer and in win32 on the shipped DLL
// under Wine, its imports of the file calls pointed at the seam; the crashes
// (a kill at a call, in a child process) and the matrix of every pair of
// failing calls of a store (2521 stores from a store's 36 calls into a fresh
// exchange and 62 over a marked pair, minutes under Wine at the pace of the
// single failures) run in linux32 only.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "exchange_files.h"
#include "fixture.h"
#include "platform/testing.h"

namespace tamrix::test {
namespace {

namespace chrono = std::chrono;
using tamrix_platform::op;

// One failing call: the nth call of an operation, counted from the start of
// the action.
using Fault = Call;

using Counts = std::map<op, int>;

// Answers how often the action calls each operation when nothing fails.
Counts clean_counts(const std::function<void()> &action)
{
    Counts counts;
    for (const Call &call : calls_of(action))
        counts[call.which] = call.nth;
    return counts;
}

const Fault &fault_of(const Fault &fault) { return fault; }
template <class Row>
const Fault &fault_of(const Row &row)
{
    return row.fault;
}

// Expects the faults to be exactly every call of the clean run, each once.
template <class Row>
void expect_every_call_failed(const Counts &clean, const std::vector<Row> &rows)
{
    std::map<op, std::set<int>> failed;
    for (const Row &row : rows)
        failed[fault_of(row).which].insert(fault_of(row).nth);
    std::map<op, std::set<int>> made;
    for (auto [which, n] : clean)
        for (int nth = 1; nth <= n; ++nth)
            made[which].insert(nth);
    for (int i = 0; i < static_cast<int>(op::count_); ++i) {
        auto which = static_cast<op>(i);
        EXPECT_EQ(failed[which], made[which]) << operation_name(which) << ": the table and the clean run differ";
    }
}

// Makes the fault happen during `action`; expects it to have been reached.
void run_failing(const Fault &fault, const std::function<void()> &action)
{
    tamrix_platform::reset_calls();
    tamrix_platform::fail_call(fault.which, fault.nth);
    action();
    EXPECT_GE(tamrix_platform::call_count(fault.which), fault.nth) << "the failing call was never made";
    tamrix_platform::reset_calls();
}

class Faults : public SeamTest {};

#ifdef _WIN32
// The seam stands in for every call that the DLL imports from kernel32 but
// the few that are no operation of the seam, so that no file call of the
// connector escapes the matrices below; and the loaded DLL's calls reach the
// stand-ins.
TEST_F(Faults, TheSeamStandsInForEveryCallOfKernel32ButThoseWithoutAnOperation)
{
    // The code-page turns of a marked INI file cannot fail on what the
    // connector hands them.
    const std::set<std::string> without_operation = {"CloseHandle",  "FindClose",           "GetFileType",
                                                     "GetLastError", "LocalFree",           "MultiByteToWideChar",
                                                     "SetLastError", "WideCharToMultiByte"};
    const std::vector<const char *> attached = tamrix_platform::attached_imports();
    const std::set<std::string> stood_in(attached.begin(), attached.end());
    const std::vector<std::string> imported = imported_names(lib().handle(), "kernel32.dll");
    ASSERT_FALSE(imported.empty());
    for (const std::string &name : imported) {
        EXPECT_TRUE(stood_in.count(name) || without_operation.count(name)) << name << " reaches the system unseen";
    }
    for (const std::string &name : stood_in) {
        EXPECT_NE(std::find(imported.begin(), imported.end(), name), imported.end()) << name << " is not imported";
    }

    open_exchange(ini({"[data]", "PatientNom=Dupont"}));
    write_file(base() + ".dat", "d");
    EXPECT_EQ(api().RecordCount(), 1);
    tamrix_platform::reset_calls();
    // A failure that does not pass with time, so that the count answers at once.
    tamrix_platform::fail_call(op::create_read, 1, ERROR_GEN_FAILURE);
    EXPECT_EQ(api().RecordCount(), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
    EXPECT_EQ(tamrix_platform::call_count(op::create_read), 1);
}
#endif

// ---------------------------------------------------------------------------
// Storing the document
//
// Every call of a store is made to fail, alone and with every later call of
// the same store, and the store is ended by a crash at every call. Right after
// each, a reader that trusts the write marker must find a whole pair of one
// store; once the next session has opened the exchange, it must be as the
// answer says (the earlier exchange for 0, the new document with its marker
// for 1, nothing else left) and, after a crash, one of the two.

const Document earlier{"ancienne donn\xE9" "e, plus longue", "<p>ancien</p>", local_time(2023, 11, 2, 9, 15, 0)};
const Document later{std::string("nouv\0eau", 8), "<p>nouveau</p>", local_time(2024, 7, 15, 14, 30, 0)};

// The exchange before the store.
enum class Start {
    empty,    // no document yet
    marked,   // the earlier document with its marker
    unmarked, // the earlier document, its marker removed by the practice application
};

const char *name_of(Start start)
{
    return start == Start::empty ? "no document" : start == Start::marked ? "marked document" : "unmarked document";
}

// A start state in the names of its tests.
std::string test_name_of(Start start)
{
    return start == Start::empty ? "empty" : start == Start::marked ? "marked" : "unmarked";
}

// The n-th call of a store with the operation it is, for the messages.
std::string call_name(const std::vector<op> &calls, int n)
{
    return "#" + std::to_string(n) + " " + (n <= static_cast<int>(calls.size()) ? operation_name(calls[n - 1]) : "?");
}

class StoreFaults : public Faults {
protected:
    void prepare(Start start)
    {
        // No neighbour writes the exchange here, so the moment a result
        // edit waits for one (and any other wait) passes at once.
        tamrix_platform::skip_sleeps(true);
        clear_directory();
        open_exchange(exchange_ini);
        if (start != Start::empty) {
            ASSERT_EQ(store_document(earlier), 1);
            if (start == Start::unmarked) {
                ASSERT_NO_FATAL_FAILURE(write_file(base() + ".ini", exchange_ini));
            }
        }
        before_ = contents_of(dir_);
        if (start != Start::empty)
            written_before_ = fs::last_write_time(base() + ".dat");
    }

    // The calls that a store makes on the prepared exchange when none fails.
    std::vector<op> clean_calls(Start start)
    {
        prepare(start);
        tamrix_platform::reset_calls();
        tamrix_platform::trace_calls();
        EXPECT_EQ(store_document(later), 1);
        auto calls = tamrix_platform::calls_made();
        tamrix_platform::reset_calls();
        return calls;
    }

    // Expects that a reader trusting the write marker finds a whole pair of
    // one store.
    void expect_marker_names_a_whole_pair()
    {
        auto now = contents_of(dir_);
        if (now["exchange.ini"].find("Write=1") == std::string::npos)
            return;
        const bool earlier_pair = now["exchange.dat"] == earlier.data && now["exchange.htm"] == earlier.html;
        const bool later_pair = now["exchange.dat"] == later.data && now["exchange.htm"] == later.html;
        EXPECT_TRUE(earlier_pair || later_pair) << "the marker names a pair that is not whole";
    }

    // The exchange with the new document stored and marked.
    std::map<std::string, std::string> stored() const
    {
        return {{"exchange.dat", later.data}, {"exchange.htm", later.html}, {"exchange.ini", marked_ini}};
    }

    // Opens the exchange as the next session does, and expects it as the
    // earlier exchange (answer 0) or the new document (answer 1); with the
    // answer -1 (a crash) either. `record_time` says whether the new files
    // carry the record time (else the times the system gave them).
    void expect_after_next_session(int answer, bool record_time = true)
    {
        open_cabinet(base());
        const auto now = contents_of(dir_);
        if (answer == -1)
            answer = now == before_ ? 0 : 1;
        if (answer == 0) {
            EXPECT_EQ(now, before_) << "the earlier exchange stays";
            if (fs::exists(base() + ".dat") && before_.count("exchange.dat")) {
                EXPECT_EQ(fs::last_write_time(base() + ".dat"), written_before_) << "the earlier time stays";
            }
            return;
        }
        EXPECT_EQ(now, stored()) << "the new document, marked, and nothing else";
        if (now != stored())
            return;
        const auto written = fs::last_write_time(base() + ".dat");
        const auto age = chrono::abs(fs::file_time_type::clock::now() - written);
        if (record_time) {
            EXPECT_GT(age, chrono::hours{24 * 100}) << "the record time, long ago";
            EXPECT_EQ(fs::last_write_time(base() + ".htm"), written);
        } else {
            EXPECT_LT(age, chrono::minutes{10});
        }
    }

    // Stores the new document on the prepared exchange once `fail` has set
    // up its failures, and expects the invariant right away and the exchange
    // as the answer says after the next session; `record_time` as there.
    void store_failing(Start start, const std::function<void()> &fail, bool record_time)
    {
        ASSERT_NO_FATAL_FAILURE(prepare(start));
        fail();
        const int answer = store_document(later);
        tamrix_platform::reset_calls();
        tamrix_platform::skip_sleeps(true);
        EXPECT_TRUE(boxes().empty());
        expect_marker_names_a_whole_pair();
        if (answer == 1) {
            EXPECT_EQ(read_file(base() + ".ini"), marked_ini) << "an answer 1 comes with its marker";
        } else {
            const auto now = contents_of(dir_);
            EXPECT_FALSE(now.at("exchange.ini").find("Write=1") != std::string::npos &&
                         now.count("exchange.dat") && now.at("exchange.dat") == later.data)
                << "an answer 0 never leaves the new pair marked";
        }
        // Only a fault that does not pass during the undo leaves a store
        // committed without its marker; the next session finishes it.
        const bool committed = fs::exists(base() + ".js~");
        expect_after_next_session(answer == 0 && committed ? 1 : answer, record_time);
    }

    std::map<std::string, std::string> before_;
    fs::file_time_type written_before_{};
};

const Start starts[] = {Start::empty, Start::marked, Start::unmarked};

// The matrices of one start state each, so that the test runner spreads
// them.
class StoreFaultsFrom : public StoreFaults, public testing::WithParamInterface<Start> {};
INSTANTIATE_TEST_SUITE_P(EachStart, StoreFaultsFrom, testing::ValuesIn(starts),
                         [](const testing::TestParamInfo<Start> &info) { return test_name_of(info.param); });

TEST_P(StoreFaultsFrom, EachFailingCallLeavesTheEarlierExchangeOrTheNewDocument)
{
    const Start start = GetParam();
    const auto calls = clean_calls(start);
    for (int n = 1; n <= static_cast<int>(calls.size()); ++n) {
        SCOPED_TRACE(testing::Message() << name_of(start) << ", failing " << call_name(calls, n));
        // A record time that cannot be converted is taken as no date: the
        // files keep the times the system gives them.
        store_failing(start, [n] { tamrix_platform::fail_any_call(n); }, calls[n - 1] != op::from_system);
    }
}

#ifndef _WIN32
// Two failures: an undo that fails too must leave nothing a reader could
// trust wrongly, and the next session finishes it. The pairs of a store
// over a marked document, nearly twice as many as those of a first store and
// each dearer, are dealt out by their first call among a few tests, so that
// the test runner spreads them too.
struct PairShare {
    Start start;
    int share;  // the pairs whose first call is share + 1, share + 1 + shares, ...
    int shares; // of the start's pairs
};

std::vector<PairShare> pair_shares_of()
{
    std::vector<PairShare> shares;
    shares.push_back({Start::empty, 0, 1});
    for (int share = 0; share < 8; ++share)
        shares.push_back({Start::marked, share, 8});
    return shares;
}
const std::vector<PairShare> pair_shares = pair_shares_of();

class StorePairFaults : public StoreFaults, public testing::WithParamInterface<PairShare> {};
INSTANTIATE_TEST_SUITE_P(EachStart, StorePairFaults, testing::ValuesIn(pair_shares),
                         [](const testing::TestParamInfo<PairShare> &info) {
                             return test_name_of(info.param.start) + "_" +
                                    std::to_string(info.param.share + 1) + "of" +
                                    std::to_string(info.param.shares);
                         });

TEST_P(StorePairFaults, EachPairOfFailingCallsLeavesTheEarlierExchangeOrTheNewDocument)
{
    const Start start = GetParam().start;
    const auto calls = clean_calls(start);
    const int total = static_cast<int>(calls.size());
    for (int first = 1 + GetParam().share; first <= total; first += GetParam().shares) {
        for (int second = first + 1; second <= total; ++second) {
            SCOPED_TRACE(testing::Message() << name_of(start) << ", failing " << call_name(calls, first) << " and "
                                            << call_name(calls, second));
            store_failing(
                start,
                [first, second] {
                    tamrix_platform::fail_any_call(first);
                    tamrix_platform::fail_any_call(second);
                },
                calls[first - 1] != op::from_system && calls[second - 1] != op::from_system);
            if (HasFailure())
                return;
        }
    }
}
#endif

// Every call failing from one on, as when the disk goes away mid-store.
TEST_P(StoreFaultsFrom, EveryCallFailingFromOneOnLeavesTheEarlierExchange)
{
    const Start start = GetParam();
    const auto calls = clean_calls(start);
    for (int n = 1; n <= static_cast<int>(calls.size()); ++n) {
        SCOPED_TRACE(testing::Message() << name_of(start) << ", failing from " << call_name(calls, n));
        store_failing(start, [n] { tamrix_platform::fail_any_from(n); }, true);
    }
}

// What a store writes is on the disk before it is used: every write is
// flushed before the next move, so a move that a power cut keeps never names
// a file whose bytes it lost.
TEST_F(StoreFaults, EveryWriteIsFlushedBeforeTheNextMove)
{
    for (Start start : starts) {
        SCOPED_TRACE(name_of(start));
        const auto calls = clean_calls(start);
        bool unflushed = false;
        int moves = 0;
        for (op call : calls) {
            if (call == op::write_file) {
                unflushed = true;
            } else if (call == op::flush_file) {
                unflushed = false;
            } else if (call == op::move_file) {
                EXPECT_FALSE(unflushed) << "before move " << ++moves;
            }
        }
        // Every move carries a file the store wrote, but the commit's (the
        // journal, flushed before its first move), the earlier files' and the
        // removals' (the committed journal and the earlier files on their way
        // out).
        EXPECT_EQ(std::count(calls.begin(), calls.end(), op::flush_file),
                  std::count(calls.begin(), calls.end(), op::move_file) - 2 - (start == Start::empty ? 0 : 4))
            << "one flush for each file that takes a place";
    }
}

// The double failure that used to break the pair: the html file cannot take
// its place, and then the earlier data file cannot be put back.
TEST_F(StoreFaults, HtmlMoveAndPuttingBackTheDataFileFailingLeaveNoMixedPair)
{
    // The moves of a store over a marked document: the journal into its
    // place, the marker withdrawn, both files aside, both new files in, the
    // commit, the marker set, then the committed journal and both aside
    // copies to their removal names.
    const auto calls = clean_calls(Start::marked);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), op::move_file), 11);
    ASSERT_NO_FATAL_FAILURE(prepare(Start::marked));
    // The html file's move in, and then the undo's first move of a file: the
    // earlier data file back.
    tamrix_platform::fail_call(op::move_file, 6);
    tamrix_platform::fail_call(op::move_file, 7);
    EXPECT_EQ(store_document(later), 0);
    tamrix_platform::reset_calls();
    expect_marker_names_a_whole_pair();
    EXPECT_EQ(read_file(base() + ".ini").find("Write="), std::string::npos) << "the marker stays withdrawn";
    EXPECT_EQ(read_file(base() + ".d~~"), earlier.data) << "the earlier data file is still aside";
    expect_after_next_session(0);
}

#ifndef _WIN32
// A store ended by a crash at each of its calls, in a child process: the
// exchange it leaves has no marker over a mixed pair, and the next session
// makes it whole again with its marker wherever a store had completed.
TEST_P(StoreFaultsFrom, CrashAtEachCallIsRepairedByTheNextSession)
{
    const Start start = GetParam();
    const auto calls = clean_calls(start);
    for (int n = 1; n <= static_cast<int>(calls.size()); ++n) {
        SCOPED_TRACE(testing::Message() << name_of(start) << ", crash at " << call_name(calls, n));
        ASSERT_NO_FATAL_FAILURE(prepare(start));
        ASSERT_TRUE(crashes_at(n, [this] { store_document(later); }));
        expect_marker_names_a_whole_pair();
        // Where the crash left the exchange's own files as they were, the
        // next session has nothing to undo, and writes nothing.
        auto left = contents_of(dir_);
        std::erase_if(left, [](const auto &file) { return file.first.ends_with('~'); });
        tamrix_platform::reset_calls();
        expect_after_next_session(-1);
        if (left == before_) {
            EXPECT_EQ(tamrix_platform::call_count(op::write_file), 0) << "a recovery with nothing to undo";
        }
        if (start == Start::marked) {
            EXPECT_EQ(read_file(base() + ".ini"), marked_ini) << "the earlier store had completed";
        }
    }
}
#endif

// ---------------------------------------------------------------------------
// Waiting out what passes
//
// Another program that holds a file of the exchange for a moment makes an
// open, a move or a removal fail with a sharing violation, until it lets go.
// Each writer's call of those kinds fails so, a few times in a row, and must
// still answer as if nothing had failed; failing for good, it must answer
// within its bound and leave the earlier exchange; a failure that does not
// pass with time is not waited for at all.

// The longest wait of one call that the README promises: its one account,
// which its lock and its undo draw from.
constexpr DWORD promised_wait_ms = 3000;

bool waits_out(op which)
{
    return which == op::create_read || which == op::create_write || which == op::move_file ||
           which == op::delete_file;
}

// One writer of the exchange: how its files stand before it, its call, and
// how they stand after it has done its work.
struct Writer {
    std::string name;
    std::function<void()> prepare;
    std::function<int()> call; // its answer, or for a call that answers nothing whether it took effect
    std::function<std::map<std::string, std::string>()> after;
};

class Waits : public StoreFaults {
protected:
    void SetUp() override
    {
        StoreFaults::SetUp();
        tamrix_platform::skip_sleeps(true);
    }

    std::vector<Writer> writers()
    {
        std::vector<Writer> rows;
        for (Start start : starts)
            rows.push_back({std::string("store, ") + name_of(start), [this, start] { prepare(start); },
                            [this] { return store_document(later); }, [this] { return stored(); }});
        rows.push_back({"description", [this] { prepare(Start::marked); },
                        [this] {
                            char text[] = "Compte rendu du 24/12";
                            return api().GetOption(OPTION_DESCRIPTION, nullptr, text, 0);
                        },
                        [this] {
                            auto files = before_;
                            files["exchange.ini"] = ini({"[data]", "PatientNom=Dupont", "[result]",
                                                         "Description=Compte rendu du 24/12", "Write=1"});
                            return files;
                        }});
        rows.push_back({"supplementary text",
                        [this] {
                            prepare(Start::marked);
                            write_file(path("data_ext.txt"), "ancien texte");
                            before_ = contents_of(dir_);
                        },
                        [this] {
                            api().DataExtSet(0, 0, "nouveau texte");
                            return read_file(path("data_ext.txt")) == "nouveau texte" ? 1 : 0;
                        },
                        [this] {
                            auto files = before_;
                            files["data_ext.txt"] = "nouveau texte";
                            return files;
                        }});
        return rows;
    }

    // The calls that `writer` makes when none fails, numbered per operation.
    std::vector<Call> calls_of(const Writer &writer)
    {
        writer.prepare();
        std::vector<Call> calls = test::calls_of([&] { EXPECT_EQ(writer.call(), 1) << writer.name; });
        tamrix_platform::skip_sleeps(true);
        return calls;
    }

    // Runs `writer` with `fail` set up; answers its answer and what it waited.
    std::pair<int, DWORD> run(const Writer &writer, const std::function<void()> &fail)
    {
        writer.prepare();
        tamrix_platform::reset_calls();
        tamrix_platform::skip_sleeps(true);
        fail();
        const int answer = writer.call();
        const DWORD waited = tamrix_platform::slept_ms();
        tamrix_platform::reset_calls();
        tamrix_platform::skip_sleeps(true);
        return {answer, waited};
    }

    // Runs every writer with each of its opens, moves and removals failing
    // with a sharing violation `times` times in a row (0: for good), and
    // hands `check` the writer, its answer and what it waited.
    void each_held_call(int times, const std::function<void(const Writer &, int, DWORD)> &check)
    {
        for (const Writer &writer : writers()) {
            for (const Call &call : calls_of(writer)) {
                if (!waits_out(call.which))
                    continue;
                SCOPED_TRACE(testing::Message() << writer.name << ", " << call << " held "
                                                << (times > 0 ? std::to_string(times) + " times" : "for good"));
                auto [answer, waited] = run(writer, [&] {
                    tamrix_platform::fail_call(call.which, call.nth, ERROR_SHARING_VIOLATION, times);
                });
                check(writer, answer, waited);
                if (HasFailure())
                    return;
            }
        }
    }
};

TEST_F(Waits, AFileHeldForAMomentIsWaitedOut)
{
    each_held_call(3, [&](const Writer &writer, int answer, DWORD waited) {
        EXPECT_EQ(answer, 1);
        EXPECT_GT(waited, 0u) << "the call waited";
        EXPECT_EQ(contents_of(dir_), writer.after()) << "the new state, and no work file";
    });
}

TEST_F(Waits, AFileHeldForGoodGetsItsAnswerWithinTheBound)
{
    each_held_call(0, [&](const Writer &writer, int answer, DWORD waited) {
        EXPECT_LE(waited, promised_wait_ms);
        const bool committed = fs::exists(base() + ".js~");
        open_cabinet(base());
        const auto settled = contents_of(dir_);
        if (answer == 1 || committed) {
            EXPECT_EQ(settled, writer.after()) << "the new state after the next session";
        } else {
            EXPECT_EQ(settled, before_) << "the earlier exchange after the next session";
        }
        EXPECT_EQ(store_document(later), 1) << "and the next store succeeds";
    });
}

TEST_F(Waits, AFailureThatDoesNotPassIsAnsweredAtOnce)
{
    struct Row {
        const char *what;
        DWORD error;
        bool read_only_ini; // the exchange INI file loses its write permission
    };
    const Row rows[] = {
        {"a full disk", ERROR_DISK_FULL, false},
        {"a missing folder", ERROR_PATH_NOT_FOUND, false},
        {"access denied on a read-only file", ERROR_ACCESS_DENIED, true},
    };
    const Writer store = writers()[1]; // over a marked document: the marker is withdrawn first
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        auto [answer, waited] = run(store, [&] {
            if (row.read_only_ini)
                fs::permissions(base() + ".ini", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                                fs::perm_options::remove);
            // The second move: the INI file's new text over it.
            tamrix_platform::fail_call(op::move_file, 2, row.error, 0);
        });
        fs::permissions(base() + ".ini", fs::perms::owner_write, fs::perm_options::add);
        EXPECT_EQ(answer, 0);
        EXPECT_EQ(waited, 0u) << "no wait";
        EXPECT_EQ(contents_of(dir_), before_) << "nothing moved, and nothing is left";
    }
    // The same refusal from a plain file is waited for.
    auto [answer, waited] = run(store, [] { tamrix_platform::fail_call(op::move_file, 2, ERROR_ACCESS_DENIED, 0); });
    EXPECT_EQ(answer, 0);
    EXPECT_GT(waited, 0u);
    EXPECT_EQ(contents_of(dir_), before_);
}

// ---------------------------------------------------------------------------
// Reading the document back

// What one read with the HTML request leaves.
struct ReadRow {
    Fault fault;
    const Box *box;   // the box shown, or none
    bool data_block;  // a data block was handed out (else the pointer is null or untouched_block)
    bool pointer_set; // the host's pointer variable was written
    bool info_filled; // the RecordInfo was cleared and its record_ref set
    bool time_taken;  // record_time holds the record time
};

class ReadFaults : public Faults {
protected:
    void SetUp() override
    {
        Faults::SetUp();
        open_exchange(exchange_ini);
        write_file(base() + ".dat", "donn\xE9" "es");
        write_file(base() + ".htm", "<p>compte rendu</p>");
    }
};

TEST_F(ReadFaults, EachFailingCallOfAReadAnswersZeroAndHandsOutNoShortBlock)
{
    const std::vector<ReadRow> rows = {
        {{op::create_read, 1}, nullptr, false, false, false, false},
        {{op::get_file_size, 1}, &data_alloc_box, false, true, false, false},
        {{op::local_alloc, 1}, &data_alloc_box, false, true, false, false},
        {{op::read_file, 1}, nullptr, false, true, false, false},
        {{op::get_file_time, 1}, nullptr, true, true, true, false},
        {{op::to_local, 1}, nullptr, true, true, true, false},
        {{op::to_system, 1}, nullptr, true, true, true, false},
        {{op::create_read, 2}, nullptr, true, true, true, true},
        {{op::get_file_size, 2}, &html_alloc_box, true, true, true, true},
        {{op::local_alloc, 2}, &html_alloc_box, true, true, true, true},
        {{op::read_file, 2}, nullptr, true, true, true, true},
    };
    RecordCursor *cursor = api().RecordOpen();
    expect_every_call_failed(clean_counts([&] {
                                 char *data = nullptr;
                                 RecordInfo info{};
                                 EXPECT_EQ(api().RecordReadNext(cursor, &data, &info, RECORD_READ_HTML), 1);
                                 api().RecordExtFree(&info);
                             }),
                             rows);
    api().RecordClose(cursor);

    for (const ReadRow &row : rows) {
        SCOPED_TRACE(testing::Message() << row.fault);
        cursor = api().RecordOpen();
        ASSERT_NE(cursor, nullptr);
        char *data = untouched_block;
        RecordInfo info;
        std::memset(&info, 0xA5, sizeof info);
        int answer = -1;
        run_failing(row.fault, [&] { answer = api().RecordReadNext(cursor, &data, &info, RECORD_READ_HTML); });
        EXPECT_EQ(answer, 0);
        EXPECT_EQ(boxes(), row.box ? std::vector<Box>{*row.box} : std::vector<Box>{});

        if (row.data_block) {
            ASSERT_NE(data, nullptr);
            EXPECT_EQ(data, cursor->data_block);
            EXPECT_EQ(std::string(data), "donn\xE9" "es");
            EXPECT_EQ(cursor->delivered, 1);
        } else {
            EXPECT_EQ(data, row.pointer_set ? nullptr : untouched_block);
            EXPECT_EQ(cursor->data_block, nullptr);
            EXPECT_EQ(cursor->delivered, 0) << "the cursor stays fresh";
        }
        if (row.info_filled) {
            EXPECT_EQ(info.record_ref, 1u);
            EXPECT_EQ(info.html_block, nullptr);
            EXPECT_EQ(info.record_time.wYear != 0, row.time_taken);
        } else {
            RecordInfo untouched_info;
            std::memset(&untouched_info, 0xA5, sizeof untouched_info);
            EXPECT_EQ(std::memcmp(&info, &untouched_info, sizeof info), 0);
        }

        // A fresh cursor reads the record at its next call.
        if (!row.data_block) {
            std::memset(&info, 0, sizeof info);
            EXPECT_EQ(api().RecordReadNext(cursor, &data, &info, RECORD_READ_HTML), 1);
            EXPECT_STREQ(info.html_block, "<p>compte rendu</p>");
            api().RecordExtFree(&info);
        }
        EXPECT_EQ(api().RecordClose(cursor), 1);
    }
}

// The list, the count and the cursor: a failed open reads as no record, a
// failed allocation gives null without a box; a count never promises a list
// that is not there.
TEST_F(ReadFaults, FailedOpenOrAllocationOfTheListAndCursorAnswersNothing)
{
    expect_every_call_failed(clean_counts([&] { EXPECT_EQ(api().RecordCount(), 1); }),
                             std::vector<Fault>{{op::create_read, 1}});
    run_failing({op::create_read, 1}, [&] { EXPECT_EQ(api().RecordCount(), 0); });

    const std::vector<Fault> list_faults = {{op::create_read, 1}, {op::local_alloc, 1}};
    expect_every_call_failed(clean_counts([&] { api().Free(api().RecordsList(nullptr)); }), list_faults);
    for (const Fault &fault : list_faults) {
        SCOPED_TRACE(testing::Message() << fault);
        int count = 7;
        run_failing(fault, [&] { EXPECT_EQ(api().RecordsList(&count), nullptr); });
        EXPECT_EQ(count, 0);
    }

    expect_every_call_failed(clean_counts([&] { api().RecordClose(api().RecordOpen()); }),
                             std::vector<Fault>{{op::local_alloc, 1}});
    run_failing({op::local_alloc, 1}, [&] { EXPECT_EQ(api().RecordOpen(), nullptr); });

    expect_every_call_failed(clean_counts([&] { api().Free(api().PatientsList(nullptr)); }),
                             std::vector<Fault>{{op::local_alloc, 1}});
    int count = 7;
    run_failing({op::local_alloc, 1}, [&] { EXPECT_EQ(api().PatientsList(&count), nullptr); });
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(boxes().empty());
}

// ---------------------------------------------------------------------------
// The supplementary text, the description and the profile reads

struct TextRow {
    Fault fault;
    const Box *box; // the box shown, or none
};

using SupplementFaults = Faults;

// How the writes below are ended at each of their calls: by the call
// failing, and in linux32 by a crash at it too.
#ifdef _WIN32
constexpr bool ends_by_crash[] = {false};
#else
constexpr bool ends_by_crash[] = {false, true};
#endif

// The supplementary text, with each of its calls failing and then with a
// crash at each (linux32): the file holds the earlier text or the new one,
// whole, and after the next session's opening nothing else is left.
TEST_F(SupplementFaults, EveryFailureOrCrashLeavesOneWholeText)
{
    const std::string old_text = "ancien texte", new_text = "nouveau texte";
    write_file(path("data_ext.txt"), old_text);
    const int calls = static_cast<int>(calls_of([&] { api().DataExtSet(0, 0, new_text.c_str()); }).size());
    EXPECT_EQ(read_file(path("data_ext.txt")), new_text);
    for (int n = 1; n <= calls; ++n) {
        for (bool crash : ends_by_crash) {
            SCOPED_TRACE(testing::Message() << (crash ? "crash at call " : "failing call ") << n);
            clear_directory();
            write_file(path("data_ext.txt"), old_text);
            if (crash) {
#ifndef _WIN32
                ASSERT_TRUE(crashes_at(n, [&] { api().DataExtSet(0, 0, new_text.c_str()); }));
#endif
            } else {
                tamrix_platform::reset_calls();
                tamrix_platform::fail_any_call(n);
                api().DataExtSet(0, 0, new_text.c_str());
                tamrix_platform::reset_calls();
            }
            const std::string now = read_file(path("data_ext.txt"));
            EXPECT_TRUE(now == old_text || now == new_text) << now;
            open_cabinet(base());
            EXPECT_EQ(contents_of(dir_), (std::map<std::string, std::string>{{"data_ext.txt", now}}));
            EXPECT_TRUE(boxes().empty());
        }
    }
}

TEST_F(SupplementFaults, FailedReadHandsOutNoBlock)
{
    const std::vector<TextRow> rows = {
        {{op::create_read, 1}, nullptr},
        {{op::get_file_size, 1}, &html_alloc_box},
        {{op::local_alloc, 1}, &html_alloc_box},
        {{op::read_file, 1}, nullptr},
    };
    write_file(path("data_ext.txt"), "texte");
    expect_every_call_failed(clean_counts([&] {
                                 char *block = nullptr;
                                 api().DataExtGet(0, 0, &block);
                                 api().Free(block);
                             }),
                             rows);
    for (const TextRow &row : rows) {
        SCOPED_TRACE(testing::Message() << row.fault);
        char *block = untouched_block;
        run_failing(row.fault, [&] { api().DataExtGet(0, 0, &block); });
        EXPECT_EQ(block, row.fault.which == op::create_read ? untouched_block : nullptr);
        EXPECT_EQ(boxes(), row.box ? std::vector<Box>{*row.box} : std::vector<Box>{});
    }
}

// The description, likewise: its answer is the truth about the file, a crash
// (linux32) leaves the earlier file or the new one, and the next session's
// opening leaves nothing else.
TEST_F(SupplementFaults, EveryFailureOrCrashOfTheDescriptionLeavesOneWholeFile)
{
    char description[] = "ligne 1\r\nligne 2";
    const std::string described = ini({"[data]", "PatientNom=Dupont", "[result]", "Description=ligne 1  ligne 2"});
    open_exchange(exchange_ini);
    const int calls = static_cast<int>(
        calls_of([&] { EXPECT_EQ(api().GetOption(OPTION_DESCRIPTION, nullptr, description, 0), 1); }).size());
    EXPECT_EQ(read_file(base() + ".ini"), described);
    for (int n = 1; n <= calls; ++n) {
        for (bool crash : ends_by_crash) {
            SCOPED_TRACE(testing::Message() << (crash ? "crash at call " : "failing call ") << n);
            clear_directory();
            write_file(base() + ".ini", exchange_ini);
            int answer = -1;
            if (crash) {
#ifndef _WIN32
                ASSERT_TRUE(crashes_at(n, [&] { api().GetOption(OPTION_DESCRIPTION, nullptr, description, 0); }));
#endif
            } else {
                tamrix_platform::reset_calls();
                tamrix_platform::fail_any_call(n);
                answer = api().GetOption(OPTION_DESCRIPTION, nullptr, description, 0);
                tamrix_platform::reset_calls();
            }
            const std::string now = read_file(base() + ".ini");
            if (answer == -1) {
                EXPECT_TRUE(now == exchange_ini || now == described) << now;
            } else {
                EXPECT_EQ(now, answer == 1 ? described : exchange_ini);
            }
            open_cabinet(base());
            EXPECT_EQ(contents_of(dir_), (std::map<std::string, std::string>{{"exchange.ini", now}}));
            EXPECT_TRUE(boxes().empty());
        }
    }
}

// An INI file that cannot be read, for a reason that does not pass, is not
// taken for one without the key: the cabinet answers the empty user
// directory, never the directory part; a field read answers from the file's
// text as this cabinet last read it, and before any such read 0, with
// nothing written.
TEST_F(SupplementFaults, UnreadableIniFileIsNoMissingKey)
{
    write_file(base() + ".ini", ini({"[config]", "UserRep=D:\\Ailleurs", "[data]", "PatientNom=Dupont",
                                     "PatientTaille=172", "PatientDateNaissance=12/04/1980"}));
    EXPECT_EQ(open_cabinet(base()), "D:\\Ailleurs");
    run_failing({op::create_read, 1}, [&] { EXPECT_EQ(open_cabinet(base()), ""); });

    int untouched = 0;
    void *answer = &untouched;
    int value = 7;
    run_failing({op::create_read, 1}, [&] { EXPECT_EQ(api().DataGet(0, 0, 0, 0, &answer, &value), 0); });
    run_failing({op::create_read, 1}, [&] { EXPECT_EQ(api().DataGet(12, 0, 0, 0, &answer, &value), 0); });
    EXPECT_EQ(answer, &untouched);
    EXPECT_EQ(value, 7);

    ASSERT_EQ(api().DataGet(13, 0, 0, 0, nullptr, &value), 1); // a read of the whole file
    run_failing({op::create_read, 1}, [&] { EXPECT_EQ(api().DataGet(0, 0, 0, 0, &answer, nullptr), 1); });
    EXPECT_STREQ(static_cast<char *>(answer), "Dupont");
    run_failing({op::create_read, 1}, [&] { EXPECT_EQ(api().DataGet(12, 0, 0, 0, nullptr, &value), 1); });
    EXPECT_EQ(value, 172);
    run_failing({op::create_read, 1}, [&] { EXPECT_EQ(api().DataGet(9, 0, 0, 0, &answer, nullptr), 1); });
    EXPECT_EQ(static_cast<SYSTEMTIME *>(answer)->wYear, 1980);

    // A read that opens the file and then fails keeps that text too: a file
    // grown since finds no memory for its block, or its size or its bytes
    // cannot be read.
    write_file(base() + ".ini", ini({"[config]", "UserRep=D:\\Ailleurs", "[data]", "PatientNom=Martin",
                                     "PatientTaille=180", "Commentaire=" + std::string(4000, 'x')}));
    for (const op which : {op::local_alloc, op::get_file_size, op::read_file}) {
        SCOPED_TRACE(testing::Message() << "failing " << operation_name(which));
        run_failing({which, 1}, [&] { EXPECT_EQ(api().DataGet(0, 0, 0, 0, &answer, nullptr), 1); });
        EXPECT_STREQ(static_cast<char *>(answer), "Dupont");
        run_failing({which, 1}, [&] { EXPECT_EQ(api().DataGet(12, 0, 0, 0, nullptr, &value), 1); });
        EXPECT_EQ(value, 172);
    }
    ASSERT_EQ(api().DataGet(0, 0, 0, 0, &answer, nullptr), 1);
    EXPECT_STREQ(static_cast<char *>(answer), "Martin");
    EXPECT_TRUE(boxes().empty());
}

} // namespace
} // namespace tamrix::test
