// The practice application's INI file is kept: the connector edits the file
// the practice application reads (through a link, the file it leads to),
// never makes one where the practice application's file has gone for a
// moment, and never puts back what it read over what another program wrote
// meanwhile, whether that program renames the file away and back (a sync
// client) or writes a key of its own (the practice application).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <thread>

#include "fixture.h"
#include "platform/testing.h"
#include "process.h"
#include "store_host.h"

namespace tamrix::test {
namespace {

const SYSTEMTIME record_time = local_time(2024, 7, 15, 14, 30, 0);
const std::string exchange = ini({"[data]", "PatientNom=Dupont", "[result]", "Description=avant"});

class IniKept : public ConnectorTest {
protected:
    int describe(const std::string &text)
    {
        std::string buffer = text;
        return api().GetOption(OPTION_DESCRIPTION, nullptr, buffer.data(), 0);
    }
    int store(const std::string &name)
    {
        return store_document(host_document_data(name), host_document_html(name), record_time);
    }

    // The names in the test's folder that only a writer makes.
    std::string work_files() const
    {
        std::string names;
        for (const auto &item : fs::directory_iterator(dir_))
            if (item.path().filename().string().back() == '~')
                names += " " + item.path().filename().string();
        return names;
    }

    std::string ini_now() const { return ini_text_of(base() + ".ini"); }
};

// ---------------------------------------------------------------------------
// An INI file that has gone

// The practice application's INI file gone for good after the cabinet was
// opened (a sync client that never brings it back): the description and the
// store wait for it, within their bound, then answer 0 and make no file in
// its place; the earlier document stays as it was.
TEST_F(IniKept, IniFileGoneForGoodIsNotMadeAgain)
{
    open_exchange(exchange);
    ASSERT_EQ(store("avant"), 1);
    fs::rename(base() + ".ini", path("away.ini"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(describe("apres"), 0);
    EXPECT_EQ(store("apres"), 0);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(exists(base() + ".ini")) << read_file(base() + ".ini");
    EXPECT_EQ(host_document_in(base() + ".dat"), "avant");
    EXPECT_EQ(host_document_in(base() + ".htm"), "avant");
    EXPECT_EQ(work_files(), "");
    EXPECT_LT(waited, std::chrono::seconds(8));
}

// The INI file renamed away and brought back within the wait: the
// description and the store edit the practice application's own file, its
// data kept.
TEST_F(IniKept, IniFileBackWithinTheWaitIsEdited)
{
    open_exchange(exchange);
    for (const char *call : {"description", "store"}) {
        SCOPED_TRACE(call);
        fs::rename(base() + ".ini", path("away.ini"));
        std::thread back([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            fs::rename(path("away.ini"), base() + ".ini");
        });
        const int answer = std::string(call) == "store" ? store("apres") : describe("apres");
        back.join();
        EXPECT_EQ(answer, 1);
        const std::string text = read_file(base() + ".ini");
        EXPECT_NE(text.find("PatientNom=Dupont"), std::string::npos) << text;
        EXPECT_NE(text.find(std::string(call) == "store" ? "Write=1" : "Description=apres"), std::string::npos)
            << text;
    }
    EXPECT_EQ(work_files(), "");
}

// Where no INI file stood as the cabinet was opened, the connector makes one;
// one that the practice application wrote after the opening is edited, its
// data kept.
TEST_F(IniKept, IniFileIsMadeOnlyWhereNoneStood)
{
    open_cabinet(base());
    EXPECT_EQ(describe("premier"), 1);
    EXPECT_EQ(read_file(base() + ".ini"), ini({"[result]", "Description=premier"}));

    fs::remove(base() + ".ini");
    open_cabinet(base());
    write_file(base() + ".ini", exchange);
    EXPECT_EQ(describe("apres"), 1);
    EXPECT_EQ(read_file(base() + ".ini"), ini({"[data]", "PatientNom=Dupont", "[result]", "Description=apres"}));
}

// ---------------------------------------------------------------------------
// The look after an edit

// An edit waits a moment and looks at the INI file again only in a cabinet
// that has seen another program write the file under its edits: here the
// practice application writes a key of its own between two of the
// connector's edits. Until then the store and the description wait for
// nothing; from then on every edit of the cabinet looks, the store's two
// (the marker's withdrawal and the marker) too; a new cabinet starts quiet.
TEST_F(IniKept, OnlyACabinetThatSawAnotherWriterLooksAfterItsEdits)
{
    open_exchange(exchange);
    auto waited = [&](const std::function<int()> &call) {
        tamrix_platform::reset_calls();
        tamrix_platform::skip_sleeps(true);
        EXPECT_EQ(call(), 1);
        const DWORD ms = tamrix_platform::slept_ms();
        tamrix_platform::reset_calls();
        return ms;
    };
    int round = 0;
    auto describe_it = [&] { return describe("R-" + std::to_string(++round)); };
    auto store_it = [&] { return store("R-" + std::to_string(++round)); };
    EXPECT_EQ(waited(describe_it), 0u);
    EXPECT_EQ(waited(store_it), 0u);
    EXPECT_EQ(waited(store_it), 0u);

    write_file(base() + ".ini", ini_now() + "[status]\r\nCounter=1\r\n");
    EXPECT_GE(waited(describe_it), 10u);
    EXPECT_GE(waited(store_it), 20u);
    const std::string text = ini_now();
    EXPECT_NE(text.find("Counter=1"), std::string::npos);
    EXPECT_NE(text.find("Write=1"), std::string::npos);

    open_exchange(text);
    EXPECT_EQ(waited(store_it), 0u);
}

// ---------------------------------------------------------------------------
// Other writers at work

// A program beside the host, on a thread of its own, that works on the INI
// file through the platform's own calls (so that in linux32 the sharing
// rules hold between it and the connector as on Windows) until stopped.
class Beside {
public:
    enum Kind { renamer, writer };
    Beside(Kind kind, std::string ini) : ini_(std::move(ini)), thread_([this, kind] { run(kind); }) {}
    ~Beside() { stop(); }
    void stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    long done() const { return done_; }
    long lost() const { return lost_; }

private:
    void pause(int least, int most)
    {
        Sleep(static_cast<DWORD>(std::uniform_int_distribution<int>(least, most)(random_)));
    }
    // A move as a sync client makes it, tried again while it is refused.
    void move(const std::string &from, const std::string &to)
    {
        while (!MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING))
            Sleep(1);
    }
    bool read(std::string &text) { return read_unwritten(ini_, text); }
    // Rewrites the file in place, as the profile functions do, shared with
    // nobody while it is written; false while it is held.
    bool write(const std::string &text)
    {
        HANDLE file =
            CreateFileA(ini_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return false;
        DWORD wrote = 0;
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr);
        CloseHandle(file);
        return true;
    }
    // Sets the practice application's own counter, the last line of the
    // file, reading the file and writing it back as the profile functions
    // do; counts the earlier writes of its own that are no longer there.
    void count(long counter)
    {
        const std::string line = "Counter=";
        for (bool looked = false;; looked = true) {
            std::string text;
            if (!read(text)) {
                Sleep(1);
                continue;
            }
            const std::size_t at = text.find("[status]\r\n" + line);
            const long found = at == std::string::npos ? 0 : std::atol(text.c_str() + at + 10 + line.size());
            if (!looked && counter > 1 && found != counter - 1)
                ++lost_;
            if (at != std::string::npos)
                text.erase(at);
            if (write(text + "[status]\r\n" + line + std::to_string(counter) + "\r\n"))
                return;
            Sleep(1);
        }
    }
    void run(Kind kind)
    {
        for (long n = 1; !stop_; ++n) {
            pause(5, 20);
            if (kind == renamer) {
                move(ini_, ini_ + ".sync");
                pause(1, 5);
                move(ini_ + ".sync", ini_);
            } else {
                count(n);
            }
            ++done_;
        }
    }

    std::string ini_;
    std::mt19937 random_{20241225};
    std::atomic<bool> stop_{false};
    std::atomic<long> done_{0}, lost_{0};
    std::thread thread_;
};

// Beside a sync client that renames the INI file away and back, and beside
// a practice application that writes a counter of its own into it every
// 5-20 ms: every store and description is done, and after each one the INI
// file says what the connector answered; the practice application's data
// and its writes are kept (a few may be lost, in the moment between the
// connector's last look at the file and its move).
TEST_F(IniKept, EveryAnswerStandsBesideAnotherWriter)
{
    for (Beside::Kind kind : {Beside::renamer, Beside::writer}) {
        SCOPED_TRACE(kind == Beside::renamer ? "beside a sync client" : "beside the practice application");
        open_exchange(exchange);
        const int rounds = 60;
        // An answer of 1 that the file does not show is a fault; an answer
        // of 0 is true (the file was overtaken more often than a call edits
        // again), and counted: on a loaded machine a few calls give up.
        int faults = 0;
        int refused = 0;
        Beside other(kind, base() + ".ini");
        for (int round = 0; round < rounds; ++round) {
            const std::string name = "R-" + std::to_string(round);
            const int stored = store(name);
            const bool marked = ini_now().find("Write=1") != std::string::npos;
            const int described = describe(name);
            const std::string text = ini_now();
            refused += (stored != 1) + (described != 1);
            faults += (stored == 1 && !marked) ||
                      (described == 1 && text.find("Description=" + name + "\r\n") == std::string::npos) ||
                      (stored == 1 && described == 1 && text.find("Write=1") == std::string::npos);
        }
        other.stop();
        if (!exists(base() + ".ini"))
            fs::rename(base() + ".ini.sync", base() + ".ini");
        std::printf("%s: %d rounds, %d faults, %d refused, %ld of its own done, %ld lost\n",
                    kind == Beside::renamer ? "sync client" : "practice application", rounds, faults, refused,
                    other.done(), other.lost());
        // A writer that puts an older text back after the connector's last
        // look (a sync client's copy, a profile write from what it read
        // before) takes an answered result back with it: one at most.
        EXPECT_LE(faults, 1);
        EXPECT_LE(refused * 10, rounds * 2);
        EXPECT_GT(other.done(), 0);
        // The moment between the connector's last look and its move stretches
        // when the lane's other tests load the machine (measured: none lost
        // alone, 9 of 970 so under Wine); the bound of one in a few hundred
        // stores is the neighbours test's, beside a practice application of
        // its own process.
        EXPECT_LE(other.lost() * 50, other.done());
        EXPECT_NE(read_file(base() + ".ini").find("PatientNom=Dupont"), std::string::npos);
        EXPECT_EQ(work_files(), "");
    }
}

// ---------------------------------------------------------------------------
// A linked INI file

class LinkedIni : public IniKept {
protected:
    // Makes the exchange INI file a symbolic link to t/target.ini, which
    // holds `text`; answers false where the test cannot make one.
    bool link_ini(const std::string &text)
    {
        fs::create_directories(dir_ / "t");
        write_file(target(), text);
#ifdef _WIN32
        // Wine makes no link of its own (CreateSymbolicLinkA does nothing
        // there), but tells the system's name of a file and starts the
        // system's own programs.
        using unix_name_of = char *(__cdecl *)(const wchar_t *);
        auto unix_name = reinterpret_cast<unix_name_of>(
            reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
        if (unix_name == nullptr)
            return false;
        const char *link = unix_name((dir_ / "exchange.ini").wstring().c_str());
        if (link == nullptr)
            return false;
        wait_program(start_program("/bin/ln", {"-s", "t/target.ini", link}));
        HeapFree(GetProcessHeap(), 0, const_cast<char *>(link));
        for (int tries = 0; tries < 100 && !exists(base() + ".ini"); ++tries)
            Sleep(20);
#else
        fs::create_symlink("t/target.ini", base() + ".ini");
#endif
        return read_file(base() + ".ini") == text;
    }
    std::string target() const { return (dir_ / "t" / "target.ini").make_preferred().string(); }
};

// A store and a description through a link edit the file it leads to, which
// the practice application reads; the link stays a link, and the work file
// is made beside the target and gone.
TEST_F(LinkedIni, StoreAndDescriptionEditTheFileTheLinkLeadsTo)
{
    if (!link_ini(exchange))
        GTEST_SKIP() << "no symbolic link can be made here";
    open_cabinet(base());
    ASSERT_EQ(store("lien"), 1);
    ASSERT_EQ(describe("par le lien"), 1);
    const std::string expected =
        ini({"[data]", "PatientNom=Dupont", "[result]", "Description=par le lien", "Write=1"});
    EXPECT_EQ(read_file(target()), expected);
    EXPECT_EQ(read_file(base() + ".ini"), expected);
#ifndef _WIN32
    EXPECT_TRUE(fs::is_symlink(base() + ".ini"));
#endif
    EXPECT_EQ(work_files(), "");
    EXPECT_FALSE(exists((dir_ / "t" / "target.in~").string()));
}

// Where the system cannot say which file the INI file's name leads to, the
// description and the store answer 0 and write nothing: the link, the
// target and the document files as they were.
TEST_F(LinkedIni, IniFileThatCannotBeToldIsNotWritten)
{
    if (!link_ini(exchange))
        GTEST_SKIP() << "no symbolic link can be made here";
    open_cabinet(base());
    tamrix_platform::reset_calls();
    tamrix_platform::fail_from(tamrix_platform::op::final_path, 1, ERROR_GEN_FAILURE);
    EXPECT_EQ(describe("jamais"), 0);
    EXPECT_EQ(store("jamais"), 0);
    tamrix_platform::reset_calls();
    EXPECT_EQ(read_file(target()), exchange);
    EXPECT_EQ(read_file(base() + ".ini"), exchange);
#ifndef _WIN32
    EXPECT_TRUE(fs::is_symlink(base() + ".ini"));
#endif
    EXPECT_FALSE(exists(base() + ".dat"));
    EXPECT_FALSE(exists(base() + ".htm"));
    EXPECT_EQ(work_files(), "");
}

#ifndef _WIN32

// A link that leads nowhere where no INI file stood: the connector makes no
// file in the link's place (the move that makes a new INI file must find
// the name free) and answers 0.
TEST_F(LinkedIni, LinkLeadingNowhereIsNotReplaced)
{
    fs::create_symlink("t/nowhere.ini", base() + ".ini");
    open_cabinet(base());
    EXPECT_EQ(describe("jamais"), 0);
    EXPECT_TRUE(fs::is_symlink(base() + ".ini"));
    EXPECT_FALSE(exists(base() + ".ini"));
    EXPECT_EQ(work_files(), "");
}
#endif

} // namespace
} // namespace tamrix::test
