// Reads that wait out a file that another program holds for a moment, as the
// writes do, and what each read answers when the file stays held: the fields
// and the user directory from the exchange INI file, the document's count,
// list and read back, the supplementary text. And the INI file that a read
// finds: the one beside the base path, whatever its form, read by the
// connector's reader, a UTF-16 file turned into the ANSI code page.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fixture.h"
#include "platform/testing.h"
#include "process.h"
#include "utf8.h"

namespace tamrix::test {
namespace {

const std::string exchange_text =
    ini({"[config]", "UserRep=D:\\Cabinet", "[data]", "PatientNom=Dupont", "PatientTaille=0x10",
         "PatientDateNaissance=25/12/1980"});
const Document document{"donn\xE9" "es", "<p>compte rendu</p>", local_time(2025, 5, 26, 14, 30, 0)};

// One read of the host, and what it answered, as one text.
struct ReadCase {
    const char *name;
    const char *file;                          // the file it reads: its ending on the base path, or the name
    std::function<std::string(const Api &)> read; // the answer, with the outcome of the call
};

std::string field_answer(const Api &api, int id)
{
    void *answer = untouched_pointer;
    int value = untouched;
    int result = api.DataGet(id, 0, 0, 0, &answer, &value);
    std::string out = std::to_string(result) + " ";
    if (result != 1 || (answer == untouched_pointer && value == untouched))
        return out + "(nothing)";
    if (id == 12)
        return out + std::to_string(value);
    if (id == 9) {
        const auto *date = static_cast<const SYSTEMTIME *>(answer);
        return out + std::to_string(date->wDay) + "/" + std::to_string(date->wMonth) + "/" +
               std::to_string(date->wYear);
    }
    return out + static_cast<const char *>(answer);
}

// The read back of the record, with its HTML part; the cursor's state after.
std::string read_back(const Api &api)
{
    RecordCursor *cursor = api.RecordOpen();
    char *data = untouched_block;
    RecordInfo info;
    api.RecordExtCreate(&info);
    int result = api.RecordReadNext(cursor, &data, &info, RECORD_READ_HTML);
    std::string out = std::to_string(result) + " delivered " + std::to_string(cursor->delivered);
    if (cursor->data_block != nullptr)
        out += " data " + std::string(cursor->data_block);
    if (info.html_block != nullptr)
        out += " html " + std::string(info.html_block);
    api.RecordExtFree(&info);
    api.RecordClose(cursor);
    return out;
}

const std::vector<ReadCase> &read_cases()
{
    static const std::vector<ReadCase> cases = {
        {"text field", ".ini", [](const Api &api) { return field_answer(api, 0); }},
        {"integer field", ".ini", [](const Api &api) { return field_answer(api, 12); }},
        {"date field", ".ini", [](const Api &api) { return field_answer(api, 9); }},
        {"count", ".dat", [](const Api &api) { return std::to_string(api.RecordCount()); }},
        {"list", ".dat",
         [](const Api &api) {
             int count = untouched;
             void *list = api.RecordsList(&count);
             std::string out = std::to_string(count) + (list != nullptr ? " list" : " no list");
             api.Free(list);
             return out;
         }},
        {"read back, data part", ".dat", read_back},
        {"read back, HTML part", ".htm", read_back},
        {"supplementary text", "data_ext.txt",
         [](const Api &api) {
             char *block = untouched_block;
             api.DataExtGet(0, 0, &block);
             std::string out = block == untouched_block ? "(no block)" : block == nullptr ? "(null)" : block;
             if (block != untouched_block)
                 api.Free(block);
             return out;
         }},
    };
    return cases;
}

class ReadsWait : public ConnectorTest {
protected:
    // The exchange with its INI file, a stored document and a supplementary
    // text, the cabinet open.
    void prepare()
    {
        open_exchange(exchange_text);
        ASSERT_EQ(store_document(document), 1);
        api().DataExtSet(0, 0, "texte libre");
    }

    std::string file_of(const ReadCase &c) const { return *c.file == '.' ? base() + c.file : path(c.file); }

