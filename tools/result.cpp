// tamrix result: the practice application's side after the report
// application has run: the result section, the document files it names and
// whether they make a whole document; --clear takes the section away before
// the next start.
#include "result.h"

#include <optional>
#include <utility>

#include "commands.h"
#include "console.h"
#include "file_policy.h"
#include "files.h"
#include "ini.h"
#include "text.h"
#include "times.h"
#include "work_names.h"

namespace tamrix::tool {

namespace {

// A document file as the practice application finds it.
struct FileState {
    bool present = false;
    bool folder = false; // a folder stands where the file belongs
    std::uint64_t size = 0;
    std::optional<SYSTEMTIME> written; // local time
};

FileState state_of(const std::string &path)
{
    FileState state;
    state.folder = is_folder(path);
    if (state.folder)
        return state;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return state;
    state.present = true;
    DWORD high = 0;
    DWORD low = GetFileSize(file, &high);
    state.size = (std::uint64_t{high} << 32) | low;
    FILETIME utc, local;
    SYSTEMTIME time;
    if (GetFileTime(file, nullptr, nullptr, &utc) && FileTimeToLocalFileTime(&utc, &local) &&
        FileTimeToSystemTime(&local, &time))
        state.written = time;
    CloseHandle(file);
    return state;
}

std::string file_row(const std::string &path, const FileState &state)
{
    if (state.folder)
        return shown_path(path) + ": a folder, where the document file belongs";
    if (!state.present)
        return shown_path(path) + ": missing";
    return shown_path(path) + ", " + bytes_text(state.size) +
           (state.written ? ", written " + format_time(*state.written) : std::string());
}

// Takes every section named result out of the file at `path`, read as
// `file`, and nothing else.
int clear_result(const std::string &path, const ini::File &file)
{
    const std::string &bytes = file.bytes();
    // A byte-order mark before the first line stays.
    std::string kept = file.lines().empty() ? bytes : bytes.substr(0, file.lines().front().begin);
    bool in_result = false;
    std::size_t removed = 0;
    for (const ini::Line &line : file.lines()) {
        if (line.kind == ini::Kind::section)
            in_result = ini::same_name(line.name, "result");
        // The line with its line end.
        if (in_result)
            removed += line.next - line.begin;
        else
            kept.append(bytes, line.begin, line.next - line.begin);
    }
    if (removed == 0) {
        print("no result section in " + shown_path(path) + ": nothing to clear\n");
        return 0;
    }
    std::string error;
    if (!replace_whole_file(path, kept, error))
        throw Failure("cannot rewrite " + shown_path(path) + ": " + error);
    print("result section removed from " + shown_path(path) + " (" + bytes_text(removed) + ")\n");
    return 0;
}

} // namespace

std::vector<std::string> result_lines(const ini::File &file)
{
    std::vector<std::string> lines;
    for (const ini::Line *line : file.section_lines("result"))
        if (line->kind == ini::Kind::section || line->kind == ini::Kind::key)
            lines.push_back(shown(line->text));
    return lines;
}

std::vector<std::string> result_lines(const std::string &base)
{
    auto file = ini::read_file(base + ".ini");
    return file ? result_lines(*file) : std::vector<std::string>();
}

std::string work_sibling(const std::string &path, const char *ending)
{
    std::string name(path.size(), '\0');
    sibling(name.data(), path.c_str(), ending);
    return name;
}

std::string own_path(const std::string &base, const work_name &name)
{
    const std::string of[] = {base + ".ini", base + ".dat", base + ".htm", "data_ext.txt"};
    return work_sibling(of[name.of], name.ending);
}

namespace {

// What an interrupted or refused store left beside the exchange, one line
// for each name found, with what the next session does with it; `open`
// tells whether an open journal is among them.
std::vector<std::string> leftovers(const std::string &base, bool &open)
{
    // Each name that stands, with its attributes.
    std::vector<std::pair<const work_name *, DWORD>> found;
    open = false;
    for (const work_name &name : work_names)
        if (DWORD attributes = GetFileAttributesA(own_path(base, name).c_str());
            attributes != INVALID_FILE_ATTRIBUTES) {
            found.emplace_back(&name, attributes);
            open = open || name.fate == FATE_UNDONE;
        }
    std::vector<std::string> lines;
    for (const auto &[name, attributes] : found) {
        const std::string path = own_path(base, *name);
        std::string fate;
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            lines.push_back(shown_path(path) + " is a folder under a name the connector keeps for its own files: it never removes "
                            "a folder, so every store answers 0 until it is removed");
            continue;
        }
        switch (name->fate) {
        case FATE_RESTORED:
            fate = open ? "the next session puts it back in place as it undoes the store"
                        : "no journal is open, so the next session removes it; never read it as a document";
            break;
        case FATE_UNDONE:
        case FATE_COMMITTED:
        case FATE_EMPTIED:
        case FATE_REMOVED:
        case FATE_TAKEN_OVER:
            fate = std::string("the next session ") + fate_text(name->fate);
            break;
        }
        std::string where = name->of == OF_TEXT ? " (in the current folder)" : "";
        lines.push_back(shown_path(path) + where + ": " + name->what + "; " + fate);
    }
    // The removal names of the exchange's files (one set for all of them:
    // each name keeps the part of P.ini before its last three characters),
    // then those of the supplementary text.
    const std::pair<std::string, const char *> owners[] = {{base + ".ini", ""},
                                                           {"data_ext.txt", " (in the current folder)"}};
    for (const auto &[owner, where] : owners)
        for (int n = 0; n < REMOVAL_NAMES; ++n) {
            std::string removal(owner.size(), '\0');
            removal_name(removal.data(), owner.c_str(), n);
            if (GetFileAttributesA(removal.c_str()) != INVALID_FILE_ATTRIBUTES)
                lines.push_back(shown_path(removal) + where + ": " + REMOVAL_WHAT + "; the next session " +
                                REMOVAL_FATE);
        }
    return lines;
}

// Whether another program holds the file at `path` open now, as a report
// application holds its lock: opened as the lock is, it is refused.
bool held(const std::string &path)
{
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return false;
    }
    DWORD error = GetLastError();
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

} // namespace

