// The host side of the connector: its structures as the host lays them out,
// and a loader that opens the library by name at run time and resolves its
// exports, as the report application does. The tests and the tamrix tool use
// this one copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tamrix {

// The record description the host owns and the connector fills: 56 bytes,
// with the 64-bit record reference unaligned at byte 36.
#pragma pack(push, 1)
struct RecordInfo {
    std::uint8_t reserved0[12];
    char *html_block;
    std::uint8_t reserved1[4];
    SYSTEMTIME record_time;
    std::uint64_t record_ref;
    std::uint8_t reserved2[12];
};

// The host's document record as the connector reads it: the two parts and
// the record time; the rest is the host's.
struct DocumentRecord {
    std::uint8_t host0[12];
    const void *data_bytes;
    std::uint32_t data_size;
    const void *html_bytes;
    std::uint32_t html_size;
    std::uint8_t host1[44];
    SYSTEMTIME record_time;
};

// The connector's cursor over the records.
struct RecordCursor {
    void *data_block;
    std::int32_t delivered;
};
#pragma pack(pop)

static_assert(sizeof(void *) == 4, "the host interface is 32-bit");
static_assert(sizeof(SYSTEMTIME) == 16);
static_assert(sizeof(RecordInfo) == 56);
static_assert(offsetof(RecordInfo, html_block) == 12);
static_assert(offsetof(RecordInfo, record_time) == 20);
static_assert(offsetof(RecordInfo, record_ref) == 36);
static_assert(offsetof(DocumentRecord, data_bytes) == 12);
static_assert(offsetof(DocumentRecord, data_size) == 16);
static_assert(offsetof(DocumentRecord, html_bytes) == 20);
static_assert(offsetof(DocumentRecord, html_size) == 24);
static_assert(offsetof(DocumentRecord, record_time) == 72);
static_assert(sizeof(DocumentRecord) == 88);
static_assert(sizeof(RecordCursor) == 8);

// Flag of BVX_RecordReadNext that asks for the HTML part.
constexpr unsigned read_html = 4;

// The 25 exports of the connector, in the order of the host's calls.
extern const char *const export_names[25];

// The exports, typed as the host calls them.
struct Api {
    BOOL(WINAPI *LibMain)(HINSTANCE, DWORD, LPVOID);
    int (*GetOption)(int code, int *value, char *text, unsigned size);
    int (*GetImage)(int kind);
    int (*CabinetOpen)(const char *base, int, int, int, int, int, char *user_dir);
    void (*CabinetClose)();
    int (*DataGet)(int id, int, int, int, void **answer, int *value);
    int (*DataGet2)();
    void (*DataExtSet)(int, int, const char *text);
    void (*DataExtGet)(int, int, char **block);
    void *(*PatientsList)(int *count);
    std::int64_t (*PatientFind)();
    std::int64_t (*PatientRef)(std::uint32_t low, std::uint32_t high);
    void (*Free)(void *block);
    RecordCursor *(*RecordOpen)();
    int (*RecordClose)(RecordCursor *cursor);
    int (*RecordCount)();
    void *(*RecordsList)(int *count);
    int (*RecordReadNext)(RecordCursor *cursor, char **data, RecordInfo *info, unsigned flags);
    void (*RecordJump)();
    void (*RecordDelete)();
    void (*SetRecordInfo)();
    int (*GetRecordInfo)();
    void (*RecordExtCreate)(RecordInfo *info);
    void (*RecordExtFree)(RecordInfo *info);
    int (*RecordNew)(const DocumentRecord *record);
};

// A message box the connector showed, as it passed it.
struct Box {
    std::string text;
    std::string caption;
    unsigned flags;
    bool operator==(const Box &) const = default;
};

// The connector library, loaded by name and resolved by undecorated export
// names. Message boxes are caught: instead of waiting for a user they are
// recorded and answered with OK.
class Library {
public:
    // Loads the library at `path`; throws std::runtime_error when it cannot.
    explicit Library(const std::string &path);
    ~Library();
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;

    const Api &api() const { return api_; }
    // The address of an export, or null when the library has none of that name.
    void *symbol(const char *name) const;
    // The boxes shown since the last call, oldest first.
    std::vector<Box> take_boxes();
    // The module's handle, as the platform gave it.
    HINSTANCE handle() const { return static_cast<HINSTANCE>(handle_); }

private:
    void *handle_ = nullptr;
    Api api_{};
};

// The library beside the running program: tamrix.dll or libtamrix.so.
std::string default_library_path();

// The directory of the running program, with its separator at the end.
std::string program_directory();

} // namespace tamrix
