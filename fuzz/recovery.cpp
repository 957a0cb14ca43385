// The recovery of an interrupted store through the exports: whatever stands
// beside the exchange when a session opens it, the session never marks a
// mixed pair, never brings a document back into an exchange that it was not
// written for, and the store after it answers 1 with its pair marked and
// every name of the connector's gone, or 0 with nothing changed.
//
// The input: one byte for where a first store of patient A is stopped (0: it
// is not), as a crash stops it (every call failing from there on, as when
// the disk goes away); one byte of what the practice application does then;
// then any number of changes to the names beside the exchange, three bytes
// each (the name, what to put there, the length of its bytes) and the bytes.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "host_abi.h"
#include "exports.h"
#include "input.h"
#include "platform/posix/testing.h"
#include "platform/profile_syntax.h"

namespace {

namespace fs = std::filesystem;

const char *const base = "fuzz-recovery";

struct Pair {
    std::string data, html;
};

// Patient A's earlier and later documents, patient B's document.
const Pair earlier{"ancienne donn\xE9" "e", "<p>ancien</p>"};
const Pair later{std::string("nouv\0eau", 8), "<p>nouveau</p>"};
const Pair next_one{"patient B", "<p>B</p>"};

const std::string ini_a = "[data]\r\nPatientNom=Dupont\r\n[result]\r\nDescription=A\r\n";
const std::string ini_b = "[data]\r\nPatientNom=Martin\r\n";

// The names the input may change: the exchange's files and the connector's.
const char *const endings[] = {"ini", "dat", "htm", "jn~", "jw~", "js~", "da~", "ht~",
                               "in~", "d~~", "h~~", "lk~", "r0~", "r1~", "je~"};
constexpr int exchange_names = 3; // the first three are the exchange's own

std::string name_of(const char *ending) { return std::string(base) + "." + ending; }

bool own_name(const std::string &name)
{
    for (int i = exchange_names; i < static_cast<int>(std::size(endings)); ++i)
        if (name == name_of(endings[i]))
            return true;
    return false;
}

// Every name beside the exchange: its bytes, "<dir>" for a folder.
using Listing = std::map<std::string, std::string>;

Listing listing()
{
    Listing out;
    for (const auto &item : fs::directory_iterator(".")) {
        std::string name = item.path().filename().string();
        if (!name.starts_with(std::string(base) + "."))
            continue;
        if (item.is_directory()) {
            out[name] = "<dir>";
            continue;
        }
        std::ifstream in(item.path(), std::ios::binary);
        out[name] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out;
}

void clean()
{
    std::error_code ignored;
    for (const auto &item : fs::directory_iterator(".")) {
        std::string name = item.path().filename().string();
        if (name.starts_with(std::string(base) + "."))
            fs::remove_all(item.path(), ignored);
    }
}

void put(const std::string &name, std::string_view bytes)
{
    std::error_code ignored;
    fs::remove_all(name, ignored);
    write_input(name.c_str(), bytes);
}

// The write marker as the platform's reader finds it.
bool marked(const Listing &files)
{
    auto ini = files.find(name_of("ini"));
    if (ini == files.end() || ini->second == "<dir>")
        return false;
    return profile_syntax::find(ini->second, "result", "Write").key_line.value == "1";
}

std::string at(const Listing &files, const char *ending)
{
    auto it = files.find(name_of(ending));
    return it == files.end() ? std::string("<none>") : it->second;
}

bool is_pair(const Listing &files, const Pair &pair)
{
    return at(files, "dat") == pair.data && at(files, "htm") == pair.html;
}

// The practice application's part of an INI text: every line outside its
// result sections.
std::string outside_result(std::string_view text)
{
    std::string out;
    bool in_result = false;
    profile_syntax::line line;
    for (std::size_t at = 0; profile_syntax::next(text, at, line);) {
        if (line.kind == profile_syntax::kind::section)
            in_result = profile_syntax::same_name(line.name, "result");
        if (!in_result)
            out.append(line.text).append("\n");
    }
    return out;
}

int store(const Pair &pair)
{
    document_record record;
    std::memset(&record, 0, sizeof record);
    record.data_bytes = pair.data.data();
    record.data_size = static_cast<std::uint32_t>(pair.data.size());
    record.html_bytes = pair.html.data();
    record.html_size = static_cast<std::uint32_t>(pair.html.size());
    record.record_time = {2024, 7, 1, 15, 14, 30, 0, 0};
    return BVX_RecordNew(&record);
}

void open_cabinet()
{
    char user_dir[MAX_PATH];
    BVX_CabinetOpen(base, 0, 0, 0, 0, 0, user_dir);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size)
{
    if (size < 2)
        return 0;
    clean();
    tamrix_platform::reset_calls();
    tamrix_platform::skip_sleeps(true);

    // Patient A's exchange, the earlier document stored (bit 0), and a
    // store of the later one stopped at call bytes[0].
    const unsigned does = bytes[1];
    put(name_of("ini"), ini_a);
    open_cabinet();
    if ((does & 1) != 0 && store(earlier) != 1)
        std::abort();
    if (bytes[0] != 0) {
        tamrix_platform::fail_any_from(bytes[0]);
        store(later);
        tamrix_platform::reset_calls();
        tamrix_platform::skip_sleeps(true);
    }

    // What the practice application does then: bit 1 removes the document
    // files, bit 2 writes patient B's exchange (else, with bit 3, A's again
    // byte for byte), bit 4 removes the result section.
    if ((does & 2) != 0) {
        std::remove(name_of("dat").c_str());
        std::remove(name_of("htm").c_str());
    }
    if ((does & 4) != 0)
        put(name_of("ini"), ini_b);
    else if ((does & 8) != 0)
        put(name_of("ini"), ini_a);
    if ((does & 16) != 0) {
        Listing now = listing();
        std::string text = at(now, "ini");
        if (std::size_t at_result = text.find("[result]"); at_result != std::string::npos && text != "<dir>")
            put(name_of("ini"), text.substr(0, at_result));
    }

    // The changes to the names: file, read-only file, folder, empty file,
    // removed, or a copy of another name's file.
    for (std::size_t at = 2; at + 3 <= size;) {
        const std::string name = name_of(endings[bytes[at] % std::size(endings)]);
        const unsigned kind = bytes[at + 1] % 6;
        const std::size_t length = std::min<std::size_t>(bytes[at + 2], size - at - 3);
        const std::string_view content(reinterpret_cast<const char *>(bytes) + at + 3, length);
        at += 3 + length;
        std::error_code ignored;
        switch (kind) {
        case 0:
        case 1:
            put(name, content);
            if (kind == 1)
                chmod(name.c_str(), 0444);
            break;
        case 2:
            fs::remove_all(name, ignored);
            fs::create_directory(name, ignored);
            break;
        case 3:
            put(name, "");
            break;
        case 4:
            fs::remove_all(name, ignored);
            break;
        case 5: {
            Listing now = listing();
            auto from = now.find(name_of(endings[length % std::size(endings)]));
            if (from != now.end() && from->second != "<dir>")
                put(name, from->second);
            break;
        }
        }
    }

    // The next session.
    const Listing before = listing();
    open_cabinet();
    const Listing after = listing();
    const bool was_marked = marked(before);
    const std::string ini_before = at(before, "ini");
    const bool rewritten = ini_before == "<dir>" || outside_result(ini_before) != outside_result(ini_a);
    if (marked(after)) {
        // Only a whole pair of one store, or what stood marked already.
        bool known = is_pair(after, earlier) || is_pair(after, later);
        bool unchanged = was_marked && at(after, "dat") == at(before, "dat") && at(after, "htm") == at(before, "htm");
        if (!known && !unchanged)
            std::abort();
        // Nothing is marked anew in another exchange.
        if (rewritten && !unchanged)
            std::abort();
    }
    if (rewritten) {
        // No document of patient A's brought into it.
        for (const char *ending : {"dat", "htm"}) {
            std::string now = at(after, ending);
            bool of_a = now == earlier.data || now == earlier.html || now == later.data || now == later.html;
            if (of_a && now != at(before, ending))
                std::abort();
        }
    }

    // The store that follows: its pair marked and every name of the
    // connector's gone (a folder under a removal name is only passed over),
    // or 0 and nothing changed.
    const int answer = store(next_one);
    const Listing stored = listing();
    if (answer == 1) {
        if (!is_pair(stored, next_one) || !marked(stored))
            std::abort();
        for (const auto &[name, content] : stored)
            if (own_name(name) && !(content == "<dir>" && (name == name_of("r0~") || name == name_of("r1~"))))
                std::abort();
    } else if (stored != after) {
        std::abort();
    }
    BVX_CabinetClose();
    tamrix_platform::reset_calls();
    clean();
    return 0;
}
