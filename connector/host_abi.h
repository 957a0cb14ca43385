// The host's structures in the 32-bit interface, byte for byte: the connector
// reads and fills them through these declarations, and the host side (the
// tests and the tamrix tool) lays them out with the same ones. Plain structs,
// packed so that the unaligned record reference stays where the host has it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/platform.h"

// The record description the host owns and the connector fills: 56 bytes,
// with the 64-bit record reference unaligned at byte 36.
#pragma pack(push, 1)
struct record_info {
    uint8_t reserved0[12];
    char *html_block; // the HTML part, a block the connector allocated
    uint8_t reserved1[4];
    SYSTEMTIME record_time; // local time
    uint64_t record_ref;
    uint8_t reserved2[12];
};

// The host's document record as the connector reads it: the two parts and
// the record time (local time); the rest is the host's and never read.
struct document_record {
    uint8_t host0[12];
    const void *data_bytes;
    uint32_t data_size;
    const void *html_bytes;
    uint32_t html_size;
    uint8_t host1[44];
    SYSTEMTIME record_time;
};

// The connector's cursor over the records: the data block of the last read
// (the connector's to release) and how many records it has delivered.
struct record_cursor {
    char *data_block;
    int32_t delivered;
};
#pragma pack(pop)

// Flag of BVX_RecordReadNext that asks for the HTML part.
enum { RECORD_READ_HTML = 4 };

// The option codes of BVX_GetOption. The settings 0 and 3 to 6 mean what the
// host makes of them; the connector answers each with a fixed integer.
enum option_code {
    OPTION_SETTING_0 = 0,    // an integer setting: 1
    OPTION_NAME = 1,         // the short identity text
    OPTION_INTERFACE = 2,    // the interface description
    OPTION_SETTING_3 = 3,    // integer settings: 0
    OPTION_SETTING_4 = 4,
    OPTION_SETTING_5 = 5,
    OPTION_SETTING_6 = 6,
    OPTION_PRACTICE = 18,    // the practice application's identifier
    OPTION_PDF_PATH = 21,    // where the host puts its PDF rendering
    OPTION_DESCRIPTION = 22, // stores the description of the document
};

// The lengths the interface keeps in its MAX_PATH buffers: the longest
// exchange base path BVX_CabinetOpen takes (room for ".ini" and the
// terminator) and the longest value of the exchange INI file the connector
// answers (room for the terminator).
enum {
    BASE_PATH_MAX = MAX_PATH - 5,
    VALUE_MAX = MAX_PATH - 1,
};

static_assert(sizeof(void *) == 4, "the host interface is 32-bit");
static_assert(sizeof(SYSTEMTIME) == 16, "SYSTEMTIME as the host has it");
static_assert(sizeof(record_info) == 56, "record_info as the host has it");
static_assert(offsetof(record_info, html_block) == 12, "record_info as the host has it");
static_assert(offsetof(record_info, record_time) == 20, "record_info as the host has it");
static_assert(offsetof(record_info, record_ref) == 36, "record_info as the host has it");
static_assert(sizeof(document_record) == 88, "document_record as the host has it");
static_assert(offsetof(document_record, data_bytes) == 12, "document_record as the host has it");
static_assert(offsetof(document_record, data_size) == 16, "document_record as the host has it");
static_assert(offsetof(document_record, html_bytes) == 20, "document_record as the host has it");
static_assert(offsetof(document_record, html_size) == 24, "document_record as the host has it");
static_assert(offsetof(document_record, record_time) == 72, "document_record as the host has it");
static_assert(sizeof(record_cursor) == 8, "record_cursor as the connector hands it out");
