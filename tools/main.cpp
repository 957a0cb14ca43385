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
#include "text.h"

namespace tamrix::tool {
namespace {

struct OptionEntry {
    const char *name;
    const char *value; // what the value is, or null for a flag
    const char *help;
    bool required = false;
};

struct CommandEntry {
    const char *name;
    const char *operand; // the one operand, or null for none
    const char *summary;
    std::vector<OptionEntry> options;
    int (*run)(const Invocation &);
    const char *details;
    const char *example;
};

const std::vector<CommandEntry> &commands()
{
    static const std::vector<CommandEntry> all = {
        {"info", nullptr, "the connector's identity: options 0 to 6 and 18, the picture, the version",
         {{"picture", "FILE", "write the picture resource out as a .bmp file (win32)"}}, info_command,
         "Asks the options that need no cabinet and the picture's identifier, as the host does\n"
         "when it loads the connector. In the win32 lane it also reads the version resource, and\n"
         "--picture writes bitmap 100 with a file header, so that any viewer opens it.\n",
         "tamrix info --picture picture.bmp"},
        {"fields", "BASE", "the user directory and the 46 fields of an exchange",
         {{"json", nullptr, "print JSON instead of a table"}}, fields_command,
         "Opens the cabinet on the exchange base path BASE (the exchange INI file's path\n"
         "without .ini) and reads every field as the host does: its identifier, key, kind and\n"
         "value, a date as its day, month and year. Texts are converted from Windows-1252.\n",
         "tamrix fields C:\\Exchange\\patient --json"},
        {"store", "BASE", "store a document as the host does",
         {{"data", "FILE", "the document's data part", true},
          {"html", "FILE", "the document's HTML part", true},
          {"time", "\"YYYY-MM-DD HH:MM:SS\"", "the record time, local time (default: now)"},
          {"description", "TEXT", "the description left for the practice application"}},
         store_command,
         "Asks the PDF path, stores the two parts with the record time, stores the description,\n"
         "then checks the document files, the write marker and the description, and reads the\n"
         "record back. Exit status 1 when any of it did not come out as stored.\n",
         "tamrix store C:\\Exchange\\patient --data doc.dat --html doc.htm --description \"Compte rendu\""},
        {"read", "BASE", "count, list and read back the stored document",
         {{"data-out", "FILE", "write the data part there, as the host receives it"},
          {"html-out", "FILE", "write the HTML part there, as the host receives it"}},
         read_command,
         "Counts and lists the records, then reads the one record through a cursor with its\n"
         "HTML part: the sizes the host sees (a part ends at its first zero byte), the record\n"
         "time and the reference; a second read on the same cursor shows that it is spent.\n",
         "tamrix read C:\\Exchange\\patient --html-out back.htm"},
        {"exchange", "BASE", "one whole exchange, step by step as the host makes it",
         {{"data", "FILE", "the document's data part (default: one made from the fields)"},
          {"html", "FILE", "the document's HTML part (default: one made from the fields)"},
          {"time", "\"YYYY-MM-DD HH:MM:SS\"", "the record time, local time (default: now)"},
          {"description", "TEXT", "the document's description (default: \"Compte rendu du\" and the date)"}},
         exchange_command,
         "Identity, cabinet, fields, existing record, PDF path, store, description, read back\n"
         "and close, each on a line with its outcome, then the exchange INI file's result section.\n"
         "Exit status 1 when a step failed.\n",
         "tamrix exchange C:\\Exchange\\patient --data doc.dat --html doc.htm"},
        {"lint", "INIFILE", "check an exchange INI file without loading the connector", {}, lint_command,
         "Reads the file as the connector reads it and reports, each with its line: a missing\n"
         "data section, unknown keys (with the nearest known one), keys and sections given twice,\n"
         "dates that are not day/month/year or no real date, integers that do not read whole,\n"
         "values longer than 259 characters, text that is not Windows-1252 (UTF-8, byte-order\n"
         "marks, bytes without a character) and lines the reader passes over.\n"
         "Exit status 0 clean, 1 findings, 2 unreadable file.\n",
         "tamrix lint C:\\Exchange\\patient.ini"},
    };
    return all;
}

const CommandEntry *find_command(std::string_view name)
{
    for (const CommandEntry &command : commands())
        if (name == command.name)
            return &command;
    return nullptr;
}

std::string padded(std::string text, std::size_t width)
{
    if (text.size() < width)
        text.append(width - text.size(), ' ');
    return text;
}

std::string synopsis(const CommandEntry &command)
{
    std::string line = std::string("tamrix ") + command.name;
    if (command.operand)
        line += std::string(" ") + command.operand;
    for (const OptionEntry &option : command.options) {
        std::string part = std::string("--") + option.name + (option.value ? std::string(" ") + option.value : "");
        line += option.required ? " " + part : " [" + part + "]";
    }
    return line;
}

const char *const common_help = "common options:\n"
                                "  --lib PATH   load this build of the connector (default: the library beside tamrix)\n"
                                "  --help       this text; with a command, the command's own\n"
                                "  --version    the tool's version\n";

void print_help()
{
    std::string text = "usage: tamrix COMMAND [ARGUMENTS] [OPTIONS]\n\n"
                       "Loads the Tamrix connector as the report application does and shows each step of an\n"
                       "exchange with it.\n\ncommands:\n";
    for (const CommandEntry &command : commands())
        text += "  " + padded(std::string(command.name) + (command.operand ? std::string(" ") + command.operand : ""), 18) +
                command.summary + "\n";
    text += std::string("\n") + common_help +
            "\nBASE is an exchange base path: the exchange INI file's path without .ini, in the\n"
            "platform's own form. Exit status: 0 done, 1 failed (lint: findings), 2 wrong command\n"
            "line (lint: the file cannot be read). \"tamrix COMMAND --help\" tells more.\n";
    print(text);
}

void print_command_help(const CommandEntry &command)
{
    std::string text = "usage: " + synopsis(command) + "\n\n" + command.details;
    if (!command.options.empty()) {
        text += "\noptions:\n";
        for (const OptionEntry &option : command.options)
            text += "  " +
                    padded(std::string("--") + option.name + (option.value ? std::string(" ") + option.value : ""),
                           34) +
                    option.help + "\n";
    }
    text += std::string("\n") + common_help + "\nexample:\n  " + command.example + "\n";
    print(text);
}

// Returns the option that `word` names among the command's, or null.
const OptionEntry *find_option(const CommandEntry *command, std::string_view word)
{
    if (!command)
        return nullptr;
    for (const OptionEntry &option : command->options)
        if (word == option.name)
            return &option;
    return nullptr;
}

int run(const std::vector<std::string> &args)
{
    Invocation call;
    const CommandEntry *command = nullptr;
    bool help = false;
    bool options_done = false;
    std::string library;
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string_view word = args[i];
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
        if (name == "help") {
            help = true;
            continue;
        }
        if (name == "version") {
            print("tamrix " TAMRIX_VERSION " (" TAMRIX_LANE ")\n");
            return 0;
        }
        const OptionEntry *option = find_option(command, name);
        bool takes_value = name == "lib" || (option && option->value);
        if (name != "lib" && !option)
            throw UsageError("unknown option --" + name +
                             (command ? std::string(" for ") + command->name : std::string(" before the command")));
        if (takes_value && !value) {
            if (i + 1 >= args.size())
                throw UsageError("--" + name + " needs a value");
            value = args[++i];
        }
        if (!takes_value && value)
            throw UsageError("--" + name + " takes no value");
        bool again = name == "lib" ? !library.empty() : call.has(name);
        if (again)
            throw UsageError("--" + name + " is given twice");
        if (name == "lib")
            library = *value;
        else
            call.options[name] = value.value_or("");
    }
    if (help) {
        if (command)
            print_command_help(*command);
        else
            print_help();
        return 0;
    }
    if (!command)
        throw UsageError("no command given; \"tamrix --help\" lists them");
    std::size_t wanted = command->operand ? 1 : 0;
    if (call.operands.size() != wanted)
        throw UsageError(wanted ? std::string(command->name) + " needs one " + command->operand + ": " + synopsis(*command)
                                : std::string(command->name) + " takes no operand");
    for (const OptionEntry &option : command->options)
        if (option.required && !call.has(option.name))
            throw UsageError(std::string(command->name) + " needs --" + option.name + ": " + synopsis(*command));
    call.library = library_to_load(library.empty() ? library : native_path(library));
    return command->run(call);
}

// Messages may carry bytes of the platform's own code page, such as a path.
std::string message_text(std::string_view text) { return valid_utf8(text) ? std::string(text) : utf8_from_cp1252(text); }

int main_utf8(const std::vector<std::string> &args)
{
    try {
        return run(args);
    } catch (const UsageError &e) {
        print_error("tamrix: " + message_text(e.what()) + "\n");
        return 2;
    } catch (const Failure &e) {
        print_error("tamrix: " + message_text(e.what()) + "\n");
        return 1;
    } catch (const std::exception &e) {
        print_error("tamrix: " + message_text(e.what()) + "\n");
        return 1;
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
