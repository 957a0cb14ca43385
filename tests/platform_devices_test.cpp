// What the posix platform layer says of names that are no plain files, and
// its clock: a device, a pipe or a socket has the device attribute and is
// never opened, a plain file's handle is a disk file's, and the tick count
// moves on by the sleeps that the test build stands in for.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "platform_fixture.h"

namespace tamrix::platform_test {
namespace {

using Devices = ScratchTest;

TEST_F(Devices, ANameThatIsNoPlainFileHasTheDeviceAttributeAndIsNotOpened)
{
    const std::string pipe_name = path("pipe.dat");
    ASSERT_EQ(mkfifo(pipe_name.c_str(), 0666), 0);
    const std::string socket_name = path("socket.dat");
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socket_name.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socket_name.c_str(), socket_name.size() + 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    for (const std::string &name : {pipe_name, socket_name, std::string("/dev/null")}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(GetFileAttributesA(name.c_str()), FILE_ATTRIBUTE_DEVICE);
        for (DWORD access : {GENERIC_READ, GENERIC_WRITE}) {
            EXPECT_EQ(CreateFileA(name.c_str(), access, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr),
                      INVALID_HANDLE_VALUE);
        }
    }
    close(listener);
}

TEST_F(Devices, APlainFilesHandleIsADiskFiles)
{
    const std::string file = put("document.dat", "document");
    HANDLE handle = CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileType(handle), FILE_TYPE_DISK);
    CloseHandle(handle);
    EXPECT_EQ(GetFileType(handle), FILE_TYPE_UNKNOWN) << "a closed handle";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(Devices, TheTickCountMovesOnByTheSleepsStoodInFor)
{
    tamrix_platform::skip_sleeps(true);
    const DWORD before = GetTickCount();
    Sleep(3600 * 1000);
    const DWORD after = GetTickCount();
    EXPECT_GE(after - before, 3600u * 1000u);
    EXPECT_EQ(tamrix_platform::slept_ms(), 3600u * 1000u);
}

} // namespace
} // namespace tamrix::platform_test
