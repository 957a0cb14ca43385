// tamrix fields: the cabinet opened on an exchange and every field read from
// it, as a table for people or as JSON for programs.
#include <algorithm>
#include <cstring>

#include "commands.h"
#include "console.h"
#include "text.h"

namespace tamrix::tool {

namespace {

std::string json_value(const FieldAnswer &field)
{
    switch (field.field->kind) {
    case FIELD_TEXT: return json_quote(utf8_from_cp1252(field.text));
    case FIELD_INTEGER: return std::to_string(field.number);
    case FIELD_DATE:
        return "{\"day\": " + std::to_string(field.date.wDay) + ", \"month\": " + std::to_string(field.date.wMonth) +
               ", \"year\": " + std::to_string(field.date.wYear) + "}";
    }
    return "null";
}

std::string as_json(const std::string &base, const std::string &user_dir, const std::vector<FieldAnswer> &fields)
{
    std::string out = "{\n  \"base\": " + json_quote(shown_path(base)) +
                      ",\n  \"user_directory\": " + json_quote(shown_path(user_dir)) + ",\n  \"fields\": [\n";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const FieldAnswer &field = fields[i];
        out += "    {\"id\": " + std::to_string(field.field->id) + ", \"key\": " + json_quote(field.field->key) +
               ", \"kind\": " + json_quote(kind_name(field.field->kind)) + ", \"answer\": " +
               std::to_string(field.answer) + ", \"value\": " + json_value(field) + "}" +
               (i + 1 < fields.size() ? ",\n" : "\n");
    }
    return out + "  ]\n}\n";
}

std::string as_table(const std::string &base, const std::string &user_dir, const std::vector<FieldAnswer> &fields)
{
    std::size_t key_width = 3;
    for (const FieldAnswer &field : fields)
        key_width = std::max(key_width, std::strlen(field.field->key));
    std::string out = "exchange base   " + shown_path(base) + "\nuser directory  " + shown_path(user_dir) + "\n\n";
    out += padded("ID", 3, true) + "  " + padded("KEY", key_width) + "  " + padded("KIND", 7) + "  VALUE\n";
    for (const FieldAnswer &field : fields) {
        std::string value = field.answer == 1 ? shown_value(field) : "(no answer from the connector)";
        std::string line = padded(std::to_string(field.field->id), 3, true) + "  " +
                           padded(field.field->key, key_width) + "  " + padded(kind_name(field.field->kind), 7) + "  " +
                           value;
        out += line.erase(line.find_last_not_of(' ') + 1) + "\n";
    }
    return out;
}

} // namespace

int fields_command(const Invocation &call)
{
    std::string base = native_path(call.operands[0]);
    Session session(call.library);
    std::optional<std::string> note;
    std::string user_dir = session.open_cabinet(base, false, false, &note);
    std::vector<FieldAnswer> fields = read_fields(session.api());
    session.api().CabinetClose();
    bool json = call.has("json");
    print(json ? as_json(base, user_dir, fields) : as_table(base, user_dir, fields));

    // In JSON the output stays one document: everything else goes beside it.
    for (const std::string &box : session.boxes())
        (json ? print_error : print)(box + "\n");
    bool all = std::all_of(fields.begin(), fields.end(), [](const FieldAnswer &f) { return f.answer == 1; });
    if (!all)
        print_error("tamrix: the connector did not answer every field\n");
    return all && !note ? 0 : 1;
}

} // namespace tamrix::tool
