// The exchange linter: what the connector will make of an exchange INI file,
// as findings with their place, their rule and its severity.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tamrix::tool {

struct LintRule {
    enum Severity { warning, error };
    const char *id;       // stable, for editors and CI filters
    Severity severity;
    const char *summary;  // what the rule finds, in one line
    const char *help;     // what to do about it, in whole sentences
};

// Every rule, in a fixed order; a finding names its rule by index.
const std::vector<LintRule> &lint_rules();

struct LintFinding {
    int line;            // counted from 1; a finding on the whole file is on line 1
    int column;          // in bytes, counted from 1
    std::size_t rule;    // index in lint_rules()
    std::string message; // UTF-8
};

struct LintReport {
    std::vector<LintFinding> findings; // by line, then column
    int data_keys = 0;                 // known keys of [data] given
};

// The rule's identifier in SARIF logs, in the form code-scanning services
// expect ("TMX1001"), and its friendly name in Pascal case ("Utf16File").
std::string sarif_rule_id(std::size_t rule);
std::string sarif_rule_name(std::size_t rule);

// Checks the bytes of an exchange INI file.
LintReport lint_exchange(std::string bytes);

} // namespace tamrix::tool
