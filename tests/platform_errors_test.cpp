// Why a call of the posix platform layer failed: the error code that
// GetLastError answers after each kind of failure, as Windows answers it, and
// that it belongs to the calling thread.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "platform_fixture.h"

namespace tamrix::platform_test {
namespace {

using Errors = ScratchTest;

// Answers whether the open failed, closing the handle when it did not.
bool open_fails(HANDLE h)
{
    if (h == INVALID_HANDLE_VALUE)
        return true;
    CloseHandle(h);
    return false;
}

HANDLE open_with(const std::string &file, DWORD access, DWORD share, DWORD disposition)
{
    return CreateFileA(file.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST_F(Errors, EachFailureSaysWhyAsWindowsDoes)
{
    std::string file = put("document.dat", "document");
    std::string work = put("work.dat", "work");
    std::string free = put("free.dat", "free"); // the source of the moves
    std::string held = put("held.dat", "held");
    std::string locked = put("locked.dat", "read-only");
    ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
    std::string folder = path("folder");
    fs::create_directory(folder);
    std::string missing = path("missing.dat");
    std::string in_missing_folder = path("absent/document.dat");
    std::string under_a_file = file + "/document.dat";
    HeldByChild holder(held, false);
    ASSERT_TRUE(holder.held());
    HANDLE reader = open_for_reading(file);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    HANDLE writer = create_for_writing(work);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    char buffer[4];
    DWORD done = 0;
    FILETIME time{1, 1}, beyond{0, 0x80000000u};
    SYSTEMTIME system{};

    struct Case {
        const char *what;
        std::function<bool()> fails;
        DWORD error;
    };
    const Case cases[] = {
        {"open a missing file", [&] { return open_fails(open_for_reading(missing)); }, ERROR_FILE_NOT_FOUND},
        {"open in a missing folder", [&] { return open_fails(create_for_writing(in_missing_folder)); },
         ERROR_PATH_NOT_FOUND},
        {"open under a file", [&] { return open_fails(open_for_reading(under_a_file)); }, ERROR_PATH_NOT_FOUND},
        {"open without a name", [&] { return open_fails(open_for_reading("")); }, ERROR_PATH_NOT_FOUND},
        {"open a held file", [&] { return open_fails(create_for_writing(held)); }, ERROR_SHARING_VIOLATION},
        {"open a read-only file to write", [&] { return open_fails(create_for_writing(locked)); }, ERROR_ACCESS_DENIED},
        {"open a folder", [&] { return open_fails(open_for_reading(folder)); }, ERROR_ACCESS_DENIED},
        {"create new over a file", [&] { return open_fails(open_with(file, GENERIC_WRITE, 0, CREATE_NEW)); },
         ERROR_FILE_EXISTS},
        {"open with delete sharing",
         [&] { return open_fails(open_with(file, GENERIC_READ, FILE_SHARE_DELETE, OPEN_EXISTING)); },
         ERROR_INVALID_PARAMETER},
        {"move a missing file", [&] { return !MoveFileExA(missing.c_str(), path("new.dat").c_str(), 0); },
         ERROR_FILE_NOT_FOUND},
        {"move into a missing folder", [&] { return !MoveFileExA(free.c_str(), in_missing_folder.c_str(), 0); },
         ERROR_PATH_NOT_FOUND},
        {"move a held file", [&] { return !MoveFileExA(held.c_str(), path("new.dat").c_str(), 0); },
         ERROR_SHARING_VIOLATION},
        {"replace a held file",
         [&] { return !MoveFileExA(free.c_str(), held.c_str(), MOVEFILE_REPLACE_EXISTING); }, ERROR_ACCESS_DENIED},
        {"replace a read-only file",
         [&] { return !MoveFileExA(free.c_str(), locked.c_str(), MOVEFILE_REPLACE_EXISTING); }, ERROR_ACCESS_DENIED},
        {"replace a folder", [&] { return !MoveFileExA(free.c_str(), folder.c_str(), MOVEFILE_REPLACE_EXISTING); },
         ERROR_ACCESS_DENIED},
        {"move over a file without replace", [&] { return !MoveFileExA(free.c_str(), file.c_str(), 0); },
         ERROR_ALREADY_EXISTS},
        {"delete a missing file", [&] { return !DeleteFileA(missing.c_str()); }, ERROR_FILE_NOT_FOUND},
        {"delete in a missing folder", [&] { return !DeleteFileA(in_missing_folder.c_str()); }, ERROR_PATH_NOT_FOUND},
        {"delete a held file", [&] { return !DeleteFileA(held.c_str()); }, ERROR_SHARING_VIOLATION},
        {"delete a read-only file", [&] { return !DeleteFileA(locked.c_str()); }, ERROR_ACCESS_DENIED},
        {"delete a folder", [&] { return !DeleteFileA(folder.c_str()); }, ERROR_ACCESS_DENIED},
        {"attributes of a missing file", [&] { return GetFileAttributesA(missing.c_str()) == INVALID_FILE_ATTRIBUTES; },
         ERROR_FILE_NOT_FOUND},
        {"attributes in a missing folder",
         [&] { return GetFileAttributesA(in_missing_folder.c_str()) == INVALID_FILE_ATTRIBUTES; },
         ERROR_PATH_NOT_FOUND},
        {"read a closed handle", [&] { return !ReadFile(nullptr, buffer, sizeof buffer, &done, nullptr); },
         ERROR_INVALID_HANDLE},
        {"size of a closed handle", [&] { return GetFileSize(nullptr, nullptr) == INVALID_FILE_SIZE; },
         ERROR_INVALID_HANDLE},
        {"close a closed handle", [&] { return !CloseHandle(nullptr); }, ERROR_INVALID_HANDLE},
        {"write through a reader", [&] { return !WriteFile(reader, "x", 1, &done, nullptr); }, ERROR_ACCESS_DENIED},
        {"read through a writer", [&] { return !ReadFile(writer, buffer, sizeof buffer, &done, nullptr); },
         ERROR_ACCESS_DENIED},
        {"flush a reader", [&] { return !FlushFileBuffers(reader); }, ERROR_ACCESS_DENIED},
        {"set the times through a reader", [&] { return !SetFileTime(reader, &time, &time, &time); },
         ERROR_ACCESS_DENIED},
        {"convert a time out of range", [&] { return !FileTimeToSystemTime(&beyond, &system); },
         ERROR_INVALID_PARAMETER},
        {"allocate beyond the address space", [&] { return LocalAlloc(LMEM_FIXED, SIZE_MAX) == nullptr; },
         ERROR_NOT_ENOUGH_MEMORY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(ERROR_SUCCESS);
        EXPECT_TRUE(c.fails());
        EXPECT_EQ(GetLastError(), c.error);
    }
    CloseHandle(reader);
    CloseHandle(writer);
    // Nothing was moved, replaced, deleted or emptied.
    EXPECT_EQ(content(file), "document");
    EXPECT_EQ(content(held), "held");
    EXPECT_EQ(content(locked), "read-only");
    EXPECT_EQ(content(free), "free");
}

TEST_F(Errors, CreateAlwaysTellsWhetherTheFileStoodAndCreateNewMakesOnlyANewOne)
{
    std::string file = path("document.dat");
    SetLastError(ERROR_GEN_FAILURE);
    HANDLE h = create_for_writing(file);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    CloseHandle(h);
    h = create_for_writing(file);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    CloseHandle(h);

    h = open_with(path("new.dat"), GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    EXPECT_TRUE(WriteFile(h, "new", 3, &done, nullptr));
    CloseHandle(h);
    EXPECT_EQ(content(path("new.dat")), "new");
}

TEST_F(Errors, EachThreadHasItsOwnLastError)
{
    SetLastError(ERROR_SHARING_VIOLATION);
    DWORD seen_there = 0;
    std::thread other([&] {
        DeleteFileA(path("missing.dat").c_str());
        seen_there = GetLastError();
    });
    other.join();
    EXPECT_EQ(seen_there, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
}

} // namespace
} // namespace tamrix::platform_test
