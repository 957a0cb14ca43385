// The names a writer of the exchange makes beside its files, and what the
// next session (the report application's next opening of the exchange) does
// with each one it finds. Each name is a file's name with its last three
// characters replaced by the ending, so it is never longer than the file's
// own name: P.ini gives P.jn~, P.dat gives P.da~, data_ext.txt gives
// data_ext.tx~. Plain C-style data, for the connector and the tools alike.
#pragma once

#include <string.h>

enum work_name_of {
    OF_EXCHANGE, // beside the exchange INI file P.ini
    OF_DATA,     // beside the document data file P.dat
    OF_HTML,     // beside the document HTML file P.htm
    OF_TEXT,     // beside the supplementary text data_ext.txt
};

enum work_name_fate {
    FATE_UNDONE,     // an open journal: the store is undone, the earlier document back with its marker
    FATE_COMMITTED,  // a spent journal: the store stands, its marker set; the name goes
    FATE_EMPTIED,    // the journal of a store into an empty exchange: its new pair goes unless its marker stands
                     // over it whole; the name goes
    FATE_RESTORED,   // an aside copy: put back when a journal is open, else removed
    FATE_REMOVED,    // a work file: removed
    FATE_TAKEN_OVER, // a lock: gone with its holder; one that a killed holder left, the next writer takes over
};

// What the next session does with a name of each fate, for people.
static inline const char *fate_text(enum work_name_fate fate)
{
    switch (fate) {
    case FATE_UNDONE:
        return "undoes the store (the earlier document comes back with its marker) while the INI file is the one it "
               "was written for; beside an INI file rewritten since, it removes what the store left and marks nothing";
    case FATE_COMMITTED:
        return "lets the store stand: it sets the store's marker if it is missing and the INI file is as the store "
               "left it, then removes it";
    case FATE_EMPTIED:
        return "removes the store's new document files, unless its marker stands over both of them (then the "
               "store stands), and marks nothing";
    case FATE_RESTORED:
        return "puts it back in place while a journal is open; otherwise removes it";
    case FATE_REMOVED:
        return "removes it";
    case FATE_TAKEN_OVER:
        return "leaves it: the next writer takes it over once no report application holds it";
    }
    return "";
}

// The endings, each named for what it holds.
static const char JOURNAL[] = "jn~";      // what the exchange held before the store under way
static const char JOURNAL_WORK[] = "jw~"; // the store's journal, until it takes its place
static const char COMMITTED[] = "js~";    // the journal of a store that committed
static const char FRESH_JOURNAL[] = "je~"; // the journal of a store into an exchange without document or marker
static const char DATA_WORK[] = "da~";    // the new data file, until it takes its place
static const char HTML_WORK[] = "ht~";    // the new HTML file
static const char INI_WORK[] = "in~";     // the exchange INI file with its new result section
static const char DATA_ASIDE[] = "d~~";   // the earlier data file during a store
static const char HTML_ASIDE[] = "h~~";   // the earlier HTML file during a store
static const char LOCK[] = "lk~";         // held by the one writer of the exchange or of the text
static const char TEXT_WORK[] = "tx~";    // the new supplementary text

// Forms in `out` the name beside `path` that ends in `ending` in place of the
// name's last characters; `out` has room for a name as long as `path`.
static inline void sibling(char *out, const char *path, const char *ending)
{
    size_t length = strlen(path);
    size_t cut = strlen(ending);
    memmove(out, path, length + 1);
    if (length >= cut)
        memcpy(out + length - cut, ending, cut);
}

// The removal names: a file of the writer's on its way out first moves to a
// free one of them, which frees its own name at once even while another
// program holds the file open, and is removed there. A removal name stays
// taken only while such a program holds the file; the next removal passes
// over it. The endings r0~ to r9~ and ra~ to rz~.
enum { REMOVAL_NAMES = 36 };

// What a removal name holds, and what the next session does with it.
static const char REMOVAL_WHAT[] = "a file of the connector's on its way out";
static const char REMOVAL_FATE[] = "removes it once no other program holds it open";

// Writes the nth removal name's ending (0 to REMOVAL_NAMES - 1) into `out`,
// which holds 4 bytes.
static inline void removal_ending(char *out, int n)
{
    out[0] = 'r';
    out[1] = "0123456789abcdefghijklmnopqrstuvwxyz"[n >= 0 && n < REMOVAL_NAMES ? n : 0];
    out[2] = '~';
    out[3] = 0;
}

struct work_name {
    const char *ending;
    enum work_name_of of;
    enum work_name_fate fate;
    const char *what; // what it holds, for people
};

static const struct work_name work_names[] = {
    {JOURNAL, OF_EXCHANGE, FATE_UNDONE, "the journal of a store that did not finish: what the exchange held before it"},
    {JOURNAL_WORK, OF_EXCHANGE, FATE_REMOVED, "a journal being written, before it took its place"},
    {COMMITTED, OF_EXCHANGE, FATE_COMMITTED, "the journal of a store that committed: its new pair stands"},
    {FRESH_JOURNAL, OF_EXCHANGE, FATE_EMPTIED,
     "the journal of a store into an exchange that held no document and no marker (an empty file: its name is all "
     "it says)"},
    {DATA_WORK, OF_DATA, FATE_REMOVED, "the new data file of a store, before it took its place"},
    {HTML_WORK, OF_HTML, FATE_REMOVED, "the new HTML file of a store, before it took its place"},
    {INI_WORK, OF_EXCHANGE, FATE_REMOVED, "the exchange INI file with its new result section, before it took its place"},
    {DATA_ASIDE, OF_DATA, FATE_RESTORED, "the earlier data file, put aside during a store"},
    {HTML_ASIDE, OF_HTML, FATE_RESTORED, "the earlier HTML file, put aside during a store"},
    {LOCK, OF_EXCHANGE, FATE_TAKEN_OVER, "the lock of the exchange's one writer"},
    {TEXT_WORK, OF_TEXT, FATE_REMOVED, "the new supplementary text, before it took its place"},
    {LOCK, OF_TEXT, FATE_TAKEN_OVER, "the lock of the supplementary text's one writer"},
};
