// The file operations of the posix platform layer, called directly: opening,
// reading and sizing, and the Windows sharing rule for FILE_SHARE_READ
// between processes.
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "platform_fixture.h"

namespace tamrix::platform_test {
namespace {

using Files = ScratchTest;

// Opens `file` as the connector does: for reading, or for writing anew.
HANDLE open_as(const std::string &file, bool for_writing)
{
    return for_writing ? create_for_writing(file) : open_for_reading(file);
}

TEST_F(Files, SharingFollowsTheReadShareRuleBetweenProcesses)
{
    struct Case {
        bool holder_writes;
        bool opener_writes;
        bool shared;
    };
    const Case cases[] = {
        {false, false, true},  // readers share with readers
        {false, true, false},  // a reader excludes writers
        {true, false, false},  // a writer excludes every other opener
        {true, true, false},
    };
    std::string file = put("document.dat", "earlier document");
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.holder_writes ? "writer" : "reader") + " holds, " +
                     (c.opener_writes ? "writer" : "reader") + " opens");
        HeldByChild holder(file, c.holder_writes);
        ASSERT_TRUE(holder.held());
        HANDLE h = open_as(file, c.opener_writes);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.shared);
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        // A writer turned away has emptied nothing.
        EXPECT_EQ(content(file), "earlier document");
        holder.let_go();
        // Once the holder is gone, anyone may open the file.
        h = open_for_reading(file);
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        CloseHandle(h);
    }
}

TEST_F(Files, TwoHandlesOfOneProcessExcludeEachOtherLikeTwoProcesses)
{
    std::string file = put("document.dat", "bytes");
    HANDLE reader = open_for_reading(file);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    HANDLE second_reader = open_for_reading(file);
    EXPECT_NE(second_reader, INVALID_HANDLE_VALUE);
    EXPECT_EQ(create_for_writing(file), INVALID_HANDLE_VALUE);
    CloseHandle(second_reader);
    EXPECT_EQ(create_for_writing(file), INVALID_HANDLE_VALUE); // the first reader still holds it
    CloseHandle(reader);

    HANDLE writer = create_for_writing(file);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(open_for_reading(file), INVALID_HANDLE_VALUE);
    EXPECT_EQ(create_for_writing(file), INVALID_HANDLE_VALUE);
    CloseHandle(writer);
    EXPECT_EQ(content(file), "");
}

