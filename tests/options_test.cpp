// Option queries, the document description and the picture identifier.
#include <cstring>

#include "fixture.h"

namespace tamrix::test {
namespace {

using Options = ConnectorTest;

// The codes that answer an integer, with the integer.
const std::pair<int, int> integer_codes[] = {
    {OPTION_SETTING_0, 1}, {OPTION_SETTING_3, 0}, {OPTION_SETTING_4, 0}, {OPTION_SETTING_5, 0}, {OPTION_SETTING_6, 0}};

TEST_F(Options, UnansweredCodesTouchNothing)
{
    open_exchange(ini({"[data]"}));
    const std::string before = read_file(base() + ".ini");
    for (int code : {-1, 7, 8, 17, 19, 20, 23, 24, 1000, -2147483647 - 1}) {
        SCOPED_TRACE(code);
        int value = untouched;
        char text[32];
        std::memset(text, 0x7f, sizeof text);
        text[31] = 0;
        EXPECT_EQ(api().GetOption(code, &value, text, sizeof text), 0);
        EXPECT_EQ(value, untouched);
        EXPECT_EQ(std::string(text), std::string(31, '\x7f'));
    }
    EXPECT_EQ(read_file(base() + ".ini"), before);
}

TEST_F(Options, IntegerCodesWriteTheirFixedValuesOnly)
{
    for (auto [code, expected] : integer_codes) {
        SCOPED_TRACE(code);
        int value = untouched;
        char text[8] = "keep";
        EXPECT_EQ(api().GetOption(code, &value, text, sizeof text), 1);
        EXPECT_EQ(value, expected);
        EXPECT_STREQ(text, "keep");
    }
}

TEST_F(Options, IdentityTextsAreCutToTheHostsSize)
{
    struct Case {
        int code;
        unsigned size;
        const char *expected; // null: the buffer is untouched
    };
    const Case cases[] = {
        {OPTION_NAME, 64, "Tamrix v1.0"},
        {OPTION_NAME, 12, "Tamrix v1.0"},
        {OPTION_NAME, 11, "Tamrix v1."},
        {OPTION_NAME, 1, ""},
        {OPTION_NAME, 0, nullptr},
        {OPTION_INTERFACE, 24, "Interface Tamrix - v1.0"},
        {OPTION_INTERFACE, 23, "Interface Tamrix - v1."},
        {OPTION_INTERFACE, 2, "I"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << " size " << c.size);
        char text[80];
        std::memset(text, 0x7f, sizeof text);
        int value = untouched;
        EXPECT_EQ(api().GetOption(c.code, &value, text, c.size), 1);
        EXPECT_EQ(value, untouched);
        std::size_t written = c.expected ? std::strlen(c.expected) + 1 : 0;
        if (c.expected) {
            EXPECT_STREQ(text, c.expected);
        }
        ASSERT_LE(written, c.size);
        for (std::size_t i = written; i < sizeof text; ++i)
            ASSERT_EQ(text[i], '\x7f') << "byte " << i << " beyond the text was written";
    }
}

// A null pointer is never written through, and a null pointer for the part
// of the answer that a code does not give changes nothing: the integer codes
// still write their integer without a text buffer, the text codes their text
// without an integer.
TEST_F(Options, NullPointersLeaveTheOtherPartAnswered)
{
    open_exchange(ini({"[data]"}));
    for (auto [code, expected] : integer_codes) {
        SCOPED_TRACE(code);
        int value = untouched;
        EXPECT_EQ(api().GetOption(code, &value, nullptr, 64), 1);
        EXPECT_EQ(value, expected);
    }
    const std::pair<int, std::string> text_codes[] = {
        {OPTION_NAME, "Tamrix v1.0"},
        {OPTION_INTERFACE, "Interface Tamrix - v1.0"},
        {OPTION_PRACTICE, "pellivo"},
        {OPTION_PDF_PATH, base() + ".pdf"}};
    for (const auto &[code, expected] : text_codes) {
        SCOPED_TRACE(code);
        char text[MAX_PATH];
        std::memset(text, 0x7f, sizeof text);
        EXPECT_EQ(api().GetOption(code, nullptr, nullptr, sizeof text), 1) << "without a buffer, still answered";
        EXPECT_EQ(api().GetOption(code, nullptr, text, sizeof text), 1);
        EXPECT_EQ(text, expected);
    }
}

TEST_F(Options, PracticeApplicationAndPdfPath)
{
    char text[MAX_PATH + 4];
    std::memset(text, 0x7f, sizeof text);
    EXPECT_EQ(api().GetOption(OPTION_PRACTICE, nullptr, text, 0), 1);
    EXPECT_STREQ(text, "pellivo");
    EXPECT_EQ(text[8], '\x7f');

    EXPECT_EQ(api().GetOption(OPTION_PDF_PATH, nullptr, text, 0), 1);
    EXPECT_STREQ(text, "");
    open_cabinet("C:\\Exchange\\base");
    EXPECT_EQ(api().GetOption(OPTION_PDF_PATH, nullptr, text, 0), 1);
    EXPECT_STREQ(text, "C:\\Exchange\\base.pdf");
}

class Description : public ConnectorTest {
protected:
    int describe(const char *text) { return api().GetOption(OPTION_DESCRIPTION, nullptr, const_cast<char *>(text), 0); }
};

TEST_F(Description, IsStoredInTheResultSectionKeepingTheRest)
{
    open_exchange(ini({"[config]", "UserRep=D:\\Doc", "[data]", "PatientNom=Martin", "[result]", "Write=1"}));
    EXPECT_EQ(describe("Premier"), 1);
    EXPECT_EQ(describe("Échographie du 3e trimestre"), 1);
    EXPECT_EQ(read_file(base() + ".ini"), ini({"[config]", "UserRep=D:\\Doc", "[data]", "PatientNom=Martin",
                                                "[result]", "Write=1", "Description=Échographie du 3e trimestre"}));
}

TEST_F(Description, EmptyTextKeepsTheKeyAndNullRemovesIt)
{
    open_exchange(ini({"[data]", "PatientNom=Martin"}));
    EXPECT_EQ(describe(""), 1);
    EXPECT_EQ(read_file(base() + ".ini"), ini({"[data]", "PatientNom=Martin", "[result]", "Description="}));
    EXPECT_EQ(describe(nullptr), 1);
    EXPECT_EQ(read_file(base() + ".ini").find("Description"), std::string::npos);
}

// A description is one value on one line: its line breaks cannot add lines,
// keys or sections to the exchange INI file.
TEST_F(Description, LineBreaksCannotRewriteTheExchangeFile)
{
    open_exchange(ini({"[data]", "PatientNom=Martin"}));
    EXPECT_EQ(describe("Compte rendu\r\n[data]\r\nPatientNom=Pirate\nWrite=1"), 1);
    EXPECT_EQ(read_file(base() + ".ini"),
              ini({"[data]", "PatientNom=Martin", "[result]",
                   "Description=Compte rendu  [data]  PatientNom=Pirate Write=1"}));
    void *answer = nullptr;
    api().DataGet(0, 0, 0, 0, &answer, nullptr);
    EXPECT_STREQ(static_cast<char *>(answer), "Martin");
}

TEST_F(Description, FailedWriteAnswersZero)
{
    // Before any cabinet there is no file to write to.
    EXPECT_EQ(describe("Avant"), 0);
    EXPECT_EQ(describe("Avec\nsaut"), 0);
    // A cabinet in a directory that does not exist.
    open_cabinet((dir_ / "missing" / "exchange").make_preferred().string());
    EXPECT_EQ(describe("Nulle part"), 0);
    EXPECT_FALSE(exists(path("missing")));
}

TEST(Picture, OnlyKindOneNamesThePicture)
{
    Library lib(default_library_path());
    EXPECT_EQ(lib.api().GetImage(1), 100);
    for (int kind : {0, 2, -1, 100})
        EXPECT_EQ(lib.api().GetImage(kind), -1) << kind;
}

} // namespace
} // namespace tamrix::test
