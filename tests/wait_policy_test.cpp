// What the connector waits out and for how long: every call waits at most
// its one account, whatever it meets (a lock held by another writer, files
// held for good, an undo, a recovery); a network share that drops and comes
// back costs a wait, not the store; and what does not pass with time (a
// device name, a file that is no plain file, a folder in which this user may
// not create files) is answered at once.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "exchange_files.h"
#include "fixture.h"
#include "platform/testing.h"

#ifndef _WIN32
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace tamrix::test {
namespace {

// The waits one call may make in all, and the part of them that only an
// undo may make.
constexpr DWORD call_bound_ms = 3000;
constexpr DWORD undo_share_ms = 1000;

const Document earlier{"ancienne donn\xE9" "e", "<p>ancien</p>", local_time(2023, 11, 2, 9, 15, 0)};
const Document later{"nouvelle donn\xE9" "e", "<p>nouveau</p>", local_time(2024, 7, 15, 14, 30, 0)};

class WaitPolicy : public SeamTest {
protected:
    // Empties the test's folder and writes the exchange; with `marked`, an
    // earlier document stored and marked.
    void prepare(bool marked)
    {
        clear_directory();
        open_exchange(exchange_ini);
        if (marked) {
            ASSERT_EQ(store_document(earlier), 1);
        }
        before_ = contents_of(dir_);
    }

    // The exchange with the later document stored and marked.
    std::map<std::string, std::string> stored() const
    {
        return {{"exchange.dat", later.data}, {"exchange.htm", later.html}, {"exchange.ini", marked_ini}};
    }

    std::map<std::string, std::string> before_;
};

// ---------------------------------------------------------------------------
// Device names

// Every name that Windows keeps for a device, as the last name of the base
// path, in any case and with an extension of its own: the connector opens,
// writes and removes none of them, counts no document and answers 0 to every
// write at once, in both lanes alike.
TEST_F(WaitPolicy, ADeviceNameIsNoExchangeAndIsAnsweredAtOnce)
{
    const char *const names[] = {"NUL", "nul", "CON", "AUX", "PRN", "COM1", "lpt3", "nul.ini", "Nul .txt"};
    write_file(path("data_ext.txt"), "texte");
    const std::string no_exchange = open_cabinet(path("nothing"));
#ifndef _WIN32
    // Linux has no devices by these names: the name alone decides.
    write_file(path("NUL.dat"), "donn\xE9" "es");
    write_file(path("NUL.ini"), exchange_ini);
#endif
    const auto before = contents_of(dir_);
    for (const char *name : names) {
        SCOPED_TRACE(name);
        tamrix_platform::reset_calls();
        tamrix_platform::skip_sleeps(true);
        EXPECT_EQ(open_cabinet(path(name)), no_exchange) << "the user directory of a base path without a file";
        EXPECT_EQ(api().RecordCount(), 0);
        int count = untouched;
        DWORD *list = api().RecordsList(&count);
        EXPECT_EQ(list, nullptr);
        EXPECT_EQ(count, 0);
        RecordCursor *cursor = api().RecordOpen();
        ASSERT_NE(cursor, nullptr);
        char *data = untouched_block;
        EXPECT_EQ(api().RecordReadNext(cursor, &data, nullptr, 0), 0);
        api().RecordClose(cursor);
        EXPECT_EQ(store_document(later), 0);
        char description[] = "Compte rendu";
        EXPECT_EQ(api().GetOption(OPTION_DESCRIPTION, nullptr, description, 0), 0);
        EXPECT_EQ(contents_of(dir_), before) << "nothing written, nothing left";
        EXPECT_EQ(tamrix_platform::slept_ms(), 0u) << "no wait";
        tamrix_platform::reset_calls();
    }
    EXPECT_TRUE(boxes().empty());
}

// ---------------------------------------------------------------------------
// Through the test seam

using tamrix_platform::op;

// The operations that a store makes on the exchange's files.
const std::set<op> file_operations = {op::create_read, op::create_write, op::read_file,      op::write_file,
                                      op::flush_file,  op::move_file,    op::delete_file,    op::get_attributes,
                                      op::get_file_size, op::set_file_time};

const DWORD network_errors[] = {ERROR_NETNAME_DELETED, ERROR_SEM_TIMEOUT, ERROR_DEV_NOT_EXIST,
                                ERROR_NETWORK_UNREACHABLE, ERROR_UNEXP_NET_ERR};

// A share that drops and comes back: each call of a store that touches a
// file fails with each of a network share's errors three times in a row,
// and the store is still made whole, after a wait, with nothing left beside
// it. A write or flush that fails makes the whole file again from its open.
TEST_F(WaitPolicy, ANetworkShareThatDropsAndComesBackStillTakesTheStore)
{
    for (bool marked : {false, true}) {
        prepare(marked);
        const std::vector<Call> calls = calls_of([&] { EXPECT_EQ(store_document(later), 1); });
        ASSERT_FALSE(calls.empty());
        for (const Call &call : calls) {
            if (!file_operations.count(call.which))
                continue;
            for (DWORD error : network_errors) {
                SCOPED_TRACE(testing::Message() << (marked ? "over a marked document" : "fresh") << ", call " << call
                                                << ", error " << error);
                prepare(marked);
                tamrix_platform::reset_calls();
                tamrix_platform::skip_sleeps(true);
                tamrix_platform::fail_call(call.which, call.nth, error, 3);
                EXPECT_EQ(store_document(later), 1);
                EXPECT_GT(tamrix_platform::slept_ms(), 0u) << "the store waited";
                tamrix_platform::reset_calls();
                EXPECT_EQ(contents_of(dir_), stored()) << "the new document, marked, and nothing else";
                if (HasFailure())
                    return;
            }
        }
    }
}

// One exported call that touches a file, on an exchange prepared for it.
struct Export {
    std::string name;
    std::function<void()> prepare;
    std::function<void()> call;
};

class Account : public WaitPolicy {
protected:
    std::vector<Export> exports()
    {
        std::vector<Export> rows;
        auto marked = [this] { prepare(true); };
        rows.push_back({"store, fresh", [this] { prepare(false); }, [this] { store_document(later); }});
        rows.push_back({"store over a marked document", marked, [this] { store_document(later); }});
        rows.push_back({"description", marked, [this] {
                            char text[] = "Compte rendu du 24/12";
                            api().GetOption(OPTION_DESCRIPTION, nullptr, text, 0);
                        }});
        rows.push_back({"supplementary text", marked, [this] { api().DataExtSet(0, 0, "nouveau texte"); }});
        rows.push_back({"supplementary text read", marked, [this] {
                            char *block = nullptr;
                            api().DataExtGet(0, 0, &block);
                            api().Free(block);
                        }});
        rows.push_back({"field", marked, [this] {
                            void *answer = nullptr;
                            api().DataGet(0, 0, 0, 0, &answer, nullptr); // PatientNom
                        }});
        rows.push_back({"count", marked, [this] { api().RecordCount(); }});
        rows.push_back({"list", marked, [this] {
                            int count = 0;
                            api().Free(api().RecordsList(&count));
                        }});
        rows.push_back({"read back", marked, [this] {
                            RecordCursor *cursor = api().RecordOpen();
                            char *data = nullptr;
                            RecordInfo info;
                            api().RecordExtCreate(&info);
                            api().RecordReadNext(cursor, &data, &info, RECORD_READ_HTML);
                            api().RecordExtFree(&info);
                            api().RecordClose(cursor);
                        }});
        rows.push_back({"cabinet open after an interrupted store", [this] { interrupted_store(); },
                        [this] { open_cabinet(base()); }});
        return rows;
    }

    // Leaves the journal of a store that could not undo itself, as the next
    // session finds it: the store's moves fail from one on, with an error
    // that does not pass, the undo's with them.
    void interrupted_store()
    {
        for (int nth = 1; nth < 20; ++nth) {
            prepare(true);
            tamrix_platform::reset_calls();
            tamrix_platform::fail_from(op::move_file, nth, ERROR_DISK_FULL);
            store_document(later);
            tamrix_platform::reset_calls();
            if (fs::exists(base() + ".jn~"))
                return;
        }
        ADD_FAILURE() << "no store left its journal";
    }
};

// Every call of an export fails for good, from its first platform call on,
// then from its second, and so on: whatever the call meets (the lock that
// another writer holds, every file held, the undo of a store, the recovery
// of an interrupted one), all its waits together stay within the one bound,
// and the stores reach the part of it that only their undo may use.
TEST_F(Account, EveryWaitOfACallDrawsFromItsOneAccount)
{
    for (const Export &row : exports()) {
        SCOPED_TRACE(row.name);
        row.prepare();
        const int calls = static_cast<int>(calls_of(row.call).size());
        ASSERT_GT(calls, 0);
        DWORD longest = 0;
        for (int nth = 1; nth <= calls; ++nth) {
            SCOPED_TRACE(testing::Message() << "failing from call " << nth);
            row.prepare();
            tamrix_platform::reset_calls();
            tamrix_platform::skip_sleeps(true);
            tamrix_platform::fail_any_from(nth, ERROR_SHARING_VIOLATION);
            row.call();
            const DWORD waited = tamrix_platform::slept_ms();
            tamrix_platform::reset_calls();
            EXPECT_LE(waited, call_bound_ms);
            longest = std::max(longest, waited);
            if (HasFailure())
                return;
        }
        std::printf("%-45s longest wait %4u ms over %d calls failing from each on\n", row.name.c_str(),
                    static_cast<unsigned>(longest), calls);
        if (row.name.rfind("store", 0) == 0) {
            EXPECT_GT(longest, call_bound_ms - undo_share_ms) << "the undo waited in its share";
        }
    }
}

// Another writer holds the exchange's lock for good: the store waits for it
// within its account and answers 0, with nothing changed; once the lock is
// let go the next store is made.
TEST_F(Account, ALockHeldForGoodIsWaitedForWithinTheAccount)
{
    prepare(true);
    {
        HeldFile lock(base() + ".lk~", true);
        ASSERT_TRUE(lock.held());
        tamrix_platform::reset_calls();
        tamrix_platform::skip_sleeps(true);
        EXPECT_EQ(store_document(later), 0);
        const DWORD waited = tamrix_platform::slept_ms();
        EXPECT_GT(waited, 0u);
        EXPECT_LE(waited, call_bound_ms - undo_share_ms) << "the lock's waits are the call's own";
        tamrix_platform::reset_calls();
        auto now = contents_of(dir_);
        now.erase("exchange.lk~");
        EXPECT_EQ(now, before_);
    }
    EXPECT_EQ(store_document(later), 1);
    EXPECT_EQ(contents_of(dir_), stored());
}

#ifndef _WIN32
// ---------------------------------------------------------------------------
// Unprivileged, and files that are no plain files (the win32 lane's
// unprivileged store is unprivileged.sh: a program under Wine cannot become
// another user)

// Runs `action` in a child process as the unprivileged user nobody (the
// tests run as root in CI), its standard output and error into a pipe;
// answers what the action answered followed by what it wrote, or "cannot
// become nobody".
std::string as_nobody(const std::function<std::string()> &action)
{
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0)
        return "";
    std::fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        close(pipe_ends[0]);
        dup2(pipe_ends[1], STDOUT_FILENO);
        dup2(pipe_ends[1], STDERR_FILENO);
        std::string answer = "cannot become nobody";
        const passwd *nobody = getpwnam("nobody");
        if (geteuid() != 0 || (nobody != nullptr && setgroups(0, nullptr) == 0 && setgid(nobody->pw_gid) == 0 &&
                               setuid(nobody->pw_uid) == 0))
            answer = action();
        ssize_t written = write(pipe_ends[1], answer.data(), answer.size());
        _exit(written == static_cast<ssize_t>(answer.size()) ? 0 : 1);
    }
    close(pipe_ends[1]);
    std::string out;
    char chunk[256];
    for (ssize_t n; (n = read(pipe_ends[0], chunk, sizeof chunk)) > 0;)
        out.append(chunk, static_cast<size_t>(n));
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return out;
}

