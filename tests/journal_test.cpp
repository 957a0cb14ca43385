// The store journal belongs to one exchange, and the names beside the
// exchange that the connector did not make cannot fool it. A store is ended
// by a crash at each of its calls; the practice application then prepares
// the next patient at the same path, or writes the same file again, and the
// next session must never bring the earlier patient's document into the new
// exchange nor mark anything there. Whatever stands under one of the
// connector's names before a session (a stale file, a read-only file, a
// folder), a store answers 1 with its new pair marked, or 0 with the
// exchange as it was.
#include <map>
#include <string>
#include <vector>

#include "exchange_files.h"
#include "fixture.h"
#include "platform/testing.h"

namespace tamrix::test {
namespace {

using Files = std::map<std::string, std::string>;

const Document earlier{"ancienne donn\xE9" "e du patient A", "<p>patient A</p>", local_time(2023, 11, 2, 9, 15, 0)};
const Document later{std::string("nouv\0eau A", 10), "<p>nouveau A</p>", local_time(2024, 7, 15, 14, 30, 0)};
const Document next_one{"pour le patient B", "<p>patient B</p>", local_time(2025, 1, 5, 8, 0, 0)};

const std::string ini_a = ini({"[config]", "UserRep=C:\\Docs", "[data]", "PatientNom=Dupont", "PatientPrenom=Anne"});
const std::string ini_b = ini({"[config]", "UserRep=C:\\Docs", "[data]", "PatientNom=Martin", "PatientPrenom=Bruno"});

bool is_own_name(const std::string &name)
{
    for (const std::string &ending : own_endings)
        if (name == "exchange." + ending)
            return true;
    return false;
}

// What is wrong when the INI file says Write=1 over anything but one of the
// pairs `pairs` whole.
std::string torn(const Files &files, const std::vector<const Document *> &pairs)
{
    auto ini_file = files.find("exchange.ini");
    if (ini_file == files.end() || ini_file->second.find("Write=1") == std::string::npos)
        return {};
    auto dat = files.find("exchange.dat");
    auto htm = files.find("exchange.htm");
    for (const Document *pair : pairs)
        if (dat != files.end() && htm != files.end() && dat->second == pair->data && htm->second == pair->html)
            return {};
    return "Write=1 over a pair that is not one store's whole";
}

class Journal : public SeamTest {
protected:
    // Patient A's exchange, with the earlier document stored and marked when
    // `with_document`.
    void prepare(bool with_document)
    {
        // No neighbour writes the exchange here, so the moment a result
        // edit waits for one (and any other wait) passes at once.
        tamrix_platform::skip_sleeps(true);
        clear_directory();
        reload();
        open_exchange(ini_a);
        if (with_document) {
            ASSERT_EQ(store_document(earlier), 1);
        }
    }

    // The number of platform calls that the store of `document` makes.
    int calls_of_store(bool with_document, const Document &document = later)
    {
        prepare(with_document);
        return static_cast<int>(calls_of([&] { EXPECT_EQ(store_document(document), 1); }).size());
    }

    // Opens the exchange as the next session does.
    void next_session()
    {
        tamrix_platform::skip_sleeps(true);
        reload();
        open_cabinet(base());
    }

