// The patient and doctor fields of the exchange INI file's `data` section:
// the field identifier the host asks for, the key, and how its value is read.
// This table is the only list of the keys; the connector and the tools read it.
#pragma once

#include <string_view>

#include "platform/profile_syntax.h"

enum field_kind { FIELD_TEXT, FIELD_INTEGER, FIELD_DATE };

struct field_entry {
    int id;
    const char *key;
    field_kind kind;
};

// Identifiers in ascending order; every identifier not listed names no field.
static const field_entry field_table[] = {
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

enum { FIELD_COUNT = sizeof field_table / sizeof field_table[0] };
static_assert(FIELD_COUNT == 46, "the data section has 46 fields");

// Returns the field of the identifier, or null when it names none.
static inline const field_entry *find_field(int id)
{
    for (int i = 0; i < FIELD_COUNT; i++)
        if (field_table[i].id == id)
            return &field_table[i];
    return 0;
}

// Returns the field whose key `key` names, ignoring ASCII case as the
// platform's profile reader does, or null when it names none.
static inline const field_entry *find_field_by_key(std::string_view key)
{
    for (int i = 0; i < FIELD_COUNT; i++)
        if (profile_syntax::same_name(field_table[i].key, key))
            return &field_table[i];
    return 0;
}