// A folder in which this user may change the files but not create any: the
// store, the description and the supplementary text answer 0 at once,
// without a wait, and leave everything as it was; tamrix store names the
// folder as what stands in the way.
TEST_F(WaitPolicy, AFolderThatForbidsCreatingFilesIsAnsweredAtOnce)
{
    open_exchange(exchange_ini);
    ASSERT_EQ(store_document(earlier), 1);
    write_file(path("data_ext.txt"), "ancien texte");
    write_file(path("part"), "partie");
    for (const auto &item : fs::directory_iterator(dir_))
        fs::permissions(item.path(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                         fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const auto before = contents_of(dir_);
    const std::string base_path = base();
    const std::string report = as_nobody([&] {
        tamrix_platform::reset_calls();
        tamrix_platform::skip_sleeps(true);
        open_cabinet(base_path);
        std::string out = "store " + std::to_string(store_document(later));
        char text[] = "Compte rendu du 24/12";
        out += ", description " + std::to_string(api().GetOption(OPTION_DESCRIPTION, nullptr, text, 0));
        api().DataExtSet(0, 0, "nouveau texte");
        out += ", waited " + std::to_string(tamrix_platform::slept_ms());
        tamrix_platform::reset_calls();
        return out;
    });
    const std::string part = path("part");
    const std::string tool = program_directory() + "tamrix";
    const std::string told = as_nobody([&]() -> std::string {
        execl(tool.c_str(), tool.c_str(), "store", base_path.c_str(), "--data", part.c_str(), "--html", part.c_str(),
              static_cast<char *>(nullptr));
        return "the tool did not start";
    });
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    if (report == "cannot become nobody")
        GTEST_SKIP() << "the user nobody is not at hand and the tests run as root";
    EXPECT_EQ(report, "store 0, description 0, waited 0");
    EXPECT_EQ(contents_of(dir_), before) << "everything as it was";
    EXPECT_NE(told.find("the folder " + dir_.string() + " does not let this user create files"), std::string::npos)
        << told;
    EXPECT_EQ(told.find("held open"), std::string::npos) << told;
}

// A document file that is a pipe or a socket, not a plain file: the store
// answers 0 at once and leaves it alone; the count says no document.
TEST_F(WaitPolicy, AFileThatIsNoPlainFileIsAnsweredAtOnce)
{
    open_exchange(exchange_ini);
    ASSERT_EQ(mkfifo((base() + ".dat").c_str(), 0666), 0);
    const auto before = contents_of(dir_);
    tamrix_platform::skip_sleeps(true);
    EXPECT_EQ(api().RecordCount(), 0);
    EXPECT_EQ(store_document(later), 0);
    EXPECT_EQ(tamrix_platform::slept_ms(), 0u) << "no wait";
    tamrix_platform::reset_calls();
    EXPECT_EQ(contents_of(dir_), before);
}
#endif

} // namespace
} // namespace tamrix::test
