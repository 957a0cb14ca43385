// The tool's commands, each given the command line as parsed.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "session.h"
#include "store.h"
#include "text.h"

namespace tamrix::tool {

struct Invocation {
    std::vector<std::string> operands;                          // UTF-8
    std::map<std::string, std::string, std::less<>> options;    // by name without "--"; a flag holds ""
    std::string library;                                        // the connector to load, native (commands that load it)

    bool has(std::string_view name) const { return options.find(name) != options.end(); }
    // The option's value, or `fallback` when it is not given.
    std::string get(std::string_view name, std::string fallback = {}) const
    {
        auto found = options.find(name);
        return found == options.end() ? fallback : found->second;
    }
};

// Each returns the exit status: 0 done, 1 failed (lint: findings); a wrong
// command line throws UsageError, a failed operation may throw Failure.
int info_command(const Invocation &call);
int fields_command(const Invocation &call);
int store_command(const Invocation &call);
int read_command(const Invocation &call);
int exchange_command(const Invocation &call);
int lint_command(const Invocation &call);
int write_command(const Invocation &call);
int result_command(const Invocation &call);

// A text option (such as --description) in Windows-1252, the connector's
// code page; throws UsageError when it cannot be written in it.
std::string cp1252_option(const Invocation &call, std::string_view name, std::string fallback = {});

// The document named by --data and --html (empty parts when neither is
// given) with the record time of --time, or now. Throws UsageError for a
// wrong or unreadable option.
Document document_options(const Invocation &call);

// A line of a two-column listing: the label, then the value.
inline std::string row(const std::string &label, const std::string &value)
{
    return column(label, 16) + value + "\n";
}


} // namespace tamrix::tool
