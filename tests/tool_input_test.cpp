// What the tamrix tool takes in and what it says about it, as a CI job or an
// integrator meets them: JSON in the encodings Windows tools write, field
// entries that are wrong in several ways at once, paths the connector cannot
// take, parts sent to standard output, and the messages of lint and result
// where the plain reading of a message was not what happened.
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"
#include "lint.h"
#include "text.h"
#include "tool_fixture.h"

namespace tamrix::test {
namespace {

// The UTF-8 text in UTF-16 with its byte-order mark, as PowerShell 5.1's ">"
// writes it (little endian) or big endian.
std::string utf16(std::string_view utf8, bool big_endian)
{
    std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    auto unit = [&](char32_t code) {
        char high = static_cast<char>(code >> 8), low = static_cast<char>(code & 0xFF);
        out += big_endian ? std::string{high, low} : std::string{low, high};
    };
    for (std::size_t at = 0; at < utf8.size();) {
        auto decoded = tool::decode_utf8(utf8, at);
        char32_t code = decoded->code;
        at += decoded->length;
        if (code >= 0x10000) {
            unit(0xD800 + ((code - 0x10000) >> 10));
            unit(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            unit(code);
        }
    }
    return out;
}

class ToolInput : public Tool {
protected:
    // Runs write from the JSON on standard input.
    Outcome write_from(const std::string &json) { return tamrix({"write", base(), "--from", "-"}, json); }
};

TEST_F(ToolInput, WriteReadsUtf16JsonWithItsMarkAndNamesItWithout)
{
    copy_sample();
    Outcome fields = tamrix({"fields", base(), "--json"});
    ASSERT_EQ(fields.status, 0) << fields.err;
    ASSERT_EQ(write_from(fields.out).status, 0);
    const std::string written = ini_text();
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big endian" : "little endian");
        fs::remove(base() + ".ini");
        Outcome run = write_from(utf16(fields.out, big));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(ini_text(), written);
        // A character beyond the first plane, which write then refuses,
        // shows that a surrogate pair is read as one character.
        Outcome emoji = write_from(utf16("{\"fields\": [{\"key\": \"PatientNom\", \"value\": \"\xF0\x9F\x98\x80\"}]}", big));
        EXPECT_EQ(emoji.status, 1);
        EXPECT_NE(emoji.err.find("PatientNom: \"\xF0\x9F\x98\x80\" is no character"), std::string::npos) << emoji.err;
    }
    const struct {
        std::string json;
        std::string says;
    } refused[] = {
        // UTF-16 without its mark: a zero byte beside each ASCII character.
        {utf16(fields.out, false).substr(2), "looks like UTF-16 without a byte-order mark"},
        {utf16("{\"", false) + "x", "odd number of bytes"},
        // A low surrogate (U+DC00) without its high one.
        {utf16("{\"", false) + std::string(1, '\0') + "\xDC" + utf16("\"}", false).substr(2), "lone surrogate"},
    };
    for (const auto &r : refused) {
        Outcome run = write_from(r.json);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(r.says), std::string::npos) << run.err;
        EXPECT_EQ(ini_text(), written);
    }
}

TEST_F(ToolInput, WriteNamesEveryRefusedEntryByItsPlaceAndItsReason)
{
    write_file(base() + ".ini", "[data]\r\nPatientNom=Kept\r\n");
    Outcome run = write_from(R"({"fields": [
        42,
        {"value": "no key"},
        {"key": 7, "value": "x"},
        {"key": "PatientNom"},
        {"id": 1, "key": "PatientPrenom", "kind": "integer", "value": "Anne"},
        {"id": 12, "key": "PatientTaille", "kind": "integer", "value": 168},
        {"key": "PatientPoids", "kind": 3, "value": 61},
        {"key": "PatientDateNaissance", "value": {"day": 1, "month": 2, "year": 2000, "hour": 3}},
        {"key": "PatientGrossesseDateRegle", "value": {"day": 1, "year": 2000}},
        {"key": "PatientGrossesseDateEcho", "value": {"day": "1", "month": 2, "year": 2000}},
        {"key": "PatientGrossesseDateConception", "value": "1/2/2000"},
        {"key": "PatientVille", "value": "Lyon"}
    ]})");
    EXPECT_EQ(run.status, 1);
    for (const char *says : {
             "cannot write fields[0]: a field is an object with \"key\" and \"value\", not a number\n",
             "cannot write fields[1]: a field is an object with \"key\" and \"value\"; it has no \"key\"\n",
             "cannot write fields[2]: its \"key\" is a number, not a string\n",
             "cannot write fields[3] (key \"PatientNom\"): a field is an object with \"key\" and \"value\"; it has no "
             "\"value\"\n",
             "cannot write PatientPrenom: its kind is text, not \"integer\"\n",
             "cannot write PatientPoids: its kind is integer, not a number\n",
             "cannot write PatientDateNaissance: a date field takes {\"day\": D, \"month\": M, \"year\": YYYY} and "
             "nothing more; it has \"hour\" too\n",
             "cannot write PatientGrossesseDateRegle: a date field takes {\"day\": D, \"month\": M, \"year\": YYYY}; it "
             "has no \"month\"\n",
             "cannot write PatientGrossesseDateEcho: its \"day\" is a string: a date's day, month and year are each a "
             "whole number from 0 to 9999\n",
             "cannot write PatientGrossesseDateConception: a date field takes {\"day\": D, \"month\": M, \"year\": "
             "YYYY}, an object, not a string\n",
             "is left as it was: 10 values refused",
         })
        EXPECT_NE(run.err.find(says), std::string::npos) << says << "\n" << run.err;
    // The entries that are right are not among the refused.
    EXPECT_EQ(run.err.find("PatientTaille"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("PatientVille"), std::string::npos) << run.err;
    EXPECT_EQ(ini_text(), "[data]\r\nPatientNom=Kept\r\n");

    // A member given twice would be read as either one: the JSON is refused
    // at the second, by name.
    Outcome twice = write_from("{\"fields\": [{\"key\": \"PatientNom\", \"value\": \"A\",\n \"value\": \"B\"}]}");
    EXPECT_EQ(twice.status, 1);
    EXPECT_NE(twice.err.find("JSON line 2, column 2: the member \"value\" is given twice in this object"),
              std::string::npos)
        << twice.err;
    EXPECT_EQ(ini_text(), "[data]\r\nPatientNom=Kept\r\n");
}

