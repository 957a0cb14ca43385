// tamrix: a host for the connector on the command line. It loads the library
// as the report application does, makes the host's calls and shows what each
// answered; `lint` checks an exchange INI file without loading anything.
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "console.h"
#include "fields.h"
#include "session.h"
#include "text.h"

namespace tamrix::tool {
namespace {

struct OptionEntry {
    const char *name;
    const char *value; // what the value is, or null for a flag
    std::string help;
    bool required = false;
};

struct CommandEntry {
    const char *name;
    const char *operand; // the operand, or null for none
    std::string summary;
    std::vector<OptionEntry> options;
    int (*run)(const Invocation &);
    std::string details;
    const char *example;
    bool loads = true;   // loads the connector, and so takes --lib
    bool many = false;   // takes one operand or more
};

#ifdef _WIN32
#define BASE_EXAMPLE "C:\\Exchange\\patient"
#else
#define BASE_EXAMPLE "/srv/exchange/patient"
#endif

// The options of the commands that store a document (store, exchange): the
// two parts, required unless `made` says what the command makes in their
// place, the record time and the description, which `description` tells.
std::vector<OptionEntry> document_options(const char *made, const char *description)
{
    const std::string instead = made ? std::string(" (default: ") + made + ")" : std::string();
    return {
        {"data", "FILE", "the document's data part" + instead, !made},
        {"html", "FILE", "the document's HTML part" + instead, !made},
        {"time", "YYYY-MM-DDTHH:MM:SS", "the record time, local time, \"T\" or a blank between (default: now)"},
        {"description", "TEXT", description},
        {"create", nullptr, "the exchange INI file need not exist: a new exchange"},
        {"allow-zero", nullptr, "store a part with a zero byte inside (the host sees it only up to there)"},
    };
}

const std::vector<CommandEntry> &commands()
{
    const std::string fields = std::to_string(FIELD_COUNT), kept = std::to_string(longest_value);
    static const std::vector<CommandEntry> all = {
        {"info", nullptr, "the connector's identity: options 0 to 6 and 18, the picture, the version",
         {{"picture", "FILE", "write the picture resource out as a .bmp file (win32)"}}, info_command,
         "Asks the options that need no cabinet and the picture's identifier, as the host does\n"
         "when it loads the connector. In the win32 lane it also reads the version resource, and\n"
         "--picture writes bitmap 100 with a file header, so that any viewer opens it.\n",
         "tamrix info"},
        {"fields", "BASE", "the user directory and the " + fields + " fields of an exchange",
         {{"json", nullptr, "print JSON instead of a table (the form write takes)"}}, fields_command,
         "Opens the cabinet on the exchange base path BASE (the exchange INI file's path\n"
         "without .ini) and reads every field as the host does: its identifier, key, kind and\n"
         "value, a date as its day, month and year. Texts are converted from Windows-1252.\n"
         "Exit status 1 when the exchange INI file cannot be read.\n",
         "tamrix fields " BASE_EXAMPLE " --json"},
        {"store", "BASE", "store a document as the host does",
         document_options(nullptr, "the description left for the practice application"),
         store_command,
         "Opens the cabinet, asks the PDF path, stores the two parts with the record time,\n"
         "stores the description, then checks the document files, the write marker and the\n"
         "description, and reads the record back; each step on a line. After a failed store it\n"
         "says what stands in the way (read-only, hidden or held files, a missing folder, a full\n"
         "disk). Exit status 1 when any of it did not come out as stored.\n",
         "tamrix store " BASE_EXAMPLE " --data doc.dat --html doc.htm --description \"Compte rendu\""},
        {"read", "BASE", "count, list and read back the stored document",
         {{"data-out", "FILE", "write the data part there, as the host receives it (- standard output)"},
          {"html-out", "FILE", "write the HTML part there, as the host receives it (- standard output)"}},
         read_command,
         "Counts and lists the records, then reads the one record through a cursor with its\n"
         "HTML part: the sizes the host sees (a part ends at its first zero byte), the record\n"
         "time and the reference; a second read on the same cursor shows that it is spent.\n"
         "With a part written to standard output (-), the listing goes to standard error.\n",
         "tamrix read " BASE_EXAMPLE " --html-out back.htm"},
        {"exchange", "BASE", "one whole exchange, step by step as the host makes it",
         document_options("one made from the fields",
                          "the document's description (default: \"Compte rendu du\" and the date)"),
         exchange_command,
         "Identity, cabinet, fields, existing record, PDF path, store, description, read back\n"
         "and close, each on a line with its outcome, then the exchange INI file's result section.\n"
         "Exit status 1 when a step failed.\n",
         "tamrix exchange " BASE_EXAMPLE " --data doc.dat --html doc.htm"},
        {"write", "BASE", "the practice application's side: write the exchange INI file",
         {{"from", "FILE.json", "the fields, as tamrix fields --json prints them; - for standard input", true}},
         write_command,
         "Writes BASE.ini as the connector reads it: Windows-1252, CR LF line ends, the config\n"
         "section (UserRep, from user_directory) and the data section. Every value is checked,\n"
         "by the same judgement as lint's, and every one refused is named with its key and the\n"
         "reason: a character that Windows-1252 lacks, a line break, a zero byte, a control\n"
         "character other than the tab, more than the connector keeps (" + kept + " characters; one\n"
         "fewer when the value needs quotes, as the connector then reads it), an integer that\n"
         "is not whole digits of 32 bits, a date that is no day of the calendar or has a year\n"
         "before 1000, an \"id\" or a \"kind\" that is not the key's; an entry that is no field\n"
         "is named by its place (fields[3]). The JSON is UTF-8 (a byte-order mark allowed) or\n"
         "UTF-16 with its byte-order mark; a member given twice in an object is refused.\n"
         "Nothing is written when a value is refused. The file is replaced whole, as the\n"
         "connector replaces it: through a work file of this run's own, flushed and moved over\n"
         "it; a read-only, hidden or system file, a folder or a device is refused, and the new\n"
         "file keeps the old one's mode (linux32) or its not-indexed attribute (win32).\n"
         "Nothing is written either while a store left the exchange unfinished (a name of the\n"
         "connector's beside it, or its lock held by a report application): each is named, to\n"
         "go with BASE.dat and BASE.htm before the next patient's exchange is written.\n",
         "tamrix write " BASE_EXAMPLE " --from patient.json",
         false},
        {"result", "BASE", "the practice application's side: what the report application left",
         {{"clear", nullptr, "remove the result section, before the next start"}}, result_command,
         "Shows the exchange INI file's result section (the write marker and the description),\n"
         "the document files with their sizes and times, whether they make a whole document\n"
         "(or were cleared, or a store did not finish), and what an interrupted store left\n"
         "beside the exchange, with what the next session does with each. Exit status 0 when\n"
         "a whole document is there, 1 otherwise (none, cleared, not marked, interrupted,\n"
         "broken, or no exchange INI file to read). --clear takes the result section out of\n"
         "the file and changes no other byte of it, replacing it as write does; its exit\n"
         "status is 0 when the file holds no result section after it, 1 when it cannot be\n"
         "read or rewritten (a file that is no 8-bit text is refused, as the connector edits\n"
         "none) or a store left the exchange unfinished, which it refuses as write does.\n",
         "tamrix result " BASE_EXAMPLE,
         false},
        {"lint", "INIFILE", "check exchange INI files without loading the connector",
         {{"format", "text|json|sarif", "the findings' form (default: text)"}}, lint_command,
         "Reads each file (- for standard input) as the connector reads it and reports each\n"
         "finding as FILE:LINE:COLUMN: error|warning: message [rule-id], the summary on standard\n"
         "error: a missing data section, a result section left from an earlier exchange,\n"
         "unknown sections and keys (with the nearest known one), keys and sections given\n"
         "twice, keys before any section, lines naming a key without \"=\", section lines with\n"
         "a second \"]\", dates that are not day/month/year, have a short year or name no real\n"
         "date, integers that do not begin with a number, do not read whole, do not fit in 32\n"
         "bits or have a base prefix (0x10 reads 16), values longer than " + kept + " characters (or\n"
         "of " + kept + " between quotes), text that is not Windows-1252 (UTF-8, byte-order marks,\n"
         "bytes without a character, zero bytes), control characters, quotes left open, mixed\n"
         "line ends and lines the reader passes over; what write refuses, lint finds, and the\n"
         "reverse. --format json gives {\"tool\", \"version\", \"files\":\n"
         "[{\"file\", \"readable\": true, \"data_keys\", \"findings\": [{\"line\", \"column\",\n"
         "\"severity\", \"rule\", \"message\"}]} or {\"file\", \"readable\": false, \"error\"}],\n"
         "\"errors\", \"warnings\"}; --format sarif a SARIF 2.1.0 log for code-scanning services\n"
         "(rules TMX1001 and on, each tagged with its rule-id; files that cannot be read as the\n"
         "run's notifications).\n"
         "Exit status 0 clean, 1 findings, 2 a file that cannot be read.\n",
         "tamrix lint " BASE_EXAMPLE ".ini --format sarif",
         false, true},
    };
    return all;
}

// The options every command takes; --lib only those that load the connector.
const std::vector<OptionEntry> &common_options()
{
    static const std::vector<OptionEntry> all = {
        {"lib", "PATH", "load this build of the connector (default: the library beside tamrix)"},
        {"help", nullptr, "this text; with a command, the command's own (also -h, tamrix help COMMAND)"},
        {"version", nullptr, "the tool's version"},
    };
    return all;
}

bool takes(const CommandEntry *command, const OptionEntry &option)
{
    return std::string_view(option.name) != "lib" || !command || command->loads;
}

const CommandEntry *find_command(std::string_view name)
{
    for (const CommandEntry &command : commands())
        if (name == command.name)
            return &command;
    return nullptr;
}

std::string operand_text(const CommandEntry &command)
{
    return command.operand ? std::string(" ") + command.operand + (command.many ? "..." : "") : std::string();
}

std::string option_text(const OptionEntry &option)
{
    return std::string("--") + option.name + (option.value ? std::string(" ") + option.value : "");
}

std::string synopsis(const CommandEntry &command)
{
    std::string line = std::string("tamrix ") + command.name + operand_text(command);
    for (const OptionEntry &option : command.options)
        line += option.required ? " " + option_text(option) : " [" + option_text(option) + "]";
    return line;
}

std::string common_help(const CommandEntry *command)
{
    std::string text = "common options:\n";
    for (const OptionEntry &option : common_options())
        if (takes(command, option))
            text += "  " + padded(option_text(option), 12) + " " + option.help + "\n";
    return text;
}

void print_help()
{
    std::string text = "usage: tamrix COMMAND [ARGUMENTS] [OPTIONS]\n\n"
                       "Loads the Tamrix connector as the report application does and shows each step of an\n"
                       "exchange with it; writes and reads the exchange as the practice application does.\n\n"
                       "commands:\n";
    for (const CommandEntry &command : commands())
        text += "  " + column(std::string(command.name) + operand_text(command), 17) + " " + command.summary + "\n";
    text += "\n" + common_help(nullptr) +
            "\nBASE is an exchange base path: the exchange INI file's path without .ini, in the\n"
            "platform's own form. Exit status: 0 done, 1 failed (lint: findings), 2 wrong command\n"
            "line (lint: a file cannot be read). \"tamrix COMMAND --help\" tells more.\n";
    print(text);
}

void print_command_help(const CommandEntry &command)
{
    std::string text = "usage: " + synopsis(command) + "\n\n" + command.details;
    if (!command.options.empty()) {
        text += "\noptions:\n";
        for (const OptionEntry &option : command.options)
            text += "  " + column(option_text(option), 33) + option.help + "\n";
    }
    text += "\n" + common_help(&command) + "\nexample:\n  " + command.example + "\n";
    print(text);
}

// Returns the option that `word` names among the command's and the common
// ones, or null.
const OptionEntry *find_option(const CommandEntry *command, std::string_view word)
{
    if (command)
        for (const OptionEntry &option : command->options)
            if (word == option.name)
                return &option;
    for (const OptionEntry &option : common_options())
        if (word == option.name && takes(command, option))
            return &option;
    return nullptr;
}

int run(const std::vector<std::string> &args)
{
    Invocation call;
    const CommandEntry *command = nullptr;
    bool options_done = false;
    std::size_t first = 1;
    // "tamrix help [COMMAND]" is "tamrix [COMMAND] --help".
    if (args.size() > 1 && args[1] == "help") {
        call.options["help"] = "";
        first = 2;
    }
    for (std::size_t i = first; i < args.size(); ++i) {
        std::string_view word = args[i];
        if (word == "-h" && !options_done)
            word = "--help";
        if (options_done || word.size() < 2 || word.substr(0, 2) != "--" || word == "--") {
            if (word == "--" && !options_done) {
                options_done = true;
                continue;
            }
            if (!command) {
                command = find_command(word);
                if (!command)
                    throw UsageError("unknown command \"" + std::string(word) + "\"; \"tamrix --help\" lists them");
            } else {
                call.operands.emplace_back(word);
            }
            continue;
        }
        std::string name(word.substr(2));
        std::optional<std::string> value;
        if (auto equals = name.find('='); equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
        }
        const OptionEntry *option = find_option(command, name);
        if (!option)
            throw UsageError("unknown option --" + name +
                             (command ? std::string(" for ") + command->name : std::string(" before the command")));
        if (option->value && !value) {
            if (i + 1 >= args.size())
                throw UsageError("--" + name + " needs a value");
            value = args[++i];
        }
        if (!option->value && value)
            throw UsageError("--" + name + " takes no value");
        if (call.has(name) && name != "help")
            throw UsageError("--" + name + " is given twice");
        call.options[name] = value.value_or("");
    }
    if (call.has("version")) {
        print("tamrix " TAMRIX_VERSION " (" TAMRIX_LANE ")\n");
        return 0;
    }
    if (call.has("help")) {
        if (command)
            print_command_help(*command);
        else
            print_help();
        return 0;
    }
    if (!command)
        throw UsageError("no command given; \"tamrix --help\" lists them");
    std::size_t given = call.operands.size();
    bool fits = command->operand ? (command->many ? given >= 1 : given == 1) : given == 0;
    if (!fits)
        throw UsageError(command->operand ? std::string(command->name) + " needs " + (command->many ? "at least " : "") +
                                                "one " + command->operand + ": " + synopsis(*command)
                                          : std::string(command->name) + " takes no operand");
    for (const OptionEntry &option : command->options)
        if (option.required && !call.has(option.name))
            throw UsageError(std::string(command->name) + " needs --" + option.name + ": " + synopsis(*command));
    std::string library = call.get("lib");
    if (command->loads)
        call.library = library_to_load(library.empty() ? library : native_path(library));
    return command->run(call);
}

// Messages may carry bytes of the platform's own code page, such as a path.
std::string message_text(std::string_view text) { return valid_utf8(text) ? std::string(text) : utf8_from_cp1252(text); }

int main_utf8(const std::vector<std::string> &args)
{
    try {
        return run(args);
    } catch (const std::exception &e) {
        // A wrong command line is status 2; any other failure status 1.
        print_error("tamrix: " + message_text(e.what()) + "\n");
        return dynamic_cast<const UsageError *>(&e) ? 2 : 1;
    }
}

} // namespace
} // namespace tamrix::tool

#ifdef _WIN32
// The wide command line keeps every character; paths are made native from it.
int wmain(int argc, wchar_t **argv)
{
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i)
        args.push_back(tamrix::tool::utf8_from_wide(argv[i]));
    return tamrix::tool::main_utf8(args);
}
#else
int main(int argc, char **argv) { return tamrix::tool::main_utf8(std::vector<std::string>(argv, argv + argc)); }
#endif
