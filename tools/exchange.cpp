// tamrix exchange: the road of one exchange, as the host travels it: the
// connector's identity, the cabinet, the fields, the record already there,
// the PDF path, the store, the description, the read-back and the close,
// each step on a line with its outcome; then the result section that the
// practice application finds.
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "console.h"
#include "steps.h"
#include "store.h"
#include "result.h"
#include "times.h"
#include "text.h"

namespace tamrix::tool {

namespace {

const FieldAnswer *field_named(const std::vector<FieldAnswer> &fields, std::string_view key)
{
    for (const FieldAnswer &field : fields)
        if (key == field.field->key)
            return &field;
    return nullptr;
}

std::string text_of(const std::vector<FieldAnswer> &fields, std::string_view key)
{
    const FieldAnswer *field = field_named(fields, key);
    return field ? field->text : std::string();
}

// Windows-1252 text made safe inside HTML.
std::string html_escaped(std::string_view text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// The patient as the fields name them: first name and surname, in
// Windows-1252.
std::string patient_name(const std::vector<FieldAnswer> &fields)
{
    std::string first = text_of(fields, "PatientPrenom"), last = text_of(fields, "PatientNom");
    return first.empty() || last.empty() ? first + last : first + " " + last;
}

// A document of the host's kind for the patient, when none is given: an HTML
// report in Windows-1252 and its data part.
void make_document(const std::vector<FieldAnswer> &fields, Document &document)
{
    const FieldAnswer *born = field_named(fields, "PatientDateNaissance");
    std::string birth = born && born->date.wYear != 0 ? day_month_year(born->date) : std::string("?");
    char when[32];
    std::snprintf(when, sizeof when, "%s \xE0 %02u:%02u", day_month_year(document.time).c_str(), document.time.wHour,
                  document.time.wMinute);
    std::string name = patient_name(fields), doctor = text_of(fields, "MedecinNom");
    document.html = "<!DOCTYPE html>\r\n<html lang=\"fr\">\r\n<head>\r\n<meta charset=\"windows-1252\">\r\n"
                    "<title>Compte rendu</title>\r\n</head>\r\n<body>\r\n<h1>Compte rendu</h1>\r\n"
                    "<p>Patient : " + html_escaped(name) + ", n\xE9(e) le " + birth + "</p>\r\n"
                    "<p>M\xE9" "decin : " + html_escaped(doctor) + "</p>\r\n"
                    "<p>\xC9tabli le " + when + ".</p>\r\n</body>\r\n</html>\r\n";
    document.data = "Compte rendu\r\nPatient=" + name + "\r\nNaissance=" + birth + "\r\nMedecin=" + doctor +
                    "\r\nDate=" + format_time(document.time) + "\r\n";
}

std::string identity(Session &session, bool &ok)
{
    const Api &api = session.api();
    ok = true;
    for (int code : {OPTION_SETTING_0, OPTION_SETTING_3, OPTION_SETTING_4, OPTION_SETTING_5, OPTION_SETTING_6}) {
        int value = 0;
        ok = api.GetOption(code, &value, nullptr, 0) == 1 && ok;
    }
    std::string name = session.text_option(OPTION_NAME), description = session.text_option(OPTION_INTERFACE);
    std::string practice = session.text_option(OPTION_PRACTICE);
    int picture = api.GetImage(1);
    ok = ok && !name.empty() && !description.empty() && !practice.empty() && picture >= 0;
    return shown(name) + " (" + shown(description) + "), practice application " + shown(practice) + ", picture " +
           std::to_string(picture);
}

std::string fields_outcome(const std::vector<FieldAnswer> &fields, bool &ok)
{
    int count[3] = {}, given[3] = {};
    ok = true;
    for (const FieldAnswer &field : fields) {
        ok = ok && field.answer == 1;
        ++count[field.field->kind];
        if ((field.field->kind == FIELD_TEXT && !field.text.empty()) ||
            (field.field->kind == FIELD_DATE && (field.date.wDay || field.date.wMonth || field.date.wYear)))
            ++given[field.field->kind];
    }
    std::string text = std::to_string(fields.size()) + " read: " + std::to_string(count[FIELD_TEXT]) + " text (" +
                       std::to_string(given[FIELD_TEXT]) + " with a value), " + std::to_string(count[FIELD_INTEGER]) +
                       " integer, " + std::to_string(count[FIELD_DATE]) + " date (" +
                       std::to_string(given[FIELD_DATE]) + " set)";
    std::string name = patient_name(fields);
    if (!name.empty())
        text += "; patient " + shown(name);
    const FieldAnswer *born = field_named(fields, "PatientDateNaissance");
    if (born && born->date.wYear != 0)
        text += ", born " + day_month_year(born->date);
    return text;
}

} // namespace

int exchange_command(const Invocation &call)
{
    std::string base = native_path(call.operands[0]);
    Document document = document_options(call);
    bool made = !call.has("data");
    std::string description = cp1252_option(call, "description", "Compte rendu du " + day_month_year(document.time));

    // Nothing is printed for an exchange that is not there.
    check_base_path(base);
    require_exchange_file(base, call.has("create"), true);
    Session session(call.library);
    print("exchange " + shown_path(base) + " through " + shown_path(session.path()) + "\n");
    Road road(session);

    bool ok = false;
    std::string outcome = identity(session, ok);
    road.step("identity", ok, outcome);

    std::string user_dir = session.open_cabinet(base, call.has("create"), true);
    road.step("cabinet", true, "opened; user directory " + shown_path(user_dir));

    std::vector<FieldAnswer> fields = read_fields(session.api());
    outcome = fields_outcome(fields, ok);
    road.step("fields", ok, outcome);

    if (session.api().RecordCount() == 0) {
        road.step("existing record", true, "none");
    } else {
        ReadBack earlier = read_record(session, true);
        road.step("existing record", true,
                  "one, of " + format_time(earlier.time) + ", " + read_back_parts(earlier) +
                      "; this exchange replaces it");
    }

    if (made)
        make_document(fields, document);
    store_steps(road, session, base, document, description, call.has("allow-zero"),
                made ? " (made from the fields)" : "");

    session.api().CabinetClose();
    road.step("close", true, "cabinet closed");

    std::string result = "\nresult section of " + shown_path(base + ".ini") + ":\n";
    std::vector<std::string> lines = result_lines(base);
    if (lines.empty())
        result += "  (none)\n";
    for (const std::string &line : lines)
        result += "  " + line + "\n";
    print(result);
    return road.any_failed() ? 1 : 0;
}

} // namespace tamrix::tool
