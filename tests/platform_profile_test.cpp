// The profile (INI) file operations of the posix platform layer, called
// directly: how a value is found and read, and how a write edits the file.
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "platform_fixture.h"

namespace tamrix::platform_test {
namespace {

using tamrix_platform::fail_call;
using tamrix_platform::op;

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
    {"LineWithoutEqualsSignSetsNothing", "[data]\r\nNom\r\nNom=x\r\n", "x"},
    {"LfLineEnds", "[config]\nUserRep=u\n[data]\nNom=x\nPrenom=y\n", "x"},
    {"CrOfCrLfIsNotInValue", "[data]\r\nNom=x\r\n[config]\r\n", "x"},
    {"LastLineNeedsNoLineEnd", "[data]\r\nNom=x", "x"},
    {"KeyBeforeAnySectionIsNotInSection", "Nom=x\r\n[data]\r\n", "(default)"},
    {"KeyOfAnotherSectionIsNotSeen", "[config]\r\nNom=x\r\n[data]\r\nAutre=1\r\n", "(default)"},
    {"MissingSectionGivesDefault", "[config]\r\nUserRep=u\r\n", "(default)"},
    {"EmptyFileGivesDefault", "", "(default)"},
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
}

struct IntCase {
    const char *value; // the line "Poids=<value>", or null for no such key
    UINT expected;     // with the default 7
};

TEST_F(ProfileFile, IntegerIsTheValuesLeadingDecimalNumber)
{
    const IntCase cases[] = {
        {"42", 42},       {"  42  ", 42}, {"42kg", 42},          {"007", 7},
        {"-5", 0u - 5u},  {"+5", 5},      {"\"12\"", 12},        {"0x10", 0},
        {"abc", 0},       {"-", 0},       {"2147483647", 2147483647u},
        {"", 7},          {nullptr, 7},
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

TEST_F(ProfileFile, HugeFileReadsAsUnreadableAndIsNotWritten)
{
    // A sparse file of 5 GiB that starts like a profile file.
    std::string file = put("exchange.ini", "[data]\r\nNom=Dupont\r\n");
    ASSERT_EQ(truncate(file.c_str(), off_t{5} << 30), 0);
    EXPECT_EQ(read_value(file, "data", "Nom"), "(default)");
    EXPECT_EQ(GetPrivateProfileIntA("data", "Nom", 3, file.c_str()), 3u);
    EXPECT_FALSE(WritePrivateProfileStringA("result", "Write", "1", file.c_str()));
    EXPECT_EQ(fs::file_size(file), std::uintmax_t{5} << 30);
    EXPECT_EQ(names(), std::vector<std::string>{"exchange.ini"});
}

struct WriteCase {
    const char *name;
    std::string_view before;
    const char *section;
    const char *key;
    const char *value;
    std::string_view after;
};

const WriteCase write_cases[] = {
    {"ReplacesValueAndKeepsEveryOtherLineByteForByte",
     "; exchange\n[config]\r\nUserRep = C:\\Users\\Doc \r\n\r\n[result]\r\n  Write =  0  \r\n"
     "Description=\"old\"\n[data]\nNom=A\n",
     "result", "Write", "1",
     "; exchange\n[config]\r\nUserRep = C:\\Users\\Doc \r\n\r\n[result]\r\nWrite=1\r\n"
     "Description=\"old\"\n[data]\nNom=A\n"},
    {"ReplacedKeyKeepsItsSpellingAndLineEnd", "[RESULT]\nWRITE=0\n[data]\n", "result", "Write", "1",
     "[RESULT]\nWRITE=1\n[data]\n"},
    {"AddsMissingKeyAfterTheSectionsLastKey",
     "[result]\r\nDescription=x\r\n\r\n; note\r\n[data]\r\nNom=A\r\n", "result", "Write", "1",
     "[result]\r\nDescription=x\r\nWrite=1\r\n\r\n; note\r\n[data]\r\nNom=A\r\n"},
    {"AddsKeyRightAfterTheLineOfAnEmptySection", "[result]\r\n\r\n[data]\r\n", "result", "Write", "1",
     "[result]\r\nWrite=1\r\n\r\n[data]\r\n"},
    {"AddsKeyAfterASectionLineWithoutLineEnd", "[data]\r\nNom=A\r\n[result]", "result", "Write", "1",
     "[data]\r\nNom=A\r\n[result]\r\nWrite=1\r\n"},
    {"AddsKeyAfterALastKeyWithoutLineEnd", "[result]\r\nDescription=x", "result", "Write", "1",
     "[result]\r\nDescription=x\r\nWrite=1\r\n"},
    {"AddsKeyAfterALastLineEndingInALoneCr", "[result]\r\nDescription=x\r", "result", "Write", "1",
     "[result]\r\nDescription=x\r\nWrite=1\r\n"},
    {"AddsMissingSectionAtTheEnd", "[data]\nNom=A\n", "result", "Write", "1",
     "[data]\nNom=A\n[result]\r\nWrite=1\r\n"},
    {"AddsMissingSectionAfterALastLineWithoutLineEnd", "[data]\r\nNom=A", "result", "Write", "1",
     "[data]\r\nNom=A\r\n[result]\r\nWrite=1\r\n"},
    {"WritesIntoTheFirstSectionOfTheName", "[result]\r\nA=1\r\n[data]\r\n[result]\r\nWrite=0\r\n", "result",
     "Write", "1", "[result]\r\nA=1\r\nWrite=1\r\n[data]\r\n[result]\r\nWrite=0\r\n"},
    {"NullValueRemovesTheKeysLine", "[result]\r\nDescription=x\r\nWrite=1\r\n[data]\nNom=A\n", "result",
     "Description", nullptr, "[result]\r\nWrite=1\r\n[data]\nNom=A\n"},
    {"NullValueRemovesAnLfLine", "[result]\nDescription=x\nWrite=1\n", "result", "description", nullptr,
     "[result]\nWrite=1\n"},
    {"NullValueRemovesEveryLineOfTheKey", "[result]\r\nWrite=1\r\nA=2\r\nWrite=3", "result", "Write", nullptr,
     "[result]\r\nA=2\r\n"},
    {"NullValueForMissingKeyChangesNothing", "[result]\r\nWrite=1", "result", "Description", nullptr,
     "[result]\r\nWrite=1"},
    {"NullKeyRemovesTheSection", "[data]\r\nNom=A\r\n[result]\r\nWrite=1\r\n\r\n[other]\r\nx=1\r\n", "result",
     nullptr, nullptr, "[data]\r\nNom=A\r\n[other]\r\nx=1\r\n"},
};

void PrintTo(const WriteCase &c, std::ostream *os) { *os << c.name; }

class ProfileWrite : public ScratchTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(ProfileWrite, EditsTheFile)
{
    const WriteCase &c = GetParam();
    std::string file = put("exchange.ini", c.before);
    EXPECT_TRUE(WritePrivateProfileStringA(c.section, c.key, c.value, file.c_str()));
    EXPECT_EQ(content(file), c.after);
    if (c.key) {
        EXPECT_EQ(read_value(file, c.section, c.key), c.value ? c.value : "(default)");
    }
    EXPECT_EQ(names(), std::vector<std::string>{"exchange.ini"}); // no work file stays behind
}

INSTANTIATE_TEST_SUITE_P(Cases, ProfileWrite, ::testing::ValuesIn(write_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ProfileFile, WriteCreatesAMissingFileButRemovingCreatesNothing)
{
    std::string file = path("exchange.ini");
    EXPECT_TRUE(WritePrivateProfileStringA("result", "Description", nullptr, file.c_str()));
    EXPECT_TRUE(names().empty());
    EXPECT_TRUE(WritePrivateProfileStringA("result", "Write", "1", file.c_str()));
    EXPECT_EQ(content(file), "[result]\r\nWrite=1\r\n");
    EXPECT_TRUE(WritePrivateProfileStringA("result", "Description", "Compte rendu", file.c_str()));
    EXPECT_EQ(content(file), "[result]\r\nWrite=1\r\nDescription=Compte rendu\r\n");
}

TEST_F(ProfileFile, WriteThatWouldNotReadBackIsRefused)
{
    const char *before = "[config]\r\nUserRep=C:\\Users\\Doc\r\n[result]\r\nWrite=0\r\n";
    std::string file = put("exchange.ini", before);
    EXPECT_FALSE(WritePrivateProfileStringA("result", "Description", "x\r\n[config]\r\nUserRep=/etc", file.c_str()));
    EXPECT_FALSE(WritePrivateProfileStringA("result", "Description", "x\ny", file.c_str()));
    EXPECT_FALSE(WritePrivateProfileStringA("result", "Write=1\r\nUserRep", "x", file.c_str()));
    EXPECT_FALSE(WritePrivateProfileStringA("result", "A=B", "x", file.c_str()));
    EXPECT_FALSE(WritePrivateProfileStringA("result", ";Write", "x", file.c_str()));
    EXPECT_FALSE(WritePrivateProfileStringA("res]ult", "Write", "1", file.c_str()));
    EXPECT_FALSE(WritePrivateProfileStringA("result\r\n[config", "Write", "1", file.c_str()));
    EXPECT_FALSE(WritePrivateProfileStringA(nullptr, "Write", "1", file.c_str()));
    EXPECT_FALSE(WritePrivateProfileStringA("result", "Write", "1", ""));
    EXPECT_EQ(content(file), before);
    EXPECT_EQ(read_value(file, "config", "UserRep"), "C:\\Users\\Doc");
}

TEST_F(ProfileFile, InjectedWriteFailureLeavesTheOldFileWholeAndNoWorkFile)
{
    const char *before = "[data]\r\nNom=A\r\n[result]\r\nWrite=0\r\n";
    std::string file = put("exchange.ini", before);
    for (const char *value : {"1", static_cast<const char *>(nullptr)}) {
        fail_call(op::profile_write, 1);
        EXPECT_FALSE(WritePrivateProfileStringA("result", "Write", value, file.c_str()));
        EXPECT_EQ(content(file), before);
        EXPECT_EQ(names(), std::vector<std::string>{"exchange.ini"});
    }
    // The failure struck once: the next write goes through.
    EXPECT_TRUE(WritePrivateProfileStringA("result", "Write", "1", file.c_str()));
    EXPECT_EQ(read_value(file, "result", "Write"), "1");
}

TEST_F(ProfileFile, WriteKeepsTheFilesPermissions)
{
    std::string file = put("exchange.ini", "[result]\r\n");
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    EXPECT_TRUE(WritePrivateProfileStringA("result", "Write", "1", file.c_str()));
    struct stat info{};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(ProfileFile, WriteIntoAReadOnlyFileIsRefused)
{
    const char *before = "[result]\r\nWrite=0\r\n";
    std::string file = put("exchange.ini", before);
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);
    EXPECT_FALSE(WritePrivateProfileStringA("result", "Write", "1", file.c_str()));
    EXPECT_EQ(content(file), before);
    EXPECT_EQ(read_value(file, "result", "Write"), "0"); // reading is not refused
}

TEST_F(ProfileFile, WriteIsRefusedWhileAnotherProcessHoldsTheFileOpen)
{
    const char *before = "[result]\r\nWrite=0\r\n";
    std::string file = put("exchange.ini", before);
    for (bool for_writing : {false, true}) {
        SCOPED_TRACE(for_writing ? "held for writing" : "held for reading");
        HeldByChild holder(file, for_writing);
        ASSERT_TRUE(holder.held());
        EXPECT_FALSE(WritePrivateProfileStringA("result", "Write", "1", file.c_str()));
        EXPECT_EQ(content(file), before);
        EXPECT_EQ(names(), std::vector<std::string>{"exchange.ini"});
        holder.let_go();
    }
    EXPECT_TRUE(WritePrivateProfileStringA("result", "Write", "1", file.c_str()));
    EXPECT_EQ(content(file), "[result]\r\nWrite=1\r\n");
}

TEST_F(ProfileFile, WriteThroughASymbolicLinkReplacesTheFileItNames)
{
    std::string file = put("exchange.ini", "[result]\r\n");
    std::string link = path("link.ini");
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    EXPECT_TRUE(WritePrivateProfileStringA("result", "Write", "1", link.c_str()));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(content(file), "[result]\r\nWrite=1\r\n");
}

} // namespace
} // namespace tamrix::platform_test
