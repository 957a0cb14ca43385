// The store as the host makes it, and what the tool checks after it: the
// document files, the write marker, the description, the read-back; after a
// failure, what stands in the way.
#include "store.h"

#include <filesystem>
#include <memory>
#include <optional>

#include "commands.h"
#include "console.h"
#include "device_names.h"
#include "result.h"
#include "steps.h"
#include "ini.h"
#include "text.h"
#include "times.h"
#include "work_names.h"

namespace tamrix::tool {

namespace {

// Returns the bytes a host sees of a part: those before the first zero byte.
std::string_view visible(std::string_view part) { return part.substr(0, part.find('\0')); }

// Returns whether the document file `path` holds `expected`, and says what
// it holds otherwise.
bool check_file(const std::string &path, const std::string &what, std::string_view expected,
                std::vector<std::string> &problems)
{
    std::string error;
    auto bytes = read_whole_file(path, error);
    if (!bytes)
        problems.push_back("the " + what + " " + shown_path(path) + " cannot be read: " + error);
    else if (*bytes != expected)
        problems.push_back("the " + what + " " + shown_path(path) + " does not hold the part stored: it holds " +
                           bytes_text(bytes->size()) + ", which differ from the " + std::to_string(expected.size()) +
                           " stored");
    return bytes && *bytes == expected;
}

// Says so when this user may not create files in the folder of `base`: the
// connector writes every new file beside its place first. The probe is the
// exchange's writer lock, taken and let go at once as a writer does; a lock
// that another writer holds tells nothing.
std::optional<std::string> forbids_creating(const std::string &base, const std::string &folder)
{
    const std::string lock = base + "." + LOCK;
    HANDLE probe = CreateFileA(lock.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
        CloseHandle(probe);
        return std::nullopt;
    }
    if (GetLastError() != ERROR_ACCESS_DENIED || GetFileAttributesA(lock.c_str()) != INVALID_FILE_ATTRIBUTES)
        return std::nullopt;
    return "the folder " + shown_path(folder.empty() ? std::string(".") : folder) +
           " does not let this user create files, and a store writes its new files beside their places first";
}

// What the tool finds in the way of a store that failed.
std::vector<std::string> causes(const std::string &base, const Document &document)
{
    std::vector<std::string> found;
    std::string folder = folder_of(base);
    if (!folder.empty() && !is_folder(folder)) {
        found.push_back("the folder " + shown_path(folder) + " does not exist");
        return found;
    }
    if (is_device_name(base.c_str())) {
        found.push_back(shown_path(base) + " ends in a name that Windows keeps for a device (such as NUL, CON or " +
                        "COM1, with any extension): the connector reads and writes no file there");
        return found;
    }
    if (auto cause = forbids_creating(base, folder))
        found.push_back(*cause);
    for (const char *suffix : {".dat", ".htm", ".ini"})
        if (auto cause = what_keeps_from_replacing(base + suffix))
            found.push_back(*cause);
    // A name of the connector's own that it cannot free: a folder, or a file
    // that another program holds (a read-only one it clears itself).
    for (const work_name &name : work_names) {
        if (name.of == OF_TEXT)
            continue;
        const std::string own = own_path(base, name);
        if (is_folder(own))
            found.push_back(shown_path(own) + " is a folder under a name the connector keeps for its own files (" +
                            name.what + "); remove it");
        else if (held_against_writers(own))
            found.push_back(what_keeps_from_replacing(own).value_or(shown_path(own)) +
                            ", under a name the connector keeps for its own files (" + name.what + ")");
    }
    // A file the connector does not edit as 8-bit text.
    std::string unread;
    auto bytes = read_whole_file(base + ".ini", unread);
    auto note = bytes && !bytes->empty() ? not_an_exchange(*bytes) : std::nullopt;
    if (note)
        found.push_back(shown_path(base + ".ini") + " is not an exchange INI file: " + *note);
    std::error_code error;
    auto space = std::filesystem::space(folder.empty() ? std::string(".") : folder, error);
    // Room for the two parts and for the parts put aside.
    std::uintmax_t needed = 2 * (document.data.size() + document.html.size()) + 4096;
    if (!error && space.available < needed)
        found.push_back("the disk is full: " + bytes_text(space.available) + " free where the store needs about " +
                        bytes_text(needed));
    return found;
}

} // namespace

std::vector<std::string> zero_bytes(const Document &document)
{
    std::vector<std::string> found;
    for (const auto &[what, part] : {std::pair<const char *, const std::string &>{"data", document.data},
                                     std::pair<const char *, const std::string &>{"HTML", document.html}}) {
        std::size_t at = part.find('\0');
        if (at != std::string::npos)
            found.push_back(std::string("the ") + what + " part holds a zero byte at offset " + std::to_string(at) +
                            ": the host reads it only up to there (" + std::to_string(at) + " of " +
                            bytes_text(part.size()) + "); --allow-zero stores it all the same");
    }
    return found;
}

StoreCheck store_document(Session &session, const std::string &base, const Document &document)
{
    DocumentRecord record{};
    record.data_bytes = document.data.data();
    record.data_size = static_cast<std::uint32_t>(document.data.size());
    record.html_bytes = document.html.data();
    record.html_size = static_cast<std::uint32_t>(document.html.size());
    record.record_time = document.time;

    StoreCheck check;
    check.answer = session.api().RecordNew(&record);
    std::vector<std::string> files;
    bool data_ok = check_file(base + ".dat", "document data file", document.data, files);
    bool html_ok = check_file(base + ".htm", "document HTML file", document.html, files);
    auto ini = ini::read_file(base + ".ini");
    const ini::Line *marker = ini ? ini->find("result", "Write") : nullptr;
    bool marker_ok = marker && marker->value == "1";
    if (check.answer != 1) {
        // A store that fails leaves the exchange as it was; new parts in
        // place would be a fault of the connector's, and are named.
        check.problems.push_back("the connector answered " + std::to_string(check.answer) + " to the store" +
                                 (!data_ok || !html_ok ? std::string(": the exchange is left as it was")
                                  : marker_ok ? ": both document files hold the new parts, but the write marker could "
                                                "not be set (the marker of an earlier store stands)"
                                              : ": both document files hold the new parts, but the write marker could "
                                                "not be set, so the practice application does not see the document"));
        for (const std::string &cause : causes(base, document))
            check.problems.push_back(cause);
        return check;
    }
    check.problems.insert(check.problems.end(), files.begin(), files.end());
    if (!marker)
        check.problems.push_back("the write marker Write=1 is missing from the result section of " +
                                 shown_path(base + ".ini"));
    else if (!marker_ok)
        check.problems.push_back("the write marker reads \"" + shown(marker->value) + "\", not 1");
    return check;
}

DescriptionCheck store_description(Session &session, const std::string &base, const std::string &description)
{
    DescriptionCheck check;
    std::string text = description;
    check.answer = session.api().GetOption(OPTION_DESCRIPTION, nullptr, text.data(), 0);
    if (check.answer != 1)
        check.problems.push_back("the connector answered " + std::to_string(check.answer) + " to the description");
    auto ini = ini::read_file(base + ".ini");
    const ini::Line *line = ini ? ini->find("result", "Description") : nullptr;
    if (!line) {
        check.problems.push_back("the result section of " + shown_path(base + ".ini") + " holds no Description");
        return check;
    }
    check.stored.assign(line->value);
    if (check.stored != description)
        check.problems.push_back("the practice application reads the description as \"" + shown(check.stored) +
                                 "\", not as given");
    return check;
}

ReadBack read_record(Session &session, bool with_html)
{
    const Api &api = session.api();
    ReadBack back;
    RecordCursor *cursor = api.RecordOpen();
    if (!cursor)
        return back;
    back.cursor = true;
    char *data = nullptr;
    RecordInfo info;
    api.RecordExtCreate(&info);
    back.answer = api.RecordReadNext(cursor, &data, &info, with_html ? RECORD_READ_HTML : 0);
    // Both blocks end in a zero byte, the only end mark the host has.
    if (data) {
        back.data_delivered = true;
        back.data = data;
    }
    if (info.record_ref != 0) {
        back.info_filled = true;
        back.time = info.record_time;
        back.reference = info.record_ref;
    }
    if (info.html_block) {
        back.html_delivered = true;
        back.html = info.html_block;
    }
    api.RecordExtFree(&info);
    char *again = nullptr;
    back.second_answer = api.RecordReadNext(cursor, &again, nullptr, 0);
    api.RecordClose(cursor);
    return back;
}

std::vector<std::string> compare_read_back(const ReadBack &back, const Document &document)
{
    std::vector<std::string> problems;
    if (back.answer != 1)
        problems.push_back("the connector answered " + std::to_string(back.answer) + " to the read");
    if (!back.data_delivered)
        problems.push_back("no data part came back");
    else if (back.data != visible(document.data))
        problems.push_back("the data part came back as " + std::to_string(back.data.size()) +
                           " bytes that differ from those stored");
    if (!back.html_delivered)
        problems.push_back("no HTML part came back");
    else if (back.html != visible(document.html))
        problems.push_back("the HTML part came back as " + std::to_string(back.html.size()) +
                           " bytes that differ from those stored");
    const SYSTEMTIME &a = back.time, &b = document.time;
    if (!back.info_filled)
        problems.push_back("no record time came back");
    else if ((a.wYear != b.wYear || a.wMonth != b.wMonth || a.wDay != b.wDay || a.wHour != b.wHour ||
                             a.wMinute != b.wMinute || a.wSecond != b.wSecond))
        problems.push_back("the record time came back as " + format_time(a) + ", not " + format_time(b));
    return problems;
}

std::string read_back_parts(const ReadBack &back)
{
    return "data " + (back.data_delivered ? bytes_text(back.data.size()) : std::string("missing")) + ", HTML " +
           (back.html_delivered ? bytes_text(back.html.size()) : std::string("missing"));
}

void store_steps(Road &road, Session &session, const std::string &base, const Document &document,
                 const std::optional<std::string> &description, bool allow_zero, const std::string &note)
{
    std::string pdf = session.text_option(OPTION_PDF_PATH);
    road.step("PDF path", !pdf.empty(), pdf.empty() ? "empty" : shown_path(pdf));

    std::string what = "data " + bytes_text(document.data.size()) + ", HTML " + bytes_text(document.html.size()) +
                       note + ", record time " + format_time(document.time);
    std::vector<std::string> zeros = zero_bytes(document);
    bool stored = false;
    if (!zeros.empty() && !allow_zero) {
        road.step("store", false, what + ": not stored", zeros);
    } else {
        StoreCheck check = store_document(session, base, document);
        stored = check.problems.empty();
        road.step("store", stored, what + (stored ? ": both files written, write marker set" : ""), check.problems);
    }
    if (!stored) {
        // A description without its document would tell the practice
        // application of a document that is not there.
        if (description)
            road.step("description", Road::skipped, "not stored, since the document was not");
        road.step("read back", Road::skipped, "nothing to read back, since the document was not stored");
        return;
    }
    if (description) {
        DescriptionCheck check = store_description(session, base, *description);
        road.step("description", check.problems.empty(), "\"" + shown(check.stored) + "\"", check.problems);
    }
    ReadBack back = read_record(session, true);
    std::vector<std::string> differences = compare_read_back(back, document);
    std::string agrees = zeros.empty() ? ": as stored" : ": as stored up to the first zero byte, where the host's part ends";
    road.step("read back", differences.empty(),
              read_back_parts(back) + ", record time " + format_time(back.time) + (differences.empty() ? agrees : ""),
              differences);
}

} // namespace tamrix::tool