TEST_F(Files, HeldFileCannotBeMovedReplacedOrDeleted)
{
    std::string file = put("document.dat", "held");
    std::string other = put("work.dat", "work");
    std::string moved = path("moved.dat");
    HeldByChild holder(file, false);
    ASSERT_TRUE(holder.held());
    EXPECT_FALSE(DeleteFileA(file.c_str()));
    EXPECT_FALSE(MoveFileExA(file.c_str(), moved.c_str(), 0));
    EXPECT_FALSE(MoveFileExA(other.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(content(file), "held");
    EXPECT_EQ(content(other), "work");
    EXPECT_FALSE(fs::exists(moved));

    holder.let_go();
    EXPECT_TRUE(MoveFileExA(other.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(content(file), "work");
    EXPECT_TRUE(DeleteFileA(file.c_str()));
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(Files, MoveAndDeleteRefuseADirectoryAndAnExistingTargetWithoutReplace)
{
    std::string file = put("work.dat", "work");
    std::string existing = put("document.dat", "earlier");
    std::string directory = path("folder");
    fs::create_directory(directory);
    put("folder/inside.txt", "kept");

    EXPECT_FALSE(MoveFileExA(file.c_str(), directory.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(DeleteFileA(directory.c_str()));
    EXPECT_FALSE(MoveFileExA(file.c_str(), existing.c_str(), 0));
    EXPECT_EQ(content(path("folder/inside.txt")), "kept");
    EXPECT_EQ(content(existing), "earlier");
    EXPECT_EQ(content(file), "work");

    EXPECT_FALSE(DeleteFileA(path("absent.dat").c_str()));
    EXPECT_FALSE(MoveFileExA(path("absent.dat").c_str(), path("new.dat").c_str(), 0));
    EXPECT_FALSE(DeleteFileA(""));
    EXPECT_TRUE(MoveFileExA(file.c_str(), path("new.dat").c_str(), 0));
    EXPECT_EQ(content(path("new.dat")), "work");
}

TEST_F(Files, ReadOnlyFileCanBeReadButNotWrittenReplacedOrDeleted)
{
    std::string file = put("document.dat", "read-only");
    std::string work = put("work.dat", "work");
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);

    EXPECT_EQ(create_for_writing(file), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(MoveFileExA(work.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(DeleteFileA(file.c_str()));
    EXPECT_EQ(content(file), "read-only");

    HANDLE h = open_for_reading(file);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
}

TEST_F(Files, AttributesTellReadOnlyFilesAndDirectories)
{
    std::string file = put("document.dat", "x");
    std::string locked = put("locked.dat", "x");
    ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
    fs::create_directory(dir_ / "folder");
    EXPECT_EQ(GetFileAttributesA(file.c_str()), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(GetFileAttributesA(locked.c_str()), FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(GetFileAttributesA(path("folder").c_str()), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesA(path("absent").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesA(""), INVALID_FILE_ATTRIBUTES);
}

// Answers the names that FindFirstFileA and FindNextFileA give for
// `pattern`, sorted, with each one's attributes; the error that ended the
// listing in *error.
std::map<std::string, DWORD> listed(const std::string &pattern, DWORD *error)
{
    std::map<std::string, DWORD> names;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        return names;
    }
    do
        names[found.cFileName] = found.dwFileAttributes;
    while (FindNextFileA(search, &found));
    *error = GetLastError();
    EXPECT_TRUE(FindClose(search));
    EXPECT_FALSE(FindClose(search)) << "a search closes once";
    return names;
}

TEST_F(Files, ListingAnswersTheNamesThatMatchAPatternOnce)
{
    put("P.ini", "x");
    put("P.jn~", "x");
    put("P.d~~", "x");
    put("P.dat", "x");
    put("Q.jn~", "x");
    put("P.jn~~", "x");
    std::string locked = put("P.r0~", "x");
    ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
    fs::create_directory(dir_ / "P.lk~");
    struct Case {
        std::string pattern;
        std::map<std::string, DWORD> names;
        DWORD error;
    };
    const Case cases[] = {
        {"P.??~",
         {{"P.jn~", FILE_ATTRIBUTE_NORMAL},
          {"P.d~~", FILE_ATTRIBUTE_NORMAL},
          {"P.r0~", FILE_ATTRIBUTE_READONLY},
          {"P.lk~", FILE_ATTRIBUTE_DIRECTORY}},
         ERROR_NO_MORE_FILES},
        {"*.jn*", {{"P.jn~", FILE_ATTRIBUTE_NORMAL}, {"Q.jn~", FILE_ATTRIBUTE_NORMAL}, {"P.jn~~", FILE_ATTRIBUTE_NORMAL}},
         ERROR_NO_MORE_FILES},
        {"P.ini", {{"P.ini", FILE_ATTRIBUTE_NORMAL}}, ERROR_NO_MORE_FILES},
        {"p.ini", {}, ERROR_FILE_NOT_FOUND}, // case counts, as in the layer's names
        {"P.?", {}, ERROR_FILE_NOT_FOUND},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern);
        DWORD error = 0;
        EXPECT_EQ(listed(path(c.pattern), &error), c.names);
        EXPECT_EQ(error, c.error);
    }
    DWORD error = 0;
    EXPECT_TRUE(listed(path("absent/P.??~"), &error).empty());
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    WIN32_FIND_DATAA found;
    EXPECT_FALSE(FindNextFileA(INVALID_HANDLE_VALUE, &found));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(Files, OpenForWritingCreatesOrEmptiesAndOpenForReadingNeedsAFile)
{
    std::string file = path("document.dat");
    EXPECT_EQ(open_for_reading(file), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(fs::exists(file));

    HANDLE h = create_for_writing(file);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    EXPECT_TRUE(WriteFile(h, "first, longer", 13, &done, nullptr));
    EXPECT_EQ(done, 13u);
    EXPECT_TRUE(CloseHandle(h));

    h = create_for_writing(file);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(content(file), "");
    EXPECT_TRUE(WriteFile(h, "second", 6, &done, nullptr));
    CloseHandle(h);
    EXPECT_EQ(content(file), "second");
}

TEST_F(Files, NamesThatAreNoRegularFileDoNotOpen)
{
    std::string fifo = path("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string &name : {std::string(), dir_.string(), fifo, path("missing/document.dat")}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(open_for_reading(name), INVALID_HANDLE_VALUE); // never blocks on the FIFO
        EXPECT_EQ(create_for_writing(name), INVALID_HANDLE_VALUE);
    }
}

// Durable as the Windows calls promise, no more: the flush syncs the file, a
// move syncs nothing unless written through, and then the folders it touched.
TEST_F(Files, FlushSyncsTheFileAloneAndOnlyAWriteThroughMoveSyncsFolders)
{
    fs::create_directory(dir_ / "other");
    std::string work = path("work.dat"), document = path("document.dat");
    HANDLE h = create_for_writing(work);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(h, "new", 3, &done, nullptr));
    struct Step {
        const char *what;
        std::function<BOOL()> call;
        int syncs;
    };
    const Step steps[] = {
        {"flush", [&] { return FlushFileBuffers(h); }, 1},
        {"close", [&] { return CloseHandle(h); }, 0},
        {"move", [&] { return MoveFileExA(work.c_str(), document.c_str(), 0); }, 0},
        {"replace",
         [&] { return MoveFileExA(put("work.dat", "2").c_str(), document.c_str(), MOVEFILE_REPLACE_EXISTING); }, 0},
        {"replace, written through",
         [&] {
             return MoveFileExA(put("work.dat", "3").c_str(), document.c_str(),
                                MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
         },
         1},
        {"move to another folder, written through",
         [&] { return MoveFileExA(document.c_str(), path("other/document.dat").c_str(), MOVEFILE_WRITE_THROUGH); }, 2},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        int before = tamrix_platform::sync_count();
        EXPECT_TRUE(step.call());
        EXPECT_EQ(tamrix_platform::sync_count() - before, step.syncs);
    }
    EXPECT_EQ(content(path("other/document.dat")), "3");
    tamrix_platform::reset_calls();
    EXPECT_EQ(tamrix_platform::sync_count(), 0);
}

TEST_F(Files, ReadAtEndOfFileSucceedsWithNothing)
{
    std::string file = put("document.dat", "abc");
    HANDLE h = open_for_reading(file);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char buffer[16] = {};
    DWORD done = 99;
    EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &done, nullptr));
    EXPECT_EQ(done, 3u);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    done = 99;
    EXPECT_TRUE(ReadFile(h, buffer, sizeof buffer, &done, nullptr));
    EXPECT_EQ(done, 0u);
    CloseHandle(h);
}

TEST_F(Files, SizeOfASparseFileAbove4GiBHasItsHighPart)
{
    std::string file = put("big.dat", "");
    ASSERT_EQ(truncate(file.c_str(), (off_t{5} << 30) + 3), 0);
    HANDLE h = open_for_reading(file);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD high = 0;
    EXPECT_EQ(GetFileSize(h, &high), 0x40000003u);
    EXPECT_EQ(high, 1u);
    EXPECT_EQ(GetFileSize(h, nullptr), 0x40000003u);
    CloseHandle(h);

    // A low part of all ones is told from a failure by the cleared last error.
    ASSERT_EQ(truncate(file.c_str(), (off_t{1} << 33) - 1), 0);
    h = open_for_reading(file);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_EQ(GetFileSize(h, &high), INVALID_FILE_SIZE);
    EXPECT_EQ(high, 1u);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CloseHandle(h);
}

// A writer's size follows its writes; a reader's is the file's once it had
// it, which no writer can change while it does.
TEST_F(Files, SizeFollowsTheWritesOfItsOwnHandleOnly)
{
    std::string file = put("document.dat", "");
    HANDLE writer = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    for (DWORD size : {3u, 5u}) {
        ASSERT_TRUE(WriteFile(writer, "abc", size == 3 ? 3 : 2, &done, nullptr));
        EXPECT_EQ(GetFileSize(writer, nullptr), size);
    }
    CloseHandle(writer);

    HANDLE reader = open_for_reading(file);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    EXPECT_EQ(CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(GetFileSize(reader, nullptr), 5u);
    CloseHandle(reader);
}

TEST_F(Files, OperationsOnAnInvalidOrClosedHandleDoNothing)
{
    std::string file = put("document.dat", "abc");
    HANDLE closed = open_for_reading(file);
    ASSERT_NE(closed, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(closed));

    for (HANDLE h : {INVALID_HANDLE_VALUE, static_cast<HANDLE>(nullptr), closed}) {
        char buffer[4] = {'#', '#', '#', '#'};
        DWORD done = 99, high = 99;
        EXPECT_FALSE(ReadFile(h, buffer, sizeof buffer, &done, nullptr));
        EXPECT_EQ(done, 0u);
        EXPECT_EQ(buffer[0], '#');
        EXPECT_FALSE(WriteFile(h, "xyz", 3, &done, nullptr));
        EXPECT_EQ(GetFileSize(h, &high), INVALID_FILE_SIZE);
        EXPECT_FALSE(CloseHandle(h));
    }
    EXPECT_EQ(content(file), "abc");
}

} // namespace
} // namespace tamrix::platform_test
