#include "session.h"

#include <cstring>
#include <stdexcept>
#include <utility>

#include "console.h"
#include "file_policy.h"
#include "platform/profile_syntax.h"
#include "text.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace tamrix::tool {

namespace {

// The form in which the platform's file calls take a path's characters.
#ifdef _WIN32
const char *const path_encoding = "in the system's code page";
#else
const char *const path_encoding = "in UTF-8";
#endif

// Says so when `library` is the connector of the other lane, which the
// platform's loader refuses with a bare error number.
std::string other_lane(const std::string &library)
{
    std::string error;
    auto bytes = read_whole_file(library, error);
    if (!bytes)
        return {};
#ifdef _WIN32
    if (bytes->compare(0, 4, "\x7F" "ELF") == 0)
        return ": it is a Linux library, and this is the win32 lane's tool, which loads tamrix.dll";
#else
    if (bytes->compare(0, 2, "MZ") == 0)
        return ": it is a Windows DLL, and this is the linux32 lane's tool, which loads libtamrix.so";
#endif
    return {};
}

} // namespace

Session::Session(const std::string &library) : path_(library)
{
    try {
        library_ = std::make_unique<Library>(library);
    } catch (const std::runtime_error &e) {
        throw Failure(e.what() + other_lane(library));
    }
    for (const char *name : export_names)
        if (!library_->symbol(name))
            throw Failure(shown_path(library) + " is not the connector: it has no export " + name);
}

std::vector<std::string> Session::boxes()
{
    std::vector<std::string> lines;
    for (const Box &box : library_->take_boxes())
        lines.push_back("message box \"" + shown(box.text) + "\" (caption \"" + shown(box.caption) + "\", flags " +
                        hex(box.flags) + ")");
    return lines;
}

void check_base_path(const std::string &base)
{
    if (base.empty())
        throw UsageError("the exchange base path is empty");
    // The connector counts the bytes of the path in the platform's form (the
    // system's code page in win32, the bytes of the name in linux32).
    if (base.size() > BASE_PATH_MAX) {
        std::string utf8 = utf8_path(base);
        std::size_t characters = 0;
        for (std::size_t at = 0; at < utf8.size(); ++characters) {
            auto decoded = decode_utf8(utf8, at);
            at += decoded ? decoded->length : 1;
        }
        throw UsageError("the exchange base path has " +
                         (characters == base.size()
                              ? std::to_string(base.size()) + " characters"
                              : bytes_text(base.size()) + " (" + std::to_string(characters) + " characters " +
                                    path_encoding + ")") +
                         "; the connector takes at most " + std::to_string(BASE_PATH_MAX) + " bytes");
    }
#ifdef _WIN32
    bool folder = base.back() == '\\' || base.back() == '/';
#else
    bool folder = base.back() == '/';
#endif
    if (folder)
        throw UsageError("the exchange base path " + shown_path(base) +
                         " ends in a separator: it names a folder, and its INI file would be \".ini\", a file without "
                         "a name; give the exchange INI file's path without .ini");
}

bool names_ini_file(const std::string &base)
{
    return base.size() >= 4 && profile_syntax::same_name(std::string_view(base).substr(base.size() - 4), ".ini");
}

std::optional<std::string> not_an_exchange(std::string_view bytes)
{
    const std::string no_edit = "; a store or a description fails on it, since the connector edits only 8-bit text";
    if (bytes.empty())
        return std::string("it is empty: the connector reads each of the 46 fields as empty (an integer as 0, a date "
                           "as none), and a store adds its result section to it");
    if (utf16_marked(bytes.data(), bytes.size()))
#ifdef _WIN32
        return "it is UTF-16, not 8-bit text: Windows turns it into the system's code page as the connector reads it" +
               no_edit;
#else
        return "it is UTF-16, not 8-bit text: it is turned into Windows-1252 as the connector reads it" + no_edit;
#endif
    if (!editable_text(bytes.data(), bytes.size()))
        return "it holds zero (NUL) bytes, so it is no text (a binary file, or UTF-16 without its byte-order mark): the "
               "connector reads only such lines as it finds in it" + no_edit;
    return std::nullopt;
}

