// The tool as a host: the connector loaded through the host-side loader, and
// the host's calls that several commands make, each with what it takes to
// tell the user whether the call did what the host expects.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fields.h"
#include "host.h"

namespace tamrix::tool {

class Session {
public:
    // Loads the connector at `library` (a native path); throws Failure when
    // it cannot be loaded or lacks one of the host's exports.
    explicit Session(const std::string &library);

    const Api &api() const { return library_->api(); }
    Library &library() { return *library_; }
    const std::string &path() const { return path_; }

    // One line for each message box the connector showed since the last
    // call, in UTF-8.
    std::vector<std::string> boxes();

    // Opens the cabinet on the exchange base path `base` (native) and
    // answers the user directory; throws UsageError for a base path longer
    // than the connector takes; see require_exchange_file for the others.
    // When the file is no exchange INI file it says so on standard error,
    // and `note` (when given) receives the sentence.
    std::string open_cabinet(const std::string &base, bool create = false, bool create_allowed = false,
                             std::optional<std::string> *note = nullptr);

    // The connector's answer to a text option (1, 2, 18 or 21).
    std::string text_option(int code);

private:
    std::string path_;
    std::unique_ptr<Library> library_;
};

// Throws Failure when the exchange INI file of `base` is a folder or,
// unless `create`, cannot be read (`create_allowed`: the command takes
// --create, and the message says so). When the file is there but is no
// exchange INI file, returns not_an_exchange's sentence. `bytes`, when
// given, receives the bytes read (none when the file is not there).
std::optional<std::string> require_exchange_file(const std::string &base, bool create = false,
                                                 bool create_allowed = false, std::string *bytes = nullptr);

// Throws UsageError for an empty exchange base path or one longer than the
// connector takes.
void check_base_path(const std::string &base);

// Returns whether the base path ends in ".ini", in any case: the INI file
// itself named where its path without .ini belongs.
bool names_ini_file(const std::string &base);

// When `bytes` are no exchange INI file (empty, UTF-16, or with zero bytes,
// as a binary file has), what they are and what the connector does with
// them, in one sentence; nothing for 8-bit text.
std::optional<std::string> not_an_exchange(std::string_view bytes);

// The line that tells the user so: "tamrix: BASE.ini is not an exchange INI
// file: ...".
std::string not_an_exchange_line(const std::string &base, const std::string &note);

// The longest value of the exchange INI file the connector keeps.
constexpr std::size_t longest_value = VALUE_MAX;

// The default connector beside the tool, or `given` (native) made explicit,
// so that the platform's loader takes it from where it is named and not
// from its search path.
std::string library_to_load(const std::string &given);

// One field as the connector answered it.
struct FieldAnswer {
    const field_entry *field = nullptr;
    int answer = 0;
    std::string text; // text fields, in Windows-1252
    int number = 0;   // integer fields
    SYSTEMTIME date{}; // date fields
};

// Reads the fields in the table's order, copying each answer at once.
std::vector<FieldAnswer> read_fields(const Api &api);

const char *kind_name(field_kind kind);
// The day, month and year of a date answer.
std::string date_words(const SYSTEMTIME &date);
// A field's value for a terminal line.
std::string shown_value(const FieldAnswer &field);

} // namespace tamrix::tool
