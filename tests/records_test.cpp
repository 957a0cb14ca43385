// The exchange's one document: storing it (both files, the record time as
// their file times, then the write marker) and reading it back through a
// cursor into the host's record description.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fixture.h"
#include "platform/testing.h"

namespace tamrix::test {
namespace {

namespace chrono = std::chrono;



// File times count 100-nanosecond ticks since 1601-01-01 UTC.
using ticks = chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
constexpr chrono::sys_days filetime_epoch{chrono::year{1601} / 1 / 1};

// Answers the ticks of a SYSTEMTIME's wall-clock reading, as if it were UTC.
std::int64_t wall_ticks(const SYSTEMTIME &t)
{
    chrono::sys_days day{chrono::year{t.wYear} / t.wMonth / t.wDay};
    auto moment = day + chrono::hours{t.wHour} + chrono::minutes{t.wMinute} + chrono::seconds{t.wSecond} +
                  chrono::milliseconds{t.wMilliseconds};
    return chrono::duration_cast<ticks>(moment - filetime_epoch).count();
}

// Answers the SYSTEMTIME of a tick count, day of the week included.
SYSTEMTIME system_time_of(std::int64_t count)
{
    auto moment = filetime_epoch + ticks{count};
    auto day = chrono::floor<chrono::days>(moment);
    chrono::year_month_day date{day};
    chrono::hh_mm_ss time{chrono::duration_cast<chrono::milliseconds>(moment - day)};
    SYSTEMTIME t{};
    t.wYear = static_cast<WORD>(static_cast<int>(date.year()));
    t.wMonth = static_cast<WORD>(static_cast<unsigned>(date.month()));
    t.wDay = static_cast<WORD>(static_cast<unsigned>(date.day()));
    t.wDayOfWeek = static_cast<WORD>(chrono::weekday{day}.c_encoding());
    t.wHour = static_cast<WORD>(time.hours().count());
    t.wMinute = static_cast<WORD>(time.minutes().count());
    t.wSecond = static_cast<WORD>(time.seconds().count());
    t.wMilliseconds = static_cast<WORD>(time.subseconds().count());
    return t;
}

// Answers the offset of local time from UTC that the system applies now, in
// ticks, as the system's own clock tells it.
std::int64_t current_offset()
{
#ifdef _WIN32
    TIME_ZONE_INFORMATION zone{};
    DWORD state = GetTimeZoneInformation(&zone);
    LONG bias = zone.Bias + (state == TIME_ZONE_ID_DAYLIGHT   ? zone.DaylightBias
                             : state == TIME_ZONE_ID_STANDARD ? zone.StandardBias
                                                              : 0);
    return -std::int64_t{bias} * 60 * 10'000'000;
#else
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return std::int64_t{local.tm_gmtoff} * 10'000'000;
#endif
}

std::string text_of(const SYSTEMTIME &t)
{
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u (%u) %02u:%02u:%02u.%03u", t.wYear, t.wMonth, t.wDay,
                  t.wDayOfWeek, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
    return text;
}

struct FileTimes {
    std::int64_t creation = 0, access = 0, write = 0;
};

// The three times of a file, as the platform reports them.
FileTimes times_of(const std::string &file)
{
    FileTimes times;
    HANDLE h = CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << file;
    if (h == INVALID_HANDLE_VALUE)
        return times;
    FILETIME creation{}, access{}, write{};
    EXPECT_TRUE(GetFileTime(h, &creation, &access, &write)) << file;
    CloseHandle(h);
    return {static_cast<std::int64_t>(ticks_of(creation)), static_cast<std::int64_t>(ticks_of(access)),
            static_cast<std::int64_t>(ticks_of(write))};
}

// Gives a file a last-write time through the platform.
void set_write_time(const std::string &file, std::int64_t utc)
{
    HANDLE h = CreateFileA(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << file;
    FILETIME time = filetime_of(utc);
    EXPECT_TRUE(SetFileTime(h, &time, &time, &time));
    CloseHandle(h);
}

// Everything in a directory: each name with its bytes and last-write time, or
// the mark of a directory.
struct Entry {
    bool directory;
    std::string bytes;
    fs::file_time_type written;
    bool operator==(const Entry &) const = default;
};
using Listing = std::map<std::string, Entry>;

Listing list_directory(const fs::path &dir)
{
    Listing listing;
    for (const auto &item : fs::directory_iterator(dir)) {
        Entry entry{item.is_directory(), {}, {}};
        if (!entry.directory) {
            std::ifstream in(item.path(), std::ios::binary);
            entry.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            entry.written = fs::last_write_time(item.path());
        }
        listing[item.path().filename().string()] = entry;
    }
    return listing;
}

std::string names_of(const Listing &listing)
{
    std::string names;
    for (const auto &[name, entry] : listing)
        names += name + (entry.directory ? "/ " : " ");
    return names;
}


const Document earlier{std::string("ancien\0contenu plus long que le nouveau", 39),
                       "<html><body>ancien compte rendu</body></html>", local_time(2023, 11, 2, 9, 15, 0)};
const Document later{std::string("nouv\0eau\r\n\xE9\xFF", 13), "<p>R\xE9sultat\r\n</p>",
                     local_time(2024, 3, 5, 14, 30, 0)};


class Documents : public ConnectorTest {
protected:
    std::string dat() const { return base() + ".dat"; }
    std::string htm() const { return base() + ".htm"; }
    std::string ini_file() const { return base() + ".ini"; }

    // Starts over in an empty directory with a fresh exchange, holding the
    // earlier document when asked for, and no marker.
    void start_exchange(bool with_earlier)
    {
        for (const auto &item : fs::directory_iterator(dir_))
            fs::remove_all(item.path());
        open_exchange(exchange_ini);
        if (with_earlier) {
            ASSERT_EQ(store_document(earlier), 1);
            ASSERT_NO_FATAL_FAILURE(write_file(ini_file(), exchange_ini));
        }
    }

    // Expects both document files to hold `doc` exactly.
    void expect_document(const Document &doc)
    {
        EXPECT_EQ(read_file(dat()), doc.data);
        EXPECT_EQ(read_file(htm()), doc.html);
    }

    // Reads the record through a new cursor; answers the result.
    struct Read {
        int result;
        std::string data;  // up to the connector's zero byte, or "<none>"
        std::string html;  // likewise
        RecordInfo info;
    };
    Read read(unsigned flags)
    {
        Read r{};
        RecordCursor *cursor = api().RecordOpen();
        EXPECT_NE(cursor, nullptr);
        char *data = untouched_block;
        api().RecordExtCreate(&r.info);
        r.result = api().RecordReadNext(cursor, &data, &r.info, flags);
        r.data = data && data != untouched_block ? std::string(data) : "<none>";
        r.html = r.info.html_block ? std::string(r.info.html_block) : "<none>";
        api().RecordExtFree(&r.info);
        api().RecordClose(cursor);
        return r;
    }
};

using Store = Documents;
using Reading = Documents;

// ---------------------------------------------------------------------------
// Storing

TEST_F(Store, BothPartsAreStoredByteForByteThenTheMarker)
{
    open_exchange(exchange_ini);
    EXPECT_EQ(store_document(later), 1);
    expect_document(later);
    EXPECT_EQ(read_file(ini_file()), marked_ini);
    EXPECT_EQ(names_of(list_directory(dir_)), "exchange.dat exchange.htm exchange.ini ")
        << "no work file stays behind";
    EXPECT_TRUE(boxes().empty());
}

TEST_F(Store, StoringAgainReplacesTheEarlierDocumentWhole)
{
    open_exchange(exchange_ini);
    ASSERT_EQ(store_document(earlier), 1);
    EXPECT_EQ(store_document(later), 1);
    expect_document(later);
    EXPECT_EQ(times_of(dat()).write, wall_ticks(later.time) - current_offset());

    // Empty parts still make both files, empty; the record is still there.
    EXPECT_EQ(store_document(Document{"", "", later.time}), 1);
    EXPECT_TRUE(exists(dat()) && exists(htm()));
    expect_document(Document{"", "", later.time});
    EXPECT_EQ(api().RecordCount(), 1);
    EXPECT_EQ(read_file(ini_file()), marked_ini);
}

TEST_F(Store, EmptyPartIsNotReadThroughItsPointer)
{
    open_exchange(exchange_ini);
    DocumentRecord record{};
    record.data_bytes = nullptr;
    record.data_size = 0;
    record.html_bytes = reinterpret_cast<const void *>(0x10); // never to be read
    record.html_size = 0;
    record.record_time = later.time;
    EXPECT_EQ(api().RecordNew(&record), 1);
    expect_document(Document{"", "", later.time});
}

// A part that claims bytes behind a null pointer is refused as a write that
// failed: the earlier document stays, and nothing crashes.
TEST_F(Store, NullPartWithBytesKeepsTheEarlierDocument)
{
    open_exchange(exchange_ini);
    ASSERT_EQ(store_document(earlier), 1);
    ASSERT_NO_FATAL_FAILURE(write_file(ini_file(), exchange_ini));
    const Listing before = list_directory(dir_);
    for (bool data_part : {true, false}) {
        SCOPED_TRACE(data_part ? "data part" : "html part");
        DocumentRecord record{};
        record.data_bytes = data_part ? nullptr : "ddddd";
        record.data_size = 5;
        record.html_bytes = data_part ? "hhhhh" : nullptr;
        record.html_size = 5;
        record.record_time = later.time;
        EXPECT_EQ(api().RecordNew(&record), 0);
        EXPECT_EQ(list_directory(dir_), before) << names_of(list_directory(dir_));
    }
}

// Both files take the record time, converted with the offset in force now
// (the rule of the platform's conversions), whatever the date's own season:
// a summer and a winter date, the hour that does not exist when clocks go
// forward and the one that happens twice when they go back.
TEST_F(Store, RecordTimeBecomesAllThreeFileTimesInUtc)
{
    const std::int64_t offset = current_offset();
    ASSERT_TRUE(offset == 3600 * 10'000'000ll || offset == 7200 * 10'000'000ll)
        << "the tests run in the zone of Paris, " << offset;
    open_exchange(exchange_ini);
    for (SYSTEMTIME time : {local_time(2024, 7, 15, 14, 30, 0), local_time(2024, 1, 15, 14, 30, 0),
                            local_time(2024, 3, 31, 2, 30, 0), local_time(2024, 10, 27, 2, 30, 0)}) {
        SCOPED_TRACE(text_of(time));
        time.wDayOfWeek = 6; // wrong on purpose: not part of the date
        ASSERT_EQ(store_document(Document{"d", "h", time}), 1);
        const std::int64_t expected = wall_ticks(time) - offset;
        for (const std::string &file : {dat(), htm()}) {
            SCOPED_TRACE(file);
            FileTimes t = times_of(file);
            EXPECT_EQ(t.write, expected);
            EXPECT_EQ(t.access, expected);
            EXPECT_EQ(t.creation, expected);
        }
    }
}

TEST_F(Store, InvalidRecordTimeKeepsTheSystemsTimes)
{
    open_exchange(exchange_ini);
    for (SYSTEMTIME time : {local_time(2024, 13, 1, 10, 0, 0), local_time(2024, 2, 30, 10, 0, 0),
                            local_time(2024, 5, 1, 24, 0, 0), SYSTEMTIME{}}) {
        SCOPED_TRACE(text_of(time));
        ASSERT_NO_FATAL_FAILURE(write_file(ini_file(), exchange_ini));
        EXPECT_EQ(store_document(Document{later.data, later.html, time}), 1);
        expect_document(later);
        EXPECT_EQ(read_file(ini_file()), marked_ini);
        const auto age = fs::file_time_type::clock::now() - fs::last_write_time(dat());
        EXPECT_LT(chrono::abs(age), chrono::minutes{10}) << "written now, not at an invented time";
    }
}

TEST_F(Store, LongestBasePathStillStores)
{
    const std::string prefix = path("");
    ASSERT_LT(prefix.size(), 200u);
    const std::string longest = prefix + std::string(255 - prefix.size(), 'b');
    ASSERT_EQ(longest.size(), 255u);
    write_file(longest + ".ini", exchange_ini);
    open_cabinet(longest);
    EXPECT_EQ(store_document(later), 1);
    EXPECT_EQ(read_file(longest + ".dat"), later.data);
    EXPECT_EQ(read_file(longest + ".htm"), later.html);
    EXPECT_EQ(list_directory(dir_).size(), 3u) << names_of(list_directory(dir_));
}

TEST_F(Store, NothingIsWrittenWithoutACabinetOrARecord)
{
    EXPECT_EQ(store_document(later), 0);
    EXPECT_TRUE(list_directory(dir_).empty()) << names_of(list_directory(dir_));
    open_exchange(exchange_ini);
    EXPECT_EQ(api().RecordNew(nullptr), 0);
    EXPECT_EQ(names_of(list_directory(dir_)), "exchange.ini ");
    EXPECT_EQ(read_file(ini_file()), exchange_ini);
}

TEST_F(Store, MissingDirectoryIsNotCreated)
{
    open_cabinet(path("absent/exchange"));
    EXPECT_EQ(store_document(later), 0);
    EXPECT_FALSE(exists(path("absent")));
    EXPECT_TRUE(list_directory(dir_).empty()) << names_of(list_directory(dir_));
}

// Something in the way of one of the files: the store answers 0, writes no
// marker and leaves the earlier document (or its absence), byte for byte
// and with its times; once the obstacle is gone the same store succeeds.
TEST_F(Store, FailedStoreLeavesTheEarlierDocumentAsItWas)
{
    struct Case {
        const char *what;
        const char *directory; // name given to a directory
        const char *held;      // name held open by another opener
        bool held_for_writing;
        bool without_document; // an obstacle also when no document was stored
    };
    const Case cases[] = {
        {"data file name is a directory", "exchange.dat", nullptr, false, true},
        {"html file name is a directory", "exchange.htm", nullptr, false, true},
        {"data work file cannot be created", "exchange.da~", nullptr, false, true},
        {"html work file cannot be created", "exchange.ht~", nullptr, false, true},
        {"earlier data file cannot be put aside", "exchange.d~~", nullptr, false, false},
        {"data file held for writing", nullptr, "exchange.dat", true, false},
        {"data file held for reading", nullptr, "exchange.dat", false, false},
        {"html file held for writing", nullptr, "exchange.htm", true, false},
        {"html file held for reading", nullptr, "exchange.htm", false, false},
    };
    for (bool had_document : {true, false}) {
        for (const Case &c : cases) {
            if (!had_document && !c.without_document)
                continue;
            SCOPED_TRACE(testing::Message() << c.what << (had_document ? ", earlier document" : ", no document"));
            ASSERT_NO_FATAL_FAILURE(start_exchange(had_document));
            // A held file is waited out to the end of the call's account, a
            // folder in the way not at all; the seam's stand-in for Sleep
            // counts the waits instead of making them.
            tamrix_platform::reset_calls();
            tamrix_platform::skip_sleeps(true);
            if (c.directory) {
                fs::remove(path(c.directory));
                fs::create_directory(path(c.directory));
            }
            {
                std::optional<HeldFile> held;
                if (c.held) {
                    held.emplace(path(c.held), c.held_for_writing);
                    ASSERT_TRUE(held->held());
                }
                const Listing before = list_directory(dir_);
                EXPECT_EQ(store_document(later), 0);
                EXPECT_EQ(tamrix_platform::slept_ms() > 0, c.held != nullptr) << tamrix_platform::slept_ms() << " ms";
                tamrix_platform::reset_calls();
                held.reset();
                EXPECT_EQ(list_directory(dir_), before) << "before: " << names_of(before)
                                                        << "\nafter: " << names_of(list_directory(dir_));
            }
            EXPECT_TRUE(boxes().empty());

            if (c.directory)
                fs::remove(path(c.directory));
            EXPECT_EQ(store_document(later), 1);
            expect_document(later);
        }
    }
}

// A read-only document file is not replaced: the store answers 0 and the
// earlier document stays as it was, read-only; once writable again the same
// store succeeds.
TEST_F(Store, ReadOnlyDocumentFileIsNotReplaced)
{
    for (const char *name : {"exchange.dat", "exchange.htm"}) {
        SCOPED_TRACE(name);
        ASSERT_NO_FATAL_FAILURE(start_exchange(true));
        const auto writable = fs::status(path(name)).permissions();
        fs::permissions(path(name), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
        const Listing before = list_directory(dir_);
        EXPECT_EQ(store_document(later), 0);
        EXPECT_EQ(list_directory(dir_), before) << "before: " << names_of(before)
                                                << "\nafter: " << names_of(list_directory(dir_));
        fs::permissions(path(name), writable);
        EXPECT_EQ(store_document(later), 1);
        expect_document(later);
    }
}

#ifdef _WIN32
// Hidden and system document files are left alone like read-only ones.
TEST_F(Store, HiddenOrSystemDocumentFileIsNotReplaced)
{
    for (DWORD attribute : {DWORD{FILE_ATTRIBUTE_HIDDEN}, DWORD{FILE_ATTRIBUTE_SYSTEM}}) {
        for (const char *name : {"exchange.dat", "exchange.htm"}) {
            SCOPED_TRACE(testing::Message() << name << " attribute " << attribute);
            ASSERT_NO_FATAL_FAILURE(start_exchange(true));
            ASSERT_TRUE(SetFileAttributesA(path(name).c_str(), attribute));
            ASSERT_EQ(GetFileAttributesA(path(name).c_str()) & attribute, attribute);
            const Listing before = list_directory(dir_);
            EXPECT_EQ(store_document(later), 0);
            EXPECT_EQ(list_directory(dir_), before);
            ASSERT_TRUE(SetFileAttributesA(path(name).c_str(), FILE_ATTRIBUTE_NORMAL));
            EXPECT_EQ(store_document(later), 1);
            expect_document(later);
        }
    }
}
#endif

// ---------------------------------------------------------------------------
// Reading

TEST_F(Reading, NoDocumentIsNoRecord)
{
    for (int stage = 0; stage < 3; ++stage) {
        SCOPED_TRACE(stage == 0 ? "no cabinet" : stage == 1 ? "no document files" : "html file only");
        if (stage == 1)
            open_exchange(exchange_ini);
        if (stage == 2)
            write_file(htm(), "<p>seul</p>");
        EXPECT_EQ(api().RecordCount(), 0);
        int count = 7;
        EXPECT_EQ(api().RecordsList(&count), nullptr);
        EXPECT_EQ(count, 0);

        RecordCursor *cursor = api().RecordOpen();
        ASSERT_NE(cursor, nullptr);
        char *data = untouched_block;
        RecordInfo info;
        std::memset(&info, 0xA5, sizeof info);
        const RecordInfo before = info;
        EXPECT_EQ(api().RecordReadNext(cursor, &data, &info, RECORD_READ_HTML), 0);
        EXPECT_EQ(data, untouched_block);
        EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
        EXPECT_EQ(cursor->data_block, nullptr);
        EXPECT_EQ(cursor->delivered, 0);
        EXPECT_EQ(api().RecordClose(cursor), 1);
    }
    EXPECT_TRUE(boxes().empty());
}

TEST_F(Reading, StoredDocumentIsListedOnce)
{
    open_exchange(exchange_ini);
    ASSERT_EQ(store_document(later), 1);
    EXPECT_EQ(api().RecordCount(), 1);
    int count = 7;
    void *list = api().RecordsList(&count);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(std::memcmp(list, reference_one, sizeof reference_one), 0);
    api().Free(list);

    list = api().RecordsList(nullptr);
    EXPECT_NE(list, nullptr) << "a null count is not written through";
    api().Free(list);
}

// The cursor delivers the record once: fresh, delivered, exhausted.
TEST_F(Reading, CursorDeliversTheRecordOnceIntoTheRecordInfo)
{
    open_exchange(exchange_ini);
    SYSTEMTIME time = local_time(2024, 7, 15, 14, 30, 0);
    time.wDayOfWeek = 3; // not a Wednesday: read back from the date instead
    ASSERT_EQ(store_document(Document{later.data, later.html, time}), 1);

    RecordCursor *cursor = api().RecordOpen();
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor->data_block, nullptr);
    EXPECT_EQ(cursor->delivered, 0);

    unsigned char info[sizeof(RecordInfo)];
    std::memset(info, 0xA5, sizeof info);
    api().RecordExtCreate(reinterpret_cast<RecordInfo *>(info));
    EXPECT_EQ(std::memcmp(info, std::string(56, '\0').data(), 56), 0);
    std::memset(info, 0xA5, sizeof info); // a fill clears the reserved bytes too

    char *data = untouched_block;
    ASSERT_EQ(api().RecordReadNext(cursor, &data, reinterpret_cast<RecordInfo *>(info), RECORD_READ_HTML), 1);
    ASSERT_NE(data, nullptr);
    ASSERT_NE(data, untouched_block);
    EXPECT_EQ(std::string(data, later.data.size() + 1), later.data + '\0') << "the bytes and one zero byte";
    EXPECT_EQ(cursor->data_block, data);
    EXPECT_EQ(cursor->delivered, 1);

    for (std::size_t i : {0u, 1u, 11u, 16u, 19u, 44u, 50u, 55u})
        EXPECT_EQ(info[i], 0) << "reserved byte " << i;
    EXPECT_EQ(std::memcmp(info + 36, reference_one, 8), 0) << "record_ref at byte 36, low word first";
    SYSTEMTIME read_time;
    std::memcpy(&read_time, info + 20, sizeof read_time);
    SYSTEMTIME expected = time;
    expected.wDayOfWeek = 1; // 2024-07-15 is a Monday
    EXPECT_EQ(text_of(read_time), text_of(expected));
    char *html;
    std::memcpy(&html, info + 12, sizeof html);
    ASSERT_NE(html, nullptr);
    EXPECT_EQ(std::string(html, later.html.size() + 1), later.html + '\0');

    // Exhausted: the block goes, nothing the host holds is touched.
    char *again = untouched_block;
    unsigned char kept[sizeof info];
    std::memcpy(kept, info, sizeof info);
    EXPECT_EQ(api().RecordReadNext(cursor, &again, reinterpret_cast<RecordInfo *>(info), RECORD_READ_HTML), 0);
    EXPECT_EQ(again, untouched_block);
    EXPECT_EQ(std::memcmp(kept, info, sizeof info), 0);
    EXPECT_EQ(cursor->data_block, nullptr);
    EXPECT_EQ(cursor->delivered, 1);
    EXPECT_EQ(api().RecordReadNext(cursor, &again, nullptr, 0), 0);
    EXPECT_EQ(cursor->delivered, 1);

    // Releasing the HTML block touches nothing else, and twice is harmless.
    api().RecordExtFree(reinterpret_cast<RecordInfo *>(info));
    std::memcpy(&html, info + 12, sizeof html);
    EXPECT_EQ(html, nullptr);
    std::memset(kept + 12, 0, 4);
    EXPECT_EQ(std::memcmp(kept, info, sizeof info), 0);
    api().RecordExtFree(reinterpret_cast<RecordInfo *>(info));
    EXPECT_EQ(std::memcmp(kept, info, sizeof info), 0);

    EXPECT_EQ(api().RecordClose(cursor), 1);
    EXPECT_TRUE(boxes().empty());
}

TEST_F(Reading, HtmlPartComesOnlyWithItsFlag)
{
    open_exchange(exchange_ini);
    ASSERT_EQ(store_document(later), 1);
    const struct {
        unsigned flags;
        bool html;
    } cases[] = {{0, false}, {RECORD_READ_HTML, true}, {~unsigned{RECORD_READ_HTML}, false}, {~0u, true}, {1 | 2 | 8, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.flags);
        Read r = read(c.flags);
        EXPECT_EQ(r.result, 1);
        EXPECT_EQ(r.data, std::string(later.data.c_str()));
        EXPECT_EQ(r.html, c.html ? later.html : "<none>");
        EXPECT_EQ(r.info.record_ref, 1u);
    }
}

TEST_F(Reading, DataFileWithoutHtmlFileIsARecord)
{
    open_exchange(exchange_ini);
    write_file(dat(), "seul");
    EXPECT_EQ(api().RecordCount(), 1);

    // Asked for, the missing HTML part fails the read, the data part stands.
    RecordCursor *cursor = api().RecordOpen();
    char *data = untouched_block;
    RecordInfo info{};
    EXPECT_EQ(api().RecordReadNext(cursor, &data, &info, RECORD_READ_HTML), 0);
    ASSERT_NE(data, untouched_block);
    ASSERT_NE(data, nullptr);
    EXPECT_STREQ(data, "seul");
    EXPECT_EQ(cursor->data_block, data);
    EXPECT_EQ(cursor->delivered, 1);
    EXPECT_EQ(info.html_block, nullptr);
    EXPECT_EQ(info.record_ref, 1u);
    EXPECT_NE(info.record_time.wYear, 0);
    api().RecordClose(cursor);

    EXPECT_EQ(read(0).result, 1);
    // Without a RecordInfo the HTML part is not even looked for.
    cursor = api().RecordOpen();
    EXPECT_EQ(api().RecordReadNext(cursor, &data, nullptr, RECORD_READ_HTML), 1);
    EXPECT_STREQ(data, "seul");
    api().RecordClose(cursor);
    EXPECT_TRUE(boxes().empty());
}

TEST_F(Reading, EmptyAndBinaryFilesAreDeliveredWhole)
{
    open_exchange(exchange_ini);
    for (const std::string &bytes : {std::string(), std::string("a\0b\0\0c\r\n\xFF", 9)}) {
        SCOPED_TRACE(bytes.size());
        write_file(dat(), bytes);
        write_file(htm(), bytes);
        RecordCursor *cursor = api().RecordOpen();
        char *data = untouched_block;
        RecordInfo info{};
        ASSERT_EQ(api().RecordReadNext(cursor, &data, &info, RECORD_READ_HTML), 1);
        EXPECT_EQ(std::string(data, bytes.size() + 1), bytes + '\0');
        EXPECT_EQ(std::string(info.html_block, bytes.size() + 1), bytes + '\0');
        api().RecordExtFree(&info);
        api().RecordClose(cursor);
    }
}

// The record time is the data file's last-write time in local time, by the
// offset in force now, milliseconds and day of the week included.
TEST_F(Reading, RecordTimeIsTheDataFilesLastWriteInLocalTime)
{
    open_exchange(exchange_ini);
    write_file(dat(), "d");
    write_file(htm(), "h");
    const std::int64_t offset = current_offset();
    for (SYSTEMTIME utc : {local_time(2024, 7, 15, 12, 30, 0), local_time(2024, 12, 31, 23, 30, 5),
                           local_time(2025, 3, 30, 1, 15, 0)}) {
        utc.wMilliseconds = 250;
        SCOPED_TRACE(text_of(utc));
        set_write_time(dat(), wall_ticks(utc));
        set_write_time(htm(), wall_ticks(utc) + 3600 * 10'000'000ll); // not the html file's
        Read r = read(RECORD_READ_HTML);
        EXPECT_EQ(r.result, 1);
        EXPECT_EQ(text_of(r.info.record_time), text_of(system_time_of(wall_ticks(utc) + offset)));
    }
}

TEST_F(Reading, StoredRecordTimeReadsBackInSummerAndWinter)
{
    open_exchange(exchange_ini);
    for (SYSTEMTIME time : {local_time(2024, 7, 15, 14, 30, 0), local_time(2024, 1, 15, 14, 30, 0),
                            local_time(2024, 3, 31, 2, 30, 0), local_time(2024, 10, 27, 2, 30, 0)}) {
        SCOPED_TRACE(text_of(time));
        ASSERT_EQ(store_document(Document{"d", "h", time}), 1);
        Read r = read(0);
        EXPECT_EQ(text_of(r.info.record_time), text_of(system_time_of(wall_ticks(time))));
    }
}

// A file that another program holds open for writing counts as absent; one
// held for reading is shared.
TEST_F(Reading, DocumentHeldByAWriterPastTheWaitStillCounts)
{
    open_exchange(exchange_ini);
    ASSERT_EQ(store_document(later), 1);
    {
        // The document is there: the count and the list say so, and the
        // read back answers 0 for now.
        HeldFile held(dat(), true);
        ASSERT_TRUE(held.held());
        EXPECT_EQ(api().RecordCount(), 1);
        int count = 7;
        void *list = api().RecordsList(&count);
        EXPECT_NE(list, nullptr);
        EXPECT_EQ(count, 1);
        api().Free(list);
        EXPECT_EQ(read(0).result, 0);
    }
    {
        HeldFile held(dat(), false);
        ASSERT_TRUE(held.held());
        EXPECT_EQ(api().RecordCount(), 1);
        EXPECT_EQ(read(0).result, 1);
    }
    {
        HeldFile held(htm(), true);
        Read r = read(RECORD_READ_HTML);
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.data, std::string(later.data.c_str()));
        EXPECT_EQ(r.html, "<none>");
    }
    EXPECT_TRUE(boxes().empty());
}

// A cursor that found nothing stays fresh and finds the record once stored.
TEST_F(Reading, FreshCursorTriesAgain)
{
    open_exchange(exchange_ini);
    RecordCursor *cursor = api().RecordOpen();
    char *data = untouched_block;
    EXPECT_EQ(api().RecordReadNext(cursor, &data, nullptr, 0), 0);
    EXPECT_EQ(cursor->delivered, 0);
    ASSERT_EQ(store_document(later), 1);
    EXPECT_EQ(api().RecordReadNext(cursor, &data, nullptr, 0), 1);
    EXPECT_STREQ(data, later.data.c_str());
    api().RecordClose(cursor);
}

TEST_F(Reading, NullPointersAreNeverWrittenThrough)
{
    open_exchange(exchange_ini);
    ASSERT_EQ(store_document(later), 1);
    char *data = untouched_block;
    RecordInfo info{};
    EXPECT_EQ(api().RecordReadNext(nullptr, &data, &info, RECORD_READ_HTML), 0);
    EXPECT_EQ(data, untouched_block);
    EXPECT_EQ(info.record_ref, 0u);

    RecordCursor *cursor = api().RecordOpen();
    EXPECT_EQ(api().RecordReadNext(cursor, nullptr, &info, RECORD_READ_HTML), 1);
    ASSERT_NE(cursor->data_block, nullptr);
    EXPECT_STREQ(static_cast<char *>(cursor->data_block), later.data.c_str());
    EXPECT_STREQ(info.html_block, later.html.c_str());
    api().RecordExtFree(&info);
    EXPECT_EQ(api().RecordClose(cursor), 1);

    EXPECT_EQ(api().RecordClose(nullptr), 1);
    api().RecordExtCreate(nullptr);
    api().RecordExtFree(nullptr);
    EXPECT_TRUE(boxes().empty());
}

TEST_F(Reading, MovingDeletingAndDescribingChangeNothing)
{
    open_exchange(exchange_ini);
    ASSERT_EQ(store_document(later), 1);
    const Listing before = list_directory(dir_);
    api().RecordJump();
    api().RecordDelete();
    api().SetRecordInfo();
    EXPECT_EQ(api().GetRecordInfo(), 0);
    EXPECT_EQ(list_directory(dir_), before);
    EXPECT_EQ(api().RecordCount(), 1);
}

// ---------------------------------------------------------------------------
// Files whose size and terminator do not fit a 32-bit block take the
// allocation-failure path; no short block is ever handed out.

class LargeFile : public Documents {
protected:
    // Makes `file` a sparse file of `size` bytes.
    void make_sparse(const std::string &file, std::uint64_t size)
    {
        write_file(file, "");
        std::error_code error;
        fs::resize_file(file, size, error);
        ASSERT_FALSE(error) << error.message();
        ASSERT_EQ(fs::file_size(file), size);
    }
};

const std::uint64_t oversized[] = {0xFFFFFFFFull, 0x100000000ull, 0x100000005ull};

// Each file of the document too large in turn: the read shows the box of
// its part and hands out what it read before it.
TEST_F(LargeFile, OversizedDocumentFileShowsItsBoxAndHandsOutWhatCameBefore)
{
    const struct {
        const char *what;
        std::string oversized; // the file too large
        std::string other;     // the other file, small
        const Box &box;
        bool data_handed_out; // else the cursor stays fresh, and nothing of the host's changes
    } cases[] = {
        {"data file", dat(), htm(), data_alloc_box, false},
        {"html file", htm(), dat(), html_alloc_box, true},
    };
    open_exchange(exchange_ini);
    for (const auto &c : cases) {
        write_file(c.other, "p");
        for (std::uint64_t size : oversized) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << size);
            ASSERT_NO_FATAL_FAILURE(make_sparse(c.oversized, size));
            EXPECT_EQ(api().RecordCount(), 1);
            RecordCursor *cursor = api().RecordOpen();
            char *data = untouched_block;
            RecordInfo info;
            std::memset(&info, 0xA5, sizeof info);
            const RecordInfo before = info;
            EXPECT_EQ(api().RecordReadNext(cursor, &data, &info, RECORD_READ_HTML), 0);
            if (c.data_handed_out) {
                expect_data_without_html(cursor, data, info, "p");
            } else {
                expect_no_data_block(cursor, data, info, before);
            }
            EXPECT_EQ(boxes(), std::vector<Box>{c.box});
            api().RecordClose(cursor);
        }
        fs::remove(c.oversized);
    }
}

TEST_F(LargeFile, OversizedSupplementaryTextShowsTheBox)
{
    for (std::uint64_t size : oversized) {
        SCOPED_TRACE(size);
        ASSERT_NO_FATAL_FAILURE(make_sparse(path("data_ext.txt"), size));
        char *block = untouched_block;
        api().DataExtGet(0, 0, &block);
        EXPECT_EQ(block, nullptr);
        EXPECT_EQ(boxes(), std::vector<Box>{html_alloc_box});
    }
}

} // namespace
} // namespace tamrix::test