std::string not_an_exchange_line(const std::string &base, const std::string &note)
{
    return "tamrix: " + shown_path(base + ".ini") + " is not an exchange INI file: " + note + "\n";
}

std::string Session::open_cabinet(const std::string &base, bool create, bool create_allowed,
                                  std::optional<std::string> *note)
{
    check_base_path(base);
    std::optional<std::string> found = require_exchange_file(base, create, create_allowed);
    if (found)
        print_error(not_an_exchange_line(base, *found));
    if (note)
        *note = found;
    char user_dir[MAX_PATH + 1] = {};
    api().CabinetOpen(base.c_str(), 0, 0, 0, 0, 0, user_dir);
    return std::string(user_dir, strnlen(user_dir, MAX_PATH));
}

std::optional<std::string> require_exchange_file(const std::string &base, bool create, bool create_allowed,
                                                 std::string *bytes_read)
{
    // The connector reads a missing file as one without any key, and a store
    // would then make the exchange's files: a mistyped BASE would pass for a
    // patient without data.
    const std::string ini = base + ".ini";
    if (is_folder(ini))
        throw Failure("the exchange INI file " + shown_path(ini) + " is a folder");
    std::string error, ignored;
    auto bytes = read_whole_file(ini, error);
    if (!create && !bytes) {
        std::string hint = "; BASE is that file's path without .ini";
        if (names_ini_file(base) && read_whole_file(base, ignored))
            hint = "; BASE names the INI file itself: give it without .ini";
        throw Failure("cannot read the exchange INI file " + shown_path(ini) + " (" + error + ")" + hint +
                      (create_allowed ? ", or --create for a new exchange" : ""));
    }
    if (!bytes)
        return std::nullopt;
    std::optional<std::string> note = not_an_exchange(*bytes);
    if (bytes_read)
        *bytes_read = std::move(*bytes);
    return note;
}

std::string Session::text_option(int code)
{
    char text[MAX_PATH + 1] = {};
    int value = 0;
    if (api().GetOption(code, &value, text, MAX_PATH) != 1)
        return {};
    return std::string(text, strnlen(text, MAX_PATH));
}

std::string library_to_load(const std::string &given)
{
    if (given.empty())
        return default_library_path();
#ifdef _WIN32
    // A relative path would be looked for along the search path, the
    // program's own folder first.
    char full[MAX_PATH * 4];
    DWORD length = GetFullPathNameA(given.c_str(), sizeof full, full, nullptr);
    return length > 0 && length < sizeof full ? std::string(full, length) : given;
#else
    // A name without a slash would be looked for along the search path.
    return given.find('/') != std::string::npos ? given : "./" + given;
#endif
}

std::vector<FieldAnswer> read_fields(const Api &api)
{
    std::vector<FieldAnswer> fields;
    for (const field_entry &entry : field_table) {
        FieldAnswer field;
        field.field = &entry;
        void *answer = nullptr;
        int value = 0;
        field.answer = api.DataGet(entry.id, 0, 0, 0, &answer, &value);
        switch (entry.kind) {
        case FIELD_TEXT:
            if (answer)
                field.text.assign(static_cast<const char *>(answer), strnlen(static_cast<const char *>(answer), MAX_PATH));
            break;
        case FIELD_INTEGER:
            field.number = value;
            break;
        case FIELD_DATE:
            if (answer)
                std::memcpy(&field.date, answer, sizeof field.date);
            break;
        }
        if (entry.kind != FIELD_INTEGER && !answer)
            field.answer = 0;
        fields.push_back(field);
    }
    return fields;
}

const char *kind_name(field_kind kind)
{
    switch (kind) {
    case FIELD_TEXT: return "text";
    case FIELD_INTEGER: return "integer";
    case FIELD_DATE: return "date";
    }
    return "?";
}

std::string date_words(const SYSTEMTIME &date)
{
    return "day " + std::to_string(date.wDay) + ", month " + std::to_string(date.wMonth) + ", year " +
           std::to_string(date.wYear);
}

std::string shown_value(const FieldAnswer &field)
{
    switch (field.field->kind) {
    case FIELD_TEXT: return shown(field.text);
    case FIELD_INTEGER: return std::to_string(field.number);
    case FIELD_DATE: return date_words(field.date);
    }
    return {};
}

} // namespace tamrix::tool
