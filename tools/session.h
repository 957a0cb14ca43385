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
    // than the connector takes.
    std::string open_cabinet(const std::string &base);

    // The connector's answer to a text option (1, 2, 18 or 21).
    std::string text_option(int code);

private:
    std::string path_;
    std::unique_ptr<Library> library_;
};

// The longest exchange base path: the connector adds four characters and
// keeps 259.
constexpr std::size_t base_path_max = 255;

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

// Reads the 46 fields in the table's order, copying each answer at once.
std::vector<FieldAnswer> read_fields(const Api &api);

const char *kind_name(field_kind kind);
// The day, month and year of a date answer.
std::string date_words(const SYSTEMTIME &date);
// A field's value for a terminal line.
std::string shown_value(const FieldAnswer &field);

// "YYYY-MM-DD HH:MM:SS".
std::string format_time(const SYSTEMTIME &time);
// The time of a text "YYYY-MM-DD HH:MM:SS" when it names a real moment.
std::optional<SYSTEMTIME> parse_time(std::string_view text);
// The local time now, to the second.
SYSTEMTIME local_now();
const char *weekday_name(int day_of_week);

// The document the tool hands to the connector.
struct Document {
    std::string data;
    std::string html;
    SYSTEMTIME time{};
};

// What became of BVX_RecordNew, checked against the files it is to leave.
struct StoreCheck {
    int answer = 0;
    std::vector<std::string> problems; // empty when the document stands as stored
};

StoreCheck store_document(Session &session, const std::string &base, const Document &document);

// What became of the description (option 22), checked in the INI file.
struct DescriptionCheck {
    int answer = 0;
    std::string stored;                // the value the INI file now holds, Windows-1252
    std::vector<std::string> problems; // empty when the practice application reads it back
};

DescriptionCheck store_description(Session &session, const std::string &base, const std::string &description);

// One pass of a cursor over the records, as the host reads them.
struct ReadBack {
    bool cursor = false;        // BVX_RecordOpen gave a cursor
    int answer = 0;             // the first BVX_RecordReadNext
    bool data_delivered = false;
    std::string data;           // the data part up to its end mark
    bool info_filled = false;
    SYSTEMTIME time{};
    std::uint64_t reference = 0;
    bool html_delivered = false;
    std::string html;           // the HTML part up to its end mark
    int second_answer = -1;     // the next BVX_RecordReadNext on the same cursor
};

ReadBack read_record(Session &session, bool with_html);

// What differs between a read-back and the document stored: the parts as far
// as the host sees them (up to their first zero byte) and the record time to
// the second. Empty when they agree.
std::vector<std::string> compare_read_back(const ReadBack &back, const Document &document);

// The lines of the exchange INI file's `result` section as the practice
// application finds them, in UTF-8; empty when there is none.
std::vector<std::string> result_lines(const std::string &base);

} // namespace tamrix::tool