    // Expects that no name of the connector's stands beside the exchange.
    void expect_no_own_name(const Files &files)
    {
        for (const auto &[name, bytes] : files)
            EXPECT_FALSE(is_own_name(name)) << name << " is left";
    }
};

// A store of patient A interrupted at each of its calls (a committed one
// with its journal left among them); the practice application removes the
// document files and writes patient B's exchange at the same path. The next
// session brings nothing of patient A back and marks nothing: B's INI file
// byte for byte, no document file, no name of the connector's.
TEST_F(Journal, AnInterruptedStoreIsNeverPlayedIntoTheNextPatientsExchange)
{
    for (bool with_document : {false, true}) {
        const int calls = calls_of_store(with_document);
        for (int n = 1; n <= calls; ++n) {
            SCOPED_TRACE(testing::Message() << (with_document ? "over a marked pair" : "into a fresh exchange")
                                            << ", crash at call " << n << " of " << calls);
            ASSERT_NO_FATAL_FAILURE(prepare(with_document));
            ASSERT_TRUE(crashes_at(n, [this] { store_document(later); }));
            // The practice application prepares patient B.
            fs::remove(base() + ".dat");
            fs::remove(base() + ".htm");
            write_file(base() + ".ini", ini_b);
            next_session();
            const Files found = contents_of(dir_);
            EXPECT_EQ(found, (Files{{"exchange.ini", ini_b}})) << "patient B's exchange as the practice wrote it";
            // And patient B's own store goes through.
            EXPECT_EQ(store_document(next_one), 1);
            const Files stored = contents_of(dir_);
            EXPECT_EQ(stored.at("exchange.dat"), next_one.data);
            EXPECT_EQ(stored.at("exchange.htm"), next_one.html);
            expect_no_own_name(stored);
            if (HasFailure())
                return;
        }
    }
}

// The same interruptions, and the practice application writes the same INI
// file again byte for byte: the same exchange, so the store is settled as an
// interrupted store is: the earlier document with its marker, or the new one
// with its marker where it had committed. Also for a document larger than
// the blocks the files are read in, of a size no whole number of words, so
// that the identities taken from the files, block by block, must be those
// taken from the host's parts.
TEST_F(Journal, AnInterruptedStoreIsSettledInTheSameExchangeWrittenAgain)
{
    std::string large_data(300001, '\0'), large_html(70003, '\0');
    for (std::size_t i = 0; i < large_data.size(); ++i)
        large_data[i] = static_cast<char>(i * 131 % 251);
    for (std::size_t i = 0; i < large_html.size(); ++i)
        large_html[i] = static_cast<char>('a' + i % 23);
    const Document large{large_data, large_html, later.time};
    for (const Document *document : {&later, &large}) {
        for (bool with_document : {false, true}) {
            const int calls = calls_of_store(with_document, *document);
            prepare(with_document);
            const Files before = contents_of(dir_);
            for (int n = 1; n <= calls; ++n) {
                SCOPED_TRACE(testing::Message() << (document == &large ? "a large document " : "")
                                                << (with_document ? "over a marked pair" : "into a fresh exchange")
                                                << ", crash at call " << n << " of " << calls);
                ASSERT_NO_FATAL_FAILURE(prepare(with_document));
                ASSERT_TRUE(crashes_at(n, [this, document] { store_document(*document); }));
                const Files cut = contents_of(dir_);
                EXPECT_EQ(torn(cut, {&earlier, document}), "");
                // The marker as the crash left it: the practice application
                // writes its own part again, the result section as it stands.
                std::string text = cut.at("exchange.ini");
                write_file(base() + ".ini", text);
                next_session();
                const Files found = contents_of(dir_);
                Files after = {{"exchange.dat", document->data}, {"exchange.htm", document->html},
                               {"exchange.ini", ini_a + "[result]\r\nWrite=1\r\n"}};
                EXPECT_TRUE(found == before || found == after) << "neither the earlier exchange nor the new document";
                expect_no_own_name(found);
                if (HasFailure())
                    return;
            }
        }
    }
}

// A journal of the earlier format binds to no exchange: the next session
// does not play it. It goes with the aside copies; the document files and
// the marker stay as they stand.
TEST_F(Journal, AJournalOfTheEarlierFormatIsNotPlayed)
{
    clear_directory();
    write_file(base() + ".ini", ini_b);
    write_file(base() + ".jn~", "Tamrix store journal 1\r\ndata=1\r\nhtml=1\r\nWrite=1\r\nend\r\n");
    write_file(base() + ".d~~", earlier.data);
    write_file(base() + ".h~~", earlier.html);
    write_file(base() + ".da~", later.data);
    next_session();
    EXPECT_EQ(contents_of(dir_), (Files{{"exchange.ini", ini_b}}));

    // A committed one likewise sets no marker.
    write_file(base() + ".dat", later.data);
    write_file(base() + ".htm", later.html);
    write_file(base() + ".js~", "Tamrix store journal 1\r\ndata=0\r\nhtml=0\r\nNoWrite\r\nend\r\n");
    next_session();
    EXPECT_EQ(contents_of(dir_),
              (Files{{"exchange.ini", ini_b}, {"exchange.dat", later.data}, {"exchange.htm", later.html}}));
}

// The undo moves back only what its journal shows the store moved: a file
// that stands under an aside name but is not the earlier file is never put
// over the exchange's document, and a new file where the exchange had none
// goes only when it is the store's.
TEST_F(Journal, TheUndoMovesBackOnlyWhatTheStoreMoved)
{
    // Crash right after the journal took its place: the next call withdraws
    // the marker.
    const int calls = calls_of_store(true);
    for (int n = 1; n <= calls; ++n) {
        ASSERT_NO_FATAL_FAILURE(prepare(true));
        ASSERT_TRUE(crashes_at(n, [this] { store_document(later); }));
        if (!exists(base() + ".jn~") || exists(base() + ".d~~"))
            continue;
        SCOPED_TRACE(testing::Message() << "crash at call " << n << ", the journal open, nothing aside yet");
        const Files cut = contents_of(dir_);
        // Another program's file under the aside names.
        write_file(base() + ".d~~", "un autre fichier");
        write_file(base() + ".h~~", "<p>autre</p>");
        next_session();
        Files found = contents_of(dir_);
        EXPECT_EQ(found.at("exchange.dat"), earlier.data);
        EXPECT_EQ(found.at("exchange.htm"), earlier.html);
        EXPECT_NE(found.at("exchange.ini").find("Write=1"), std::string::npos) << "the earlier marker stands";
        expect_no_own_name(found);
        return;
    }
    FAIL() << "no crash left the journal open before the first move aside";
}

// What stands under a name of the connector's before a session: a stale
// file, an empty one, a read-only one (cleared and removed), or a folder
// (which the store answers 0 for at once, the exchange as it was, unless it
// is a removal name, which is only passed over). Never a marker over a mixed
// pair; a file never wedges the exchange.
TEST_F(Journal, WhatStandsUnderTheConnectorsNamesNeverMixesAPair)
{
    enum class Kind { stale, empty, read_only, folder };
    const struct {
        Kind kind;
        const char *what;
    } kinds[] = {{Kind::stale, "a stale file"},
                 {Kind::empty, "an empty file"},
                 {Kind::read_only, "a read-only file"},
                 {Kind::folder, "a folder"}};
    for (const std::string &ending : own_endings) {
        for (const auto &kind : kinds) {
            SCOPED_TRACE(testing::Message() << kind.what << " at exchange." << ending);
            ASSERT_NO_FATAL_FAILURE(prepare(true));
            const Files before = contents_of(dir_);
            const std::string name = base() + "." + ending;
            if (kind.kind == Kind::folder) {
                fs::create_directory(name);
            } else {
                write_file(name, kind.kind == Kind::empty ? "" : "Tamrix store journal 2\r\nwhatever\r\n");
                if (kind.kind == Kind::read_only)
                    fs::permissions(name, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                                    fs::perm_options::remove);
            }
            next_session();
            EXPECT_EQ(torn(contents_of(dir_), {&earlier}), "");
            const int answer = store_document(later);
            Files found = contents_of(dir_);
            EXPECT_EQ(torn(found, {&earlier, &later}), "");
            // A removal name is only passed over: the store uses another.
            const bool removal = ending[0] == 'r';
            if (kind.kind == Kind::folder && removal) {
                EXPECT_EQ(answer, 1);
                EXPECT_EQ(found.at("exchange." + ending), "<dir>") << "the folder is left alone";
                found.erase("exchange." + ending);
            } else if (kind.kind == Kind::folder) {
                EXPECT_EQ(answer, 0) << "a folder is not the connector's to remove";
                Files expected = before;
                expected["exchange." + ending] = "<dir>";
                EXPECT_EQ(found, expected) << "nothing changed";
                fs::remove(name);
                EXPECT_EQ(store_document(later), 1) << "and once it has gone, the store goes through";
                found = contents_of(dir_);
            } else {
                EXPECT_EQ(answer, 1);
            }
            EXPECT_EQ(found.at("exchange.dat"), later.data);
            EXPECT_EQ(found.at("exchange.htm"), later.html);
            EXPECT_NE(found.at("exchange.ini").find("Write=1"), std::string::npos);
            expect_no_own_name(found);
            if (HasFailure())
                return;
        }
    }
}

// The same start states under the fault matrix: every call of the store
// failing once, beside a stale or read-only file under one of the
// connector's names. The store answers 1 with its pair marked, or 0 with the
// earlier document and its marker; never a marker over a mixed pair; and
// the next session and store go through. One test per name, so that the
// runner spreads them.
class JournalBesideStaleName : public Journal, public testing::WithParamInterface<std::string> {};
INSTANTIATE_TEST_SUITE_P(EachName, JournalBesideStaleName, testing::ValuesIn(own_endings),
                         [](const testing::TestParamInfo<std::string> &info) {
                             std::string name = info.param;
                             for (char &c : name)
                                 if (c == '~')
                                     c = '_';
                             return name;
                         });

TEST_P(JournalBesideStaleName, EveryFailingCallLeavesAWholePair)
{
    const std::string &ending = GetParam();
    for (bool read_only : {false, true}) {
        const std::string name = base() + "." + ending;
        auto prepare_stale = [&] {
            prepare(true);
            write_file(name, "Tamrix store journal 2\r\nexchange=0\r\n");
            if (read_only)
                fs::permissions(name, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                                fs::perm_options::remove);
            reload();
            EXPECT_EQ(api().CabinetOpen(base().c_str(), 0, 0, 0, 0, 0, nullptr), 0);
        };
        prepare_stale();
        const int calls = static_cast<int>(calls_of([&] { EXPECT_EQ(store_document(later), 1); }).size());
        for (int n = 1; n <= calls; ++n) {
            SCOPED_TRACE(testing::Message() << (read_only ? "a read-only" : "a stale") << " file at exchange."
                                            << ending << ", call " << n << " of " << calls << " failing");
            ASSERT_NO_FATAL_FAILURE(prepare_stale());
            tamrix_platform::reset_calls();
            tamrix_platform::skip_sleeps(true);
            tamrix_platform::fail_any_call(n);
            const int answer = store_document(later);
            tamrix_platform::reset_calls();
            const Files found = contents_of(dir_);
            EXPECT_EQ(torn(found, {&earlier, &later}), "");
            const bool marked = found.at("exchange.ini").find("Write=1") != std::string::npos;
            if (answer == 1) {
                EXPECT_TRUE(marked && found.at("exchange.dat") == later.data) << "an answer 1 with its pair marked";
            } else {
                const bool earlier_marked = marked && found.count("exchange.dat") &&
                                            found.at("exchange.dat") == earlier.data;
                const bool committed = found.count("exchange.js~") > 0;
                EXPECT_TRUE(earlier_marked || committed) << "an answer 0 with the earlier document marked, "
                                                            "or committed for the next session to finish";
            }
            next_session();
            EXPECT_EQ(torn(contents_of(dir_), {&earlier, &later}), "");
            EXPECT_EQ(store_document(next_one), 1);
            const Files then = contents_of(dir_);
            EXPECT_EQ(then.at("exchange.dat"), next_one.data);
            expect_no_own_name(then);
            if (HasFailure())
                return;
        }
    }
}

// A committed store's marker is set again only while the INI file is as the
// store left it before the marker: once the practice application has removed
// the result section, a committed journal that a crash left beside the set
// marker does not bring it back.
TEST_F(Journal, AClearedMarkerIsNotSetAgain)
{
    const int calls = calls_of_store(true);
    int checked = 0;
    for (int n = 1; n <= calls; ++n) {
        ASSERT_NO_FATAL_FAILURE(prepare(true));
        ASSERT_TRUE(crashes_at(n, [this] { store_document(later); }));
        const Files cut = contents_of(dir_);
        if (!cut.count("exchange.js~") || cut.at("exchange.ini").find("Write=1") == std::string::npos)
            continue;
        SCOPED_TRACE(testing::Message() << "crash at call " << n << ", the marker set, the committed journal left");
        ++checked;
        // The practice application takes the document and removes the
        // result section, as tamrix result --clear does.
        std::string text = cut.at("exchange.ini");
        text.erase(text.find("[result]\r\n"));
        write_file(base() + ".ini", text);
        next_session();
        const Files found = contents_of(dir_);
        EXPECT_EQ(found.at("exchange.ini"), text) << "the marker stays cleared";
        expect_no_own_name(found);
    }
    EXPECT_GT(checked, 0) << "no crash left the committed journal beside the marker";
}

} // namespace
} // namespace tamrix::test
