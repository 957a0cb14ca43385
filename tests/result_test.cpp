// The result section as the practice application reads it: the connector
// edits the exchange INI file itself, and the platform's own profile reader
// (the system's in the win32 lane) must then find the marker and the
// description, and every other line as it was.
#include <array>

#include "fixture.h"

namespace tamrix::test {
namespace {

struct ResultCase {
    const char *what;
    std::string before; // the exchange INI file the practice application wrote
    std::string after;  // the file after a store and a description
};

const SYSTEMTIME record_time = local_time(2024, 7, 15, 14, 30, 0);

const ResultCase result_cases[] = {
    {"no result section", ini({"[data]", "PatientNom=Dupont"}),
     ini({"[data]", "PatientNom=Dupont", "[result]", "Write=1", "Description=Compte rendu"})},
    {"an earlier result section, its keys in other spellings",
     ini({"[data]", "PatientNom=Dupont", "[Result]", "  write = 1", "DESCRIPTION=ancien", "; note", "", "[config]",
          "UserRep=D:\\Doc"}),
     // The marker is withdrawn while the files change places, and set again
     // after the section's last key.
     ini({"[data]", "PatientNom=Dupont", "[Result]", "DESCRIPTION=Compte rendu", "Write=1", "; note", "",
          "[config]", "UserRep=D:\\Doc"})},
    {"a second result section does not count",
     ini({"[result]", "Autre=1", "[data]", "PatientNom=Dupont", "[result]", "Write=0"}),
     ini({"[result]", "Autre=1", "Write=1", "Description=Compte rendu", "[data]", "PatientNom=Dupont", "[result]",
          "Write=0"})},
    {"LF line ends and a last line without its end", "[data]\nPatientNom=Dupont\n[result]\nAutre=x",
     "[data]\nPatientNom=Dupont\n[result]\nAutre=x\r\nWrite=1\r\nDescription=Compte rendu\r\n"},
    {"every line of the marker goes while the files change places",
     ini({"[result]", "Write=1", "Autre=x", "write=1", "[data]", "PatientNom=Dupont"}),
     ini({"[result]", "Autre=x", "Write=1", "Description=Compte rendu", "[data]", "PatientNom=Dupont"})},
    // The reader takes a line without "=" for the key without a value, so
    // it is the marker's line: it goes, or it would hide the new marker.
    {"a key line naming Write without a value is the key's line",
     ini({"[result]", "Write", "[data]", "PatientNom=Dupont"}),
     ini({"[result]", "Write=1", "Description=Compte rendu", "[data]", "PatientNom=Dupont"})},
    // Both lanes' readers pass over the mark, so the first line opens the
    // section that the connector edits.
    {"a UTF-8 byte-order mark before the result section",
     "\xEF\xBB\xBF" + ini({"[result]", "Write=0", "[data]", "PatientNom=Dupont"}),
     "\xEF\xBB\xBF" + ini({"[result]", "Write=1", "Description=Compte rendu", "[data]", "PatientNom=Dupont"})},
    {"a UTF-8 byte-order mark and no result section", "\xEF\xBB\xBF[data]\r\nPatientNom=Dupont",
     "\xEF\xBB\xBF[data]\r\nPatientNom=Dupont\r\n[result]\r\nWrite=1\r\nDescription=Compte rendu\r\n"},
    {"an empty result section before another", ini({"[result]", "", "[data]", "PatientNom=Dupont"}),
     ini({"[result]", "Write=1", "Description=Compte rendu", "", "[data]", "PatientNom=Dupont"})},
    {"a last line ending in a lone CR", "[data]\r\nPatientNom=Dupont\r\n[result]\r\nAutre=x\r",
     "[data]\r\nPatientNom=Dupont\r\n[result]\r\nAutre=x\r\nWrite=1\r\nDescription=Compte rendu\r\n"},
    {"a section line without its line end", "[data]\r\nPatientNom=Dupont\r\n[RESULT]",
     "[data]\r\nPatientNom=Dupont\r\n[RESULT]\r\nWrite=1\r\nDescription=Compte rendu\r\n"},
    {"the key keeps its spelling and its LF line end", "[result]\nDESCRIPTION = ancien \n[data]\nPatientNom=Dupont\n",
     "[result]\nDESCRIPTION=Compte rendu\nWrite=1\r\n[data]\nPatientNom=Dupont\n"},
};

class ResultSection : public ConnectorTest, public testing::WithParamInterface<ResultCase> {};

std::string profile_read(const char *section, const char *key, const std::string &file)
{
    char value[MAX_PATH];
    GetPrivateProfileStringA(section, key, "<none>", value, MAX_PATH, file.c_str());
    return value;
}

TEST_P(ResultSection, ReadsBackThroughThePlatformsProfileReader)
{
    const ResultCase &c = GetParam();
    const std::string file = base() + ".ini";
    open_exchange(c.before);
    const std::array<std::pair<const char *, const char *>, 2> kept = {
        {{"data", "PatientNom"}, {"config", "UserRep"}}};
    std::vector<std::string> kept_before;
    for (auto [section, key] : kept)
        kept_before.push_back(profile_read(section, key, file));

    EXPECT_EQ(store_document("donn\xE9" "es", "<p>compte rendu</p>", record_time), 1);
    char description[] = "Compte rendu";
    EXPECT_EQ(api().GetOption(OPTION_DESCRIPTION, nullptr, description, 0), 1);
    EXPECT_EQ(read_file(file), c.after);

    EXPECT_EQ(profile_read("result", "Write", file), "1");
    EXPECT_EQ(profile_read("result", "Description", file), "Compte rendu");
    for (size_t i = 0; i < kept.size(); ++i)
        EXPECT_EQ(profile_read(kept[i].first, kept[i].second, file), kept_before[i]) << kept[i].second;
}

INSTANTIATE_TEST_SUITE_P(Cases, ResultSection, testing::ValuesIn(result_cases),
                         [](const testing::TestParamInfo<ResultCase> &info) {
                             std::string name;
                             for (const char *p = info.param.what; *p; ++p)
                                 if (std::isalnum(static_cast<unsigned char>(*p)))
                                     name += *p;
                             return name;
                         });

// A file the connector cannot edit line by line as 8-bit text (UTF-16, or
// with a zero byte) is left as it is, and the writes answer 0; so is a file
// another program holds open.
TEST_F(ConnectorTest, ResultSectionOfAFileThatCannotBeEditedIsLeftAlone)
{
    const std::string file = base() + ".ini";
    const std::string texts[] = {
        std::string("\xFF\xFE[\0d\0a\0t\0a\0]\0\r\0\n\0", 18),
        std::string("[data]\r\nPatientNom=Du\0pont\r\n", 28),
    };
    char description[] = "Compte rendu";
    for (const std::string &text : texts) {
        open_exchange(text);
        EXPECT_EQ(store_document("d", "h", record_time), 0);
        EXPECT_EQ(api().GetOption(OPTION_DESCRIPTION, nullptr, description, 0), 0);
        EXPECT_EQ(read_file(file), text);
        EXPECT_FALSE(exists(base() + ".dat"));
    }
    const std::string plain = ini({"[data]", "PatientNom=Dupont"});
    open_exchange(plain);
    {
        HeldFile held(file, true);
        ASSERT_TRUE(held.held());
        EXPECT_EQ(api().GetOption(OPTION_DESCRIPTION, nullptr, description, 0), 0);
        EXPECT_EQ(store_document("d", "h", record_time), 0);
    }
    EXPECT_EQ(read_file(file), plain);
    EXPECT_FALSE(exists(base() + ".dat"));
}

} // namespace
} // namespace tamrix::test
