// tamrix lint on the command line: the files named (or standard input) each
// checked, the findings printed as editors and CI jobs read them (text,
// JSON or SARIF 2.1.0), the summary on standard error.
#include <algorithm>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "commands.h"
#include "console.h"
#include "lint.h"
#include "text.h"

namespace tamrix::tool {

namespace {

// One file as the run checked it.
struct Checked {
    std::string name;                 // as shown, UTF-8
    bool standard_input = false;
    std::optional<std::string> error; // why it could not be read
    std::string bytes;                // what was read, for the SARIF snippets
    LintReport report;
};

const char *severity_name(const LintRule &rule) { return rule.severity == LintRule::error ? "error" : "warning"; }

std::string as_text(const std::vector<Checked> &files)
{
    std::string out;
    for (const Checked &file : files)
        for (const LintFinding &finding : file.report.findings) {
            const LintRule &rule = lint_rules()[finding.rule];
            out += file.name + ":" + std::to_string(finding.line) + ":" + std::to_string(finding.column) + ": " +
                   severity_name(rule) + ": " + finding.message + " [" + rule.id + "]\n";
        }
    return out;
}

std::string as_json(const std::vector<Checked> &files, int errors, int warnings)
{
    std::string out = "{\n  \"tool\": \"tamrix lint\",\n  \"version\": \"" TAMRIX_VERSION "\",\n  \"files\": [";
    for (std::size_t i = 0; i < files.size(); ++i) {
        const Checked &file = files[i];
        out += std::string(i ? "," : "") + "\n    {\"file\": " + json_quote(file.name) +
               ", \"readable\": " + (file.error ? "false" : "true");
        if (file.error) {
            out += ", \"error\": " + json_quote(*file.error) + "}";
            continue;
        }
        out += ", \"data_keys\": " + std::to_string(file.report.data_keys) + ", \"findings\": [";
        for (std::size_t k = 0; k < file.report.findings.size(); ++k) {
            const LintFinding &finding = file.report.findings[k];
            const LintRule &rule = lint_rules()[finding.rule];
            out += std::string(k ? "," : "") + "\n      {\"line\": " + std::to_string(finding.line) +
                   ", \"column\": " + std::to_string(finding.column) + ", \"severity\": \"" + severity_name(rule) +
                   "\", \"rule\": \"" + rule.id + "\", \"message\": " + json_quote(finding.message) + "}";
        }
        out += file.report.findings.empty() ? "]}" : "\n    ]}";
    }
    out += files.empty() ? "],\n" : "\n  ],\n";
    return out + "  \"errors\": " + std::to_string(errors) + ",\n  \"warnings\": " + std::to_string(warnings) + "\n}\n";
}

// A path as a URI reference: "/" between the parts, every byte of its UTF-8
// beyond the unreserved ones percent-encoded (a drive's colon kept), as URIs
// take characters (RFC 3986), whatever the system's code page.
std::string uri_path(std::string_view native)
{
    std::string out;
    for (char c : utf8_path(native)) {
        auto byte = static_cast<unsigned char>(c);
        bool keep = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                    std::string_view("-._~/").find(c) != std::string_view::npos;
#ifdef _WIN32
        if (c == '\\')
            c = '/', keep = true;
        // A drive's colon: "C:/..."
        keep = keep || (c == ':' && out.size() == 1);
#endif
        out += keep ? std::string(1, c) : "%" + hex(byte, 2, false);
    }
    return out;
}

// Returns whether the path is absolute in the lane's form.
bool absolute(std::string_view path)
{
#ifdef _WIN32
    return (path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) ||
           path.substr(0, 2) == "\\\\" || path.substr(0, 2) == "//";
#else
    return !path.empty() && path[0] == '/';
#endif
}

// An absolute path as a file: URI.
std::string file_uri(std::string_view path)
{
    std::string uri = uri_path(path);
    if (uri.compare(0, 2, "//") == 0)
        return "file:" + uri; // a share: file://server/share/...
    return uri[0] == '/' ? "file://" + uri : "file:///" + uri;
}

// The current folder as a file: URI ending in "/", the base of relative paths.
std::string current_folder_uri()
{
    char folder[4096];
#ifdef _WIN32
    DWORD length = GetCurrentDirectoryA(sizeof folder, folder);
    std::string path = length > 0 && length < sizeof folder ? std::string(folder, length) : std::string(".");
#else
    std::string path = getcwd(folder, sizeof folder) ? std::string(folder) : std::string(".");
#endif
    std::string uri = file_uri(path);
    return uri.back() == '/' ? uri : uri + "/";
}

// The file's place in a SARIF log: a path relative to the current folder
// under the base SRCROOT, an absolute path as a file: URI, standard input as
// the artifact "-" under the base STDIN.
std::string artifact_location(const Checked &file, const std::string &path)
{
    if (file.standard_input)
        return "{\"uri\": \"-\", \"uriBaseId\": \"STDIN\", \"description\": {\"text\": \"standard input\"}}";
    if (absolute(path))
        return "{\"uri\": " + json_quote(file_uri(path)) + "}";
    return "{\"uri\": " + json_quote(uri_path(path)) + ", \"uriBaseId\": \"SRCROOT\"}";
}

// The lines of a file as its text, in UTF-8, their line ends left out; an
// empty file has one empty line, where a finding on the whole file lies.
std::vector<std::string> text_lines(const std::string &bytes)
{
    std::vector<std::string> lines;
    // The reader passes over a UTF-8 byte-order mark: line 1 starts after it.
    for (std::size_t begin = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0; begin < bytes.size();) {
        std::size_t end = bytes.find('\n', begin);
        std::size_t stop = end == std::string::npos ? bytes.size() : end;
        std::string_view line(bytes.data() + begin, stop - begin);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(utf8_from_cp1252(line));
        if (end == std::string::npos)
            break;
        begin = end + 1;
    }
    if (lines.empty())
        lines.emplace_back();
    return lines;
}

// The finding's region with its snippet (the line from the finding's
// column on) and the lines around it as its context (a file of one line has
// none); a snippet that would
// hold a line longer than 4096 characters is left out.
std::string regions(const LintFinding &finding, const std::vector<std::string> &lines)
{
    const std::size_t longest = 4096;
    auto line_of = [&](int number) -> const std::string * {
        if (number < 1 || static_cast<std::size_t>(number) > lines.size())
            return nullptr;
        const std::string &text = lines[static_cast<std::size_t>(number) - 1];
        return text.size() > longest ? nullptr : &text;
    };
    std::string out = "\"region\": {\"startLine\": " + std::to_string(finding.line) +
                      ", \"startColumn\": " + std::to_string(finding.column);
    if (const std::string *line = line_of(finding.line)) {
        // The column counts the file's bytes, each one character of Windows-1252.
        std::size_t characters = static_cast<std::size_t>(finding.column) - 1, at = 0;
        for (; characters > 0 && at < line->size(); --characters) {
            auto decoded = decode_utf8(*line, at);
            at += decoded ? decoded->length : 1;
        }
        out += ", \"snippet\": {\"text\": " + json_quote(line->substr(std::min(at, line->size()))) + "}";
    }
    out += "}";
    int first = std::max(1, finding.line - 1);
    int last = std::min(static_cast<int>(lines.size()), finding.line + 1);
    // A context is more than the region: not for a file of one line.
    if (last <= first)
        return out;
    std::string context;
    for (int number = first; number <= last; ++number) {
        const std::string *line = line_of(number);
        if (!line)
            return out;
        context += *line + (number < last ? "\n" : "");
    }
    return out + ", \"contextRegion\": {\"startLine\": " + std::to_string(first) + ", \"endLine\": " +
           std::to_string(last) + ", \"snippet\": {\"text\": " + json_quote(context) + "}}";
}

// A sentence with its first letter a capital and a full stop at its end.
std::string sentence(std::string_view text)
{
    std::string out(text);
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z')
        out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out.empty() || out.back() == '.' ? out : out + ".";
}

std::string as_sarif(const std::vector<Checked> &files, const std::vector<std::string> &paths)
{
    const auto &rules = lint_rules();
    std::string readme = program_directory() + "README.md";
    std::string out = "{\n  \"$schema\": \"https://json.schemastore.org/sarif-2.1.0.json\",\n  \"version\": \"2.1.0\",\n"
                      "  \"runs\": [\n    {\n      \"tool\": {\n        \"driver\": {\n"
                      "          \"name\": \"tamrix lint\",\n          \"version\": \"" TAMRIX_VERSION "\",\n"
                      "          \"semanticVersion\": \"" TAMRIX_VERSION "\",\n"
                      "          \"informationUri\": " + json_quote(file_uri(readme)) + ",\n"
                      "          \"rules\": [";
    for (std::size_t i = 0; i < rules.size(); ++i)
        out += std::string(i ? "," : "") + "\n            {\"id\": \"" + sarif_rule_id(i) + "\", \"name\": \"" +
               sarif_rule_name(i) + "\", \"shortDescription\": {\"text\": " + json_quote(sentence(rules[i].summary)) +
               "}, \"fullDescription\": {\"text\": " +
               json_quote(sentence(rules[i].summary) + " The text and JSON forms of tamrix lint name this rule " +
                          rules[i].id + ".") +
               "}, \"help\": {\"text\": " + json_quote(rules[i].help) + "}, \"defaultConfiguration\": {\"level\": \"" +
               severity_name(rules[i]) + "\"}, \"properties\": {\"tags\": [\"" + rules[i].id + "\"]}}";
    out += "\n          ]\n        }\n      },\n";
    // Files that could not be read are the run's own notifications.
    std::string notifications;
    for (std::size_t i = 0; i < files.size(); ++i)
        if (files[i].error)
            notifications += std::string(notifications.empty() ? "" : ",") +
                             "\n            {\"level\": \"error\", \"message\": {\"text\": " +
                             json_quote("cannot read " + files[i].name + ": " + *files[i].error) +
                             "}, \"locations\": [{\"physicalLocation\": {\"artifactLocation\": " +
                             artifact_location(files[i], paths[i]) + "}}]}";
    out += "      \"invocations\": [\n        {\"executionSuccessful\": " +
           std::string(notifications.empty() ? "true" : "false") + ", \"toolExecutionNotifications\": [" +
           notifications + (notifications.empty() ? "]}\n" : "\n          ]}\n") + "      ],\n";
    out += "      \"originalUriBaseIds\": {\"SRCROOT\": {\"uri\": " + json_quote(current_folder_uri()) +
           "}, \"STDIN\": {\"description\": {\"text\": \"the standard input of tamrix lint\"}}},\n";
    out += "      \"columnKind\": \"unicodeCodePoints\",\n      \"results\": [";
    bool first = true;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const Checked &file = files[i];
        std::vector<std::string> lines = file.report.findings.empty() ? std::vector<std::string>() : text_lines(file.bytes);
        for (const LintFinding &finding : file.report.findings) {
            const LintRule &rule = rules[finding.rule];
            out += std::string(first ? "" : ",") + "\n        {\"ruleId\": \"" + sarif_rule_id(finding.rule) +
                   "\", \"ruleIndex\": " + std::to_string(finding.rule) + ", \"level\": \"" + severity_name(rule) +
                   "\", \"message\": {\"text\": " + json_quote(sentence(finding.message)) +
                   "}, \"locations\": [{\"physicalLocation\": {\"artifactLocation\": " +
                   artifact_location(file, paths[i]) + ", " + regions(finding, lines) + "}}]}";
            first = false;
        }
    }
    out += first ? "]\n" : "\n      ]\n";
    return out + "    }\n  ]\n}\n";
}

} // namespace

