// Every allocation and every file operation of the connector made to fail
// once, in turn, by the posix platform layer: after each, the answer, the
// message boxes and the files must be as the connector promises. A table of
// failing calls stands beside each operation, and a clean run of the
// operation shows that the table leaves none of its calls out.
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fixture.h"
#include "platform/posix/testing.h"

namespace tamrix::test {
namespace {

namespace chrono = std::chrono;
using tamrix_platform::op;

const char *name_of(op which)
{
    static const char *const names[] = {
        "local_alloc", "create_read", "create_write", "read_file",  "write_file",  "get_file_size",
        "get_file_time", "set_file_time", "to_local", "to_utc", "to_system", "from_system",
        "move_file", "delete_file", "get_attributes", "profile_read", "profile_write",
    };
    static_assert(std::size(names) == static_cast<std::size_t>(op::count_));
    return names[static_cast<int>(which)];
}

// One failing call: the nth call of an operation, counted from the start of
// the action.
struct Fault {
    op which;
    int nth;
};

std::ostream &operator<<(std::ostream &out, const Fault &f) { return out << name_of(f.which) << " #" << f.nth; }

using Counts = std::map<op, int>;

// Answers how often the action calls each operation when nothing fails.
Counts clean_counts(const std::function<void()> &action)
{
    tamrix_platform::reset_calls();
    action();
    Counts counts;
    for (int i = 0; i < static_cast<int>(op::count_); ++i)
        if (int n = tamrix_platform::call_count(static_cast<op>(i)))
            counts[static_cast<op>(i)] = n;
    tamrix_platform::reset_calls();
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
        EXPECT_EQ(failed[which], made[which]) << name_of(which) << ": the table and the clean run differ";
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

// A directory's entries: name to bytes, "<dir>" for a directory.
std::map<std::string, std::string> contents_of(const fs::path &dir)
{
    std::map<std::string, std::string> out;
    for (const auto &item : fs::directory_iterator(dir)) {
        std::ifstream in(item.path(), std::ios::binary);
        out[item.path().filename().string()] =
            item.is_directory() ? "<dir>"
                                : std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out;
}

const Box data_alloc_box{"Erreur d'allocation m\xE9moire", "BVX-Tamrix", 0x10};
const Box html_alloc_box{"Erreur d'allocation m\xE9moire", "BVX-INI", 0x10};

const std::string exchange_ini = ini({"[data]", "PatientNom=Dupont", "[result]", "Description=Compte rendu"});
const std::string marked_ini =
    ini({"[data]", "PatientNom=Dupont", "[result]", "Description=Compte rendu", "Write=1"});

class Faults : public ConnectorTest {
protected:
    void SetUp() override
    {
        ConnectorTest::SetUp();
        tamrix_platform::reset_calls();
    }
    void TearDown() override
    {
        tamrix_platform::reset_calls();
        ConnectorTest::TearDown();
    }

    void clear_directory()
    {
        for (const auto &item : fs::directory_iterator(dir_))
            fs::remove_all(item.path());
    }
};

// ---------------------------------------------------------------------------
// Storing the document

struct Part {
    std::string data, html;
    SYSTEMTIME time;
};
const Part earlier{"ancienne donn\xE9" "e, plus longue", "<p>ancien</p>", local_time(2023, 11, 2, 9, 15, 0)};
const Part later{std::string("nouv\0eau", 8), "<p>nouveau</p>", local_time(2024, 7, 15, 14, 30, 0)};

// What a store leaves behind.
enum class Outcome {
    kept,            // answer 0: the earlier files (or none) byte for byte, no marker
    stored,          // answer 1: the new document with the record time, then the marker
    stored_now,      // answer 1: the new document with the times the system gave it
    stored_unmarked, // answer 0: the new document in place, but no marker
    stored_aside,    // answer 1: stored; the earlier data file stays under its aside name
    whole,           // either kept or stored: the answer says which
};

struct StoreRow {
    Fault fault;
    Outcome outcome;
};

class StoreFaults : public Faults {
protected:
    int store(const Part &part)
    {
        return store_document(part.data, part.html, part.time);
    }

    // A fresh exchange, with the earlier document stored when asked for, and
    // no marker yet.
    void prepare(bool with_earlier)
    {
        clear_directory();
        open_exchange(exchange_ini);
        if (with_earlier) {
            ASSERT_EQ(store(earlier), 1);
            ASSERT_NO_FATAL_FAILURE(write_file(base() + ".ini", exchange_ini));
        }
    }

    // Expects what `outcome` says after a store that answered `answer`, the
    // directory having held `before` and the earlier data file `written`.
    void expect_outcome(Outcome outcome, int answer, const std::map<std::string, std::string> &before,
                        fs::file_time_type written_before)
    {
        if (outcome == Outcome::whole)
            outcome = answer == 1 ? Outcome::stored : Outcome::kept;
        const bool kept = outcome == Outcome::kept;
        EXPECT_EQ(answer, outcome == Outcome::kept || outcome == Outcome::stored_unmarked ? 0 : 1);
        EXPECT_TRUE(boxes().empty());
        auto now = contents_of(dir_);
        if (kept) {
            EXPECT_EQ(now, before);
            if (before.count("exchange.dat") && fs::exists(base() + ".dat")) {
                EXPECT_EQ(fs::last_write_time(base() + ".dat"), written_before) << "the earlier time stays";
            }
            return;
        }
        std::map<std::string, std::string> expected{{"exchange.dat", later.data},
                                                    {"exchange.htm", later.html},
                                                    {"exchange.ini", exchange_ini}};
        if (outcome != Outcome::stored_unmarked)
            expected["exchange.ini"] = marked_ini;
        if (outcome == Outcome::stored_aside)
            expected["exchange.d~~"] = earlier.data;
        EXPECT_EQ(now, expected);

        const auto written = fs::last_write_time(base() + ".dat");
        const auto age = chrono::abs(fs::file_time_type::clock::now() - written);
        if (outcome == Outcome::stored_now) {
            EXPECT_LT(age, chrono::minutes{10});
        } else {
            EXPECT_GT(age, chrono::hours{24 * 100}) << "the record time, long ago";
            EXPECT_EQ(fs::last_write_time(base() + ".htm"), written);
        }
    }

    void run_table(bool with_earlier, const std::vector<StoreRow> &rows)
    {
        ASSERT_NO_FATAL_FAILURE(prepare(with_earlier));
        expect_every_call_failed(clean_counts([&] { EXPECT_EQ(store(later), 1); }), rows);
        for (const StoreRow &row : rows) {
            SCOPED_TRACE(testing::Message() << row.fault);
            ASSERT_NO_FATAL_FAILURE(prepare(with_earlier));
            const auto before = contents_of(dir_);
            const auto written = with_earlier ? fs::last_write_time(base() + ".dat") : fs::file_time_type{};
            int answer = -1;
            run_failing(row.fault, [&] { answer = store(later); });
            expect_outcome(row.outcome, answer, before, written);
        }
    }
};

TEST_F(StoreFaults, EachFailingCallOverAnEarlierDocumentKeepsOneWholeDocument)
{
    run_table(true, {
                        {{op::from_system, 1}, Outcome::stored_now}, // taken as a record time that is no date
                        {{op::to_utc, 1}, Outcome::kept},
                        {{op::create_write, 1}, Outcome::kept},      // data work file
                        {{op::create_write, 2}, Outcome::kept},      // html work file
                        {{op::write_file, 1}, Outcome::kept},
                        {{op::write_file, 2}, Outcome::kept},
                        {{op::set_file_time, 1}, Outcome::kept},
                        {{op::set_file_time, 2}, Outcome::kept},
                        {{op::get_attributes, 1}, Outcome::whole},   // may the data file be replaced?
                        {{op::create_write, 3}, Outcome::kept},
                        {{op::get_attributes, 2}, Outcome::whole},   // may the html file be replaced?
                        {{op::create_write, 4}, Outcome::kept},
                        {{op::create_read, 1}, Outcome::whole},      // is there an earlier data file?
                        {{op::move_file, 1}, Outcome::kept},         // earlier data file aside
                        {{op::move_file, 2}, Outcome::kept},         // data file in place
                        {{op::move_file, 3}, Outcome::kept},         // html file in place
                        {{op::delete_file, 1}, Outcome::stored_aside},
                        {{op::profile_write, 1}, Outcome::stored_unmarked},
                    });
}

TEST_F(StoreFaults, EachFailingCallOfAFirstStoreLeavesNoDocumentOrAWholeOne)
{
    run_table(false, {
                         {{op::from_system, 1}, Outcome::stored_now},
                         {{op::to_utc, 1}, Outcome::kept},
                         {{op::create_write, 1}, Outcome::kept},
                         {{op::create_write, 2}, Outcome::kept},
                         {{op::write_file, 1}, Outcome::kept},
                         {{op::write_file, 2}, Outcome::kept},
                         {{op::set_file_time, 1}, Outcome::kept},
                         {{op::set_file_time, 2}, Outcome::kept},
                         {{op::get_attributes, 1}, Outcome::whole},
                         {{op::get_attributes, 2}, Outcome::whole},
                         {{op::create_read, 1}, Outcome::whole},
                         {{op::move_file, 1}, Outcome::kept},
                         {{op::move_file, 2}, Outcome::kept},
                         {{op::profile_write, 1}, Outcome::stored_unmarked},
                     });
}

// An earlier data file that the check for it misses (another opener holds it
// at that moment, say) must still never be overwritten without being put
// aside first: when the html file then fails, the earlier document has to be
// there still.
TEST_F(StoreFaults, EarlierDataFileMissedByTheCheckIsNeverOverwritten)
{
    ASSERT_NO_FATAL_FAILURE(prepare(true));
    const auto before = contents_of(dir_);
    const auto written = fs::last_write_time(base() + ".dat");
    tamrix_platform::fail_call(op::create_read, 1);
    tamrix_platform::fail_call(op::move_file, 2);
    EXPECT_EQ(store(later), 0);
    tamrix_platform::reset_calls();
    expect_outcome(Outcome::kept, 0, before, written);
}

// ---------------------------------------------------------------------------
// Reading the document back

// What one read with the HTML request leaves.
struct ReadRow {
    Fault fault;
    const Box *box;   // the box shown, or none
    bool data_block;  // a data block was handed out (else the pointer is null or untouched)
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
                                 EXPECT_EQ(api().RecordReadNext(cursor, &data, &info, read_html), 1);
                                 api().RecordExtFree(&info);
                             }),
                             rows);
    api().RecordClose(cursor);

