// The host-side fixture of the connector's tests: every test gets the library
// freshly loaded (its globals as at load time), its calls going through the
// test seam of platform/testing.h, and a fresh directory of its own, which is
// also the current directory while it runs.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host.h"

#include "file_time.h"

namespace tamrix::test {

namespace fs = std::filesystem;

// The bytes of a ReferenceList's one entry, the 64-bit reference 1, low word
// first.
inline constexpr unsigned char reference_one[8] = {1, 0, 0, 0, 0, 0, 0, 0};

// What an out argument holds before the call: a value that no answer has, so
// a write through it shows.
inline constexpr int untouched = 0x5a5a5a5a;
inline void *const untouched_pointer = reinterpret_cast<void *>(0x5a5a5a5a);
inline char *const untouched_block = static_cast<char *>(untouched_pointer);

// The boxes the connector shows when a block for a document part cannot be
// had: the data part's and the HTML part's.
inline const Box data_alloc_box{"Erreur d'allocation m\xE9moire", "BVX-Tamrix", 0x10};
inline const Box html_alloc_box{"Erreur d'allocation m\xE9moire", "BVX-INI", 0x10};

// An exchange INI file's text from its lines, each ended by CR LF.
std::string ini(std::initializer_list<std::string_view> lines);

// An exchange INI file with data and an earlier description, before a store
// and after it (the write marker added to its result section).
inline const std::string exchange_ini = ini({"[data]", "PatientNom=Dupont", "[result]", "Description=Compte rendu"});
inline const std::string marked_ini =
    ini({"[data]", "PatientNom=Dupont", "[result]", "Description=Compte rendu", "Write=1"});

// A SYSTEMTIME from its date and time; the day of the week is left 0.
inline SYSTEMTIME local_time(int year, int month, int day, int hour, int minute, int second)
{
    return system_time(year, month, day, hour, minute, second);
}

// A document as the host hands it over: its two parts and its record time.
struct Document {
    std::string data;
    std::string html;
    SYSTEMTIME time;
};

// A file held open by this process, as another program would hold it: for
// reading (other readers may share it) or for writing (nobody else may). An
// existing file keeps its content; one held for writing is made if missing.
class HeldFile {
public:
    HeldFile(const std::string &path, bool for_writing);
    ~HeldFile();
    HeldFile(const HeldFile &) = delete;
    HeldFile &operator=(const HeldFile &) = delete;
    bool held() const { return handle_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle_;
};

// Expects what a read that met a data block too large to allocate leaves:
// a null block, the cursor still fresh, the RecordInfo as it was before.
void expect_no_data_block(const RecordCursor *cursor, const char *block, const RecordInfo &info,
                          const RecordInfo &before);
// Expects what a read that delivered the data part `data` but no HTML block
// leaves: the block and a delivered cursor, the RecordInfo filled without it.
void expect_data_without_html(const RecordCursor *cursor, const char *block, const RecordInfo &info,
                              const char *data);

class ConnectorTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    Library &lib() { return *lib_; }
    const Api &api() const { return lib_->api(); }
    // Unloads the library and loads it again, as a new host process would.
    void reload();

    // A name inside the test's directory, in the lane's own path form.
    std::string path(std::string_view name) const;
    // The exchange base path of the test's exchange.
    std::string base() const { return path("exchange"); }

    void write_file(const std::string &file, std::string_view bytes) const;
    std::string read_file(const std::string &file) const;
    bool exists(const std::string &file) const;

    // Opens the cabinet on `base_path` and answers the user directory.
    std::string open_cabinet(const std::string &base_path);
    // Writes the exchange INI file and opens the cabinet on the exchange.
    void open_exchange(std::string_view ini_text);

    // Hands a document to the connector in a record whose other bytes are
    // the host's own (never read); answers the connector's result.
    int store_document(std::string_view data, std::string_view html, const SYSTEMTIME &time);
    int store_document(const Document &document)
    {
        return store_document(document.data, document.html, document.time);
    }

    // The message boxes the connector showed since the last call.
    std::vector<Box> boxes() { return lib_->take_boxes(); }

    fs::path dir_;

private:
    // Loads the library, its calls in the test seam's hands (platform/testing.h).
    void load();

    fs::path previous_dir_;
    std::unique_ptr<Library> lib_;
};

} // namespace tamrix::test
