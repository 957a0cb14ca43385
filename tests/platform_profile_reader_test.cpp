// The profile reads of the posix platform layer where reading a file into a
// buffer kept from read to read could go wrong: a line across a size the
// buffer had before, a line longer than any earlier file, a file that grows
// or shrinks while it is read. The cases put lines across every power of two
// from 4 KiB to 256 KiB, so that a reader in pieces of such a size is held
// to the same answers.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform_fixture.h"

namespace tamrix::platform_test {
namespace {

// Lines of the form "Autre=xxx" with their CR LF, `size` bytes in all
// (at least 5).
std::string filler(size_t size)
{
    std::string text;
    while (size - text.size() > 100)
        text += "Autre=" + std::string(92, 'x') + "\r\n";
    size_t rest = size - text.size();
    return text + "A=" + std::string(rest - 4, 'y') + "\r\n";
}

constexpr size_t boundaries[] = {4u << 10, 8u << 10, 16u << 10, 32u << 10, 64u << 10, 128u << 10, 256u << 10};

using ProfilePieces = ScratchTest;

TEST_F(ProfilePieces, KeyLineAcrossTheEndOfAPiece)
{
    const std::string key_line = "  Nom = \"Dupont\"  \r\n";
    for (size_t boundary : boundaries) {
        // The key line starts from just after the boundary to just before it,
        // so that every one of its bytes, the CR and LF included, ends a piece.
        for (size_t before = 0; before <= key_line.size() + 1; ++before) {
            SCOPED_TRACE(testing::Message() << "boundary " << boundary << ", key line " << before << " bytes before it");
            std::string file =
                put("exchange.ini", "[data]\r\n" + filler(boundary - before - 8) + key_line + "Prenom=Jean\r\n");
            EXPECT_EQ(read_value(file, "data", "Nom"), "Dupont");
            EXPECT_EQ(read_value(file, "data", "Prenom"), "Jean");
        }
    }
}

TEST_F(ProfilePieces, SectionLineAcrossTheEndOfAPiece)
{
    const std::string section_line = "[data]\r\n";
    for (size_t boundary : boundaries) {
        for (size_t before = 0; before <= section_line.size() + 1; ++before) {
            SCOPED_TRACE(testing::Message() << "boundary " << boundary << ", section line " << before
                                            << " bytes before it");
            std::string file = put("exchange.ini", "[config]\r\n" + filler(boundary - before - 10) + section_line +
                                                       "Nom=Dupont\r\n[other]\r\nPrenom=Jean\r\n");
            EXPECT_EQ(read_value(file, "data", "Nom"), "Dupont");
            EXPECT_EQ(read_value(file, "data", "Prenom"), "(default)"); // the next section ended [data]
        }
    }
}

TEST_F(ProfilePieces, LinesLongerThanAnyPiece)
{
    const std::string huge(1u << 20, 'v');
    struct Case {
        const char *name;
        std::string text;
        std::string expected; // for key "Nom" of section "data"
    };
    const Case cases[] = {
        {"the key's value", "[data]\r\nNom=" + huge + "\r\n", huge.substr(0, 259)},
        {"the key's value in quotes", "[data]\r\nNom=\"" + huge + "\"  \r\n", huge.substr(0, 259)},
        {"the key's value with an open quote", "[data]\r\nNom=\"" + huge + "\r\n", "\"" + huge.substr(0, 258)},
        {"the key's value as the last line", "[data]\r\nNom='" + huge + "'", huge.substr(0, 259)},
        {"a comment before the section", ";" + huge + "\r\n[data]\r\nNom=x\r\n", "x"},
        {"a section of a long name before", "[" + huge + "]\r\nNom=y\r\n[data]\r\nNom=x\r\n", "x"},
        {"another key before the key", "[data]\r\nAutre=" + huge + "\r\nNom=x\r\n", "x"},
        {"a line without \"=\" before the key", "[data]\r\n" + huge + "\r\nNom=x\r\n", "x"},
        {"another key that ends the file", "[data]\r\nNom=x\r\nAutre=" + huge, "x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = put("exchange.ini", c.text);
        EXPECT_EQ(read_value(file, "data", "Nom"), c.expected);
    }
}

TEST_F(ProfilePieces, IntegerOfMoreDigitsThanAnyPieceWrapsAroundWhole)
{
    std::string digits;
    UINT expected = 0;
    for (size_t i = 0; i < (1u << 19); ++i) {
        char digit = static_cast<char>('0' + (i * 7 + 3) % 10);
        digits += digit;
        expected = expected * 10 + static_cast<UINT>(digit - '0');
    }
    std::string file = put("exchange.ini", "[data]\r\nPoids=" + digits + "kg\r\n");
    EXPECT_EQ(GetPrivateProfileIntA("data", "Poids", 7, file.c_str()), expected);
}

// A file changed in place by another writer while it is read: reads see some
// of the changes, never bytes that were not in the file, and always end.
class ProfileChanging : public ScratchTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ProfileChanging, ReadsAnswerWhatTheFileHeld)
{
    bool grows = GetParam();
    const std::string head = "[data]\r\n" + filler(200u << 10);
    const std::string tail = "Nom=Dupont\r\n";
    std::string file = put("exchange.ini", grows ? head : head + tail);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC);
        // Grows: the key line appended and cut off again; shrinks: the file
        // cut to its section line and written whole again.
        while (fd >= 0 && !stop) {
            if (grows) {
                (void)!pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(head.size()));
                (void)!ftruncate(fd, static_cast<off_t>(head.size()));
            } else {
                (void)!ftruncate(fd, 8);
                (void)!pwrite(fd, head.data() + 8, head.size() - 8, 8);
                (void)!pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(head.size()));
            }
        }
        if (fd >= 0)
            close(fd);
    });
    for (int i = 0; i < 300; ++i) {
        std::string value = read_value(file, "data", "Nom");
        // Seen whole, in part (the rest of the line not yet written) or not at all.
        EXPECT_TRUE(value == "(default)" || std::string("Dupont").starts_with(value)) << value;
    }
    stop = true;
    writer.join();
}

INSTANTIATE_TEST_SUITE_P(Cases, ProfileChanging, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "Grows" : "Shrinks"; });

} // namespace
} // namespace tamrix::platform_test
