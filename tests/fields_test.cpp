// Patient fields: the field table as the host sees it, the date form and the
// two answer buffers.
#include <cctype>
#include <cstring>
#include <iterator>
#include <string>

#include "fields.h"
#include "fixture.h"
#ifndef _WIN32
#include "platform/posix/testing.h"
#endif

namespace tamrix::test {
namespace {

using Fields = ConnectorTest;

// The host's fields, written out here as the practice application spells them:
// identifier, key, kind. The connector's table must agree with this one.
struct Field {
    int id;
    const char *key;
    field_kind kind;
};
const Field host_fields[] = {
    {0, "PatientNom", FIELD_TEXT},
    {1, "PatientPrenom", FIELD_TEXT},
    {2, "PatientAdresse", FIELD_TEXT},
    {3, "PatientCodePostal", FIELD_TEXT},
    {4, "PatientVille", FIELD_TEXT},
    {5, "PatientLieuNaissance", FIELD_TEXT},
    {6, "PatientTelFixePerso", FIELD_TEXT},
    {7, "PatientTelFixePro", FIELD_TEXT},
    {8, "PatientNumSS", FIELD_TEXT},
    {9, "PatientDateNaissance", FIELD_DATE},
    {10, "PatientRangGemellaire", FIELD_INTEGER},
    {12, "PatientTaille", FIELD_INTEGER},
    {13, "PatientPoids", FIELD_INTEGER},
    {14, "PatientSexe", FIELD_INTEGER},
    {15, "PatientSituationFamiliale", FIELD_INTEGER},
    {16, "PatientCaissePrimaireNom", FIELD_TEXT},
    {17, "PatientCaisseComplementaireNom", FIELD_TEXT},
    {18, "PatientNomJeuneFille", FIELD_TEXT},
    {21, "PatientDossierRef", FIELD_TEXT},
    {22, "PatientSVRegimeCode", FIELD_INTEGER},
    {23, "PatientSVCaisseGestion", FIELD_INTEGER},
    {24, "PatientSVCentreGestion", FIELD_INTEGER},
    {25, "MedecinNom", FIELD_TEXT},
    {26, "MedecinIDNAT", FIELD_TEXT},
    {27, "PatientGrossesseNbFoetus", FIELD_INTEGER},
    {28, "PatientGrossesseDateRegle", FIELD_DATE},
    {29, "PatientGrossesseDateConception", FIELD_DATE},
    {30, "PatientGrossesseFlagEcho", FIELD_INTEGER},
    {31, "PatientGrossesseDateEcho", FIELD_DATE},
    {32, "PatientTelMobilePerso", FIELD_TEXT},
    {33, "PatientTelMobilePro", FIELD_TEXT},
    {34, "PatientEmailPerso", FIELD_TEXT},
    {35, "PatientEmailPro", FIELD_TEXT},
    {37, "PatientAtcdChirurgie", FIELD_TEXT},
    {38, "PatientAtcdMedical", FIELD_TEXT},
    {39, "PatientAtcdFamille", FIELD_TEXT},
    {40, "PatientAtcdAlergie", FIELD_TEXT},
    {41, "PatientAtcdIntolerance", FIELD_TEXT},
    {42, "PatientAtcdGynecologie", FIELD_TEXT},
    {43, "PatientAtcdObstetrie", FIELD_TEXT},
    {82, "LienFamilleRef", FIELD_INTEGER},
    {83, "LienFamilleType", FIELD_TEXT},
    {84, "PatientProfession", FIELD_TEXT},
    {85, "PatientPaysNaissance", FIELD_TEXT},
    {86, "PatientCodePostalNaissance", FIELD_TEXT},
    {92, "MedecinRPPS", FIELD_TEXT},
};

// What one BVX_DataGet call handed back.
struct Answer {
    int result;
    void *pointer;
    int value;
};

Answer get(const Api &api, int id)
{
    Answer a{0, untouched_pointer, untouched};
    a.result = api.DataGet(id, 11, 22, 33, &a.pointer, &a.value);
    return a;
}

std::string text_of(const Answer &a) { return static_cast<const char *>(a.pointer); }
const SYSTEMTIME &date_of(const Answer &a) { return *static_cast<const SYSTEMTIME *>(a.pointer); }

bool all_zero(const SYSTEMTIME &date)
{
    static const SYSTEMTIME zero{};
    return std::memcmp(&date, &zero, sizeof date) == 0;
}

// Every field of the table answers 1 with its kind's default: the empty
// text, 0 or the all-zero date.
void expect_every_default(const Api &api)
{
    for (const Field &field : host_fields) {
        SCOPED_TRACE(field.key);
        Answer a = get(api, field.id);
        ASSERT_EQ(a.result, 1);
        if (field.kind == FIELD_TEXT)
            EXPECT_EQ(text_of(a), "");
        else if (field.kind == FIELD_INTEGER)
            EXPECT_EQ(a.value, 0);
        else
            EXPECT_TRUE(all_zero(date_of(a)));
    }
}

// A value for every field that shows which key it came from.
std::string sample_value(const Field &field)
{
    switch (field.kind) {
    case FIELD_TEXT:
        return std::string("valeur de ") + field.key;
    case FIELD_INTEGER:
        return std::to_string(1000 + field.id);
    case FIELD_DATE:
        return std::to_string(field.id % 28 + 1) + "/" + std::to_string(field.id % 12 + 1) + "/" +
               std::to_string(1900 + field.id);
    }
    return {};
}

// The connector's own table, which the tools read too, is the host's list.
TEST(FieldTable, IsTheHostsListOfFields)
{
    ASSERT_EQ(FIELD_COUNT, static_cast<int>(std::size(host_fields)));
    for (int i = 0; i < FIELD_COUNT; ++i) {
        SCOPED_TRACE(host_fields[i].key);
        EXPECT_EQ(field_table[i].id, host_fields[i].id);
        EXPECT_STREQ(field_table[i].key, host_fields[i].key);
        EXPECT_EQ(field_table[i].kind, host_fields[i].kind);
    }
}

// A key is found as the platform's profile reader finds it: ASCII letters in
// either case, every other byte only as itself.
TEST(FieldTable, KeysAreFoundIgnoringAsciiCase)
{
    for (const Field &field : host_fields) {
        SCOPED_TRACE(field.key);
        std::string upper = field.key, lower = field.key;
        for (char &c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (char &c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (const std::string &key : {std::string(field.key), upper, lower}) {
            const field_entry *found = find_field_by_key(key);
            ASSERT_NE(found, nullptr) << key;
            EXPECT_EQ(found->id, field.id) << key;
        }
    }
    for (const char *key : {"", "PatientNo", "PatientNomm", " PatientNom", "UserRep"})
        EXPECT_EQ(find_field_by_key(key), nullptr) << key;
}

TEST_F(Fields, EveryFieldAnswersItsOwnKeyInItsKind)
{
    std::string text = "[config]\r\nUserRep=C:\\Users\\dr\r\n[data]\r\n";
    for (const Field &field : host_fields)
        text += std::string(field.key) + "=" + sample_value(field) + "\r\n";
    open_exchange(text);

    for (const Field &field : host_fields) {
        SCOPED_TRACE(field.key);
        Answer a = get(api(), field.id);
        ASSERT_EQ(a.result, 1);
        switch (field.kind) {
        case FIELD_TEXT:
            EXPECT_EQ(a.value, untouched);
            EXPECT_EQ(text_of(a), sample_value(field));
            break;
        case FIELD_INTEGER:
            EXPECT_EQ(a.pointer, untouched_pointer);
            EXPECT_EQ(a.value, 1000 + field.id);
            break;
        case FIELD_DATE: {
            EXPECT_EQ(a.value, untouched);
            const SYSTEMTIME &d = date_of(a);
            EXPECT_EQ(d.wDay, field.id % 28 + 1);
            EXPECT_EQ(d.wMonth, field.id % 12 + 1);
            EXPECT_EQ(d.wYear, 1900 + field.id);
            EXPECT_EQ(d.wDayOfWeek + d.wHour + d.wMinute + d.wSecond + d.wMilliseconds, 0);
            break;
        }
        }
    }
}

// The fields that came last in the host's numbering answer under its
// identifiers, far beyond the patient's first ones.
TEST_F(Fields, LateIdentifiersAnswerTheDoctorsAndTheBirthFields)
{
    open_exchange(ini({"[data]", "MedecinRPPS=10003456789", "PatientCodePostalNaissance=69003",
                       "PatientNom=Dupont"}));
    EXPECT_EQ(text_of(get(api(), 92)), "10003456789");
    EXPECT_EQ(text_of(get(api(), 86)), "69003");
    EXPECT_EQ(text_of(get(api(), 0)), "Dupont");
}

TEST_F(Fields, UnnamedIdentifiersAnswerZeroAndTouchNothing)
{
    open_exchange(ini({"[data]", "PatientNom=Dupont"}));
    Answer earlier = get(api(), 0);
    for (int id : {-1, -2147483647 - 1, 11, 19, 20, 36, 44, 81, 87, 91, 93, 1000}) {
        SCOPED_TRACE(id);
        Answer a = get(api(), id);
        EXPECT_EQ(a.result, 0);
        EXPECT_EQ(a.pointer, untouched_pointer);
        EXPECT_EQ(a.value, untouched);
    }
    EXPECT_EQ(text_of(earlier), "Dupont") << "the text buffer kept its content";
}

TEST_F(Fields, AbsentKeysGiveTheKindsDefault)
{
    // The section is there but holds none of the keys; an empty date value
    // reads like an absent one.
    open_exchange(ini({"[data]", "PatientDateNaissance=", "Autre=1"}));
    expect_every_default(api());
}

TEST_F(Fields, BeforeAnyCabinetEveryFieldGivesItsDefault)
{
    // A file in the current directory must not be taken for the exchange.
    write_file(path(".ini"), ini({"[data]", "PatientNom=Intrus", "PatientTaille=170"}));
    expect_every_default(api());
}

TEST_F(Fields, DatesReadAsDayMonthYearWithoutCalendarChecks)
{
    struct Case {
        const char *text;
        WORD day, month, year;
    };
    const Case cases[] = {
        {"25/12/1980", 25, 12, 1980},   {"5/3/2021", 5, 3, 2021},       {"25/12", 25, 12, 0},
        {"1980-12-25", 1980, 0, 0},     {"25/12/80", 25, 12, 80},       {"25/12/1980/7", 25, 12, 1980},
        {"25/12/1980 10:30", 25, 12, 1980}, {"31/02/2021", 31, 2, 2021}, {"//1980", 0, 0, 1980},
        {"7/ 3/ 2021", 7, 3, 2021},     {"25/12/65537", 25, 12, 1},     {"-1/12/1980", 65535, 12, 1980},
        {"le 3/mai/2020", 0, 0, 2020},  {"25", 25, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        open_exchange(ini({"[data]", std::string("PatientGrossesseDateEcho=") + c.text}));
        Answer a = get(api(), 31);
        ASSERT_EQ(a.result, 1);
        SYSTEMTIME expected{};
        expected.wDay = c.day;
        expected.wMonth = c.month;
        expected.wYear = c.year;
        EXPECT_EQ(std::memcmp(&date_of(a), &expected, sizeof expected), 0)
            << date_of(a).wDay << "/" << date_of(a).wMonth << "/" << date_of(a).wYear;
    }
}

TEST_F(Fields, ValuesLoseBlanksAndOnePairOfQuotes)
{
    open_exchange(ini({"[data]", "PatientNom =  \"  Lef\xE8vre  \"  ", "PatientPrenom='Ren\xE9'",
                       "PatientVille=\"Saint-\xC9tienne'", "PatientTaille= 172 cm", "patientpoids=68",
                       "PatientNom=Second"}));
    EXPECT_EQ(text_of(get(api(), 0)), "  Lef\xE8vre  ") << "inside the quotes the blanks stay; the first line counts";
    EXPECT_EQ(text_of(get(api(), 1)), "Ren\xE9");
    EXPECT_EQ(text_of(get(api(), 4)), "\"Saint-\xC9tienne'") << "quotes that do not match stay";
    EXPECT_EQ(get(api(), 12).value, 172);
    EXPECT_EQ(get(api(), 13).value, 68) << "keys ignore case";
}

TEST_F(Fields, LongTextsAreCutTo259Characters)
{
    std::string value(300, 'a');
    for (std::size_t i = 0; i < value.size(); ++i)
        value[i] = static_cast<char>('a' + i % 26);
    open_exchange(ini({"[data]", "PatientAtcdMedical=" + value}));
    Answer a = get(api(), 38);
    EXPECT_EQ(text_of(a), value.substr(0, 259));
}

TEST_F(Fields, DateCallCutsTheTextBufferAtItsFirstSlash)
{
    open_exchange(ini({"[data]", "PatientNom=Dupont", "PatientDateNaissance=14/07/1989"}));
    Answer text = get(api(), 0);
    ASSERT_EQ(text_of(text), "Dupont");
    Answer date = get(api(), 9);
    EXPECT_EQ(date_of(date).wYear, 1989);
    EXPECT_EQ(text_of(text), "14") << "both answers share the connector's buffers";
    // An integer call changes neither buffer.
    get(api(), 12);
    EXPECT_EQ(text_of(text), "14");
    EXPECT_EQ(date_of(date).wMonth, 7);
}

TEST_F(Fields, EveryCallReadsTheFileAnew)
{
    open_exchange(ini({"[data]", "PatientNom=Avant"}));
    EXPECT_EQ(text_of(get(api(), 0)), "Avant");
    write_file(base() + ".ini", ini({"[data]", "PatientNom=Apr\xE8s"}));
    EXPECT_EQ(text_of(get(api(), 0)), "Apr\xE8s");
    std::filesystem::remove(base() + ".ini");
    EXPECT_EQ(text_of(get(api(), 0)), "");
}

// A null out argument where the answer would go is passed over: nothing is
// stored through the other one instead, and the next read answers as usual.
TEST_F(Fields, NullOutArgumentsAreNeverWrittenThrough)
{
    open_exchange(ini({"[data]", "PatientNom=Dupont", "PatientTaille=180", "PatientDateNaissance=1/2/2003"}));
    for (int id : {0, 12, 9}) {
        SCOPED_TRACE(id);
        const bool integer = id == 12;
        Answer a{0, untouched_pointer, untouched};
        api().DataGet(id, 0, 0, 0, integer ? &a.pointer : nullptr, integer ? nullptr : &a.value);
        EXPECT_EQ(a.pointer, untouched_pointer);
        EXPECT_EQ(a.value, untouched);
    }
    EXPECT_EQ(text_of(get(api(), 0)), "Dupont");
    EXPECT_EQ(get(api(), 12).value, 180);
    EXPECT_EQ(date_of(get(api(), 9)).wMonth, 2);
}

TEST_F(Fields, SecondDataCallAnswersZero)
{
    open_exchange(ini({"[data]", "PatientNom=Dupont"}));
    const std::string before = read_file(base() + ".ini");
    EXPECT_EQ(api().DataGet2(), 0);
    EXPECT_EQ(read_file(base() + ".ini"), before);
}

#ifndef _WIN32
// Each field call opens the INI file once and allocates nothing; an
// unnamed identifier (11) opens nothing.
TEST_F(Fields, EachCallOpensTheFileOnceAndAllocatesNothing)
{
    using tamrix_platform::op;
    open_exchange(ini({"[data]", "PatientNom=Dupont", "PatientTaille=180", "PatientDateNaissance=1/2/2003"}));
    for (int id : {0, 12, 9, 92, 11}) {
        SCOPED_TRACE(id);
        tamrix_platform::reset_calls();
        get(api(), id);
        EXPECT_EQ(tamrix_platform::call_count(op::create_read), id == 11 ? 0 : 1);
        EXPECT_EQ(tamrix_platform::call_count(op::local_alloc), 0);
    }
}
#endif

} // namespace
} // namespace tamrix::test