    // What the user directory and each read answer with every file free.
    std::vector<std::string> free_answers()
    {
        std::vector<std::string> answers = {open_cabinet(base())};
        for (const ReadCase &c : read_cases())
            answers.push_back(c.read(api()));
        return answers;
    }
};

TEST_F(ReadsWait, FreeFilesReadAsStored)
{
    prepare();
    const std::vector<std::string> expected = {"D:\\Cabinet",
                                               "1 Dupont",
                                               "1 16",
                                               "1 25/12/1980",
                                               "1",
                                               "1 list",
                                               "1 delivered 1 data donn\xE9" "es html <p>compte rendu</p>",
                                               "1 delivered 1 data donn\xE9" "es html <p>compte rendu</p>",
                                               "texte libre"};
    EXPECT_EQ(free_answers(), expected);
}

// A network share that drops in the middle of a read and comes back: the
// call that reads the file's bytes (for the count and the list, the open;
// for the read back also the record's time) fails once with a share's
// error, and each read answers as with the share up, made again whole.
TEST_F(ReadsWait, EachReadIsMadeAgainAfterANetworkShareDropsInIt)
{
    using tamrix_platform::op;
    prepare();
    const std::vector<std::string> free = free_answers();
    auto dropped = [&](op which, int nth, DWORD error, const std::function<std::string()> &read) {
        tamrix_platform::reset_calls();
        read();
        const int calls = tamrix_platform::call_count(which);
        tamrix_platform::reset_calls();
        tamrix_platform::skip_sleeps(true);
        tamrix_platform::fail_call(which, nth, error);
        std::string answer = read();
        EXPECT_EQ(tamrix_platform::call_count(which), calls + 1) << "the failed call was not made again";
        tamrix_platform::reset_calls();
        return answer;
    };
    for (const DWORD error : {ERROR_NETNAME_DELETED, ERROR_UNEXP_NET_ERR}) {
        SCOPED_TRACE(testing::Message() << "error " << error);
        for (std::size_t i = 0; i < read_cases().size(); ++i) {
            const ReadCase &c = read_cases()[i];
            SCOPED_TRACE(c.name);
            const bool opens_only = std::string(c.name) == "count" || std::string(c.name) == "list";
            // The HTML part is the read back's second read.
            EXPECT_EQ(dropped(opens_only ? op::create_read : op::read_file, std::string(c.file) == ".htm" ? 2 : 1,
                              error, [&] { return c.read(api()); }),
                      free[i + 1]);
        }
        EXPECT_EQ(dropped(op::get_file_time, 1, error, [&] { return read_back(api()); }), free[6]);
    }
    EXPECT_TRUE(boxes().empty());
}

#ifndef _WIN32
using tamrix_platform::op;

// Each read whose file is held for a moment (its open refused k times with a
// sharing or lock violation, or access denied on a plain file) answers as
// with the file free, having waited within the call's bound.
TEST_F(ReadsWait, EachReadWaitsOutAFileHeldForAMoment)
{
    prepare();
    const std::vector<std::string> free = free_answers();
    struct Hold {
        DWORD error;
        int times;
    };
    for (const Hold hold : {Hold{ERROR_SHARING_VIOLATION, 1}, Hold{ERROR_SHARING_VIOLATION, 4},
                            Hold{ERROR_SHARING_VIOLATION, 10}, Hold{ERROR_LOCK_VIOLATION, 3},
                            Hold{ERROR_ACCESS_DENIED, 3}}) {
        SCOPED_TRACE(testing::Message() << "error " << hold.error << ", " << hold.times << " times");
        auto held = [&](int nth, const std::function<std::string()> &read) {
            tamrix_platform::reset_calls();
            tamrix_platform::skip_sleeps(true);
            tamrix_platform::fail_call(op::create_read, nth, hold.error, hold.times);
            std::string answer = read();
            EXPECT_GT(tamrix_platform::slept_ms(), 0u) << "nothing was waited out";
            EXPECT_LE(tamrix_platform::slept_ms(), 3000u);
            tamrix_platform::reset_calls();
            return answer;
        };
        EXPECT_EQ(held(1, [&] { return open_cabinet(base()); }), free[0]);
        for (std::size_t i = 0; i < read_cases().size(); ++i) {
            const ReadCase &c = read_cases()[i];
            SCOPED_TRACE(c.name);
            // The HTML part is the read back's second open.
            EXPECT_EQ(held(std::string(c.file) == ".htm" ? 2 : 1, [&] { return c.read(api()); }), free[i + 1]);
        }
    }
}

// A file held past the wait: each read answers what the README's table
// says, never "nothing there" for what is there, within the call's bound.
TEST_F(ReadsWait, FileHeldForGoodGetsEachReadsOwnAnswer)
{
    prepare();
    auto held_for_good = [&](int nth, const std::function<std::string()> &read) {
        tamrix_platform::reset_calls();
        tamrix_platform::skip_sleeps(true);
        tamrix_platform::fail_from(op::create_read, nth, ERROR_SHARING_VIOLATION);
        std::string answer = read();
        EXPECT_GT(tamrix_platform::slept_ms(), 1000u) << "the call gave up early";
        EXPECT_LE(tamrix_platform::slept_ms(), 3000u);
        tamrix_platform::reset_calls();
        return answer;
    };
    // The fields answer from the file as this cabinet last read it.
    ASSERT_EQ(open_cabinet(base()), "D:\\Cabinet");
    EXPECT_EQ(held_for_good(1, [&] { return field_answer(api(), 0); }), "1 Dupont");
    EXPECT_EQ(held_for_good(1, [&] { return field_answer(api(), 12); }), "1 16");
    EXPECT_EQ(held_for_good(1, [&] { return field_answer(api(), 9); }), "1 25/12/1980");
    // A cabinet that could not read its file: no user directory, and no
    // field read it can answer, until a read finds the file free.
    EXPECT_EQ(held_for_good(1, [&] { return open_cabinet(base()); }), "");
    EXPECT_EQ(held_for_good(1, [&] { return field_answer(api(), 0); }), "0 (nothing)");
    EXPECT_EQ(held_for_good(1, [&] { return field_answer(api(), 12); }), "0 (nothing)");
    EXPECT_EQ(field_answer(api(), 0), "1 Dupont");
    // The document is there: counted and listed; the read back answers 0,
    // the cursor fresh, or 0 with the data part delivered when the HTML
    // part is held.
    auto read = [&](std::string_view name) {
        for (const ReadCase &c : read_cases())
            if (c.name == name)
                return c.read(api());
        ADD_FAILURE() << "no read " << name;
        return std::string();
    };
    EXPECT_EQ(held_for_good(1, [&] { return read("count"); }), "1");
    EXPECT_EQ(held_for_good(1, [&] { return read("list"); }), "1 list");
    EXPECT_EQ(held_for_good(1, [&] { return read_back(api()); }), "0 delivered 0");
    EXPECT_EQ(held_for_good(2, [&] { return read_back(api()); }), "0 delivered 1 data donn\xE9" "es");
    // No block for a supplementary text held for good.
    EXPECT_EQ(held_for_good(1, [&] { return read("supplementary text"); }), "(no block)");
    EXPECT_TRUE(boxes().empty());
}
#endif

#ifdef _WIN32
// A neighbour that holds each file sharing nothing for 300 ms while the host
// reads it: every read comes back as with the file free.
TEST_F(ReadsWait, EachReadWaitsOutANeighbourHoldingItsFile)
{
    prepare();
    const std::vector<std::string> free = free_answers();
    fs::create_directories(dir_ / "logs");
    const std::string out = (dir_ / "logs" / "neighbour.out").make_preferred().string();
    auto while_locked = [&](const std::string &file, const std::function<std::string()> &read) {
        fs::remove(out);
        Child locker = start_program(program_directory() + "neighbour.exe", {"locker", file, "10", "1", "300"},
                                     Streams{"", out, ""});
        EXPECT_TRUE(locker);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (read_file(out).rfind("ready", 0) != 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The file is held now: an open of our own is refused.
        HANDLE probe = CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_EQ(probe, INVALID_HANDLE_VALUE) << file << " was not held";
        if (probe != INVALID_HANDLE_VALUE)
            CloseHandle(probe);
        std::string answer = read();
        kill_program(locker);
        wait_program(locker);
        return answer;
    };
    EXPECT_EQ(while_locked(base() + ".ini", [&] { return open_cabinet(base()); }), free[0]);
    for (std::size_t i = 0; i < read_cases().size(); ++i) {
        const ReadCase &c = read_cases()[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(while_locked(file_of(c), [&] { return c.read(api()); }), free[i + 1]);
    }
}

// A base path without a folder names the INI file in the current folder,
// where the writes put the result, never a file of that name in the Windows
// folder.
TEST_F(ReadsWait, BareBaseNameReadsTheFileInTheCurrentFolder)
{
    char windows[MAX_PATH];
    ASSERT_GT(GetWindowsDirectoryA(windows, MAX_PATH), 0u);
    const std::string other = std::string(windows) + "\\p8.ini";
    write_file(other, ini({"[config]", "UserRep=C:\\Ailleurs", "[data]", "PatientNom=Autre"}));
    write_file(path("p8.ini"), ini({"[config]", "UserRep=D:\\Ici", "[data]", "PatientNom=Dupont"}));
    EXPECT_EQ(open_cabinet("p8"), "D:\\Ici");
    EXPECT_EQ(field_answer(api(), 0), "1 Dupont");
    ASSERT_EQ(store_document(document), 1);
    EXPECT_NE(read_file(path("p8.ini")).find("Write=1"), std::string::npos);
    EXPECT_EQ(read_file(other).find("Write"), std::string::npos);
    fs::remove(other);
}
#else
TEST_F(ReadsWait, BareBaseNameReadsTheFileInTheCurrentFolder)
{
    write_file(path("p8.ini"), ini({"[config]", "UserRep=D:\\Ici", "[data]", "PatientNom=Dupont"}));
    EXPECT_EQ(open_cabinet("p8"), "D:\\Ici");
    EXPECT_EQ(field_answer(api(), 0), "1 Dupont");
}
#endif

// A file with a UTF-16 (either byte order) or UTF-8 mark is read as the
// system's profile reader reads it: turned into the ANSI code page, a
// character that Windows-1252 lacks becoming its best fit or "?", each half
// of a surrogate pair a "?".
TEST_F(ReadsWait, MarkedFilesAreTurnedIntoTheAnsiCodePage)
{
    const std::u16string text = u"[config]\r\nUserRep=C:\\Dr Lef\u00E8vre\r\n[data]\r\n"
                                u"PatientNom=Lema\u00EEtre \u20AC \u0100\u0152 \u4E2D \U0001F600x\r\n"
                                u"PatientTaille=\"0x10\"\r\n";
    std::string little = "\xFF\xFE", big = "\xFE\xFF", utf8 = "\xEF\xBB\xBF";
    for (char16_t unit : text) {
        little += {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
        big += {static_cast<char>(unit >> 8), static_cast<char>(unit & 0xFF)};
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        append_utf8(utf8, c);
    }
    const struct {
        const char *name;
        std::string bytes;
        const char *name_read; // PatientNom as the host gets it
        bool whole;            // the file has the user directory and the height too
    } files[] = {
        {"UTF-16, little end first", little, "Lema\xEEtre \x80 A\x8C ? ??x", true},
        {"UTF-16, big end first", big, "Lema\xEEtre \x80 A\x8C ? ??x", true},
        {"UTF-16, an odd last byte", little + "Z", "Lema\xEEtre \x80 A\x8C ? ??x", true},
        {"UTF-8", utf8, "Lema\xEEtre \x80 A\x8C ? ??x", true},
        // A byte that begins no UTF-8 sequence is a "?" of its own.
        {"UTF-8 with Windows-1252 bytes", "\xEF\xBB\xBF[data]\r\nPatientNom=Lema\xEEtre\r\n", "Lema?tre", false},
        // Without a mark, UTF-16 is no text the reader knows.
        {"UTF-16 without a mark", little.substr(2), "", false},
    };
    for (const auto &f : files) {
        SCOPED_TRACE(f.name);
        write_file(base() + ".ini", f.bytes);
        std::string user_dir = open_cabinet(base());
        EXPECT_EQ(field_answer(api(), 0), std::string("1 ") + f.name_read);
        if (f.whole) {
            EXPECT_EQ(user_dir, "C:\\Dr Lef\xE8vre");
            EXPECT_EQ(field_answer(api(), 12), "1 16");
        }
    }
}

// The shapes that the system's reader reads otherwise than they look, read
// as it reads them, in both lanes (each measured under Wine).
TEST_F(ReadsWait, ShapesReadAsTheSystemsReaderReadsThem)
{
    const struct {
        const char *name;
        std::string text;
        const char *nom;    // PatientNom as the host gets it
        const char *taille; // PatientTaille
    } cases[] = {
        {"a comment holding brackets", ini({"[data]", "; see [x]", "PatientNom=A", "PatientTaille=5"}), "1 A", "1 5"},
        {"a section line with a second bracket", ini({"[data] ; see [x]", "PatientNom=A", "PatientTaille=5"}),
         "1 ", "1 0"},
        {"a line naming the key without =", ini({"[data]", "PatientNom", "PatientNom=A", "PatientTaille ",
                                                 "PatientTaille=5"}),
         "1 ", "1 0"},
        {"base prefixes", ini({"[data]", "PatientNom=0x10", "PatientTaille=0x10"}), "1 0x10", "1 16"},
        {"a prefix in capitals", ini({"[data]", "PatientTaille=0X10"}), "1 ", "1 0"},
        {"a sign and white space inside quotes", ini({"[data]", "PatientTaille=\" \t-0b11\""}), "1 ", "1 -3"},
        {"a lone CR ends a line", "[data]\rPatientNom=A\rPatientTaille=7", "1 A", "1 7"},
        {"vertical tabs and form feeds are blanks", "\v[data]\f\r\n\vPatientNom\f=\v A \f\r\n", "1 A", "1 0"},
        {"a quoted value of 259 characters", ini({"[data]", "PatientNom=\"" + std::string(259, 'x') + "\""}),
         "", "1 0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        open_exchange(c.text);
        std::string nom = field_answer(api(), 0);
        if (*c.nom == 0)
            EXPECT_EQ(nom, "1 " + std::string(258, 'x'));
        else
            EXPECT_EQ(nom, c.nom);
        EXPECT_EQ(field_answer(api(), 12), c.taille);
    }
}

} // namespace
} // namespace tamrix::test
