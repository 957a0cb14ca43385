// The tamrix tool, run as its users run it: a separate program beside the
// library, given a command line, answering on standard output and standard
// error with an exit status. Each test has its own directory (the fixture's);
// the library the fixture loads serves to check what the tool left behind.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "fields.h"
#include "fixture.h"
#include "json.h"
#include "process.h"
#include "reading.h"
#include "platform/profile_syntax.h"
#include "text.h"
#include "tool_fixture.h"
#include "work_names.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tamrix::test {
namespace {

// Returns whether the text is well-formed UTF-8.
bool utf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (n == 0 || (n == 2 && c < 0xC2) || i + n > text.size())
            return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += n;
    }
    return true;
}

int count_of(std::string_view text, std::string_view part)
{
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// ---------------------------------------------------------------------------
// The command line

TEST_F(Tool, HelpAndVersionAnswerOnStandardOutput)
{
    Outcome help = tamrix({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    for (const char *command : {"info", "fields BASE", "store BASE", "read BASE", "exchange BASE", "lint INIFILE"})
        EXPECT_NE(help.out.find(std::string("  ") + command), std::string::npos) << command;

    Outcome store = tamrix({"store", "--help"});
    EXPECT_EQ(store.status, 0);
    EXPECT_NE(store.out.find("usage: tamrix store BASE --data FILE --html FILE [--time"), std::string::npos)
        << store.out;

    // -h and "help COMMAND" are --help; a command's help shows its own
    // lane's paths and only the options it takes.
    EXPECT_EQ(tamrix({"-h"}).out, help.out);
    Outcome fields = tamrix({"help", "fields"});
    EXPECT_EQ(fields.status, 0);
    EXPECT_EQ(fields.out, tamrix({"fields", "--help"}).out);
    EXPECT_NE(fields.out.find(std::string("tamrix fields ") + (separator == '/' ? "/" : "C:\\")), std::string::npos)
        << fields.out;
    Outcome lint = tamrix({"lint", "-h"});
    EXPECT_NE(lint.out.find("usage: tamrix lint INIFILE... [--format text|json|sarif]"), std::string::npos) << lint.out;
    EXPECT_EQ(lint.out.find("--lib"), std::string::npos) << lint.out;
    EXPECT_NE(fields.out.find("--lib"), std::string::npos);

    Outcome version = tamrix({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "tamrix " TAMRIX_VERSION " (" TAMRIX_LANE ")\n");
}

TEST_F(Tool, WrongCommandLinesAreRefusedOnStandardErrorAndTouchNothing)
{
    write_file(path("part"), "part");
    const std::string part = path("part");
    const struct {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{}, "no command given"},
        {{"frobnicate"}, "unknown command \"frobnicate\""},
        {{"fields"}, "fields needs one BASE"},
        {{"fields", base(), base()}, "fields needs one BASE"},
        {{"info", base()}, "info takes no operand"},
        {{"fields", base(), "--bogus"}, "unknown option --bogus for fields"},
        {{"fields", base(), "--json=yes"}, "--json takes no value"},
        {{"read", base(), "--data-out"}, "--data-out needs a value"},
        {{"read", base(), "--data-out", part, "--data-out", part}, "--data-out is given twice"},
        {{"store", base(), "--data", part}, "store needs --html"},
        {{"store", base(), "--data", part, "--html", part, "--time", "2025-02-30 10:00:00"}, "is not a real moment"},
        {{"store", base(), "--data", part, "--html", part, "--time", "2025-05-26 14:30"}, "is not a real moment"},
        {{"write", base()}, "write needs --from"},
        {{"lint", "--format", "xml", base()}, "--format takes text, json or sarif"},
        {{"lint", base(), "--lib", part}, "unknown option --lib for lint"},
        {{"help", "frobnicate"}, "unknown command \"frobnicate\""},
        {{"store", base(), "--data", path("missing"), "--html", part}, "cannot read --data"},
        {{"store", base(), "--data", part, "--html", part, "--description", "\xC5\x81" "odz"}, "Windows-1252"},
        {{"exchange", base(), "--data", part}, "--data and --html go together"},
        {{"fields", path(std::string(300, 'b'))}, "the connector takes at most 255"},
        {{"write", path(std::string(300, 'b')), "--from", part}, "the connector takes at most 255"},
        {{"result", path(std::string(300, 'b'))}, "the connector takes at most 255"},
        // Every other command refuses BASE.ini, since BASE.ini.ini is no file.
        {{"write", base() + ".ini", "--from", part}, "ends in .ini: give the exchange INI file's path without .ini"},
        {{"write", base() + ".INI", "--from", part}, "ends in .ini"},
    };
    for (const auto &c : cases) {
        std::string shown;
        for (const std::string &arg : c.args)
            shown += arg + " ";
        SCOPED_TRACE(shown);
        Outcome run = tamrix(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("tamrix: " ), std::string::npos);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
    EXPECT_FALSE(exists(base() + ".dat"));
    EXPECT_FALSE(exists(base() + ".ini"));
}

TEST_F(Tool, LibLoadsTheConnectorNamedAndRefusesWhatIsNone)
{
    // A second build of the connector, somewhere else under another name.
    const std::string other = path(tool_name == "tamrix" ? "other-build.so" : "other-build.dll");
    write_file(other, read_file(default_library_path()));
    Outcome run = tamrix({"info", "--lib", other});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("connector       " + other + "\n"), std::string::npos) << run.out;

    write_file(path("not-a-library"), "text");
    Outcome none = tamrix({"info", "--lib", path("not-a-library")});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_NE(none.err.find("cannot load"), std::string::npos) << none.err;

    // The other lane's library is named for what it is.
#ifdef _WIN32
    write_file(path("libtamrix.so"), std::string("\x7F" "ELF\x01\x01\x01", 7) + std::string(64, '\0'));
    Outcome other_lane = tamrix({"info", "--lib", path("libtamrix.so")});
    EXPECT_NE(other_lane.err.find("it is a Linux library, and this is the win32 lane's tool"), std::string::npos)
        << other_lane.err;
#else
    write_file(path("tamrix.dll"), "MZ" + std::string(64, '\0'));
    Outcome other_lane = tamrix({"info", "--lib", path("tamrix.dll")});
    EXPECT_NE(other_lane.err.find("it is a Windows DLL, and this is the linux32 lane's tool"), std::string::npos)
        << other_lane.err;
#endif
    EXPECT_EQ(other_lane.status, 1);
}

// ---------------------------------------------------------------------------
// info

TEST_F(Tool, InfoShowsWhatTheConnectorAnswersBeforeAnyCabinet)
{
    Outcome run = tamrix({"info"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("connector       " + default_library_path() + "\n"), std::string::npos) << run.out;
    for (int code : {0, 1, 2, 3, 4, 5, 6, 18}) {
        char text[MAX_PATH] = {};
        int number = -1;
        ASSERT_EQ(api().GetOption(code, &number, text, sizeof text), 1);
        std::string label = "option " + std::to_string(code);
        std::string value = code == 1 || code == 2 || code == 18 ? std::string(text) : std::to_string(number);
        EXPECT_NE(run.out.find(label + std::string(16 - label.size(), ' ') + value + "\n"), std::string::npos)
            << label << "\n" << run.out;
    }
    EXPECT_NE(run.out.find("picture         " + std::to_string(api().GetImage(1)) + " (kind 1"), std::string::npos);

#ifdef _WIN32
    EXPECT_NE(run.out.find("version         file 1.0.23.0, product 1.0.23.0"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("language 040C, code page 1200"), std::string::npos);
    Outcome picture = tamrix({"info", "--picture", path("picture.bmp")});
    EXPECT_EQ(picture.status, 0) << picture.err;
    // With its file header the resource is the drawn picture, byte for byte.
    EXPECT_EQ(read_file(path("picture.bmp")), read_file(sample("picture.bmp")));
    // A folder given for the file is named as one.
    fs::create_directory(path("folder.bmp"));
    Outcome folder = tamrix({"info", "--picture", path("folder.bmp")});
    EXPECT_EQ(folder.status, 1);
    EXPECT_NE(folder.err.find("it is a folder"), std::string::npos) << folder.err;
#else
    Outcome picture = tamrix({"info", "--picture", path("picture.bmp")});
    EXPECT_EQ(picture.status, 2);
    EXPECT_NE(picture.err.find("--picture needs the win32 lane"), std::string::npos) << picture.err;
    EXPECT_FALSE(exists(path("picture.bmp")));
#endif
}

// ---------------------------------------------------------------------------
// fields

TEST_F(Tool, FieldsShowTheSampleInUtf8WithEveryField)
{
    copy_sample();
    Outcome run = tamrix({"fields", base()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(utf8(run.out));
    EXPECT_NE(run.out.find("user directory  C:\\Cabinet\\Documents\\Dr Lef\xC3\xA8vre\n"), std::string::npos)
        << run.out;
    for (const field_entry &field : field_table)
        EXPECT_EQ(count_of(run.out, std::string("  ") + field.key + " "), 1) << field.key;
    // Quotes and blanks around values go; Windows-1252 becomes UTF-8,
    // the upper range (’ œ) included.
    for (const char *row : {
             "  0  PatientNom                      text     Lema\xC3\xAEtre\n",
             "  1  PatientPrenom                   text     H\xC3\xA9l\xC3\xA8ne\n",
             "  2  PatientAdresse                  text     12, rue de l\xE2\x80\x99\xC3\x89glise\n",
             "  4  PatientVille                    text     Lyon\n",
             "  9  PatientDateNaissance            date     day 25, month 12, year 1984\n",
             " 12  PatientTaille                   integer  168\n",
             " 21  PatientDossierRef               text     P-2025-00731\n",
             " 33  PatientTelMobilePro             text\n",
             " 39  PatientAtcdFamille              text     M\xC3\xA8re : diab\xC3\xA8te de type 2 ; p\xC3\xA8re : "
             "insuffisance du c\xC5\x93ur\n",
             " 92  MedecinRPPS                     text     10001234567\n",
         })
        EXPECT_NE(run.out.find(row), std::string::npos) << row;
}

// A mistyped BASE, a folder or the INI file's own name: every command that
// opens a cabinet fails and leaves nothing behind, unless --create says
// that a new exchange is meant.
TEST_F(Tool, CommandsRefuseABaseWithoutItsExchangeIniFile)
{
    copy_sample();
    fs::create_directory(path("folder.ini"));
    write_file(path("part"), "part");
    const struct {
        std::string base;
        std::string says;
    } bases[] = {
        {path("typo"), "cannot read the exchange INI file " + path("typo") + ".ini"},
        {path("folder"), "the exchange INI file " + path("folder") + ".ini is a folder"},
        {base() + ".ini", "BASE names the INI file itself: give it without .ini"},
    };
    const std::vector<std::string> document = {"--data", path("part"), "--html", path("part")};
    for (const auto &b : bases)
        for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
                 {"fields"}, {"read"}, {"store"}, {"exchange"}, {"result"}}) {
            args.insert(args.begin() + 1, b.base);
            if (args[0] == "store")
                args.insert(args.end(), document.begin(), document.end());
            SCOPED_TRACE(args[0] + " " + b.base);
            Outcome run = tamrix(args);
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.out, "");
            EXPECT_NE(run.err.find(b.says), std::string::npos) << run.err;
            EXPECT_FALSE(exists(b.base + ".dat"));
            EXPECT_FALSE(exists(b.base + ".htm"));
        }
    EXPECT_FALSE(exists(path("typo.ini")));
    EXPECT_FALSE(exists(base() + ".ini.ini"));
    EXPECT_FALSE(exists(base() + ".ini.dat"));

    // The store of a new exchange.
    Outcome created = tamrix({"store", path("new"), "--create", "--data", path("part"), "--html", path("part")});
    EXPECT_EQ(created.status, 0) << created.out << created.err;
    EXPECT_EQ(read_file(path("new.dat")), "part");
    EXPECT_NE(read_file(path("new.ini")).find("[result]\r\nWrite=1\r\n"), std::string::npos);
}

TEST_F(Tool, FieldsJsonEscapesTextsAndGivesDatesTheirParts)
{
    open_exchange(ini({"[data]", "PatientNom=Say \"hi\" \\ \t\x1B[2J end", "PatientPrenom=\xC9lise \x80",
                       "PatientDateNaissance=5/3/2021", "PatientTaille=-12"}));
    Outcome json = tamrix({"fields", base(), "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_TRUE(utf8(json.out));
    EXPECT_EQ(count_of(json.out, "\"key\": "), FIELD_COUNT);
    EXPECT_NE(json.out.find("\"value\": \"Say \\\"hi\\\" \\\\ \\t\\u001b[2J end\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"value\": \"\xC3\x89lise \xE2\x82\xAC\""), std::string::npos);
    EXPECT_NE(json.out.find("\"kind\": \"date\", \"answer\": 1, \"value\": {\"day\": 5, \"month\": 3, \"year\": 2021}"),
              std::string::npos);
    EXPECT_NE(json.out.find("\"key\": \"PatientTaille\", \"kind\": \"integer\", \"answer\": 1, \"value\": -12}"),
              std::string::npos);

    // On a terminal a control character shows as its picture, never as
    // itself.
    Outcome table = tamrix({"fields", base()});
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_EQ(table.out.find('\x1B'), std::string::npos);
    EXPECT_NE(table.out.find("Say \"hi\" \\ \xE2\x90\x89\xE2\x90\x9B[2J end\n"), std::string::npos) << table.out;
}

// ---------------------------------------------------------------------------
// store and read

TEST_F(Tool, StoreWritesTheDocumentAndItsDescriptionAsTheHostDoes)
{
    copy_sample();
    const std::string data("donn\xE9" "es\r\n\x01\x02\xFF", 10), html = "<p>R\xE9sultat</p>\r\n";
    write_file(path("part.dat"), data);
    write_file(path("part.htm"), html);
    // The record time in the ISO 8601 form.
    Outcome run = tamrix({"store", base(), "--data", path("part.dat"), "--html", path("part.htm"), "--time",
                      "2025-05-26T14:30:00", "--description", "\xC3\x89" "chographie T1"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The steps as exchange prints them.
    for (const std::string &line : std::vector<std::string>{" 1  cabinet          ok      opened; user directory ",
                                   " 2  PDF path         ok      " + base() + ".pdf\n",
                                   " 3  store            ok      data 10 bytes, HTML 17 bytes, record time 2025-05-26 "
                                   "14:30:00: both files written, write marker set\n",
                                   " 4  description      ok      \"\xC3\x89" "chographie T1\"\n",
                                   " 5  read back        ok      data 10 bytes, HTML 17 bytes, record time 2025-05-26 "
                                   "14:30:00: as stored\n",
                                   " 6  close            ok      cabinet closed\n"})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;

    EXPECT_EQ(read_file(base() + ".dat"), data);
    EXPECT_EQ(read_file(base() + ".htm"), html);
    // The description reaches the INI file in the connector's code page.
    EXPECT_NE(ini_text().find("[result]\r\nWrite=1\r\nDescription=\xC9" "chographie T1\r\n"), std::string::npos)
        << ini_text();
    RecordInfo info = stored_record();
    EXPECT_EQ(info.record_time.wYear, 2025);
    EXPECT_EQ(info.record_time.wMonth, 5);
    EXPECT_EQ(info.record_time.wDay, 26);
    EXPECT_EQ(info.record_time.wHour, 14);
    EXPECT_EQ(info.record_time.wMinute, 30);
    EXPECT_EQ(info.record_time.wSecond, 0);
}

TEST_F(Tool, StoreSaysWhenItFailedAndKeepsTheDescriptionBack)
{
    copy_sample();
    write_file(path("first.dat"), "first data");
    write_file(path("part.htm"), "<p>html</p>");
    ASSERT_EQ(tamrix({"store", base(), "--data", path("first.dat"), "--html", path("part.htm")}).status, 0);
    // A directory where the HTML file belongs: the connector cannot store.
    fs::remove(base() + ".htm");
    fs::create_directory(base() + ".htm");
    write_file(path("second.dat"), "second data");

    Outcome run = tamrix({"store", base(), "--data", path("second.dat"), "--html", path("part.htm"), "--description",
                      "Compte rendu"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find(" 3  store            FAILED  "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(" 4  description      skipped not stored, since the document was not\n"), std::string::npos);
    EXPECT_NE(run.err.find("tamrix: store failed: "), std::string::npos) << run.err;
    // The cause, not only the symptom.
    EXPECT_NE(run.err.find(base() + ".htm is a folder, where a file belongs"), std::string::npos)
        << run.err;
    EXPECT_EQ(read_file(base() + ".dat"), "first data");
    EXPECT_EQ(ini_text().find("Description="), std::string::npos);
}

TEST_F(Tool, StoreSaysWhenTheDescriptionDoesNotReadBackAsGiven)
{
    copy_sample();
    write_file(path("part"), "part");
    // Blanks around a value do not survive the INI file.
    Outcome run = tamrix({"store", base(), "--data", path("part"), "--html", path("part"), "--description", "  T1  "});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find(" 4  description      FAILED  \"T1\"\n"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("reads the description as \"T1\", not as given"), std::string::npos) << run.err;
}

TEST_F(Tool, ReadShowsCountListAndCursorAndWritesThePartsOut)
{
    copy_sample();
    write_file(path("part.dat"), "data part");
    write_file(path("part.htm"), "<p>html part</p>");
    ASSERT_EQ(tamrix({"store", base(), "--data", path("part.dat"), "--html", path("part.htm"), "--time",
                      "2025-05-26 14:30:00"})
                  .status,
              0);

    Outcome run = tamrix({"read", base(), "--data-out", path("back.dat"), "--html-out", path("back.htm")});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char *row : {"record count    1\n", "records list    1 record, reference 1\n",
                            "cursor read     1: data part 9 bytes, HTML part 16 bytes\n",
                            "record time     2025-05-26 14:30:00 (Monday)\n", "reference       1\n",
                            "next read       0 (the cursor has delivered its one record)\n"})
        EXPECT_NE(run.out.find(row), std::string::npos) << row << run.out;
    EXPECT_EQ(read_file(path("back.dat")), "data part");
    EXPECT_EQ(read_file(path("back.htm")), "<p>html part</p>");

    // The host sees a part up to its first zero byte, and the tool says so.
    write_file(base() + ".dat", std::string("ab\0cd", 5));
    Outcome cut = tamrix({"read", base(), "--data-out", path("cut.dat")});
    ASSERT_EQ(cut.status, 0) << cut.err;
    EXPECT_NE(cut.out.find("data part 2 bytes (the file holds 5 bytes; the host sees those before the first zero"),
              std::string::npos)
        << cut.out;
    EXPECT_EQ(read_file(path("cut.dat")), "ab");
}

TEST_F(Tool, ReadWithoutADocumentSaysSoAndWritesNothingOut)
{
    copy_sample();
    Outcome run = tamrix({"read", base()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("record count    0\nrecords list    0 records\ncursor read     0: no document is stored\n"
                           "next read       0 (the cursor has no record to deliver)\n"),
              std::string::npos)
        << run.out;

    Outcome out = tamrix({"read", base(), "--data-out", path("back.dat")});
    EXPECT_EQ(out.status, 1);
    EXPECT_NE(out.err.find("no document to write out"), std::string::npos) << out.err;
    EXPECT_FALSE(exists(path("back.dat")));

    // The data part alone is a record whose HTML part is missing.
    write_file(base() + ".dat", "data");
    Outcome half = tamrix({"read", base()});
    EXPECT_EQ(half.status, 1);
    EXPECT_NE(half.out.find("cursor read     0: data part 4 bytes, HTML part missing\n"), std::string::npos)
        << half.out;
    EXPECT_NE(half.err.find("no HTML part came from " + base() + ".htm"), std::string::npos) << half.err;
}

#ifdef _WIN32
// A part too large for a 32-bit process: the connector shows its allocation
// box, which the tool catches and reports.
TEST_F(Tool, ReadReportsTheMessageBoxTheConnectorShowed)
{
    copy_sample();
    write_file(base() + ".dat", "data");
    // A file of 3 GiB that takes no room: its end moved out without writing.
    HANDLE html = CreateFileA((base() + ".htm").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(html, INVALID_HANDLE_VALUE);
    LARGE_INTEGER end;
    end.QuadPart = 3LL << 30;
    EXPECT_TRUE(SetFilePointerEx(html, end, nullptr, FILE_BEGIN));
    EXPECT_TRUE(SetEndOfFile(html));
    CloseHandle(html);

    Outcome run = tamrix({"read", base()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("cursor read     0: data part 4 bytes, HTML part missing\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("message box \"Erreur d'allocation m\xC3\xA9moire\" (caption \"BVX-INI\", flags 0x10)"),
              std::string::npos)
        << run.out;
}
#endif

// ---------------------------------------------------------------------------
// exchange

TEST_F(Tool, ExchangeTravelsTheWholeRoadOnTheSample)
{
    copy_sample();
    const std::vector<std::string> args = {"exchange", base(), "--data", sample("document.dat"), "--html",
                                           sample("document.htm"), "--time", "2025-05-26 14:30:00"};
    Outcome run = tamrix(args);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(utf8(run.out));
    int number = 0;
    for (const char *step : {"identity", "cabinet", "fields", "existing record", "PDF path", "store", "description",
                             "read back", "close"}) {
        std::string label = std::string(step);
        std::string line = " " + std::to_string(++number) + "  " + label + std::string(17 - label.size(), ' ') + "ok ";
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
    }
    EXPECT_NE(run.out.find("patient H\xC3\xA9l\xC3\xA8ne Lema\xC3\xAEtre, born 25/12/1984"), std::string::npos);
    EXPECT_NE(run.out.find("existing record  ok      none\n"), std::string::npos);
    EXPECT_NE(run.out.find("PDF path         ok      " + base() + ".pdf\n"), std::string::npos);
    EXPECT_NE(run.out.find(":\n  [result]\n  Write=1\n  Description=Compte rendu du 26/05/2025\n"), std::string::npos)
        << run.out;
    EXPECT_EQ(read_file(base() + ".dat"), read_file(sample("document.dat")));
    EXPECT_EQ(read_file(base() + ".htm"), read_file(sample("document.htm")));

    // The next exchange finds the document of the first and replaces it
    // with one made from the fields.
    Outcome again = tamrix({"exchange", base(), "--description", "Second"});
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_NE(again.out.find("existing record  ok      one, of 2025-05-26 14:30:00, data " +
                             std::to_string(read_file(sample("document.dat")).size()) + " bytes, HTML " +
                             std::to_string(read_file(sample("document.htm")).size()) + " bytes"),
              std::string::npos)
        << again.out;
    EXPECT_NE(again.out.find("(made from the fields)"), std::string::npos);
    EXPECT_NE(read_file(base() + ".htm").find("H\xE9l\xE8ne Lema\xEEtre, n\xE9(e) le 25/12/1984"), std::string::npos);
    EXPECT_NE(ini_text().find("Description=Second\r\n"), std::string::npos);
}

TEST_F(Tool, ExchangeStopsAtAFailedStoreAndSaysWhy)
{
    copy_sample();
    fs::create_directory(base() + ".htm");
    Outcome run = tamrix({"exchange", base()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find(" 6  store            FAILED  "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(" 7  description      skipped "), std::string::npos);
    EXPECT_NE(run.out.find(" 9  close            ok "), std::string::npos);
    EXPECT_NE(run.err.find("tamrix: store failed: "), std::string::npos) << run.err;
    EXPECT_EQ(ini_text().find("[result]"), std::string::npos);
}

// ---------------------------------------------------------------------------
// lint

TEST_F(Tool, LintPassesTheSampleWithoutLoadingTheConnector)
{
    copy_sample();
    Outcome run = tamrix({"lint", base() + ".ini"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "tamrix lint: 1 file, no findings; 46 of 46 data keys given\n");
}

TEST_F(Tool, LintFindsEachFaultOnItsLine)
{
    const std::string long_text(300, 'x');
    const struct {
        const char *fault;
        std::string text;
        int line;
        std::string says;
        int findings = 1;
    } cases[] = {
        {"no data section", ini({"[config]", "UserRep=C:\\x"}), 1, "there is no [data] section"},
        {"unknown key", ini({"[data]", "PatientNomm=Dupont"}), 2,
         "the connector knows no key \"PatientNomm\" in [data]; did you mean PatientNom?"},
        {"unknown key, other spelling", ini({"[data]", "MedecinRPSS=1"}), 2, "did you mean MedecinRPPS?"},
        {"key twice", ini({"[data]", "PatientNom=Dupont", "patientnom=Durand"}), 3,
         "the key \"patientnom\" is given again (first on line 2): the connector reads only the first"},
        {"section twice", ini({"[data]", "PatientNom=Dupont", "[Data]", "PatientPrenom=Jean"}), 3,
         "the section [Data] is given again (first on line 1)"},
        {"date in another form", ini({"[data]", "PatientDateNaissance=1980-12-25"}), 2,
         "the date \"1980-12-25\" does not read as day/month/year: the host gets day 1980, month 0, year 0"},
        {"date with a time", ini({"[data]", "PatientGrossesseDateEcho=25/12/1980 10:30"}), 2,
         "does not read as day/month/year"},
        {"date without its year", ini({"[data]", "PatientGrossesseDateRegle=25/12"}), 2,
         "does not read as day/month/year"},
        {"no real date", ini({"[data]", "PatientGrossesseDateRegle=31/02/2021"}), 2,
         "the date \"31/02/2021\" names no real date: the host gets day 31, month 2, year 2021"},
        {"year beyond 16 bits", ini({"[data]", "PatientDateNaissance=25/12/65537"}), 2,
         "names no real date: the host gets day 25, month 12, year 1"},
        {"two-digit year", ini({"[data]", "PatientGrossesseDateConception=25/12/80"}), 2, "has a short year"},
        {"year before 1000", ini({"[data]", "PatientGrossesseDateConception=25/12/0080"}), 2,
         "has a year before 1000: it is not widened, the host gets day 25, month 12, year 80"},
        {"259 characters between quotes", ini({"[data]", "PatientNom=\"" + std::string(258, 'x') + " \""}), 2,
          "the value between quotes has 259 characters: the connector's reader, as Windows's, gets only the first "
         "258"},
        {"integer without a number", ini({"[data]", "PatientTaille=cent"}), 2,
         "the integer \"cent\" does not begin with a number: the host gets 0"},
        {"integer with more", ini({"[data]", "PatientPoids=61.5"}), 2,
         "the integer \"61.5\" does not read whole: the host gets 61, and \".5\" is not read"},
        // The runtime's atoi keeps 32 bits of a longer number, and skips
        // every white-space character before it.
        {"integer beyond 32 bits", ini({"[data]", "PatientSexe=99999999999"}), 2,
         "does not fit in 32 bits: the host gets 1215752191"},
        // The reader cuts a vertical tab around a value as a blank.
        {"integer after a vertical tab", ini({"[data]", "PatientSexe=\v2"}), 2, "the control character 0x0B"},
        {"integer in hexadecimal", ini({"[data]", "PatientTaille=0x10"}), 2,
         "the integer \"0x10\" is read in hexadecimal (0x): the host gets 16"},
        {"integer in binary after its sign", ini({"[data]", "PatientTaille=\"-0b11\""}), 2,
         "the integer \"-0b11\" is read in binary (0b): the host gets -3"},
        {"key named without a value", ini({"[data]", "PatientNom", "PatientNom=A"}), 2,
         "the line names the key \"PatientNom\" without \"=\": the connector reads it as the key without a value, "
         "so the host gets the empty text, and no later line of the key is read", 2},
        {"user directory named without a value", ini({"[config]", "UserRep", "UserRep=C:\\x", "[data]"}), 2,
         "so the host gets the directory part of the base path", 2},
        {"section line with a second bracket", ini({"[data] ; see [x]", "PatientNom=A"}), 1,
         "the section line holds a second \"]\": the section's name runs to the last one, so the connector reads "
         "the section \"data] ; see [x\", not [data]", 2},
        {"date of eleven digits", ini({"[data]", "PatientDateNaissance=25/12/99999999999"}), 2,
         "names no real date: the host gets day 25, month 12, year 59391"},
        // atoi skips the vertical tab: the date reads whole, only the
        // character itself is told.
        {"date after a vertical tab", ini({"[data]", "PatientDateNaissance=25/\v12/1980"}), 2,
         "the control character 0x0B is in the line"},
        {"leftover result", ini({"[data]", "PatientNom=Dupont", "[result]", "Write=1"}), 3,
         "a result section is left from an earlier exchange (Write=1 on line 4): remove it before each start"},
        {"unknown section", ini({"[data]", "[dta]"}), 2, "the connector reads no section [dta]; did you mean [data]?"},
        {"unknown config key", ini({"[config]", "UserDir=C:\\x", "[data]"}), 2,
         "the connector knows no key \"UserDir\" in [config]; it reads UserRep there"},
        {"control character", ini({"[data]", "PatientNom=Du\x1Bpont"}), 2, "the control character 0x1B"},
        {"lone CR", ini({"[data]", "PatientNom=Du\rpont"}), 2,
         "a CR without its LF: the connector ends the line there", 2},
        {"mixed line ends", "[data]\r\nPatientNom=Dupont\nPatientPrenom=Jean\r\n", 2,
         "this line ends in LF, line 1 in CR LF"},
        {"unknown key, far from any", ini({"[data]", std::string(1 << 20, 'k') + "=1"}), 2,
         "the connector knows no key"},
        {"long text", ini({"[data]", "PatientNom=" + long_text}), 2,
         "the value has 300 characters: the connector keeps the first 259"},
        {"long user directory", ini({"[config]", "UserRep=" + long_text, "[data]"}), 2, "the value has 300 characters"},
        {"UTF-8 text", ini({"[data]", "PatientPrenom=H\xC3\xA9l\xC3\xA8ne"}), 2,
         "UTF-8 text (\"\xC3\xA9\"): the connector reads Windows-1252, so the host gets \"\xC3\x83\xC2\xA9\""},
        // Both hosts pass over the mark, so line 1 opens its section, and
        // read the file as UTF-8.
        {"UTF-8 byte-order mark", "\xEF\xBB\xBF" + ini({"[data]", "PatientNom=Dupont"}), 1,
         "the file starts with a UTF-8 byte-order mark: the connector passes over it and reads the file as UTF-8, "
         "turned into Windows-1252", 1},
        {"UTF-8 byte-order mark before Windows-1252", "\xEF\xBB\xBF" + ini({"[data]", "PatientNom=Lema\xEEtre"}), 1,
         "reads the file as UTF-8, turned into Windows-1252, so its one byte beyond ASCII that is no UTF-8", 1},
        {"UTF-8 byte-order mark and a letter Windows-1252 lacks",
         "\xEF\xBB\xBF" + ini({"[data]", "PatientNom=Lemaitre \xC4\x80"}), 2,
         "UTF-8 text (\"\xC4\x80\"): the file starts with a UTF-8 byte-order mark, so the connector reads it as UTF-8 "
         "and gets a look-alike or \"?\" in its place (Windows-1252 has no \"\xC4\x80\"), in both lanes", 2},
        {"byte without a character", ini({"[data]", "MedecinNom=Dr \x81"}), 2,
         "the byte 0x81 is no character in Windows-1252"},
        {"zero byte", ini({"[data]", std::string("MedecinNom=Dr\0X", 15)}), 2, "a zero byte"},
        {"line of nothing", ini({"[data]", "PatientNom Dupont"}), 2,
         "the line is neither a section, a key nor a comment: the connector passes over it"},
        {"key before any section", ini({"PatientNom=Dupont", "[data]"}), 1,
         "the key \"PatientNom\" lies before any section: the connector never reads it"},
        {"quote left open", ini({"[data]", "PatientNom=\"Dupont"}), 2, "opens a quote that it does not close"},
        {"key without a name", ini({"[data]", "=Dupont"}), 2, "a key without a name"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fault);
        write_file(base() + ".ini", c.text);
        Outcome run = tamrix({"lint", base() + ".ini"});
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        // FILE:LINE:COLUMN: severity: message [rule], one a line.
        std::string where = base() + ".ini:" + std::to_string(c.line) + ":";
        std::size_t at = run.out.find(c.says);
        ASSERT_NE(at, std::string::npos) << run.out;
        std::size_t begin = run.out.rfind('\n', at) + 1;
        std::string finding = run.out.substr(begin, run.out.find('\n', at) - begin);
        EXPECT_EQ(finding.compare(0, where.size(), where), 0) << finding;
        EXPECT_TRUE(finding.find(": error: ") != std::string::npos || finding.find(": warning: ") != std::string::npos)
            << finding;
        EXPECT_EQ(finding.back(), ']') << finding;
        EXPECT_EQ(count_of(run.out, "\n"), c.findings) << run.out;
        std::string count = std::to_string(c.findings) + (c.findings == 1 ? " finding (" : " findings (");
        EXPECT_NE(run.err.find("tamrix lint: 1 file, " + count), std::string::npos) << run.err;
    }
}

TEST_F(Tool, LintSeesUtf16AsNoSectionAtAll)
{
    const char text[] = "\xFF\xFE[\0d\0a\0t\0a\0]\0\r\0\n\0";
    write_file(base() + ".ini", std::string(text, sizeof text - 1));
    Outcome run = tamrix({"lint", base() + ".ini"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find(base() + ".ini:1:1: error: the file is UTF-16"), std::string::npos) << run.out;
}

TEST_F(Tool, LintCannotReadAMissingFileOrADirectory)
{
    fs::create_directory(path("folder.ini"));
    for (const std::string &file : {base() + ".ini", path("folder.ini")}) {
        SCOPED_TRACE(file);
        Outcome run = tamrix({"lint", file});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("tamrix: cannot read " + file), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("tamrix lint: no file checked; 1 not read"), std::string::npos) << run.err;
    }
}


// ---------------------------------------------------------------------------
// write and result: the practice application's side

namespace json = tamrix::tool::json;

// The JSON of `fields --json` without its "base" line, which names the path.
std::string without_base(const std::string &json_text)
{
    std::size_t at = json_text.find("  \"base\": ");
    return at == std::string::npos ? json_text : json_text.substr(0, at) + json_text.substr(json_text.find('\n', at) + 1);
}

// Every character of Windows-1252 that a value can hold as it is: not a
// control character, not a blank at either end.
std::string every_cp1252_letter()
{
    std::string letters;
    for (int byte = 0x21; byte <= 0xFF; ++byte)
        if (byte != 0x7F && byte != 0x81 && byte != 0x8D && byte != 0x8F && byte != 0x90 && byte != 0x9D)
            letters += static_cast<char>(byte);
    return letters;
}

TEST_F(Tool, WriteMakesTheFileThatFieldsReadsBackTheSame)
{
    const std::string letters = every_cp1252_letter();
    ASSERT_LE(letters.size(), 259u);
    const struct {
        const char *what;
        std::string ini;
    } cases[] = {
        {"the sample", read_file(sample("exchange.ini"))},
        {"every Windows-1252 letter", ini({"[config]", "UserRep=" + letters.substr(0, 100), "[data]",
                                           "PatientNom=" + letters, "PatientTaille=-2147483648",
                                           "PatientDateNaissance=29/02/2024", "MedecinNom=\"  quoted blanks  \""})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(base() + ".ini", c.ini);
        Outcome first = tamrix({"fields", base(), "--json"});
        ASSERT_EQ(first.status, 0) << first.err;
        write_file(path("fields.json"), first.out);

        Outcome written = tamrix({"write", path("written"), "--from", path("fields.json")});
        ASSERT_EQ(written.status, 0) << written.err;
        EXPECT_NE(written.out.find("wrote " + path("written") + ".ini: 46 of 46 fields"), std::string::npos)
            << written.out;
        const std::string bytes = read_file(path("written.ini"));
        // Windows-1252 with CR LF: every LF has its CR.
        EXPECT_EQ(count_of(bytes, "\n"), count_of(bytes, "\r\n"));
        EXPECT_EQ(work_files(), std::vector<std::string>());

        Outcome second = tamrix({"fields", path("written"), "--json"});
        ASSERT_EQ(second.status, 0) << second.err;
        EXPECT_EQ(without_base(second.out), without_base(first.out));
        // Written again, from standard input: the same file, byte for byte.
        Outcome again = tamrix({"write", path("again"), "--from", "-"}, second.out);
        ASSERT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(read_file(path("again.ini")), bytes);
        // As PowerShell 5.1 and .NET write UTF-8: with a byte-order mark.
        Outcome marked = tamrix({"write", path("marked"), "--from", "-"}, "\xEF\xBB\xBF" + second.out);
        ASSERT_EQ(marked.status, 0) << marked.err;
        EXPECT_EQ(read_file(path("marked.ini")), bytes);
        EXPECT_EQ(tamrix({"lint", path("written.ini")}).status, 0) << tamrix({"lint", path("written.ini")}).out;
    }
    EXPECT_NE(read_file(path("written.ini")).find("\r\nPatientNom=" + letters + "\r\n"), std::string::npos);
}

TEST_F(Tool, WriteRefusesAValueTheConnectorWouldNotReadBackAndKeepsTheFile)
{
    auto document = [](const std::string &field) {
        return "{\"user_directory\": \"\", \"fields\": [" + field + "]}";
    };
    auto text = [](const char *key, const std::string &value) {
        return std::string("{\"key\": \"") + key + "\", \"value\": \"" + value + "\"}";
    };
    const struct {
        const char *what;
        std::string json;
        std::vector<std::string> says; // each refusal, in order
    } cases[] = {
        {"character outside the code page", document(text("PatientNom", "\\u0141odz")),
         {"cannot write PatientNom: \"\xC5\x81\" is no character of Windows-1252"}},
        {"invisible character outside the code page", document(text("PatientNom", "a\\u2028b")),
         {"cannot write PatientNom: U+2028 is no character of Windows-1252"}},
        {"line break", document(text("PatientAdresse", "1 rue\\r\\nLyon")),
         {"cannot write PatientAdresse: a value is one line"}},
        {"over-long value", document(text("PatientAtcdMedical", std::string(260, 'x'))),
         {"cannot write PatientAtcdMedical: the value has 260 characters: the connector keeps the first 259"}},
        {"259 characters that need quotes", document(text("PatientAtcdMedical", std::string(258, 'x') + " ")),
         {"cannot write PatientAtcdMedical: it has 259 characters and blanks or quotes at its ends, so it is written "
          "between quotes, of which the connector (as Windows's profile reader) reads only the first 258"}},
        {"control character", document(text("PatientNom", "Du\\u001Bpont")),
         {"cannot write PatientNom: the control character 0x1B is in the line"}},
        {"no real date", document("{\"key\": \"PatientDateNaissance\", \"value\": {\"day\": 31, \"month\": 2, \"year\": 2021}}"),
         {"cannot write PatientDateNaissance: the date \"31/02/2021\" names no real date"}},
        {"short year", document("{\"key\": \"PatientDateNaissance\", \"value\": {\"day\": 25, \"month\": 12, \"year\": 80}}"),
         {"cannot write PatientDateNaissance: the date \"25/12/0080\" has a year before 1000"}},
        {"date as text", document(text("PatientDateNaissance", "25/12/1980")),
         {"a date field takes {\"day\": D, \"month\": M, \"year\": YYYY}"}},
        {"integer with a fraction", document("{\"key\": \"PatientPoids\", \"value\": 61.5}"),
         {"cannot write PatientPoids: an integer field takes a whole number in digits, such as 61 or -3, not 61.5 "
          "(written with a decimal point)"}},
        {"integer with an exponent", document("{\"key\": \"PatientPoids\", \"value\": 1e2}"),
         {"not 1e2 (written with an exponent)"}},
        {"integer beyond 32 bits", document("{\"key\": \"PatientPoids\", \"value\": 2147483648}"),
         {"cannot write PatientPoids: the integer \"2147483648\" does not fit in 32 bits"}},
        {"unknown key", document(text("PatientNomm", "x")), {"the connector knows no such key"}},
        {"key twice", document(text("PatientNom", "a") + ", " + text("PatientNom", "b")), {"the key is given twice"}},
        // Every refusal of the file in one run, in the order of the fields.
        {"three at once",
         document(text("PatientNom", "\\u0141") + ", {\"key\": \"PatientPoids\", \"value\": 61.5}, " +
                  text("PatientPrenom", "Jean") + ", " + text("MedecinNom", std::string(300, 'x'))),
         {"cannot write PatientNom: ", "cannot write PatientPoids: ", "cannot write MedecinNom: the value has 300"}},
        {"not JSON", "{\"fields\": [", {"--from is not JSON: JSON line 1, column 13"}},
    };
    copy_sample();
    const std::string before = ini_text();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Outcome run = tamrix({"write", base(), "--from", "-"}, c.json);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        std::size_t at = 0;
        for (const std::string &says : c.says) {
            at = run.err.find(says, at);
            ASSERT_NE(at, std::string::npos) << says << "\n" << run.err;
        }
        if (c.what != std::string("not JSON")) {
            EXPECT_EQ(count_of(run.err, "tamrix: cannot write "), static_cast<int>(c.says.size())) << run.err;
            EXPECT_NE(run.err.find(".ini is left as it was: " + std::to_string(c.says.size()) + " value"),
                      std::string::npos)
                << run.err;
        }
        EXPECT_EQ(ini_text(), before);
    }
}

// What write writes, each lane's connector reads back as it was given, and
// lint passes; what it refuses, lint finds too. The line that write refuses
// is written here by hand to show what each lane's connector makes of it.
TEST_F(Tool, WriteAndLintJudgeAValueAlikeAndTheConnectorReadsItBack)
{
    const struct {
        const char *what;
        std::string value;          // the text of PatientNom (ASCII here)
        std::string line;           // the line write writes, or would write
        bool written;
        std::size_t read;           // what the connector reads of the line, in both lanes
    } cases[] = {
        {"a lone quote at the start", "'t Hooft", "PatientNom=\"'t Hooft\"", true, 8},
        {"a double quote at the start", "\"Dupont", "PatientNom=\"\"Dupont\"", true, 7},
        {"an escape character", "Du\x1Bpont", "PatientNom=Du\x1Bpont", false, 7},
        {"259 characters without quotes", std::string(259, 'x'), "PatientNom=" + std::string(259, 'x'), true, 259},
        {"258 characters with a blank", std::string(257, 'x') + " ", "PatientNom=\"" + std::string(257, 'x') + " \"",
         true, 258},
        {"259 characters with a blank", std::string(258, 'x') + " ", "PatientNom=\"" + std::string(258, 'x') + " \"",
         false, 258},
        {"259 characters with a blank in front", " " + std::string(258, 'x'),
         "PatientNom=\" " + std::string(258, 'x') + "\"", false, 258},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string json = "{\"fields\": [{\"key\": \"PatientNom\", \"value\": " +
                                 tool::json_quote(c.value) + "}]}";
        fs::remove(base() + ".ini");
        Outcome written = tamrix({"write", base(), "--from", "-"}, json);
        EXPECT_EQ(written.status, c.written ? 0 : 1) << written.err;
        if (c.written) {
            EXPECT_EQ(ini_text(), "[data]\r\n" + c.line + "\r\n");
        } else {
            EXPECT_FALSE(exists(base() + ".ini"));
        }

        // The line as write would have it, read through this lane's connector.
        write_file(base() + ".ini", "[data]\r\n" + c.line + "\r\n");
        Outcome lint = tamrix({"lint", base() + ".ini"});
        EXPECT_EQ(lint.status, c.written ? 0 : 1) << lint.out;
        open_cabinet(base());
        void *answer = nullptr;
        int value = 0;
        ASSERT_EQ(api().DataGet(0, 0, 0, 0, &answer, &value), 1);
        std::string read(static_cast<const char *>(answer));
        api().CabinetClose();
        EXPECT_EQ(read.size(), c.read);
        if (c.written) {
            EXPECT_EQ(read, c.value);
        }
    }
}

TEST_F(Tool, ResultShowsWhatTheReportApplicationLeftAndClearRemovesOnlyItsSection)
{
    // The result section between two others, with LF line ends around it.
    const std::string head = "; kept\r\n[config]\r\nUserRep=C:\\x\r\n";
    const std::string tail = "[data]\nPatientNom=Dupont\nPatientPrenom=Jean";
    write_file(base() + ".ini", head + "[result]\r\nWrite=1\r\nDescription=Ancien\r\n" + tail);
    Outcome none = tamrix({"result", base()});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.out.find("marker          Write=1: the report application stored a document\n"), std::string::npos)
        << none.out;
    EXPECT_NE(none.out.find("data file       " + base() + ".dat: missing\n"), std::string::npos);
    EXPECT_NE(none.out.find("document        broken: the marker is set but a document file is missing\n"),
              std::string::npos);

    Outcome clear = tamrix({"result", base(), "--clear"});
    EXPECT_EQ(clear.status, 0) << clear.err;
    EXPECT_EQ(ini_text(), head + tail);
    EXPECT_EQ(work_files(), std::vector<std::string>());
    Outcome twice = tamrix({"result", base(), "--clear"});
    EXPECT_EQ(twice.status, 0);
    EXPECT_NE(twice.out.find("nothing to clear"), std::string::npos);
    EXPECT_EQ(ini_text(), head + tail);

    // A whole document, stored as the report application stores it.
    write_file(path("part.dat"), "data part");
    write_file(path("part.htm"), "<p>html</p>");
    ASSERT_EQ(tamrix({"store", base(), "--data", path("part.dat"), "--html", path("part.htm"), "--time",
                      "2025-05-26 14:30:00", "--description", "Compte rendu"})
                  .status,
              0);
    Outcome whole = tamrix({"result", base()});
    EXPECT_EQ(whole.status, 0) << whole.out << whole.err;
    for (const std::string &line : std::vector<std::string>{
             "  [result]\n  Write=1\n  Description=Compte rendu\n", "description     \"Compte rendu\"\n",
             "data file       " + base() + ".dat, 9 bytes, written 2025-05-26 14:30:00\n",
             "HTML file       " + base() + ".htm, 11 bytes, written 2025-05-26 14:30:00\n",
             "document        whole: the marker and both files are there\n"})
        EXPECT_NE(whole.out.find(line), std::string::npos) << line << whole.out;

    // Cleared before the next start, the files stay but nothing marks them.
    ASSERT_EQ(tamrix({"result", base(), "--clear"}).status, 0);
    Outcome unmarked = tamrix({"result", base()});
    EXPECT_EQ(unmarked.status, 1);
    EXPECT_NE(unmarked.out.find("  (none)\n"), std::string::npos) << unmarked.out;
    EXPECT_NE(unmarked.out.find("document        cleared: no result section, so nothing marks the document files"),
              std::string::npos)
        << unmarked.out;
    EXPECT_EQ(unmarked.out.find("did not finish"), std::string::npos) << unmarked.out;

    // A byte-order mark before the section stays: only the section goes.
    write_file(base() + ".ini", "\xEF\xBB\xBF[result]\r\nWrite=1\r\n" + tail);
    ASSERT_EQ(tamrix({"result", base(), "--clear"}).status, 0);
    EXPECT_EQ(ini_text(), "\xEF\xBB\xBF" + tail);
}

TEST_F(Tool, StoreAndExchangeRefuseAPartWithAZeroByteUnlessAllowed)
{
    copy_sample();
    write_file(path("zero.dat"), std::string("ab\0cd", 5));
    write_file(path("part.htm"), "<p>html</p>");
    for (const char *command : {"store", "exchange"}) {
        SCOPED_TRACE(command);
        Outcome refused = tamrix({command, base(), "--data", path("zero.dat"), "--html", path("part.htm")});
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.err.find("the data part holds a zero byte at offset 2: the host reads it only up to there"),
                  std::string::npos)
            << refused.err;
        EXPECT_FALSE(exists(base() + ".dat"));
    }
    Outcome allowed = tamrix({"store", base(), "--data", path("zero.dat"), "--html", path("part.htm"), "--allow-zero"});
    EXPECT_EQ(allowed.status, 0) << allowed.out << allowed.err;
    EXPECT_NE(allowed.out.find("data 2 bytes, HTML 11 bytes, record time "), std::string::npos) << allowed.out;
    EXPECT_NE(allowed.out.find(": as stored up to the first zero byte, where the host's part ends\n"), std::string::npos);
    EXPECT_EQ(read_file(base() + ".dat"), std::string("ab\0cd", 5));
}

TEST_F(Tool, StoreNamesWhatStandsInTheWay)
{
    copy_sample();
    write_file(path("part"), "part");
    Outcome missing = tamrix({"store", path("nowhere") + separator + "exchange", "--create", "--data", path("part"),
                              "--html", path("part")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("the folder " + path("nowhere") + " does not exist"), std::string::npos) << missing.err;

    // The INI file held by another program: the store changes nothing.
    HANDLE held = CreateFileA((base() + ".ini").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    Outcome run = tamrix({"store", base(), "--data", path("part"), "--html", path("part")});
    CloseHandle(held);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("the connector answered 0 to the store: the exchange is left as it was"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(exists(base() + ".dat"));
    EXPECT_NE(run.err.find(base() + ".ini is held open by another program"), std::string::npos) << run.err;

#ifndef _WIN32
    // A read-only INI file. (Wine lets root write to a file with the
    // read-only attribute, so the win32 lane cannot show it here.)
    fs::permissions(base() + ".ini", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    Outcome read_only = tamrix({"store", base(), "--data", path("part"), "--html", path("part")});
    fs::permissions(base() + ".ini", fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(read_only.status, 1);
    EXPECT_NE(read_only.err.find(base() + ".ini is read-only"), std::string::npos) << read_only.err;
#endif
}

// A folder under one of the connector's own names: the store refuses at
// once, and both the failed store and result name it.
TEST_F(Tool, StoreAndResultNameAFolderUnderTheConnectorsName)
{
    copy_sample();
    write_file(path("part"), "part");
    fs::create_directory(base() + ".d~~");
    Outcome run = tamrix({"store", base(), "--data", path("part"), "--html", path("part")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(base() + ".d~~ is a folder under a name the connector keeps for its own files"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(exists(base() + ".dat"));
    Outcome result = tamrix({"result", base()});
    EXPECT_NE(result.out.find(base() + ".d~~ is a folder under a name the connector keeps for its own files"),
              std::string::npos)
        << result.out << result.err;
}

// ---------------------------------------------------------------------------
// The tool's own writes: replaced as carefully as the connector's store

// write and result --clear leave alone what the store leaves alone, say why,
// and change nothing.
TEST_F(Tool, WriteAndClearRefuseAFileTheStoreWouldNotReplace)
{
    write_file(path("fields.json"), "{\"fields\": [{\"key\": \"PatientNom\", \"value\": \"Dupont\"}]}");
    struct Case {
        const char *what;
        DWORD attribute; // set through SetFileAttributesA, or 0 for read-only by its permissions
        std::string says;
    };
    std::vector<Case> cases = {{"read-only", 0, ".ini is read-only"}};
#ifdef _WIN32
    cases.push_back({"hidden", FILE_ATTRIBUTE_HIDDEN, ".ini is a hidden or system file, which the connector leaves alone"});
    cases.push_back({"system", FILE_ATTRIBUTE_SYSTEM, ".ini is a hidden or system file"});
#endif
    const std::string text = ini({"[data]", "PatientNom=Durand", "[result]", "Write=1"});
    for (const Case &c : cases) {
        for (const std::vector<std::string> &command :
             {std::vector<std::string>{"write", base(), "--from", path("fields.json")},
              std::vector<std::string>{"result", base(), "--clear"}}) {
            SCOPED_TRACE(std::string(c.what) + ", " + command[0]);
            write_file(base() + ".ini", text);
            auto keep = [&](bool on) {
#ifdef _WIN32
                if (c.attribute)
                    return SetFileAttributesA((base() + ".ini").c_str(), on ? c.attribute : FILE_ATTRIBUTE_NORMAL) != 0;
#endif
                const auto write = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
                fs::permissions(base() + ".ini", on ? write : fs::perms::owner_write,
                                on ? fs::perm_options::remove : fs::perm_options::add);
                return true;
            };
            ASSERT_TRUE(keep(true));
            Outcome run = tamrix(command);
            keep(false);
            EXPECT_EQ(run.status, 1);
            EXPECT_NE(run.err.find(base() + c.says), std::string::npos) << run.err;
            EXPECT_EQ(ini_text(), text);
            EXPECT_EQ(work_files(), std::vector<std::string>());
        }
    }

    // A file that another program holds open cannot be replaced.
    write_file(base() + ".ini", text);
    {
        HeldFile held(base() + ".ini", false);
        ASSERT_TRUE(held.held());
        Outcome run = tamrix({"write", base(), "--from", path("fields.json")});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(base() + ".ini is held open by another program"), std::string::npos) << run.err;
    }
    EXPECT_EQ(ini_text(), text);
    EXPECT_EQ(work_files(), std::vector<std::string>());

    // A folder that is not there is named as such.
    Outcome nowhere = tamrix({"write", path("nowhere") + separator + "exchange", "--from", path("fields.json")});
    EXPECT_EQ(nowhere.status, 1);
    EXPECT_NE(nowhere.err.find("the folder " + path("nowhere") + " does not exist"), std::string::npos) << nowhere.err;
}

// An exchange that a store left unfinished is neither written for the next
// patient nor cleared: the next session would settle that store into it.
// Each name the store left is named; once they are gone, both are done. A
// lock that nobody holds is no store's; one that a report application holds
// means a store is under way.
TEST_F(Tool, WriteAndClearRefuseAnExchangeAStoreLeftUnfinished)
{
    write_file(path("fields.json"), "{\"fields\": [{\"key\": \"PatientNom\", \"value\": \"Martin\"}]}");
    const std::string text = ini({"[data]", "PatientNom=Durand", "[result]", "Write=1"});
    const std::vector<std::vector<std::string>> commands = {{"write", base(), "--from", path("fields.json")},
                                                            {"result", base(), "--clear"}};
    for (const char *left : {"exchange.jn~", "exchange.js~", "exchange.je~", "exchange.d~~", "exchange.h~~",
                             "exchange.da~", "exchange.in~"}) {
        for (const std::vector<std::string> &command : commands) {
            SCOPED_TRACE(std::string(left) + ", " + command[0]);
            write_file(base() + ".ini", text);
            write_file(path(left), "left");
            Outcome run = tamrix(command);
            EXPECT_EQ(run.status, 1);
            EXPECT_NE(run.err.find("tamrix: " + path(left) + ": "), std::string::npos) << run.err;
            EXPECT_NE(run.err.find("a store left the exchange " + base() + " unfinished"), std::string::npos)
                << run.err;
            EXPECT_NE(run.err.find("remove " + base() + ".dat, " + base() + ".htm and each name above"),
                      std::string::npos)
                << run.err;
            EXPECT_EQ(ini_text(), text);
            fs::remove(path(left));
            EXPECT_EQ(tamrix(command).status, 0);
        }
    }

    write_file(path("exchange.lk~"), "");
    EXPECT_EQ(tamrix(commands[0]).status, 0) << "a lock that nobody holds";
    {
        HeldFile lock(path("exchange.lk~"), true);
        ASSERT_TRUE(lock.held());
        Outcome run = tamrix(commands[1]);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(path("exchange.lk~") + ": held: a report application is writing this exchange now"),
                  std::string::npos)
            << run.err;
    }
}

// The replaced file keeps what the platform lets it keep of the old one.
TEST_F(Tool, WriteAndClearKeepTheFilesModeOrAttributes)
{
    write_file(path("fields.json"), "{\"fields\": [{\"key\": \"PatientNom\", \"value\": \"Dupont\"}]}");
    for (const char *command : {"write", "clear"}) {
        SCOPED_TRACE(command);
        write_file(base() + ".ini", ini({"[data]", "PatientNom=Durand", "[result]", "Write=1"}));
#ifdef _WIN32
        ASSERT_TRUE(SetFileAttributesA((base() + ".ini").c_str(), FILE_ATTRIBUTE_NOT_CONTENT_INDEXED));
        const DWORD before = GetFileAttributesA((base() + ".ini").c_str());
#else
        fs::permissions(base() + ".ini", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        const fs::perms before = fs::status(base() + ".ini").permissions();
        // Root may give the file to someone else: the replaced file stays theirs.
        const bool root = geteuid() == 0;
        if (root) {
            ASSERT_EQ(chown((base() + ".ini").c_str(), 4321, 4321), 0);
        }
#endif
        Outcome run = std::string(command) == "write" ? tamrix({"write", base(), "--from", path("fields.json")})
                                                      : tamrix({"result", base(), "--clear"});
        ASSERT_EQ(run.status, 0) << run.err;
#ifdef _WIN32
        EXPECT_EQ(GetFileAttributesA((base() + ".ini").c_str()) & FILE_ATTRIBUTE_NOT_CONTENT_INDEXED,
                  before & FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
#else
        EXPECT_EQ(fs::status(base() + ".ini").permissions(), before);
        struct stat after{};
        ASSERT_EQ(stat((base() + ".ini").c_str(), &after), 0);
        if (root) {
            EXPECT_EQ(after.st_uid, 4321u);
            EXPECT_EQ(after.st_gid, 4321u);
        }
#endif
    }
}

// Writers at the same moment each use a work file of their own: every one
// succeeds and the file is one of theirs, whole.
TEST_F(Tool, WritersAtOnceShareNoWorkFile)
{
    std::vector<std::string> written;
    std::vector<Child> children;
    write_file(path("empty.in"), "");
    for (int i = 0; i < 4; ++i) {
        const std::string name = "writer" + std::to_string(i);
        write_file(path(name + ".json"), "{\"fields\": [{\"key\": \"PatientNom\", \"value\": \"" +
                                             std::string(200, static_cast<char>('a' + i)) + "\"}]}");
        written.push_back("[data]\r\nPatientNom=" + std::string(200, static_cast<char>('a' + i)) + "\r\n");
        children.push_back(start_program(program_directory() + tool_name,
                                         {"write", base(), "--from", path(name + ".json")},
                                         {path("empty.in"), path(name + ".out"), path(name + ".err")}));
    }
    for (std::size_t i = 0; i < children.size(); ++i)
        EXPECT_EQ(wait_program(children[i]), 0) << read_file(path("writer" + std::to_string(i) + ".err"));
    EXPECT_NE(std::find(written.begin(), written.end(), ini_text()), written.end()) << ini_text();
    EXPECT_EQ(work_files(), std::vector<std::string>());
}

// ---------------------------------------------------------------------------
// Input that is no exchange INI file

TEST_F(Tool, CommandsSayWhenTheFileIsNoExchangeAndWhatTheConnectorDoesWithIt)
{
    const char utf16[] = "\xFF\xFE[\0d\0a\0t\0a\0]\0\r\0\n\0";
    const struct {
        const char *what;
        std::string bytes;
        std::string says;
        bool stores; // the connector's store succeeds on it
    } cases[] = {
        {"empty", "", "it is empty: the connector reads each of the 46 fields as empty", true},
        {"UTF-16", std::string(utf16, sizeof utf16 - 1), "it is UTF-16, not 8-bit text", false},
        {"binary", std::string("\x7F" "ELF\x01\x01\0\0\0garbage\r\n", 17), "it holds zero (NUL) bytes, so it is no text", false},
    };
    write_file(path("part"), "part");
    for (const auto &c : cases) {
        for (const char *command : {"fields", "read", "result"}) {
            SCOPED_TRACE(std::string(c.what) + ", " + command);
            write_file(base() + ".ini", c.bytes);
            Outcome run = tamrix({command, base()});
            EXPECT_EQ(run.status, 1);
            EXPECT_NE(run.err.find("tamrix: " + base() + ".ini is not an exchange INI file: " + c.says),
                      std::string::npos)
                << run.err;
        }
        // --clear edits 8-bit text only, as the connector does.
        if (!c.stores) {
            SCOPED_TRACE(std::string(c.what) + ", result --clear");
            write_file(base() + ".ini", c.bytes + std::string("[result]\r\nWrite=1\r\n"));
            Outcome clear = tamrix({"result", base(), "--clear"});
            EXPECT_EQ(clear.status, 1);
            EXPECT_NE(clear.err.find("it is no 8-bit text, which the connector does not edit either"),
                      std::string::npos)
                << clear.err;
            EXPECT_EQ(read_file(base() + ".ini"), c.bytes + std::string("[result]\r\nWrite=1\r\n"));
        }
        SCOPED_TRACE(std::string(c.what) + ", store");
        write_file(base() + ".ini", c.bytes);
        Outcome store = tamrix({"store", base(), "--data", path("part"), "--html", path("part")});
        EXPECT_EQ(store.status, c.stores ? 0 : 1) << store.out << store.err;
        EXPECT_NE(store.err.find(".ini is not an exchange INI file: " + c.says), std::string::npos) << store.err;
        if (!c.stores) {
            // Among the reasons of the failed store.
            EXPECT_NE(store.out.find("since the connector edits only 8-bit text"), std::string::npos) << store.out;
            EXPECT_EQ(read_file(base() + ".ini"), c.bytes);
        }
    }
}

// A UTF-16 file is read, turned into 8-bit text, in both lanes: the note
// says so, and the fields come out of it.
TEST_F(Tool, AUtf16FileIsNamedAsReadThroughTheCodePage)
{
    const char text[] = "\xFF\xFE[\0d\0a\0t\0a\0]\0\r\0\n\0P\0a\0t\0i\0e\0n\0t\0N\0o\0m\0=\0D\0u\0p\0o\0n\0t\0\r\0\n\0";
    write_file(base() + ".ini", std::string(text, sizeof text - 1));
    Outcome run = tamrix({"fields", base()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("it is UTF-16, not 8-bit text: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("as the connector reads it"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("reads each field as empty"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("PatientNom                      text     Dupont\n"), std::string::npos) << run.out;
}

// ---------------------------------------------------------------------------
// What an interrupted or refused store left beside the exchange

// The README's table of the names a writer makes is the connector's own
// table, row for row, with the removal names last.
TEST(WorkNames, TheReadmeTableIsTheConnectorsTable)
{
    std::string table = "  | Name | Made from | What it holds | What the next session does |\n  |---|---|---|---|\n";
    auto row = [&](const std::string &name, const std::string &from, const std::string &what, const char *fate) {
        table += "  | " + name + " | " + from + " | " + what + " | " + fate + " |\n";
    };
    const std::string files[] = {"P.ini", "P.dat", "P.htm", "data_ext.txt"};
    for (const work_name &name : work_names) {
        const std::string &file = files[name.of];
        std::string made(file.size(), '\0');
        sibling(made.data(), file.c_str(), name.ending);
        row("`" + made + "`", "`" + file + "`", name.what, fate_text(name.fate));
    }
    char first[4];
    char last[4];
    removal_ending(first, 0);
    removal_ending(last, REMOVAL_NAMES - 1);
    row(std::string("`P.") + first + "` to `P." + last + "`", "`P.ini`, `P.dat`, `P.htm`", REMOVAL_WHAT, REMOVAL_FATE);
    row(std::string("`data_ext.") + first + "` to `data_ext." + last + "`", "`data_ext.txt`", REMOVAL_WHAT,
        REMOVAL_FATE);
    std::ifstream in(program_directory() + "README.md", std::ios::binary);
    ASSERT_TRUE(in) << "no README beside the tests";
    const std::string readme((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(readme.find(table), std::string::npos) << "the README's table of names should read:\n" << table;
}

TEST_F(Tool, ResultNamesWhatAStoreLeftAndWhatTheNextSessionDoesWithIt)
{
    const struct {
        const char *what;
        std::vector<std::string> names; // made beside the exchange
        std::vector<std::string> says;  // one line each, in the table's order
        std::string verdict;
    } cases[] = {
        {"an interrupted store",
         {"exchange.jn~", "exchange.d~~", "exchange.da~"},
         {"exchange.jn~: the journal of a store that did not finish: what the exchange held before it; the next "
          "session undoes the store (the earlier document comes back with its marker) while the INI file is the "
          "one it was written for",
          "exchange.da~: the new data file of a store, before it took its place; the next session removes it",
          "exchange.d~~: the earlier data file, put aside during a store; the next session puts it back in place"},
         "interrupted: a store did not finish"},
        {"a store that committed",
         {"exchange.js~", "exchange.h~~", "exchange.lk~"},
         {"exchange.js~: the journal of a store that committed: its new pair stands; the next session lets the "
          "store stand: it sets the store's marker if it is missing",
          "exchange.h~~: the earlier HTML file, put aside during a store; no journal is open, so the next session "
          "removes it; never read it as a document",
          "exchange.lk~: the lock of the exchange's one writer; the next session leaves it: the next writer "
          "takes it over once no report application holds it"},
         "whole: the marker and both files are there"},
        {"work files of the text and of a journal",
         {"exchange.jw~", "exchange.in~", "exchange.ht~", "data_ext.tx~", "data_ext.lk~"},
         {"exchange.jw~: a journal being written, before it took its place; the next session removes it",
          "exchange.ht~: the new HTML file", "exchange.in~: the exchange INI file with its new result section",
          "data_ext.tx~ (in the current folder): the new supplementary text",
          "data_ext.lk~ (in the current folder): the lock of the supplementary text's one writer"},
         "whole"},
        {"files on their way out",
         {"exchange.r3~", "data_ext.r0~"},
         {"exchange.r3~: a file of the connector's on its way out; the next session removes it once no other "
          "program holds it open",
          "data_ext.r0~ (in the current folder): a file of the connector's on its way out; the next session "
          "removes it once no other program holds it open"},
         "whole"},
    };
    copy_sample();
    write_file(path("part"), "part");
    ASSERT_EQ(tamrix({"store", base(), "--data", path("part"), "--html", path("part")}).status, 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string &name : c.names)
            write_file(path(name), "left");
        Outcome run = tamrix({"result", base()});
        for (const std::string &name : c.names)
            fs::remove(path(name));
        EXPECT_EQ(run.status, c.verdict.starts_with("whole") ? 0 : 1) << run.out;
        EXPECT_NE(run.out.find("document        " + c.verdict), std::string::npos) << run.out;
        std::size_t at = run.out.find("left beside it  ");
        ASSERT_NE(at, std::string::npos) << run.out;
        for (const std::string &line : c.says) {
            at = run.out.find(line, at);
            ASSERT_NE(at, std::string::npos) << line << "\n" << run.out;
        }
        EXPECT_EQ(count_of(run.out.substr(run.out.find("left beside it")), "\n"), static_cast<int>(c.names.size()));
    }
    Outcome clean = tamrix({"result", base()});
    EXPECT_EQ(clean.out.find("left beside it"), std::string::npos) << clean.out;
}

// lint's "the host gets" rests on reading.h: its date parts are read as the
// runtime's atoi reads them in the win32 lane, and its integer keys as the
// platform's profile call reads them (Windows's in the win32 lane, the posix
// layer's on the same reader in linux32).
TEST_F(Tool, TheReadingRulesAreThoseOfTheLanes)
{
    const char *const values[] = {"12", "+12", "-12", "+-12", "- 12", "\v12", "\f-7", "12abc", "abc", "0012",
                                  "2147483647", "2147483648", "99999999999", "-2147483648", "-2147483649",
                                  "-99999999999", "4294967297", "\xA0" "12", "0x10", "0X10", "-0x1f", "0xFFFFFFFF0",
                                  "0o17", "0o8", "0b101", "0b2", "0x", "+0x", "00x10", "\"\x01" "5\"", "\" \x1F-9\""};
#ifdef _WIN32
    for (const char *value : values) {
        if (value[0] != '"') {
            EXPECT_EQ(reading::runtime_number(value, std::strlen(value)).value, atoi(value)) << value;
        }
    }
#endif
    std::string text = "[data]\r\n";
    for (std::size_t i = 0; i < std::size(values); ++i)
        text += "k" + std::to_string(i) + "=" + values[i] + "\r\n";
    write_file(base() + ".ini", text);
    for (std::size_t i = 0; i < std::size(values); ++i) {
        std::string_view value = profile_syntax::unquote(profile_syntax::trim(values[i]));
        int expected = reading::profile_number(value.data(), value.size()).value;
        EXPECT_EQ(static_cast<int>(GetPrivateProfileIntA("data", ("k" + std::to_string(i)).c_str(), 0,
                                                          (base() + ".ini").c_str())),
                  expected)
            << values[i];
    }
}

// ---------------------------------------------------------------------------
// lint for editors and CI

TEST_F(Tool, LintChecksSeveralFilesAndStandardInputInOneRun)
{
    copy_sample();
    write_file(path("bad.ini"), ini({"[data]", "PatientNomm=Dupont"}));
    Outcome run = tamrix({"lint", base() + ".ini", path("bad.ini"), "-"}, ini({"[data]", "PatientTaille=cent"}));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, path("bad.ini") + ":2:1: error: the connector knows no key \"PatientNomm\" in [data]; did you "
                                         "mean PatientNom? [unknown-key]\n"
                                         "<stdin>:2:15: error: the integer \"cent\" does not begin with a number: the "
                                         "host gets 0 [integer-not-number]\n");
    EXPECT_EQ(run.err, "tamrix lint: 3 files, 2 findings (2 errors, 0 warnings)\n");

    // A file that cannot be read does not stop the others.
    Outcome missing = tamrix({"lint", path("missing.ini"), path("bad.ini")});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.out.find("[unknown-key]"), std::string::npos);
    EXPECT_NE(missing.err.find("tamrix: cannot read " + path("missing.ini")), std::string::npos) << missing.err;
}

// The shape that lint --help documents for --format json.
TEST_F(Tool, LintJsonHasItsDocumentedShape)
{
    write_file(path("bad.ini"), ini({"[data]", "PatientNomm=Dupont", "PatientPoids=61.5"}));
    fs::create_directory(path("folder.ini"));
    Outcome run = tamrix({"lint", "--format", "json", path("bad.ini"), path("folder.ini")});
    EXPECT_EQ(run.status, 2);
    json::Value log = json::parse(run.out);
    ASSERT_EQ(log.kind, json::Value::object);
    const json::Value *files = log.member("files");
    ASSERT_TRUE(files && files->kind == json::Value::array && files->items.size() == 2) << run.out;
    const json::Value &bad = files->items[0];
    EXPECT_EQ(bad.member("file")->text, path("bad.ini"));
    EXPECT_TRUE(bad.member("readable")->truth);
    EXPECT_EQ(bad.member("data_keys")->text, "1");
    const json::Value *findings = bad.member("findings");
    ASSERT_TRUE(findings && findings->items.size() == 2);
    const struct {
        const char *line, *column, *severity, *rule;
    } expected[] = {{"2", "1", "error", "unknown-key"}, {"3", "16", "warning", "integer-partial"}};
    for (std::size_t i = 0; i < 2; ++i) {
        const json::Value &finding = findings->items[i];
        EXPECT_EQ(finding.member("line")->text, expected[i].line);
        EXPECT_EQ(finding.member("column")->text, expected[i].column);
        EXPECT_EQ(finding.member("severity")->text, expected[i].severity);
        EXPECT_EQ(finding.member("rule")->text, expected[i].rule);
        EXPECT_EQ(finding.member("message")->kind, json::Value::string);
    }
    const json::Value &folder = files->items[1];
    EXPECT_FALSE(folder.member("readable")->truth);
    EXPECT_EQ(folder.member("error")->text, "it is a folder");
    EXPECT_EQ(log.member("errors")->text, "1");
    EXPECT_EQ(log.member("warnings")->text, "1");
}

// What SARIF 2.1.0 requires of a log, a run, its tool and each result.
TEST_F(Tool, LintSarifIsAValidLogOfVersion21)
{
    write_file(path("bad file.ini"), ini({"[data]", "PatientNomm=Dupont", "PatientPoids=61.5", "[result]"}));
    Outcome run = tamrix({"lint", "--format", "sarif", path("bad file.ini")});
    EXPECT_EQ(run.status, 1);
    json::Value log = json::parse(run.out);
    ASSERT_EQ(log.kind, json::Value::object);
    ASSERT_TRUE(log.member("version"));
    EXPECT_EQ(log.member("version")->text, "2.1.0");
    const json::Value *runs = log.member("runs");
    ASSERT_TRUE(runs && runs->kind == json::Value::array && runs->items.size() == 1);
    const json::Value &only = runs->items[0];
    const json::Value *tool = only.member("tool");
    ASSERT_TRUE(tool && tool->kind == json::Value::object);
    const json::Value *driver = tool->member("driver");
    ASSERT_TRUE(driver && driver->member("name") && driver->member("name")->kind == json::Value::string);
    const json::Value *rules = driver->member("rules");
    ASSERT_TRUE(rules && rules->kind == json::Value::array);
    for (const json::Value &rule : rules->items)
        EXPECT_EQ(rule.member("id")->kind, json::Value::string);
    const json::Value *results = only.member("results");
    ASSERT_TRUE(results && results->kind == json::Value::array);
    ASSERT_EQ(results->items.size(), 3u) << run.out;
    for (const json::Value &result : results->items) {
        const json::Value *message = result.member("message");
        ASSERT_TRUE(message && message->member("text") && message->member("text")->kind == json::Value::string);
        const std::string &level = result.member("level")->text;
        EXPECT_TRUE(level == "error" || level == "warning" || level == "note" || level == "none") << level;
        // The rule's index and id agree with the driver's list.
        std::size_t index = std::stoul(result.member("ruleIndex")->text);
        ASSERT_LT(index, rules->items.size());
        EXPECT_EQ(rules->items[index].member("id")->text, result.member("ruleId")->text);
        const json::Value &location = result.member("locations")->items.at(0);
        const json::Value *physical = location.member("physicalLocation");
        ASSERT_TRUE(physical);
        const std::string &uri = physical->member("artifactLocation")->member("uri")->text;
        EXPECT_EQ(uri.compare(0, 8, "file:///"), 0) << uri;
        EXPECT_NE(uri.find("/bad%20file.ini"), std::string::npos) << uri;
        EXPECT_GE(std::stoi(physical->member("region")->member("startLine")->text), 1);
        EXPECT_GE(std::stoi(physical->member("region")->member("startColumn")->text), 1);
    }
}

// Every form of SARIF log that lint writes: findings in a file named by an
// absolute and by a relative path, standard input, a file that cannot be
// read, and a clean run.
struct SarifForm {
    const char *what;
    std::vector<std::string> args;
    std::string input;
};

std::vector<SarifForm> sarif_forms(const std::string &bad, const std::string &clean, const std::string &missing)
{
    const std::string relative = fs::path(bad).filename().string();
    return {
        {"an absolute path", {"lint", "--format", "sarif", bad}, ""},
        {"a relative path", {"lint", "--format", "sarif", relative}, ""},
        {"standard input", {"lint", "--format", "sarif", "-"}, ini({"[data]", "PatientTaille=cent"})},
        {"standard input, empty", {"lint", "--format", "sarif", "-"}, ""},
        {"a file that cannot be read", {"lint", "--format", "sarif", missing, bad}, ""},
        {"a clean file", {"lint", "--format", "sarif", clean}, ""},
    };
}

// What code-scanning services need beyond the schema: each rule described
// and helped, each result located, unread files told.
TEST_F(Tool, LintSarifLocatesEveryResultAndTellsUnreadFiles)
{
    write_file(path("bad file.ini"), ini({"[data]", "PatientNomm=Dupont", "PatientPoids=61.5"}));
    copy_sample();
    const auto forms = sarif_forms(path("bad file.ini"), base() + ".ini", path("missing.ini"));
    for (const SarifForm &form : forms) {
        SCOPED_TRACE(form.what);
        Outcome run = tamrix(form.args, form.input);
        json::Value log = json::parse(run.out);
        const json::Value &only = log.member("runs")->items.at(0);
        const json::Value *driver = only.member("tool")->member("driver");
        ASSERT_TRUE(driver->member("informationUri"));
        for (const json::Value &rule : driver->member("rules")->items) {
            EXPECT_FALSE(rule.member("fullDescription")->member("text")->text.empty());
            EXPECT_FALSE(rule.member("help")->member("text")->text.empty());
            EXPECT_EQ(rule.member("id")->text.compare(0, 3, "TMX"), 0);
        }
        const json::Value &invocation = only.member("invocations")->items.at(0);
        const auto &notifications = invocation.member("toolExecutionNotifications")->items;
        EXPECT_EQ(notifications.size(), std::string(form.what) == "a file that cannot be read" ? 1u : 0u);
        EXPECT_EQ(invocation.member("executionSuccessful")->truth, notifications.empty());
        for (const json::Value &notification : notifications) {
            EXPECT_NE(notification.member("message")->member("text")->text.find("cannot read " + path("missing.ini")),
                      std::string::npos);
            EXPECT_TRUE(notification.member("locations")->items.at(0).member("physicalLocation"));
        }
        const auto &results = only.member("results")->items;
        EXPECT_EQ(results.empty(), std::string(form.what) == "a clean file");
        for (const json::Value &result : results) {
            const json::Value *artifact =
                result.member("locations")->items.at(0).member("physicalLocation")->member("artifactLocation");
            const std::string &uri = artifact->member("uri")->text;
            const json::Value *base_id = artifact->member("uriBaseId");
            if (std::string(form.what).starts_with("standard input")) {
                EXPECT_EQ(uri, "-");
                ASSERT_TRUE(base_id);
                EXPECT_EQ(base_id->text, "STDIN");
            } else if (std::string(form.what) == "a relative path") {
                EXPECT_EQ(uri, "bad%20file.ini");
                ASSERT_TRUE(base_id);
                EXPECT_EQ(base_id->text, "SRCROOT");
                // The base is the folder the path is relative to.
                const std::string &root = only.member("originalUriBaseIds")->member("SRCROOT")->member("uri")->text;
                EXPECT_EQ(root.compare(0, 8, "file:///"), 0) << root;
                EXPECT_EQ(root.back(), '/');
            } else {
                EXPECT_EQ(uri.compare(0, 8, "file:///"), 0) << uri;
                EXPECT_FALSE(base_id);
            }
        }
        // The line from the finding's column on, and the lines around it.
        if (std::string(form.what) == "an absolute path") {
            const json::Value *physical = results.at(1).member("locations")->items.at(0).member("physicalLocation");
            EXPECT_EQ(physical->member("region")->member("snippet")->member("text")->text, ".5");
            EXPECT_EQ(physical->member("contextRegion")->member("snippet")->member("text")->text,
                      "PatientNomm=Dupont\nPatientPoids=61.5");
        }
    }
}

// A path of the test's as the validator, a Linux program, names it.
std::string validator_path(const std::string &native)
{
#ifdef _WIN32
    using Convert = char *(__cdecl *)(const wchar_t *);
    auto convert = reinterpret_cast<Convert>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    std::wstring wide(native.begin(), native.end());
    char *unix_name = convert ? convert(wide.c_str()) : nullptr;
    std::string converted = unix_name ? unix_name : native;
    if (unix_name)
        HeapFree(GetProcessHeap(), 0, unix_name);
    return converted;
#else
    return native;
#endif
}

// Microsoft's SARIF validator with its SARIF and GitHub rules: no error and
// no warning in any form; the notes that remain are those no linter of a
// practice application's files can answer.
TEST_F(Tool, LintSarifPassesMicrosoftsValidator)
{
    std::string validator = TAMRIX_SARIF_VALIDATOR;
    if (validator.empty())
        GTEST_SKIP() << "Microsoft's SARIF validator is not installed (npm package @microsoft/sarif-multitool, which "
                        "script/bootstrap installs where npm is at hand): lint's SARIF is not validated";
#ifdef _WIN32
    // The validator is a Linux program, which Wine's command interpreter
    // starts from its path on the drive of the whole file system.
    std::replace(validator.begin(), validator.end(), '/', '\\');
    validator = "Z:" + validator;
    const std::string program = "C:\\windows\\system32\\cmd.exe";
    const std::vector<std::string> first = {"/c", validator};
#else
    const std::string program = validator;
    const std::vector<std::string> first;
#endif
    if (!exists(validator))
        GTEST_SKIP() << validator << " is gone since the build was configured: lint's SARIF is not validated";
    // Notes that stay: GitHub needs each message as text where the SARIF
    // rules would have message strings (SARIF2002); a practice application's
    // files need not be under version control (SARIF2003); the schema's
    // address is not reachable from every machine (SARIF2006); the rules'
    // help is in the log, with no page of its own (SARIF2012's help URI);
    // a file outside the current folder has an absolute URI (SARIF2016).
    const std::vector<std::string> allowed_notes = {"SARIF2002", "SARIF2003", "SARIF2006", "SARIF2012", "SARIF2016"};
    write_file(path("bad file.ini"), ini({"[data]", "PatientNomm=Dupont", "PatientPoids=61.5", "PatientNom=\x1B",
                                          "[result]"}));
    copy_sample();
    for (const SarifForm &form : sarif_forms(path("bad file.ini"), base() + ".ini", path("missing.ini"))) {
        SCOPED_TRACE(form.what);
        Outcome run = tamrix(form.args, form.input);
        write_file(path("form.sarif"), run.out);
        fs::remove(path("checked.sarif"));
        std::vector<std::string> args = first;
        for (const std::string &arg :
             {std::string("validate"), std::string("--rule-kind"), std::string("Sarif;Gh"), std::string("--level"),
              std::string("Error;Warning;Note"), std::string("-o"), validator_path(path("checked.sarif")),
              validator_path(path("form.sarif"))})
            args.push_back(arg);
        Child child = start_program(program, args, {path("tool.in"), path("validator.out"), path("validator.err")});
        ASSERT_EQ(wait_program(child), 0) << read_file(path("validator.out")) << read_file(path("validator.err"));
        json::Value checked;
#ifdef _WIN32
        // Wine's command interpreter does not wait for a Linux program: the
        // log is read once it is whole.
        for (int tries = 0; tries < 600; ++tries) {
            try {
                checked = json::parse(read_file(path("checked.sarif")));
                break;
            } catch (const std::exception &) {
                Sleep(200);
            }
        }
#else
        checked = json::parse(read_file(path("checked.sarif")));
#endif
        ASSERT_EQ(checked.kind, json::Value::object) << read_file(path("validator.out"))
                                                     << read_file(path("validator.err"));
        for (const json::Value &result : checked.member("runs")->items.at(0).member("results")->items) {
            const std::string &rule = result.member("ruleId")->text;
            const json::Value *level = result.member("level");
            const json::Value *id = result.member("message")->member("id");
            const std::string message = id ? id->text : std::string();
            std::string said = rule + " " + (level ? level->text : "warning") + " " + message;
            EXPECT_TRUE(level && level->text == "note") << said;
            // A file of one line has no lines around a finding (SARIF2011).
            bool allowed = (std::find(allowed_notes.begin(), allowed_notes.end(), rule) != allowed_notes.end() &&
                            (rule != "SARIF2012" || message == "Note_ProvideHelpUri")) ||
                           (rule == "SARIF2011" && std::string(form.what) == "standard input, empty");
            EXPECT_TRUE(allowed) << said;
        }
    }
}

} // namespace
} // namespace tamrix::test