std::vector<std::string> unfinished_store(const std::string &base)
{
    std::vector<std::string> lines;
    for (const work_name &name : work_names) {
        if (name.of == OF_TEXT)
            continue;
        const std::string path = own_path(base, name);
        if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES)
            continue;
        if (name.fate == FATE_TAKEN_OVER) {
            if (held(path))
                lines.push_back(shown_path(path) + ": held: a report application is writing this exchange now");
            continue;
        }
        lines.push_back(shown_path(path) + ": " + name.what);
    }
    return lines;
}

void refuse_unfinished_store(const std::string &base, const std::string &then)
{
    std::vector<std::string> left = unfinished_store(base);
    if (left.empty())
        return;
    std::string lines;
    for (const std::string &line : left)
        lines += "tamrix: " + line + "\n";
    print_error(lines);
    throw Failure("a store left the exchange " + shown_path(base) + " unfinished, so " + then +
                  " is not done: let the report application's next session settle it, or, to prepare the next "
                  "patient, remove " + shown_path(base + ".dat") + ", " + shown_path(base + ".htm") +
                  " and each name above first");
}

int result_command(const Invocation &call)
{
    std::string base = native_path(call.operands[0]);
    const std::string path = base + ".ini";
    check_base_path(base);
    // The file is read once: what is shown, or cleared, is what was judged.
    std::string bytes;
    std::optional<std::string> note = require_exchange_file(base, false, false, &bytes);
    if (note)
        print_error(not_an_exchange_line(base, *note));
    if (call.has("clear")) {
        // A cleared exchange with a store's journal beside it would have the
        // store's marker set again, or an earlier document brought back.
        refuse_unfinished_store(base, "clearing the result section of " + shown_path(path));
        // The connector edits only 8-bit text, and so does --clear.
        if (!editable_text(bytes.data(), bytes.size()))
            throw Failure("cannot clear the result section of " + shown_path(path) +
                          ": it is no 8-bit text, which the connector does not edit either; it is left as it was");
        return clear_result(path, ini::File(std::move(bytes)));
    }
    const ini::File file(std::move(bytes));

    const ini::Line *marker = file.find("result", "Write");
    const ini::Line *description = file.find("result", "Description");
    FileState data = state_of(base + ".dat"), html = state_of(base + ".htm");
    bool marked = marker && marker->value == "1";

    std::string out = "result section of " + shown_path(path) + ":\n";
    std::vector<std::string> lines = result_lines(file);
    if (lines.empty())
        out += "  (none)\n";
    for (const std::string &line : lines)
        out += "  " + line + "\n";
    out += "\n" + row("marker", marked ? "Write=1: the report application stored a document"
                                      : marker ? "Write=" + shown(marker->value) + ": not the marker"
                                               : "none");
    out += row("description", description ? "\"" + shown(description->value) + "\"" : "none");
    out += row("data file", file_row(base + ".dat", data));
    out += row("HTML file", file_row(base + ".htm", html));
    bool open = false;
    std::vector<std::string> left = leftovers(base, open);
    bool whole = marked && data.present && html.present;
    bool any_file = data.present || html.present;
    std::string verdict =
        open ? "interrupted: a store did not finish; the next session of the report application undoes it"
        : whole ? "whole: the marker and both files are there"
        : !marked && !any_file ? "none"
        : !marked && lines.empty()
            ? "cleared: no result section, so nothing marks the document files as this exchange's document (they "
              "are left from an earlier store)"
        : !marked ? "not marked: the files are there without the marker, the store did not finish"
        : data.folder || html.folder ? "broken: the marker is set but a folder stands where a document file belongs"
                  : "broken: the marker is set but a document file is missing";
    out += row("document", verdict);
    for (std::size_t i = 0; i < left.size(); ++i)
        out += row(i == 0 ? "left beside it" : "", left[i]);
    print(out);
    return whole && !open ? 0 : 1;
}

} // namespace tamrix::tool
