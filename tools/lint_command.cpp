// tamrix lint on the command line: the files named (or standard input) each
// checked, the findings printed as editors and CI jobs read them (text,
// JSON or SARIF 2.1.0), the summary on standard error.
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

// A path as a URI reference: absolute paths as file: URIs, relative ones
// relative, "/" between the parts, every other byte beyond the unreserved
// ones percent-encoded.
std::string uri_of(std::string_view path)
{
    std::string slashed(path);
#ifdef _WIN32
    for (char &c : slashed)
        if (c == '\\')
            c = '/';
    bool drive = slashed.size() >= 3 && slashed[1] == ':' && slashed[2] == '/';
    bool share = slashed.compare(0, 2, "//") == 0;
    std::string prefix = drive ? "file:///" : share ? "file:" : "";
#else
    std::string prefix = !slashed.empty() && slashed[0] == '/' ? "file://" : "";
#endif
    std::string out = prefix;
    for (char c : slashed) {
        auto byte = static_cast<unsigned char>(c);
        bool keep = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                    std::string_view("-._~/").find(c) != std::string_view::npos ||
                    (c == ':' && !prefix.empty() && out.size() == prefix.size() + 1);
        if (keep) {
            out += c;
        } else {
            out += "%" + hex(byte, 2, false);
        }
    }
    return out;
}

std::string as_sarif(const std::vector<Checked> &files)
{
    const auto &rules = lint_rules();
    std::string out = "{\n  \"$schema\": \"https://json.schemastore.org/sarif-2.1.0.json\",\n  \"version\": \"2.1.0\",\n"
                      "  \"runs\": [\n    {\n      \"tool\": {\n        \"driver\": {\n"
                      "          \"name\": \"tamrix lint\",\n          \"version\": \"" TAMRIX_VERSION "\",\n"
                      "          \"rules\": [";
    for (std::size_t i = 0; i < rules.size(); ++i)
        out += std::string(i ? "," : "") + "\n            {\"id\": \"" + rules[i].id +
               "\", \"shortDescription\": {\"text\": " + json_quote(rules[i].summary) +
               "}, \"defaultConfiguration\": {\"level\": \"" + severity_name(rules[i]) + "\"}}";
    out += "\n          ]\n        }\n      },\n      \"columnKind\": \"unicodeCodePoints\",\n      \"results\": [";
    bool first = true;
    for (const Checked &file : files)
        for (const LintFinding &finding : file.report.findings) {
            const LintRule &rule = rules[finding.rule];
            out += std::string(first ? "" : ",") + "\n        {\"ruleId\": \"" + rule.id +
                   "\", \"ruleIndex\": " + std::to_string(finding.rule) + ", \"level\": \"" + severity_name(rule) +
                   "\", \"message\": {\"text\": " + json_quote(finding.message) + "}";
            if (!file.standard_input)
                out += ", \"locations\": [{\"physicalLocation\": {\"artifactLocation\": {\"uri\": " +
                       json_quote(uri_of(file.name)) + "}, \"region\": {\"startLine\": " +
                       std::to_string(finding.line) + ", \"startColumn\": " + std::to_string(finding.column) + "}}}]";
            out += "}";
            first = false;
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
        if (bytes)
            file.report = lint_exchange(std::move(*bytes));
        else
            file.error = error;
        files.push_back(std::move(file));
    }

    int errors = 0, warnings = 0, unreadable = 0;
    for (const Checked &file : files) {
        unreadable += file.error.has_value();
        for (const LintFinding &finding : file.report.findings)
            ++(lint_rules()[finding.rule].severity == LintRule::error ? errors : warnings);
    }
    print(format == "json" ? as_json(files, errors, warnings) : format == "sarif" ? as_sarif(files) : as_text(files));

    std::string summary;
    for (const Checked &file : files)
        if (file.error)
            summary += "tamrix: cannot read " + file.name + ": " + *file.error + "\n";
    summary += "tamrix lint: " + counted(static_cast<long long>(files.size()), "file") + ", " +
               (errors + warnings == 0 ? std::string("no findings")
                                       : counted(errors + warnings, "finding") + " (" + counted(errors, "error") + ", " +
                                             counted(warnings, "warning") + ")");
    if (files.size() == 1 && !files[0].error)
        summary += "; " + std::to_string(files[0].report.data_keys) + " of " + std::to_string(FIELD_COUNT) +
                   " data keys given";
    if (unreadable)
        summary += "; " + std::to_string(unreadable) + " not read";
    print_error(summary + "\n");
    return unreadable ? 2 : errors + warnings ? 1 : 0;
}

} // namespace tamrix::tool
