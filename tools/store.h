// The document the tool stores through the connector, and the checks of
// what the store, the description and the read-back left behind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "session.h"

namespace tamrix::tool {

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

// The zero bytes inside the parts, as findings: the host sees a part only
// up to its first one.
std::vector<std::string> zero_bytes(const Document &document);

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

class Road;

// The parts of a read-back, as far as they came: "data 12 bytes, HTML missing".
std::string read_back_parts(const ReadBack &back);

// The steps of a store as the host makes it, each printed on `road`: the
// PDF path, the store (refused for a zero byte inside a part unless
// `allow_zero`), the description when one is given, the read-back. `note`
// follows the parts' sizes on the store's line.
void store_steps(Road &road, Session &session, const std::string &base, const Document &document,
                 const std::optional<std::string> &description, bool allow_zero, const std::string &note);

} // namespace tamrix::tool
