// The supplementary text in data_ext.txt, the fixed patient selection and
// the release of the connector's blocks.
#include <cstdint>
#include <cstring>
#include <string>

#include "fixture.h"

namespace tamrix::test {
namespace {

using Supplement = ConnectorTest;
using Selection = ConnectorTest;

// Reads the supplementary text back; answers the block and its bytes up to
// the terminator the connector added, or nothing when no block came back.
struct Readback {
    char *block = untouched_block;
    std::string bytes() const { return block && block != untouched_block ? std::string(block) : "<none>"; }
};

Readback read_back(const Api &api)
{
    Readback r;
    api.DataExtGet(7, 8, &r.block);
    return r;
}

TEST_F(Supplement, StoredTextIsTheFileExactlyAndReadsBack)
{
    write_file(path("data_ext.txt"), "une bien plus longue valeur d'avant");
    for (std::string text : {"abc", "", "R\xE9sum\xE9\r\nligne 2\n"}) {
        SCOPED_TRACE(text);
        api().DataExtSet(1, 2, text.c_str());
        EXPECT_EQ(read_file(path("data_ext.txt")), text) << "no terminator, no line end added";
        Readback r = read_back(api());
        ASSERT_NE(r.block, nullptr);
        ASSERT_NE(r.block, untouched_block);
        EXPECT_EQ(std::memcmp(r.block, text.c_str(), text.size() + 1), 0) << "the bytes and one zero byte";
        api().Free(r.block);
    }
    EXPECT_FALSE(exists(path("data_ext.tx~"))) << "no work file stays behind";
}

TEST_F(Supplement, ZeroBytesInTheFileAreDeliveredWhole)
{
    const std::string bytes("ab\0cd", 5);
    write_file(path("data_ext.txt"), bytes);
    Readback r = read_back(api());
    ASSERT_NE(r.block, untouched_block);
    ASSERT_NE(r.block, nullptr);
    EXPECT_EQ(std::string(r.block, 6), bytes + std::string(1, '\0'));
    api().Free(r.block);
}

TEST_F(Supplement, MissingFileLeavesThePointerAndShowsNothing)
{
    Readback r = read_back(api());
    EXPECT_EQ(r.block, untouched_block);
    EXPECT_TRUE(boxes().empty());
}

TEST_F(Supplement, FileFollowsTheCurrentDirectory)
{
    api().DataExtSet(0, 0, "ici");
    fs::create_directory(dir_ / "ailleurs");
    fs::current_path(dir_ / "ailleurs");
    EXPECT_EQ(read_back(api()).block, untouched_block);
    api().DataExtSet(0, 0, "l\xE0-bas");
    Readback there = read_back(api());
    EXPECT_EQ(there.bytes(), "l\xE0-bas");
    api().Free(there.block);
    fs::current_path(dir_);
    EXPECT_EQ(read_file(path("data_ext.txt")), "ici");
}

TEST_F(Supplement, WorksTheSameWithACabinetOpen)
{
    open_exchange(ini({"[data]", "PatientNom=Dupont"}));
    api().DataExtSet(0, 0, "avec");
    api().CabinetClose();
    Readback r = read_back(api());
    EXPECT_EQ(r.bytes(), "avec");
    api().Free(r.block);
    EXPECT_EQ(read_file(path("data_ext.txt")), "avec");
}

// Another program holding the file keeps it from being replaced; the earlier
// text stays whole.
TEST_F(Supplement, FileHeldOpenKeepsItsEarlierText)
{
    write_file(path("data_ext.txt"), "ancien");
    for (bool for_writing : {false, true}) {
        SCOPED_TRACE(for_writing ? "held for writing" : "held for reading");
        HeldFile held(path("data_ext.txt"), for_writing);
        ASSERT_TRUE(held.held());
        api().DataExtSet(0, 0, "nouveau");
        EXPECT_EQ(read_file(path("data_ext.txt")), "ancien");
        EXPECT_FALSE(exists(path("data_ext.tx~")));
        EXPECT_TRUE(boxes().empty());
    }
    api().DataExtSet(0, 0, "nouveau");
    EXPECT_EQ(read_file(path("data_ext.txt")), "nouveau");
}

TEST_F(Supplement, DirectoryOfThatNameIsLeftAlone)
{
    fs::create_directory(dir_ / "data_ext.txt");
    api().DataExtSet(0, 0, "texte");
    EXPECT_TRUE(fs::is_directory(dir_ / "data_ext.txt"));
    EXPECT_EQ(read_back(api()).block, untouched_block);
    EXPECT_FALSE(exists(path("data_ext.tx~")));
}

TEST_F(Supplement, NullAddressesAreIgnored)
{
    write_file(path("data_ext.txt"), "garde");
    api().DataExtSet(0, 0, nullptr);
    api().DataExtGet(0, 0, nullptr);
    EXPECT_EQ(read_file(path("data_ext.txt")), "garde");
    EXPECT_TRUE(boxes().empty());
}

TEST_F(Selection, OnePatientWhoseReferenceIsOne)
{
    for (bool cabinet : {false, true}) {
        SCOPED_TRACE(cabinet ? "cabinet open" : "no cabinet");
        if (cabinet)
            open_exchange(ini({"[data]", "PatientNom=Dupont"}));
        int count = -1;
        void *list = api().PatientsList(&count);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(count, 1);
        EXPECT_EQ(std::memcmp(list, reference_one, sizeof reference_one), 0);
        api().Free(list);
        EXPECT_EQ(api().PatientFind(), 1);
    }
    void *list = api().PatientsList(nullptr); // a null count is not written through
    EXPECT_NE(list, nullptr);
    api().Free(list);
}

TEST_F(Selection, PatientReferenceJoinsItsTwoWords)
{
    const struct {
        std::uint32_t low, high;
        std::int64_t expected;
    } cases[] = {{5, 7, (std::int64_t{7} << 32) | 5}, {1, 0, 1}, {0xFFFFFFFF, 0xFFFFFFFF, -1},
                 {0, 0x80000000, std::int64_t(0x8000000000000000ull)}};
    for (const auto &c : cases)
        EXPECT_EQ(api().PatientRef(c.low, c.high), c.expected) << c.low << " " << c.high;
}

} // namespace
} // namespace tamrix::test
