// Power cuts at every file step of the connector's writes, on a model of the
// disk that keeps nothing it was not told to keep.
//
// The posix platform layer records every file step it makes at the level of
// the system calls. The model of the disk takes a step as durable only once
// it is synced; what is not yet durable may reach the disk in any
// combination the model allows. For every point of an action's record and
// every state the disk may then hold, the next session runs on that state
// and the exchange must be as the connector promises.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "platform/posix/testing.h"

namespace tamrix::test {
namespace {

using tamrix_platform::step;
using kind = step::kind;

// ---------------------------------------------------------------------------
// The step recorder of the platform layer

std::uint64_t inode_of(const std::string &file)
{
    struct stat info{};
    return stat(file.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_ino) : 0;
}

class Recorder : public ConnectorTest {
protected:
    void TearDown() override
    {
        tamrix_platform::reset_calls();
        ConnectorTest::TearDown();
    }
};

HANDLE create_always(const std::string &file, DWORD flags = FILE_ATTRIBUTE_NORMAL)
{
    return CreateFileA(file.c_str(), GENERIC_WRITE, flags == FILE_ATTRIBUTE_NORMAL ? FILE_SHARE_READ : 0, nullptr,
                       CREATE_ALWAYS, flags, nullptr);
}

TEST_F(Recorder, RecordsEveryFileStepInOrder)
{
    std::string work = path("P.da~");
    std::string place = path("P.dat");
    std::string lock = path("P.lk~");
    write_file(place, "earlier");
    std::uint64_t earlier = inode_of(place);

    tamrix_platform::reset_calls();
    tamrix_platform::record_steps(true);
    HANDLE file = create_always(work);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    std::uint64_t made = inode_of(work);
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(file, "abc", 3, &done, nullptr));
    ASSERT_TRUE(WriteFile(file, "de", 2, &done, nullptr));
    ASSERT_TRUE(FlushFileBuffers(file));
    ASSERT_TRUE(CloseHandle(file));
    HANDLE held = create_always(lock, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::size_t move = tamrix_platform::steps_made().size();
    ASSERT_TRUE(MoveFileExA(work.c_str(), place.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
    file = create_always(place); // an existing file, emptied
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(CloseHandle(file));
    EXPECT_FALSE(DeleteFileA(work.c_str())); // nothing there: no step
    ASSERT_TRUE(DeleteFileA(place.c_str()));
    ASSERT_TRUE(CloseHandle(held));
    std::vector<step> steps = tamrix_platform::steps_made();

    // The layer syncs folders where its own rules say; a move written
    // through is followed by the sync of its folder.
    ASSERT_GT(steps.size(), move + 1);
    EXPECT_EQ(steps[move].what, kind::rename);
    EXPECT_EQ(steps[move + 1].what, kind::sync_folder);
    EXPECT_EQ(steps[move + 1].name, dir_.string());
    std::vector<step> files;
    for (const step &s : steps)
        if (s.what != kind::sync_folder)
            files.push_back(s);
    const step expected[] = {
        {kind::create, made, work, {}, 0, {}},
        {kind::write, made, {}, {}, 0, "abc"},
        {kind::write, made, {}, {}, 3, "de"},
        {kind::sync_file, made, {}, {}, 0, {}},
        {kind::create, 0, lock, {}, 0, {}}, // a file of its own, checked below
        {kind::rename, 0, work, place, 0, {}},
        {kind::truncate, made, {}, {}, 0, {}},
        {kind::unlink, 0, place, {}, 0, {}},
        {kind::unlink, 0, lock, {}, 0, {}},
    };
    ASSERT_EQ(files.size(), std::size(expected));
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        EXPECT_EQ(files[i].what, expected[i].what);
        if (i != 4) {
            EXPECT_EQ(files[i].file, expected[i].file);
        }
        EXPECT_EQ(files[i].name, expected[i].name);
        EXPECT_EQ(files[i].to, expected[i].to);
        EXPECT_EQ(files[i].offset, expected[i].offset);
        EXPECT_EQ(files[i].bytes, expected[i].bytes);
    }
    EXPECT_NE(files[4].file, 0u);
    EXPECT_NE(files[4].file, made);
    EXPECT_NE(made, earlier);

    // Off, nothing more is recorded; reset_calls() clears the record.
    tamrix_platform::record_steps(false);
    write_file(place, "x");
    ASSERT_TRUE(DeleteFileA(place.c_str()));
    EXPECT_EQ(tamrix_platform::steps_made().size(), steps.size());
    tamrix_platform::reset_calls();
    EXPECT_TRUE(tamrix_platform::steps_made().empty());
}

} // namespace
} // namespace tamrix::test