TEST_F(ToolInput, WriteSaysItsOwnQuotesCutAValueOf259)
{
    const struct {
        std::string value;
        bool written;
    } cases[] = {
        {" " + std::string(258, 'a'), false},  // a blank at its start: quoted by write
        {"'" + std::string(258, 'a'), false},  // a quote at its start
        {" " + std::string(257, 'a'), true},   // 258 between quotes: read whole by both lanes
        {std::string(259, 'a'), true},         // 259 without quotes
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value.substr(0, 2) + " and " + std::to_string(c.value.size()));
        fs::remove(base() + ".ini");
        Outcome run = write_from("{\"fields\": [{\"key\": \"PatientNom\", \"value\": \"" + c.value + "\"}]}");
        EXPECT_EQ(run.status, c.written ? 0 : 1) << run.err;
        EXPECT_EQ(exists(base() + ".ini"), c.written);
        EXPECT_EQ(run.err.find("write it without quotes"), std::string::npos) << run.err;
        if (!c.written) {
            EXPECT_NE(run.err.find("PatientNom: it has 259 characters and "), std::string::npos) << run.err;
            EXPECT_NE(run.err.find("so it is written between quotes, of which the connector (as Windows's "
                                   "profile reader) reads only the first 258: shorten it to 258"),
                      std::string::npos)
                << run.err;
        } else {
            open_cabinet(base());
            char *text = nullptr;
            int number = 0;
            ASSERT_EQ(api().DataGet(0, 0, 0, 0, reinterpret_cast<void **>(&text), &number), 1);
            EXPECT_EQ(std::string(text), c.value);
            api().CabinetClose();
        }
    }
}

TEST_F(ToolInput, ABasePathIsCountedInBytesAndNeverNamesAFolder)
{
    // é is two bytes of UTF-8 (linux32) and one of the system's code page
    // (win32, Windows-1252 under Wine).
#ifdef _WIN32
    const int count = 260; // more than 255 characters, and so bytes
#else
    const int count = 120; // more than 255 bytes with the folder, fewer characters
#endif
    std::string name;
    for (int i = 0; i < count; ++i)
        name += "\xC3\xA9";
    Outcome run = tamrix({"fields", path(name)});
    EXPECT_EQ(run.status, 2);
#ifdef _WIN32
    EXPECT_NE(run.err.find("characters; the connector takes at most 255 bytes"), std::string::npos) << run.err;
#else
    EXPECT_NE(run.err.find(" bytes ("), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(" characters in UTF-8); the connector takes at most 255 bytes"), std::string::npos)
        << run.err;
#endif

    write_file(path("fields.json"), "{\"fields\": [{\"key\": \"PatientNom\", \"value\": \"A\"}]}");
    std::vector<std::string> folders = {path(""), path("sub") + separator};
#ifdef _WIN32
    folders.push_back(path("sub") + "/");
#endif
    fs::create_directory(path("sub"));
    for (const std::string &folder : folders)
        for (const char *command : {"write", "fields", "result", "store"}) {
            SCOPED_TRACE(std::string(command) + " " + folder);
            std::vector<std::string> args = {command, folder};
            if (std::string_view(command) == "write")
                args.insert(args.end(), {"--from", path("fields.json")});
            if (std::string_view(command) == "store")
                args.insert(args.end(), {"--create", "--data", path("fields.json"), "--html", path("fields.json")});
            Outcome refused = tamrix(args);
            EXPECT_EQ(refused.status, 2);
            EXPECT_NE(refused.err.find("ends in a separator: it names a folder"), std::string::npos) << refused.err;
        }
    EXPECT_FALSE(exists(path(".ini")));
    EXPECT_FALSE(exists(path("sub") + separator + ".ini"));
    EXPECT_FALSE(exists(path("sub") + separator + ".dat"));
}