    char *const untouched = reinterpret_cast<char *>(0x5a5a5a5a);
    for (const ReadRow &row : rows) {
        SCOPED_TRACE(testing::Message() << row.fault);
        cursor = api().RecordOpen();
        ASSERT_NE(cursor, nullptr);
        char *data = untouched;
        RecordInfo info;
        std::memset(&info, 0xA5, sizeof info);
        int answer = -1;
        run_failing(row.fault, [&] { answer = api().RecordReadNext(cursor, &data, &info, read_html); });
        EXPECT_EQ(answer, 0);
        EXPECT_EQ(boxes(), row.box ? std::vector<Box>{*row.box} : std::vector<Box>{});

        if (row.data_block) {
            ASSERT_NE(data, nullptr);
            EXPECT_EQ(data, cursor->data_block);
            EXPECT_EQ(std::string(data), "donn\xE9" "es");
            EXPECT_EQ(cursor->delivered, 1);
        } else {
            EXPECT_EQ(data, row.pointer_set ? nullptr : untouched);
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
            EXPECT_EQ(api().RecordReadNext(cursor, &data, &info, read_html), 1);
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

TEST_F(SupplementFaults, FailedStoreKeepsTheEarlierTextWhole)
{
    const std::vector<Fault> faults = {{op::create_write, 1}, {op::write_file, 1}, {op::move_file, 1}};
    write_file(path("data_ext.txt"), "ancien texte");
    expect_every_call_failed(clean_counts([&] { api().DataExtSet(0, 0, "neuf"); }), faults);
    for (const Fault &fault : faults) {
        SCOPED_TRACE(testing::Message() << fault);
        write_file(path("data_ext.txt"), "ancien texte");
        run_failing(fault, [&] { api().DataExtSet(0, 0, "nouveau texte"); });
        EXPECT_EQ(contents_of(dir_), (std::map<std::string, std::string>{{"data_ext.txt", "ancien texte"}}));
        EXPECT_TRUE(boxes().empty());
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
    char *const untouched = reinterpret_cast<char *>(0x5a5a5a5a);
    for (const TextRow &row : rows) {
        SCOPED_TRACE(testing::Message() << row.fault);
        char *block = untouched;
        run_failing(row.fault, [&] { api().DataExtGet(0, 0, &block); });
        EXPECT_EQ(block, row.fault.which == op::create_read ? untouched : nullptr);
        EXPECT_EQ(boxes(), row.box ? std::vector<Box>{*row.box} : std::vector<Box>{});
    }
}

TEST_F(SupplementFaults, FailedDescriptionAnswersZeroAndLeavesTheFile)
{
    open_exchange(exchange_ini);
    char description[] = "ligne 1\r\nligne 2";
    const std::vector<Fault> faults = {{op::local_alloc, 1}, {op::profile_write, 1}};
    expect_every_call_failed(clean_counts([&] { EXPECT_EQ(api().GetOption(22, nullptr, description, 0), 1); }),
                             faults);
    for (const Fault &fault : faults) {
        SCOPED_TRACE(testing::Message() << fault);
        write_file(base() + ".ini", exchange_ini);
        run_failing(fault, [&] { EXPECT_EQ(api().GetOption(22, nullptr, description, 0), 0); });
        EXPECT_EQ(read_file(base() + ".ini"), exchange_ini);
        EXPECT_TRUE(boxes().empty());
    }
}

// A profile read that fails reads as an absent key: the empty text, 0, the
// all-zero date, the directory part of the base path.
TEST_F(SupplementFaults, FailedProfileReadReadsAsAbsent)
{
    write_file(base() + ".ini", ini({"[config]", "UserRep=D:\\Ailleurs", "[data]", "PatientNom=Dupont",
                                     "PatientTaille=172", "PatientDateNaissance=12/04/1980"}));
    EXPECT_EQ(open_cabinet(base()), "D:\\Ailleurs");
    // A posix path has no backslash, so its directory part is empty.
    run_failing({op::profile_read, 1}, [&] { EXPECT_EQ(open_cabinet(base()), ""); });

    void *answer = nullptr;
    run_failing({op::profile_read, 1}, [&] { EXPECT_EQ(api().DataGet(0, 0, 0, 0, &answer, nullptr), 1); });
    EXPECT_STREQ(static_cast<char *>(answer), "");
    int value = 7;
    run_failing({op::profile_read, 1}, [&] { EXPECT_EQ(api().DataGet(12, 0, 0, 0, nullptr, &value), 1); });
    EXPECT_EQ(value, 0);
    run_failing({op::profile_read, 1}, [&] { EXPECT_EQ(api().DataGet(9, 0, 0, 0, &answer, nullptr), 1); });
    const SYSTEMTIME zero{};
    EXPECT_EQ(std::memcmp(answer, &zero, sizeof zero), 0);
    EXPECT_TRUE(boxes().empty());
}

} // namespace
} // namespace tamrix::test
