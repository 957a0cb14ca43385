// The formatters and the memory blocks of the posix platform layer, called
// directly.
#include <stdint.h>

#include <string>

#include "platform_fixture.h"

namespace tamrix::platform_test {
namespace {

TEST(BoundedFormat, CutsLikeTheWindowsRuntimeAndAnswersItsCount)
{
    struct Case {
        size_t size;
        int result;
        std::string_view stored; // the bytes written; the terminator only when it fits
    };
    // "BVX 1.0" is 7 characters.
    const Case cases[] = {
        {12, 7, std::string_view("BVX 1.0\0", 8)}, // room to spare
        {8, 7, std::string_view("BVX 1.0\0", 8)},  // exactly room for the terminator
        {7, 7, "BVX 1.0"},                          // the text fills the buffer: no terminator
        {4, -1, "BVX "},                            // cut, no terminator
        {1, -1, "B"},
        {0, -1, ""}, // nothing written
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        char buffer[16];
        memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(_snprintf(buffer, c.size, "BVX %d.%d", 1, 0), c.result);
        EXPECT_EQ(std::string_view(buffer, c.stored.size()), c.stored);
        EXPECT_EQ(buffer[c.stored.size()], '#') << "written beyond what was allowed";
    }
}

TEST(PathFormat, WritesAtMost1024BytesWithTheTerminator)
{
    std::string long_path(2000, 'p');
    std::string buffer(1100, '#');
    EXPECT_EQ(wsprintfA(buffer.data(), "%s.ini", long_path.c_str()), 1023);
    EXPECT_EQ(buffer.substr(0, 1023), long_path.substr(0, 1023));
    EXPECT_EQ(buffer[1023], '\0');
    EXPECT_EQ(buffer[1024], '#');

    char path[MAX_PATH];
    EXPECT_EQ(wsprintfA(path, "%s.dat", "/tmp/exchange"), 17);
    EXPECT_STREQ(path, "/tmp/exchange.dat");
}

TEST(LocalMemory, AbsurdSizesFailCleanlyAndSmallOnesServe)
{
    for (SIZE_T size : {SIZE_T{SIZE_MAX}, SIZE_T{0xFFFFFFF0u}, SIZE_T{0x80000000u}}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(LocalAlloc(LMEM_FIXED, size), nullptr);
    }
    // A block of 0 bytes is still a block of its own.
    HLOCAL empty = LocalAlloc(LMEM_FIXED, 0);
    HLOCAL other = LocalAlloc(LMEM_FIXED, 0);
    EXPECT_NE(empty, nullptr);
    EXPECT_NE(empty, other);
    EXPECT_EQ(LocalFree(empty), nullptr);
    EXPECT_EQ(LocalFree(other), nullptr);
    EXPECT_EQ(LocalFree(nullptr), nullptr);

    auto *block = static_cast<char *>(LocalAlloc(LMEM_FIXED, 4097));
    ASSERT_NE(block, nullptr);
    memset(block, 'x', 4097);
    EXPECT_EQ(LocalFree(block), nullptr);
}

TEST(LocalMemory, InjectedFailureStrikesTheChosenCallOnce)
{
    tamrix_platform::reset_calls();
    tamrix_platform::fail_call(tamrix_platform::op::local_alloc, 2);
    HLOCAL first = LocalAlloc(LMEM_FIXED, 8);
    HLOCAL second = LocalAlloc(LMEM_FIXED, 8);
    HLOCAL third = LocalAlloc(LMEM_FIXED, 8);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    EXPECT_EQ(tamrix_platform::call_count(tamrix_platform::op::local_alloc), 3);
    LocalFree(first);
    LocalFree(third);
    tamrix_platform::reset_calls();
}

} // namespace
} // namespace tamrix::platform_test
