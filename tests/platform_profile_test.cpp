// The profile (INI) file operations of the posix platform layer, called
// directly: how a value is found and read.
#include <unistd.h>

#include "platform_fixture.h"

namespace tamrix::platform_test {
namespace {

// What GetPrivateProfileStringA answers for `key` of `section` in `file`,
// with the default "(default)" and a buffer of 260 bytes.
struct ReadCase {
    const char *name;
    std::string_view text;
    const char *expected; // for key "Nom" of section "data"
};

const ReadCase read_cases[] = {
    {"FirstEqualsSignSplits", "[data]\r\nNom=a=b\r\n", "a=b"},
    {"BlanksAroundNameAndValueAreDropped", "[data]\r\n \t Nom \t= \t Le  Goff \t\r\n", "Le  Goff"},
    {"MatchingDoubleQuotesAreDropped", "[data]\r\nNom=\" Dupont \"\r\n", " Dupont "},
    {"MatchingSingleQuotesAreDropped", "[data]\r\nNom='Dupont'\r\n", "Dupont"},
    {"QuotesInsideBlanksAreDropped", "[data]\r\nNom =  \"x\"  \r\n", "x"},
    {"OnlyOnePairOfQuotesIsDropped", "[data]\r\nNom=\"\"x\"\"\r\n", "\"x\""},
    {"UnmatchedQuotesStay", "[data]\r\nNom=\"x'\r\n", "\"x'"},
    {"LoneQuoteStays", "[data]\r\nNom=\"\r\n", "\""},
    {"QuotedEmptyValueIsEmpty", "[data]\r\nNom=\"\"\r\n", ""},
    {"EmptyValueIsNotMissing", "[data]\r\nNom=\r\n", ""},
    {"SemicolonInValueStays", "[data]\r\nNom=a ; b\r\n", "a ; b"},
    {"BytesAbove127StayAsTheyAre", "[data]\r\nNom=\xC9lo\xEFse\r\n", "\xC9lo\xEFse"},
    {"SectionNameIgnoresCase", "[DATA]\r\nNom=x\r\n", "x"},
    {"KeyNameIgnoresCase", "[data]\r\nNOM=x\r\n", "x"},
    {"BlanksInSectionLineAreDropped", "  [ data ]  \r\nNom=x\r\n", "x"},
    {"FirstLineOfKeyCounts", "[data]\r\nNom=first\r\nNom=second\r\n", "first"},
    {"FirstSectionOfNameCounts", "[data]\r\nAutre=1\r\n[config]\r\nNom=c\r\n[data]\r\nNom=second\r\n",
     "(default)"},
    {"CommentedOutKeyIsMissing", "[data]\r\n;Nom=x\r\n", "(default)"},
    {"LineWithoutEqualsSignHidesTheKey", "[data]\r\nNom\r\nNom=x\r\n", "(default)"},
    {"LineWithoutEqualsSignNamingAnotherKeyChangesNothing", "[data]\r\nNomme\r\nNom=x\r\n", "x"},
    {"SectionNameRunsToTheLastBracket", "[data] ; see [x]\r\nNom=x\r\n", "(default)"},
    {"CommentHoldingBracketsChangesNothing", "[data]\r\n; see [x]\r\nNom=x\r\n", "x"},
    {"VerticalTabAndFormFeedAreBlanks", "\v[data]\f\r\n\vNom\f=\v x\f\r\n", "x"},
    {"ZeroByteEndsTheValue", std::string_view("[data]\r\nNom=a\0b\r\n", 17), "a"},
    {"LfLineEnds", "[config]\nUserRep=u\n[data]\nNom=x\nPrenom=y\n", "x"},
    {"CrOfCrLfIsNotInValue", "[data]\r\nNom=x\r\n[config]\r\n", "x"},
    {"LastLineNeedsNoLineEnd", "[data]\r\nNom=x", "x"},
    {"KeyBeforeAnySectionIsNotInSection", "Nom=x\r\n[data]\r\n", "(default)"},
    {"KeyOfAnotherSectionIsNotSeen", "[config]\r\nNom=x\r\n[data]\r\nAutre=1\r\n", "(default)"},
    {"MissingSectionGivesDefault", "[config]\r\nUserRep=u\r\n", "(default)"},
    {"EmptyFileGivesDefault", "", "(default)"},
    {"ByteOrderMarkIsPassedOver", "\xEF\xBB\xBF[data]\r\nNom=x\r\n", "x"},
    {"ByteOrderMarkAfterTheStartIsPartOfItsLine", "[config]\r\n\xEF\xBB\xBF[data]\r\nNom=x\r\n", "(default)"},
    {"ByteOrderMarkAloneIsAnEmptyFile", "\xEF\xBB\xBF", "(default)"},
    {"LoneCrEndsALine", "[data]\r\nAutre=1\rNom=x\r\n", "x"},
};

// Test names carry the case; the listing shows only its name.
void PrintTo(const ReadCase &c, std::ostream *os) { *os << c.name; }

class ProfileRead : public ScratchTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ProfileRead, AnswersTheValue)
{
    std::string file = put("exchange.ini", GetParam().text);
    EXPECT_EQ(read_value(file, "data", "Nom"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProfileRead, ::testing::ValuesIn(read_cases),
                         [](const auto &info) { return std::string(info.param.name); });

using ProfileFile = ScratchTest;

TEST_F(ProfileFile, MissingFileOrNoFileNameGivesDefault)
{
    EXPECT_EQ(read_value(path("absent.ini"), "data", "Nom"), "(default)");
    EXPECT_EQ(read_value("", "data", "Nom"), "(default)");
    EXPECT_EQ(read_value(dir_.string(), "data", "Nom"), "(default)"); // a directory is no profile file
    EXPECT_EQ(GetPrivateProfileIntA("data", "Poids", 0, path("absent.ini").c_str()), 0u);
    EXPECT_EQ(GetPrivateProfileIntA("data", "Poids", 0, ""), 0u);
}

TEST_F(ProfileFile, ValueAndDefaultAreCutToTheBufferWithTerminator)
{
    std::string long_value(300, 'v');
    std::string file = put("exchange.ini", "[config]\r\nUserRep=" + long_value + "\r\n");

    char buffer[MAX_PATH + 8];
    memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(GetPrivateProfileStringA("config", "UserRep", "", buffer, MAX_PATH, file.c_str()), 259u);
    EXPECT_EQ(std::string(buffer), long_value.substr(0, 259));
    EXPECT_EQ(buffer[MAX_PATH], '#');

    memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(GetPrivateProfileStringA("config", "UserRep", "", buffer, 5, file.c_str()), 4u);
    EXPECT_STREQ(buffer, "vvvv");
    EXPECT_EQ(buffer[5], '#');

    // A missing key answers the default, cut the same way and without its
    // trailing blanks.
    memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(GetPrivateProfileStringA("config", "Absent", "C:\\Exchange  ", buffer, 6, file.c_str()), 5u);
    EXPECT_STREQ(buffer, "C:\\Ex");
    EXPECT_EQ(GetPrivateProfileStringA("config", "Absent", "C:\\Exchange  ", buffer, MAX_PATH, file.c_str()), 11u);
    EXPECT_STREQ(buffer, "C:\\Exchange");
    // Trailing spaces only, and never the default's first byte.
    EXPECT_EQ(GetPrivateProfileStringA("config", "Absent", "a \t ", buffer, MAX_PATH, file.c_str()), 3u);
    EXPECT_STREQ(buffer, "a \t");
    EXPECT_EQ(GetPrivateProfileStringA("config", "Absent", "  ", buffer, MAX_PATH, file.c_str()), 1u);
    EXPECT_STREQ(buffer, " ");
}

// A value between quotes whose text is one byte shorter than the buffer
// loses its last byte too; one byte longer or shorter, it is cut as any.
TEST_F(ProfileFile, QuotedValueOneShorterThanTheBufferLosesItsLastByte)
{
    for (std::size_t length : {258u, 259u, 260u}) {
        SCOPED_TRACE(length);
        std::string value(length, 'v');
        std::string file = put("exchange.ini", "[config]\r\nUserRep=\"" + value + "\"\r\nPlain=" + value + "\r\n");
        char buffer[MAX_PATH];
        EXPECT_EQ(GetPrivateProfileStringA("config", "UserRep", "", buffer, MAX_PATH, file.c_str()),
                  length == 259 ? 258u : std::min<std::size_t>(length, 259));
        EXPECT_EQ(GetPrivateProfileStringA("config", "Plain", "", buffer, MAX_PATH, file.c_str()),
                  std::min<std::size_t>(length, 259));
    }
}

struct IntCase {
    const char *value; // the line "Poids=<value>", or null for no such key
    UINT expected;     // with the default 7
};

TEST_F(ProfileFile, IntegerIsTheValuesLeadingNumber)
{
    const IntCase cases[] = {
        {"42", 42},       {"  42  ", 42}, {"42kg", 42},          {"007", 7},
        {"-5", 0u - 5u},  {"+5", 5},      {"\"12\"", 12},        {"0x10", 16},
        {"0X10", 0},      {"-0x10", 0u - 16u}, {"0o17", 15},     {"0b101", 5},
        {"0x", 0},        {"0x100000001", 1}, {"\" \t12\"", 12},  {"\"\x01" "5\"", 5},
        {"abc", 0},       {"-", 0},       {"- 5", 0},            {"2147483647", 2147483647u},
        {"", 7},          {"\"\"", 7},    {"\" \"", 0},          {nullptr, 7},
    };
    for (const IntCase &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(no key)");
        std::string text = "[data]\r\nAutre=1\r\n";
        if (c.value)
            text += std::string("Poids=") + c.value + "\r\n";
        std::string file = put("exchange.ini", text);
        EXPECT_EQ(GetPrivateProfileIntA("data", "poids", 7, file.c_str()), c.expected);
    }
}

TEST_F(ProfileFile, ReadsWhileAnotherProcessHoldsTheFileForWriting)
{
    std::string file = put("exchange.ini", "[data]\r\nNom=Dupont\r\nPoids=70\r\n");
    HeldByChild holder(file, true);
    ASSERT_TRUE(holder.held());
    EXPECT_EQ(read_value(file, "data", "Nom"), "Dupont");
    EXPECT_EQ(GetPrivateProfileIntA("data", "Poids", 0, file.c_str()), 70u);
}

TEST_F(ProfileFile, HugeFileReadsAsUnreadable)
{
    // A sparse file of 5 GiB that starts like a profile file.
    std::string file = put("exchange.ini", "[data]\r\nNom=Dupont\r\n");
    ASSERT_EQ(truncate(file.c_str(), off_t{5} << 30), 0);
    EXPECT_EQ(read_value(file, "data", "Nom"), "(default)");
    EXPECT_EQ(GetPrivateProfileIntA("data", "Nom", 3, file.c_str()), 3u);
}

} // namespace
} // namespace tamrix::platform_test