int lint_command(const Invocation &call)
{
    std::string format = call.get("format", "text");
    if (format != "text" && format != "json" && format != "sarif")
        throw UsageError("--format takes text, json or sarif, not \"" + format + "\"");
    std::vector<Checked> files;
    std::vector<std::string> paths; // as given, native
    bool input_taken = false;
    for (const std::string &operand : call.operands) {
        Checked file;
        std::optional<std::string> bytes;
        std::string error;
        if (operand == "-") {
            if (input_taken)
                throw UsageError("standard input (-) is named twice");
            input_taken = true;
            file.name = "<stdin>";
            file.standard_input = true;
            bytes = read_standard_input(error);
        } else {
            std::string path = native_path(operand);
            file.name = shown_path(path);
            bytes = read_whole_file(path, error);
        }
        paths.push_back(operand == "-" ? std::string("-") : native_path(operand));
        if (bytes) {
            file.report = lint_exchange(*bytes);
            if (format == "sarif")
                file.bytes = std::move(*bytes);
        } else {
            file.error = error;
        }
        files.push_back(std::move(file));
    }

    int errors = 0, warnings = 0, unreadable = 0;
    for (const Checked &file : files) {
        unreadable += file.error.has_value();
        for (const LintFinding &finding : file.report.findings)
            ++(lint_rules()[finding.rule].severity == LintRule::error ? errors : warnings);
    }
    print(format == "json" ? as_json(files, errors, warnings) : format == "sarif" ? as_sarif(files, paths) : as_text(files));

    std::string summary;
    for (const Checked &file : files)
        if (file.error)
            summary += "tamrix: cannot read " + file.name + ": " + *file.error + "\n";
    std::size_t checked = files.size() - static_cast<std::size_t>(unreadable);
    std::string findings = errors + warnings == 0 ? std::string("no findings")
                                                  : counted(errors + warnings, "finding") + " (" +
                                                        counted(errors, "error") + ", " + counted(warnings, "warning") +
                                                        ")";
    if (checked == 0)
        summary += "tamrix lint: no file checked";
    else if (unreadable)
        summary += "tamrix lint: " + std::to_string(checked) + " of " + counted(static_cast<long long>(files.size()), "file") +
                   " checked, " + findings;
    else
        summary += "tamrix lint: " + counted(static_cast<long long>(files.size()), "file") + ", " + findings;
    if (files.size() == 1 && !files[0].error)
        summary += "; " + std::to_string(files[0].report.data_keys) + " of " + std::to_string(FIELD_COUNT) +
                   " data keys given";
    if (unreadable)
        summary += "; " + std::to_string(unreadable) + " not read";
    print_error(summary + "\n");
    return unreadable ? 2 : errors + warnings ? 1 : 0;
}

} // namespace tamrix::tool
