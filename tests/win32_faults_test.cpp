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

// One host session meets each block in turn too large to allocate: the data
// block, the HTML block and the supplementary text block. Each shows its box
// once, answers as the failure path says, and leaves the way open for the
// next call once the file is small again.
TEST_F(RealAllocationFailure, EachBlockTooLargeShowsItsBoxThenReadsAgain)
{
    const std::string data = base() + ".dat", html = base() + ".htm";
    ASSERT_NO_FATAL_FAILURE(make_sparse(data));
    write_file(html, "<p>compte rendu</p>");
    EXPECT_EQ(api().RecordCount(), 1);
    RecordCursor *cursor = api().RecordOpen();
    ASSERT_NE(cursor, nullptr);
    char *block = untouched_block;
    RecordInfo info;
    std::memset(&info, 0xA5, sizeof info);
    const RecordInfo untouched_info = info;
    EXPECT_EQ(api().RecordReadNext(cursor, &block, &info, RECORD_READ_HTML), 0);
    expect_no_data_block(cursor, block, info, untouched_info);

    // The same cursor, still fresh, meets the HTML file too large instead.
    write_file(data, "donn\xE9" "es");
    ASSERT_NO_FATAL_FAILURE(make_sparse(html));
    EXPECT_EQ(api().RecordReadNext(cursor, &block, &info, RECORD_READ_HTML), 0);
    expect_data_without_html(cursor, block, info, "donn\xE9" "es");
    EXPECT_NE(info.record_time.wYear, 0);
    EXPECT_EQ(api().RecordClose(cursor), 1);

    ASSERT_NO_FATAL_FAILURE(make_sparse(path("data_ext.txt")));
    block = untouched_block;
    api().DataExtGet(0, 0, &block);
    EXPECT_EQ(block, nullptr);

    EXPECT_EQ(boxes(), (std::vector<Box>{data_alloc_box, html_alloc_box, html_alloc_box}));

    // Small files again: everything reads, and no box is shown.
    write_file(html, "<p>compte rendu</p>");
    write_file(path("data_ext.txt"), "texte");
    cursor = api().RecordOpen();
    api().RecordExtCreate(&info);
    EXPECT_EQ(api().RecordReadNext(cursor, &block, &info, RECORD_READ_HTML), 1);
    EXPECT_STREQ(info.html_block, "<p>compte rendu</p>");
    api().RecordExtFree(&info);
    api().RecordClose(cursor);
    api().DataExtGet(0, 0, &block);
    EXPECT_STREQ(block, "texte");
    api().Free(block);
    EXPECT_TRUE(boxes().empty());
}

} // namespace
} // namespace tamrix::test
