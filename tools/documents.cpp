// tamrix store and tamrix read: the exchange's one document, stored as the
// host stores it and read back as the host reads it.
#include <cstdint>
#include <cstring>

#include "commands.h"
#include "console.h"
#include "steps.h"
#include "store.h"
#include "times.h"
#include "text.h"

namespace tamrix::tool {

namespace {

std::string read_input(const Invocation &call, const char *option)
{
    std::string path = native_path(call.get(option));
    std::string error;
    auto content = read_whole_file(path, error);
    if (!content)
        throw UsageError("cannot read --" + std::string(option) + " " + shown_path(path) + ": " + error);
    if (content->size() > UINT32_MAX)
        throw UsageError("--" + std::string(option) + " " + shown_path(path) + " is larger than 4 GiB");
    return *content;
}

// Describes a part as the host received it, and the file's own size when the
// host saw less of it (a zero byte ends a block for the host).
std::string part_size(const std::string &part, const std::string &file)
{
    std::string error;
    auto content = read_whole_file(file, error);
    std::string text = bytes_text(part.size());
    if (content && content->size() > part.size())
        text += " (the file holds " + bytes_text(content->size()) + "; the host sees those before the first zero byte)";
    return text;
}

// Writes a part out to the file the option names, or to standard output for
// "-".
void write_output(const Invocation &call, const char *option, const std::string &part, std::string &out)
{
    std::string error;
    const char *label = std::string(option) == "data-out" ? "data part" : "HTML part";
    if (call.get(option) == "-") {
        if (!write_standard_output(part, error))
            throw Failure("cannot write --" + std::string(option) + " to standard output: " + error);
        out += row(label, "written to standard output (" + bytes_text(part.size()) + ")");
        return;
    }
    std::string path = native_path(call.get(option));
    if (!write_whole_file(path, part, error))
        throw Failure("cannot write --" + std::string(option) + " " + shown_path(path) + ": " + error);
    out += row(label, "written to " + shown_path(path) + " (" + bytes_text(part.size()) + ")");
}

} // namespace

std::string cp1252_option(const Invocation &call, std::string_view name, std::string fallback)
{
    if (!call.has(name))
        return fallback;
    auto text = cp1252_from_utf8(call.get(name));
    if (!text)
        throw UsageError("--" + std::string(name) +
                         " holds a character that Windows-1252, the connector's code page, does not have");
    if (text->find_first_of("\r\n") != std::string::npos)
        throw UsageError("--" + std::string(name) + " must be one line");
    return *text;
}

Document document_options(const Invocation &call)
{
    if (call.has("data") != call.has("html"))
        throw UsageError("--data and --html go together: a document has both parts");
    Document document;
    if (call.has("data")) {
        document.data = read_input(call, "data");
        document.html = read_input(call, "html");
    }
    document.time = local_now();
    if (call.has("time")) {
        auto time = parse_time(call.get("time"));
        if (!time)
            throw UsageError("--time \"" + call.get("time") + "\" is not a real moment in the form YYYY-MM-DD HH:MM:SS (or YYYY-MM-DDTHH:MM:SS)");
        document.time = *time;
    }
    return document;
}

int store_command(const Invocation &call)
{
    std::string base = native_path(call.operands[0]);
    Document document = document_options(call);
    std::optional<std::string> description;
    if (call.has("description"))
        description = cp1252_option(call, "description");

    Session session(call.library);
    std::string user_dir = session.open_cabinet(base, call.has("create"), true);
    print("store " + shown_path(base) + " through " + shown_path(session.path()) + "\n");
    Road road(session);
    road.step("cabinet", true, "opened; user directory " + shown_path(user_dir));
    store_steps(road, session, base, document, description, call.has("allow-zero"), "");
    session.api().CabinetClose();
    road.step("close", true, "cabinet closed");
    return road.any_failed() ? 1 : 0;
}

int read_command(const Invocation &call)
{
    // A part written to standard output ("-") has it to itself: the listing
    // goes to standard error then.
    bool part_out = call.get("data-out") == "-" || call.get("html-out") == "-";
    if (call.get("data-out") == "-" && call.get("html-out") == "-")
        throw UsageError("--data-out and --html-out cannot both be standard output (-)");
    std::string base = native_path(call.operands[0]);
    Session session(call.library);
    std::optional<std::string> note;
    session.open_cabinet(base, false, false, &note);
    const Api &api = session.api();

    int records = api.RecordCount();
    std::string out = row("record count", std::to_string(records));
    int count = -1;
    void *list = api.RecordsList(&count);
    std::string listed = counted(count, "record");
    if (list) {
        std::uint32_t words[2];
        std::memcpy(words, list, sizeof words);
        listed += ", reference " + std::to_string((std::uint64_t{words[1]} << 32) | words[0]);
        api.Free(list);
    }
    out += row("records list", listed);

    ReadBack back = read_record(session, true);
    std::string errors;
    if (!back.cursor) {
        errors += "tamrix: read failed: the connector gave no cursor\n";
    } else if (!back.data_delivered && records == 0) {
        out += row("cursor read", std::to_string(back.answer) + ": no document is stored");
    } else if (!back.data_delivered) {
        out += row("cursor read", std::to_string(back.answer) + ": the data part did not come");
        errors += "tamrix: read failed: the connector counts a record but delivered no data part\n";
    } else {
        out += row("cursor read", std::to_string(back.answer) + ": data part " + part_size(back.data, base + ".dat") +
                                      ", HTML part " +
                                      (back.html_delivered ? part_size(back.html, base + ".htm") : "missing"));
        if (back.info_filled) {
            out += row("record time", format_time(back.time) + " (" + weekday_name(back.time.wDayOfWeek) + ")");
            out += row("reference", std::to_string(back.reference));
        }
        if (back.answer != 1)
            errors += "tamrix: read failed: the connector answered " + std::to_string(back.answer) +
                      (back.html_delivered ? "" : "; no HTML part came from " + shown_path(base + ".htm")) +
                      "\n";
    }
    if (back.cursor)
        out += row("next read", std::to_string(back.second_answer) +
                                    (back.second_answer != 0 ? ""
                                     : back.data_delivered ? " (the cursor has delivered its one record)"
                                                           : " (the cursor has no record to deliver)"));
    session.api().CabinetClose();
    for (const std::string &box : session.boxes())
        out += row("", box);

    if (call.has("data-out") || call.has("html-out")) {
        if (!back.data_delivered)
            errors += "tamrix: no document to write out\n";
        if (call.has("data-out") && back.data_delivered)
            write_output(call, "data-out", back.data, out);
        if (call.has("html-out") && back.html_delivered)
            write_output(call, "html-out", back.html, out);
        else if (call.has("html-out") && back.data_delivered)
            errors += "tamrix: no HTML part to write out\n";
    }
    if (part_out)
        print_error(out);
    else
        print(out);
    if (errors.empty())
        return note ? 1 : 0;
    print_error(errors);
    return 1;
}

} // namespace tamrix::tool