TEST_F(ToolInput, ReadWritesAPartToStandardOutputForADash)
{
    copy_sample();
    const std::string data = "donn\xE9" "es\x01\x02\xFF\r\n", html = "<p>R\xE9sultat</p>\r\n";
    write_file(path("part.dat"), data);
    write_file(path("part.htm"), html);
    ASSERT_EQ(tamrix({"store", base(), "--data", path("part.dat"), "--html", path("part.htm")}).status, 0);

    for (const char *option : {"--data-out", "--html-out"}) {
        SCOPED_TRACE(option);
        Outcome run = tamrix({"read", base(), option, "-"});
        EXPECT_EQ(run.status, 0) << run.err;
        // Standard output holds the part byte for byte, line ends and all;
        // the listing went to standard error.
        EXPECT_EQ(read_file(path("tool.out")), std::string(option) == "--data-out" ? data : html);
        EXPECT_NE(run.err.find("record count    1\n"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("written to standard output ("), std::string::npos) << run.err;
        EXPECT_FALSE(exists(path("-")));
    }
    Outcome both = tamrix({"read", base(), "--data-out", "-", "--html-out", "-"});
    EXPECT_EQ(both.status, 2);
    EXPECT_NE(both.err.find("cannot both be standard output"), std::string::npos) << both.err;
}

TEST_F(ToolInput, ResultTellsAFolderFromAMissingFile)
{
    write_file(base() + ".ini", "[data]\r\nPatientNom=A\r\n[result]\r\nWrite=1\r\n");
    write_file(base() + ".htm", "<p>x</p>");
    fs::create_directory(base() + ".dat");
    Outcome run = tamrix({"result", base()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("data file       " + base() + ".dat: a folder, where the document file belongs\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("document        broken: the marker is set but a folder stands where a document file "
                           "belongs\n"),
              std::string::npos)
        << run.out;
    fs::remove(base() + ".dat");
    Outcome missing = tamrix({"result", base()});
    EXPECT_NE(missing.out.find(base() + ".dat: missing\n"), std::string::npos) << missing.out;
}

// What lint says about a line, and that it agrees with what both lanes
// read through the connector.
TEST_F(ToolInput, LintSaysWhatEachHostReads)
{
    // Blanks around the parts of a date: atoi skips them before a number
    // and stops at them after it, so both lanes read 5/3/2021.
    write_file(base() + ".ini", "[data]\r\nPatientDateNaissance=5 / 3 / 2021\r\nPatientGrossesseDateEcho=\t5/ 3 /2021 \r\n");
    Outcome lint = tamrix({"lint", base() + ".ini"});
    EXPECT_EQ(lint.status, 0) << lint.out;
    open_cabinet(base());
    for (int id : {9, 31}) {
        SYSTEMTIME *date = nullptr;
        int number = 0;
        ASSERT_EQ(api().DataGet(id, 0, 0, 0, reinterpret_cast<void **>(&date), &number), 1);
        EXPECT_EQ(date->wDay, 5);
        EXPECT_EQ(date->wMonth, 3);
        EXPECT_EQ(date->wYear, 2021);
    }
    api().CabinetClose();
    write_file(path("bad-date.ini"), "[data]\r\nPatientDateNaissance=5 x/3/2021\r\n");
    EXPECT_NE(tamrix({"lint", path("bad-date.ini")}).out.find("does not read as day/month/year"), std::string::npos);

    // A UTF-8 file with its byte-order mark: the connector's reader, as
    // Windows's, takes it as UTF-8 (measured under Wine: "î" reads "î", "Ł"
    // its look-alike "L"), in both lanes.
    const std::string marked = "\xEF\xBB\xBF[data]\r\nPatientNom=Lema\xC3\xAEtre\r\nPatientPrenom=\xC5\x81ukasz\r\n";
    write_file(base() + ".ini", marked);
    Outcome bom = tamrix({"lint", base() + ".ini"});
    EXPECT_NE(bom.out.find(":2:16: error: UTF-8 text (\"\xC3\xAE\"): the file starts with a UTF-8 byte-order mark, so "
                           "the connector reads it as UTF-8 and gets \"\xC3\xAE\", in both lanes [utf8-text]"),
              std::string::npos)
        << bom.out;
    EXPECT_NE(bom.out.find(":3:15: error: UTF-8 text (\"\xC5\x81\"): the file starts with a UTF-8 byte-order mark, "
                           "so the connector reads it as UTF-8 and gets a look-alike or \"?\" in its place"),
              std::string::npos)
        << bom.out;
    open_cabinet(base());
    char *text = nullptr;
    int number = 0;
    ASSERT_EQ(api().DataGet(0, 0, 0, 0, reinterpret_cast<void **>(&text), &number), 1);
    EXPECT_EQ(std::string(text), "Lema\xEEtre");
    ASSERT_EQ(api().DataGet(1, 0, 0, 0, reinterpret_cast<void **>(&text), &number), 1);
    EXPECT_EQ(std::string(text), "Lukasz");
    api().CabinetClose();

    // A leftover result section speaks of what its marker means.
    const struct {
        std::string result;
        std::string says;
    } leftovers[] = {
        {"Write=1", "(Write=1 on line 3): remove it before each start, or the practice application takes the old "
                    "document for the new one"},
        {"Write=0", "(Write=0 on line 3), which marks no document: remove it before each start, so that the practice "
                    "application finds in it only what this exchange left"},
        {"Write=0\r\nDescription=Ancien", "which marks no document: remove it before each start, or its Description "
                                          "stays beside the next document stored (a store sets only Write)"},
    };
    for (const auto &l : leftovers) {
        write_file(base() + ".ini", "[data]\r\n[result]\r\n" + l.result + "\r\n");
        Outcome run = tamrix({"lint", base() + ".ini"});
        EXPECT_NE(run.out.find(l.says), std::string::npos) << run.out;
        if (l.result != "Write=1") {
            EXPECT_EQ(run.out.find("takes the old document"), std::string::npos) << run.out;
        }
    }
}

TEST_F(ToolInput, LintSarifGivesPathsAsUtf8Uris)
{
    // The test's own folder is ASCII, so its path is UTF-8 too.
    const fs::path folder = fs::path(path("")) / fs::path(u8"\u00E9t\u00E9");
    fs::create_directory(folder);
    std::ofstream(folder / fs::path(u8"\u00E9t\u00E9.ini"), std::ios::binary) << "[data]\r\nPatientNomm=Dupont\r\n";
    const std::string file = path("") + "\xC3\xA9t\xC3\xA9" + separator + "\xC3\xA9t\xC3\xA9.ini";
    Outcome run = tamrix({"lint", "--format", "sarif", file});
    ASSERT_EQ(run.status, 1) << run.err;
    tool::json::Value log = tool::json::parse(run.out);
    const tool::json::Value &result = log.member("runs")->items.at(0).member("results")->items.at(0);
    const std::string &uri =
        result.member("locations")->items.at(0).member("physicalLocation")->member("artifactLocation")->member("uri")->text;
    EXPECT_NE(uri.find("/%C3%A9t%C3%A9/%C3%A9t%C3%A9.ini"), std::string::npos) << uri;
    EXPECT_EQ(uri.find("%E9"), std::string::npos) << uri;
}

// The README's table of lint's rules lists every rule under its SARIF
// number, in that order, as the tool has them.
TEST_F(ToolInput, TheReadmeListsEveryLintRuleUnderItsNumber)
{
    const std::string readme = read_file(program_directory() + "README.md");
    std::size_t at = 0;
    const auto &rules = tool::lint_rules();
    for (std::size_t i = 0; i < rules.size(); ++i) {
        std::string row = "| `" + tool::sarif_rule_id(i) + "` | `" + rules[i].id + "` | " +
                          (rules[i].severity == tool::LintRule::error ? "error" : "warning") + " |";
        std::size_t found = readme.find(row, at);
        EXPECT_NE(found, std::string::npos) << row;
        if (found != std::string::npos)
            at = found;
    }
    EXPECT_EQ(readme.find("| `" + tool::sarif_rule_id(rules.size()) + "` |"), std::string::npos);
}

} // namespace
} // namespace tamrix::test
