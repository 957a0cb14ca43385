// The module's lifetime (LibMain) and the cabinet: the exchange file set formed
// from the exchange base path, and the user directory.
#include <cstring>

#include "fixture.h"

namespace tamrix::test {
namespace {

const Box refusal{"Already attached !", "", 0x10};

using Lifetime = ConnectorTest;

TEST_F(Lifetime, SecondProcessAttachmentIsRefusedWithTheBox)
{
    EXPECT_EQ(api().LibMain(lib().handle(), DLL_PROCESS_ATTACH, nullptr), FALSE);
    EXPECT_EQ(boxes(), std::vector<Box>{refusal});
    // The recorded attachment stays: the next one is refused again.
    EXPECT_EQ(api().LibMain(lib().handle(), DLL_PROCESS_ATTACH, nullptr), FALSE);
    EXPECT_EQ(boxes().size(), 1u);
}

TEST_F(Lifetime, DetachmentClearsTheAttachmentSoTheNextIsRecordedQuietly)
{
    auto other = reinterpret_cast<HINSTANCE>(0x12340000);
    EXPECT_EQ(api().LibMain(lib().handle(), DLL_PROCESS_DETACH, nullptr), TRUE);
    EXPECT_EQ(api().LibMain(other, DLL_PROCESS_ATTACH, nullptr), TRUE);
    EXPECT_TRUE(boxes().empty());
    EXPECT_EQ(api().LibMain(other, DLL_PROCESS_ATTACH, nullptr), FALSE);
    EXPECT_EQ(boxes(), std::vector<Box>{refusal});
}

TEST_F(Lifetime, ThreadNoticesAndUnknownReasonsChangeNothing)
{
    for (DWORD reason : {DWORD{DLL_THREAD_ATTACH}, DWORD{DLL_THREAD_DETACH}, DWORD{7}, DWORD{0xFFFFFFFF}})
        EXPECT_EQ(api().LibMain(nullptr, reason, nullptr), TRUE) << reason;
    EXPECT_TRUE(boxes().empty());
    // The attachment recorded at load time is still there.
    EXPECT_EQ(api().LibMain(lib().handle(), DLL_PROCESS_ATTACH, nullptr), FALSE);
}

using Cabinet = ConnectorTest;

// The PDF path (option 21) shows the path globals as the cabinet formed them.
std::string pdf_path(const Api &api)
{
    char text[MAX_PATH + 8];
    std::memset(text, 0x7f, sizeof text);
    EXPECT_EQ(api.GetOption(OPTION_PDF_PATH, nullptr, text, sizeof text), 1);
    return text;
}

TEST_F(Cabinet, DirectoryPartIsEverythingBeforeTheLastBackslash)
{
    struct Case {
        const char *base;
        const char *directory;
    };
    // None of these exchange INI files exists, so the user directory is the
    // directory part of the base path.
    const Case cases[] = {
        {"C:\\Exchange\\base", "C:\\Exchange"},
        {"base", ""},
        {"\\base", ""},
        {"C:\\base", "C:"},
        {"C:/Exchange/base", ""},
        {"C:\\Exchange\\", "C:\\Exchange"},
        {"\\\\server\\share\\base", "\\\\server\\share"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.base);
        EXPECT_EQ(open_cabinet(c.base), c.directory);
        EXPECT_EQ(pdf_path(api()), std::string(c.base) + ".pdf");
    }
}

TEST_F(Cabinet, UserDirectoryComesFromTheConfigSection)
{
    struct Case {
        std::string line;
        std::string directory;
    };
    const Case cases[] = {
        {"UserRep=D:\\Users\\Doc", "D:\\Users\\Doc"},
        {"UserRep=", ""},
        {"userrep = \"E:\\Cabinet Dupont\" ", "E:\\Cabinet Dupont"},
        {"UserRep=" + std::string(300, 'u'), std::string(259, 'u')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        write_file(base() + ".ini", ini({"[data]", "UserRep=not here", "[config]", c.line}));
        EXPECT_EQ(open_cabinet(base()), c.directory);
    }
}

TEST_F(Cabinet, UserDirectoryNeverWritesPastTheHostBuffer)
{
    write_file(base() + ".ini", ini({"[config]", "UserRep=" + std::string(400, 'x')}));
    char user_dir[MAX_PATH + 16];
    std::memset(user_dir, 0x7f, sizeof user_dir);
    api().CabinetOpen(base().c_str(), 0, 0, 0, 0, 0, user_dir);
    EXPECT_EQ(std::strlen(user_dir), 259u);
    for (std::size_t i = MAX_PATH; i < sizeof user_dir; ++i)
        EXPECT_EQ(user_dir[i], '\x7f') << i;
}

TEST_F(Cabinet, ReopeningMovesEveryPathToTheNewExchange)
{
    const std::string first = path("first"), second = path("second");
    write_file(first + ".ini", ini({"[data]", "PatientNom=Premier"}));
    write_file(second + ".ini", ini({"[data]", "PatientNom=Second"}));
    open_cabinet(first);
    open_cabinet(second);
    EXPECT_EQ(pdf_path(api()), second + ".pdf");

    void *answer = nullptr;
    api().DataGet(0, 0, 0, 0, &answer, nullptr);
    EXPECT_STREQ(static_cast<char *>(answer), "Second");

    char description[] = "Compte rendu";
    EXPECT_EQ(api().GetOption(OPTION_DESCRIPTION, nullptr, description, 0), 1);
    EXPECT_EQ(store_document("d", "h", local_time(2024, 3, 5, 10, 0, 0)), 1);

    EXPECT_EQ(read_file(first + ".ini"), ini({"[data]", "PatientNom=Premier"}));
    EXPECT_FALSE(exists(first + ".dat") || exists(first + ".htm"));
    EXPECT_EQ(read_file(second + ".dat"), "d");
    EXPECT_EQ(read_file(second + ".htm"), "h");
    EXPECT_EQ(read_file(second + ".ini"),
              ini({"[data]", "PatientNom=Second", "[result]", "Description=Compte rendu", "Write=1"}));
}

TEST_F(Cabinet, CloseLeavesTheExchangeInPlace)
{
    open_exchange(ini({"[data]", "PatientPrenom=Anaïs"}));
    api().CabinetClose();
    void *answer = nullptr;
    EXPECT_EQ(api().DataGet(1, 0, 0, 0, &answer, nullptr), 1);
    EXPECT_STREQ(static_cast<char *>(answer), "Anaïs");
    EXPECT_EQ(pdf_path(api()), base() + ".pdf");
}

// A base path that cannot take its extensions is refused, and the file set of
// the earlier exchange is emptied so nothing reaches its files any more.
TEST_F(Cabinet, OverlongOrNullBasePathEmptiesTheFileSet)
{
    const std::string overlong = path(std::string(256, 'b')).substr(0, 256);
    for (const char *refused : {overlong.c_str(), static_cast<const char *>(nullptr)}) {
        SCOPED_TRACE(refused ? "256 characters" : "null");
        open_exchange(ini({"[config]", "UserRep=D:\\Doc", "[data]", "PatientNom=Martin"}));
        const std::string before = read_file(base() + ".ini");

        char user_dir[MAX_PATH];
        std::memset(user_dir, 0x7f, sizeof user_dir);
        EXPECT_EQ(api().CabinetOpen(refused, 0, 0, 0, 0, 0, user_dir), 0);
        EXPECT_STREQ(user_dir, "");
        EXPECT_EQ(pdf_path(api()), "");

        void *answer = nullptr;
        EXPECT_EQ(api().DataGet(0, 0, 0, 0, &answer, nullptr), 1);
        EXPECT_STREQ(static_cast<char *>(answer), "");
        char description[] = "x";
        EXPECT_EQ(api().GetOption(OPTION_DESCRIPTION, nullptr, description, 0), 0);
        DocumentRecord record{};
        EXPECT_EQ(api().RecordNew(&record), 0);
        EXPECT_EQ(api().RecordCount(), 0);
        EXPECT_EQ(read_file(base() + ".ini"), before);
        EXPECT_FALSE(exists(base() + ".dat"));
    }
}

// 255 characters is the longest base path that takes its extensions; the
// store on it is among the document tests.
TEST_F(Cabinet, BasePathsUpTo255CharactersAreTaken)
{
    const std::string prefix = path("");
    for (std::size_t length : {254u, 255u, 256u}) {
        SCOPED_TRACE(length);
        const std::string base_path = prefix + std::string(length - prefix.size(), 'n');
        open_cabinet(base_path);
        EXPECT_EQ(pdf_path(api()), length <= 255 ? base_path + ".pdf" : "");
    }
}

} // namespace
} // namespace tamrix::test
