// Allocations that really fail: a block of 3 GiB cannot be had in a 32-bit
// process, so a file of that size, sparse on disk, takes the allocation
// failure path of the real DLL. The box is the one the DLL passes to its own
// import of MessageBoxA, which the host has pointed at its recorder.
#include <cstring>
#include <string>

#include "fixture.h"

#include <winioctl.h>

namespace tamrix::test {
namespace {

constexpr LONGLONG three_gib = 3ll << 30;

// The box's text as Windows-1252 bytes: 27 of them, the e acute one byte.
const std::string alloc_text = "Erreur d'allocation m\xE9moire";
const Box data_alloc_box{alloc_text, "BVX-Tamrix", MB_OK | MB_ICONERROR};
const Box html_alloc_box{alloc_text, "BVX-INI", MB_OK | MB_ICONERROR};

char *const untouched_block = reinterpret_cast<char *>(0x5a5a5a5a);

class RealAllocationFailure : public ConnectorTest {
protected:
    void SetUp() override
    {
        ConnectorTest::SetUp();
        HLOCAL block = LocalAlloc(LMEM_FIXED, static_cast<SIZE_T>(three_gib) + 1);
        if (block)
            LocalFree(block);
        ASSERT_EQ(block, nullptr) << "a 32-bit process cannot hold 3 GiB";
        open_exchange(ini({"[data]", "PatientNom=Dupont"}));
    }

    // Makes `file` a file of 3 GiB that takes no room on disk: the end moved
    // out without writing (marked sparse first where the file system can).
    void make_sparse(const std::string &file)
    {
        HANDLE h = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << file;
        DWORD returned = 0;
        DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
        LARGE_INTEGER end;
        end.QuadPart = three_gib;
        EXPECT_TRUE(SetFilePointerEx(h, end, nullptr, FILE_BEGIN));
        EXPECT_TRUE(SetEndOfFile(h));
        CloseHandle(h);
        ASSERT_EQ(fs::file_size(file), static_cast<std::uintmax_t>(three_gib));
    }
};

TEST_F(RealAllocationFailure, DataBlockShowsTheBoxAndLeavesTheCursorFresh)
{
    ASSERT_NO_FATAL_FAILURE(make_sparse(base() + ".dat"));
    write_file(base() + ".htm", "<p>compte rendu</p>");
    EXPECT_EQ(api().RecordCount(), 1);

    RecordCursor *cursor = api().RecordOpen();
    ASSERT_NE(cursor, nullptr);
    char *data = untouched_block;
    RecordInfo info;
    std::memset(&info, 0xA5, sizeof info);
    const RecordInfo before = info;
    EXPECT_EQ(api().RecordReadNext(cursor, &data, &info, read_html), 0);
    EXPECT_EQ(boxes(), std::vector<Box>{data_alloc_box});
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(cursor->data_block, nullptr);
    EXPECT_EQ(cursor->delivered, 0);
    EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);

    // Once the file is small again the same cursor delivers it.
    write_file(base() + ".dat", "donn\xE9" "es");
    EXPECT_EQ(api().RecordReadNext(cursor, &data, nullptr, 0), 1);
    EXPECT_STREQ(data, "donn\xE9" "es");
    EXPECT_EQ(api().RecordClose(cursor), 1);
    EXPECT_TRUE(boxes().empty());
}

TEST_F(RealAllocationFailure, HtmlBlockShowsTheBoxAfterTheData)
{
    write_file(base() + ".dat", "donn\xE9" "es");
    ASSERT_NO_FATAL_FAILURE(make_sparse(base() + ".htm"));

    RecordCursor *cursor = api().RecordOpen();
    char *data = untouched_block;
    RecordInfo info{};
    EXPECT_EQ(api().RecordReadNext(cursor, &data, &info, read_html), 0);
    EXPECT_EQ(boxes(), std::vector<Box>{html_alloc_box});
    ASSERT_NE(data, nullptr);
    ASSERT_NE(data, untouched_block);
    EXPECT_STREQ(data, "donn\xE9" "es");
    EXPECT_EQ(cursor->delivered, 1);
    EXPECT_EQ(info.html_block, nullptr);
    EXPECT_EQ(info.record_ref, 1u);
    EXPECT_NE(info.record_time.wYear, 0);
    api().RecordExtFree(&info);
    EXPECT_EQ(api().RecordClose(cursor), 1);

    // Without the HTML request the record reads whole.
    cursor = api().RecordOpen();
    EXPECT_EQ(api().RecordReadNext(cursor, &data, &info, 0), 1);
    api().RecordClose(cursor);
    EXPECT_TRUE(boxes().empty());
}

TEST_F(RealAllocationFailure, SupplementaryTextShowsTheBoxAndHandsOutNull)
{
    ASSERT_NO_FATAL_FAILURE(make_sparse(path("data_ext.txt")));
    char *block = untouched_block;
    api().DataExtGet(0, 0, &block);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(boxes(), std::vector<Box>{html_alloc_box});
}

} // namespace
} // namespace tamrix::test
