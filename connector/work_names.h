// The names a writer of the exchange makes beside its files, and what the
// next session (the report application's next opening of the exchange) does
// with each one it finds. Each name is a file's name with its last three
// characters replaced by the ending, so it is never longer than the file's
// own name: P.ini gives P.jn~, P.dat gives P.da~, data_ext.txt gives
// data_ext.tx~. Plain C-style data, for the connector and the tools alike.
#pragma once

enum work_name_of {
    OF_EXCHANGE, // beside the exchange INI file P.ini
    OF_DATA,     // beside the document data file P.dat
    OF_HTML,     // beside the document HTML file P.htm
    OF_TEXT,     // beside the supplementary text data_ext.txt
};

enum work_name_fate {
    FATE_UNDONE,    // an open journal: the store is undone, the earlier document back with its marker
    FATE_COMMITTED, // a spent journal: the store stands, its marker set; the name goes
    FATE_RESTORED,  // an aside copy: put back when a journal is open, else removed
    FATE_REMOVED,   // a work file or a lock: removed
};

struct work_name {
    const char *ending;
    enum work_name_of of;
    enum work_name_fate fate;
    const char *what; // what it holds, for people
};

static const struct work_name work_names[] = {
    {"jn~", OF_EXCHANGE, FATE_UNDONE, "the journal of a store that did not finish: what the exchange held before it"},
    {"jw~", OF_EXCHANGE, FATE_REMOVED, "a journal being written, before it took its place"},
    {"js~", OF_EXCHANGE, FATE_COMMITTED, "the spent journal of a store that finished"},
    {"da~", OF_DATA, FATE_REMOVED, "the new data file of a store, before it took its place"},
    {"ht~", OF_HTML, FATE_REMOVED, "the new HTML file of a store, before it took its place"},
    {"in~", OF_EXCHANGE, FATE_REMOVED, "the exchange INI file with its new result section, before it took its place"},
    {"d~~", OF_DATA, FATE_RESTORED, "the earlier data file, put aside during a store"},
    {"h~~", OF_HTML, FATE_RESTORED, "the earlier HTML file, put aside during a store"},
    {"lk~", OF_EXCHANGE, FATE_REMOVED, "the lock of the exchange's one writer"},
    {"tx~", OF_TEXT, FATE_REMOVED, "the new supplementary text, before it took its place"},
    {"lk~", OF_TEXT, FATE_REMOVED, "the lock of the supplementary text's one writer"},
};
