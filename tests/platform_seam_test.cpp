// The test seam of the posix platform layer: failures injected with a chosen
// error for a run of calls or for good, the stand-in for Sleep, and the
// count of syncs.
#include <chrono>

#include "platform_fixture.h"

namespace tamrix::platform_test {
namespace {

using tamrix_platform::op;
using Seam = ScratchTest;

// What one DeleteFileA of its own file did: whether it succeeded, the last
// error after it, whether the file is gone.
struct Outcome {
    bool ok;
    DWORD error;
    bool gone;
    bool operator==(const Outcome &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Outcome &o)
{
    return out << (o.ok ? "ok" : "failed") << ", error " << o.error << (o.gone ? ", gone" : ", stays");
}

class Deletes : public ScratchTest {
protected:
    // Deletes `count` files of its own in turn; answers what each call did.
    std::vector<Outcome> delete_files(int count)
    {
        std::vector<Outcome> outcomes;
        for (int i = 0; i < count; ++i) {
            std::string file = put("file" + std::to_string(next_++), "x");
            SetLastError(ERROR_SUCCESS);
            bool ok = DeleteFileA(file.c_str());
            outcomes.push_back({ok, GetLastError(), !fs::exists(file)});
        }
        return outcomes;
    }

    int next_ = 0;
};

constexpr Outcome deleted{true, ERROR_SUCCESS, true};
Outcome refused(DWORD error) { return {false, error, false}; }

TEST_F(Deletes, FailCallFailsARunOfCallsWithItsErrorAndDoesNothingElse)
{
    tamrix_platform::fail_call(op::delete_file, 2, ERROR_SHARING_VIOLATION, 2);
    EXPECT_EQ(delete_files(4), (std::vector<Outcome>{deleted, refused(ERROR_SHARING_VIOLATION),
                                                      refused(ERROR_SHARING_VIOLATION), deleted}));
    // The default error, one call; another operation's calls do not count.
    tamrix_platform::fail_call(op::delete_file, 2);
    GetFileAttributesA(path("absent").c_str());
    EXPECT_EQ(delete_files(3), (std::vector<Outcome>{deleted, refused(ERROR_GEN_FAILURE), deleted}));
}

TEST_F(Deletes, FailCallWithoutTimesAndFailFromFailForGoodUntilCancelled)
{
    tamrix_platform::fail_call(op::delete_file, 2, ERROR_DISK_FULL, 0);
    EXPECT_EQ(delete_files(4), (std::vector<Outcome>{deleted, refused(ERROR_DISK_FULL), refused(ERROR_DISK_FULL),
                                                      refused(ERROR_DISK_FULL)}));
    tamrix_platform::fail_call(op::delete_file, 0);
    EXPECT_EQ(delete_files(1), (std::vector<Outcome>{deleted}));

    tamrix_platform::fail_from(op::delete_file, 1, ERROR_WRITE_PROTECT);
    tamrix_platform::fail_from(op::delete_file, 2, ERROR_ACCESS_DENIED); // in place of the first
    EXPECT_EQ(delete_files(3),
              (std::vector<Outcome>{deleted, refused(ERROR_ACCESS_DENIED), refused(ERROR_ACCESS_DENIED)}));
    tamrix_platform::fail_from(op::delete_file, 0);
    EXPECT_EQ(delete_files(1), (std::vector<Outcome>{deleted}));
}

TEST_F(Deletes, FailAnyCountsEveryOperationAndYieldsToTheOperationsOwnError)
{
    std::string absent = path("absent");
    tamrix_platform::fail_any_call(2, ERROR_LOCK_VIOLATION, 2);
    GetFileAttributesA(absent.c_str()); // call 1 of all
    EXPECT_EQ(delete_files(3), (std::vector<Outcome>{refused(ERROR_LOCK_VIOLATION), refused(ERROR_LOCK_VIOLATION),
                                                      deleted}));
    EXPECT_EQ(tamrix_platform::call_count(), 4);

    tamrix_platform::fail_any_from(2, ERROR_HANDLE_DISK_FULL);
    tamrix_platform::fail_call(op::delete_file, 2, ERROR_SHARING_VIOLATION);
    EXPECT_EQ(delete_files(3), (std::vector<Outcome>{deleted, refused(ERROR_SHARING_VIOLATION),
                                                      refused(ERROR_HANDLE_DISK_FULL)}));
    tamrix_platform::reset_calls();
    EXPECT_EQ(delete_files(1), (std::vector<Outcome>{deleted}));
}

TEST_F(Seam, SkippedSleepsReturnAtOnceAndAddUpUntilReset)
{
    tamrix_platform::skip_sleeps(true);
    auto start = std::chrono::steady_clock::now();
    Sleep(30'000);
    Sleep(250);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(tamrix_platform::slept_ms(), 30'250u);
    EXPECT_EQ(tamrix_platform::call_count(), 0); // no operation of the seam's

    tamrix_platform::skip_sleeps(false);
    Sleep(1); // really sleeps, and is not added
    EXPECT_EQ(tamrix_platform::slept_ms(), 30'250u);

    tamrix_platform::skip_sleeps(true);
    tamrix_platform::reset_calls(); // turns the stand-in off too
    EXPECT_EQ(tamrix_platform::slept_ms(), 0u);
    start = std::chrono::steady_clock::now();
    Sleep(20);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
    EXPECT_EQ(tamrix_platform::slept_ms(), 0u);
}

} // namespace
} // namespace tamrix::platform_test
