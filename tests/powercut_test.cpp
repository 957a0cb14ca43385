// Power cuts at every file step of the connector's writes, on a model of the
// disk that keeps nothing it was not told to keep.
//
// The posix platform layer records every file step it makes at the level of
// the system calls (testing.h). The model of the disk takes a step as durable
// only once it is synced; what is not yet durable may reach the disk in any
// combination the model allows. For every point of an action's record and
// the states the disk may then hold, the next session runs on that state and
// the exchange must be as the connector promises; the next session's own
// recovery is cut again at every step, and a third session checked.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixture.h"
#include "platform/posix/testing.h"

namespace tamrix::test {
namespace {

using tamrix_platform::step;
using kind = step::kind;

// ---------------------------------------------------------------------------
// The step recorder of the platform layer

std::uint64_t inode_of(const std::string &file)
{
    struct stat info{};
    return stat(file.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_ino) : 0;
}

class Recorder : public ConnectorTest {
protected:
    void TearDown() override
    {
        tamrix_platform::reset_calls();
        ConnectorTest::TearDown();
    }
};

HANDLE create_always(const std::string &file, DWORD flags = FILE_ATTRIBUTE_NORMAL)
{
    return CreateFileA(file.c_str(), GENERIC_WRITE, flags == FILE_ATTRIBUTE_NORMAL ? FILE_SHARE_READ : 0, nullptr,
                       CREATE_ALWAYS, flags, nullptr);
}

TEST_F(Recorder, RecordsEveryFileStepInOrder)
{
    std::string work = path("P.da~");
    std::string place = path("P.dat");
    std::string lock = path("P.lk~");
    write_file(place, "earlier");
    std::uint64_t earlier = inode_of(place);

    tamrix_platform::reset_calls();
    tamrix_platform::record_steps(true);
    HANDLE file = create_always(work);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    std::uint64_t made = inode_of(work);
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(file, "abc", 3, &done, nullptr));
    ASSERT_TRUE(WriteFile(file, "de", 2, &done, nullptr));
    ASSERT_TRUE(FlushFileBuffers(file));
    ASSERT_TRUE(CloseHandle(file));
    HANDLE held = create_always(lock, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::size_t move = tamrix_platform::steps_made().size();
    ASSERT_TRUE(MoveFileExA(work.c_str(), place.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
    file = create_always(place); // an existing file, emptied
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(CloseHandle(file));
    EXPECT_FALSE(DeleteFileA(work.c_str())); // nothing there: no step
    ASSERT_TRUE(DeleteFileA(place.c_str()));
    ASSERT_TRUE(CloseHandle(held));
    std::vector<step> steps = tamrix_platform::steps_made();

    // The layer syncs folders where its own rules say; a move written
    // through is followed by the sync of its folder.
    ASSERT_GT(steps.size(), move + 1);
    EXPECT_EQ(steps[move].what, kind::rename);
    EXPECT_EQ(steps[move + 1].what, kind::sync_folder);
    EXPECT_EQ(steps[move + 1].name, dir_.string());
    std::vector<step> files;
    for (const step &s : steps)
        if (s.what != kind::sync_folder)
            files.push_back(s);
    const step expected[] = {
        {kind::create, made, work, {}, 0, {}},
        {kind::write, made, {}, {}, 0, "abc"},
        {kind::write, made, {}, {}, 3, "de"},
        {kind::sync_file, made, {}, {}, 0, {}},
        {kind::create, 0, lock, {}, 0, {}}, // a file of its own, checked below
        {kind::rename, 0, work, place, 0, {}},
        {kind::truncate, made, {}, {}, 0, {}},
        {kind::unlink, 0, place, {}, 0, {}},
        {kind::unlink, 0, lock, {}, 0, {}},
    };
    ASSERT_EQ(files.size(), std::size(expected));
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        EXPECT_EQ(files[i].what, expected[i].what);
        if (i != 4) {
            EXPECT_EQ(files[i].file, expected[i].file);
        }
        EXPECT_EQ(files[i].name, expected[i].name);
        EXPECT_EQ(files[i].to, expected[i].to);
        EXPECT_EQ(files[i].offset, expected[i].offset);
        EXPECT_EQ(files[i].bytes, expected[i].bytes);
    }
    EXPECT_NE(files[4].file, 0u);
    EXPECT_NE(files[4].file, made);
    EXPECT_NE(made, earlier);

    // Off, nothing more is recorded; reset_calls() clears the record.
    tamrix_platform::record_steps(false);
    write_file(place, "x");
    ASSERT_TRUE(DeleteFileA(place.c_str()));
    EXPECT_EQ(tamrix_platform::steps_made().size(), steps.size());
    tamrix_platform::reset_calls();
    EXPECT_TRUE(tamrix_platform::steps_made().empty());
}

// ---------------------------------------------------------------------------
// Folders as the disk holds them

// A folder's files: name to bytes.
using Folder = std::map<std::string, std::string>;

// A folder as an action found it, all of it on the disk: its files and, for
// each name, the inode the recorded steps know its file by.
struct Start {
    Folder files;
    std::map<std::string, std::uint64_t> inodes;
};

std::string whole_file(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Start snapshot(const fs::path &folder)
{
    Start start;
    for (const auto &item : fs::directory_iterator(folder)) {
        std::string name = item.path().filename().string();
        start.files[name] = item.is_regular_file() ? whole_file(item.path()) : "<not a file>";
        start.inodes[name] = inode_of(item.path().string());
    }
    return start;
}

// Makes `folder` hold exactly `files`, written directly.
void build(const fs::path &folder, const Folder &files)
{
    for (const auto &item : fs::directory_iterator(folder))
        fs::remove_all(item.path());
    for (const auto &[name, bytes] : files) {
        std::ofstream out(folder / name, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out)
            throw std::runtime_error("cannot write " + (folder / name).string());
    }
}

// Bytes as the messages show them: printable ASCII as it is, the rest
// escaped, at most 40 bytes.
std::string shown(std::string_view bytes)
{
    std::string out = "\"";
    for (unsigned char c : bytes.substr(0, 40)) {
        char escaped[8];
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        }
    }
    return out + (bytes.size() > 40 ? "\"..." : "\"");
}

std::string listing(const Folder &folder)
{
    std::string out;
    for (const auto &[name, bytes] : folder)
        out += "\n      " + name + " (" + std::to_string(bytes.size()) + " bytes) " + shown(bytes);
    return folder.empty() ? " (nothing)" : out;
}

// ---------------------------------------------------------------------------
// The model of the disk
//
// - A write or a truncation is durable once a sync of its file follows it; a
//   create, a rename or an unlink once a sync of its folder follows it (all
//   of an exchange's names are in one folder).
// - What is not durable reaches the disk in any combination and in any
//   order, as on a file system without a journal (FAT32 or exFAT on a USB
//   stick, or a network share): a later step on a name may reach it without
//   an earlier one, and two steps on one name in either order. A step is
//   whole: a rename names its file under the new name and takes the old
//   name away, whatever stands under either when it reaches the disk.
// - A write that is not durable reaches the disk whole, not at all, as zeros
//   (the file's size grown, the bytes zero) or cut in half; a truncation
//   whole or not at all.
//
// At each cut the states are every choice of the name steps not yet durable,
// those chosen reaching the disk in the order made and, where two of them
// touch one name, in the opposite order too; each with every combination of
// the fates of the writes and truncations not yet durable. A cut with more than `name_choice_cap` choices
// of name steps takes a seeded sample of that many (with none and all of
// them among it); one with more than `data_fate_cap` combinations of fates
// takes all kept, each write or truncation alone varied, all dropped and all
// as zeros.

constexpr std::size_t name_choice_cap = 512;
constexpr std::size_t data_fate_cap = 256;

enum class fate { kept, left_out, dropped, zeros, half };

const char *name_of(fate f)
{
    static const char *const names[] = {"kept", "left out", "dropped", "as zeros", "cut in half"};
    return names[static_cast<int>(f)];
}

// A recorded step as the model takes it: names as names in the folder, each
// file by a number of the model's own (a new one for each file made, so that
// a reused inode number is never taken for the earlier file).
struct Move {
    kind what;
    int file = -1; // create, truncate, write, sync_file; the file a rename moved
    std::string name;
    std::string to;
    std::uint64_t offset = 0;
    std::string bytes;
    bool syncs_folder = false; // a sync of the exchange's folder
    std::string text;          // as the messages show it

    bool names_step() const { return what == kind::create || what == kind::rename || what == kind::unlink; }
    bool data_step() const { return what == kind::write || what == kind::truncate; }
    bool touches(const Move &other) const
    {
        auto on = [this](const std::string &n) { return n == name || (what == kind::rename && n == to); };
        return on(other.name) || (other.what == kind::rename && on(other.to));
    }
};

struct Record {
    std::vector<std::string> start_files; // the content of each file of the start, by number
    std::map<std::string, int> start_names;
    int files = 0; // numbers given, the start's and the new files'
    std::vector<Move> moves;
};

fs::path normal(const fs::path &path)
{
    fs::path p = path.lexically_normal();
    return p.has_filename() ? p : p.parent_path();
}

// Takes the recorded steps of an action that ran in `folder` (its current
// folder then) on the folder as `start`. Answers what went wrong, or nothing.
std::string translate(const Start &start, const std::vector<step> &steps, const fs::path &folder, Record &record)
{
    const fs::path home = normal(folder);
    auto name_in = [&](const std::string &path) -> std::optional<std::string> {
        fs::path p = fs::path(path).is_relative() ? home / path : fs::path(path);
        p = p.lexically_normal();
        if (p.parent_path() != home || !p.has_filename())
            return std::nullopt;
        return p.filename().string();
    };
    std::map<std::uint64_t, int> by_inode;
    std::vector<std::string> file_names; // each file's name as the record left it, for the messages
    std::map<std::string, int> live;
    for (const auto &[name, bytes] : start.files) {
        int id = record.files++;
        record.start_files.push_back(bytes);
        record.start_names[name] = id;
        live[name] = id;
        by_inode[start.inodes.at(name)] = id;
        file_names.push_back(name);
    }
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const step &s = steps[i];
        Move m{s.what, -1, {}, {}, s.offset, s.bytes, false, "#" + std::to_string(i + 1) + " "};
        if (m.names_step()) {
            auto name = name_in(s.name);
            auto to = s.what == kind::rename ? name_in(s.to) : std::optional<std::string>("");
            if (!name || !to)
                return m.text + "a name outside the exchange's folder: " + s.name + " " + s.to;
            m.name = *name;
            m.to = *to;
        }
        switch (s.what) {
        case kind::create:
            m.file = record.files++;
            by_inode[s.file] = m.file;
            file_names.push_back(m.name);
            live[m.name] = m.file;
            m.text += "create " + m.name;
            break;
        case kind::rename:
            if (auto it = live.find(m.name); it != live.end()) {
                m.file = it->second;
                file_names[static_cast<std::size_t>(it->second)] = m.to;
                live[m.to] = it->second;
                live.erase(m.name);
            }
            m.text += "rename " + m.name + " -> " + m.to;
            break;
        case kind::unlink:
            live.erase(m.name);
            m.text += "unlink " + m.name;
            break;
        case kind::sync_folder:
            m.syncs_folder = normal(fs::path(s.name).is_relative() ? home / s.name : fs::path(s.name)) == home;
            m.text += "sync folder " + s.name;
            break;
        case kind::write:
        case kind::truncate:
        case kind::sync_file: {
            auto it = by_inode.find(s.file);
            if (it == by_inode.end())
                return m.text + "a step on a file that the folder did not hold";
            m.file = it->second;
            const std::string &file = file_names[static_cast<std::size_t>(m.file)];
            m.text += s.what == kind::write      ? "write " + file + " [" + std::to_string(s.offset) + ", +" +
                                                  std::to_string(s.bytes.size()) + ")"
                      : s.what == kind::truncate ? "truncate " + file + " to " + std::to_string(s.offset)
                                                 : "sync " + file;
            break;
        }
        }
        record.moves.push_back(std::move(m));
    }
    return {};
}

// Which of the first `cut` steps are durable at the cut.
std::vector<bool> durable_at(const Record &record, std::size_t cut)
{
    std::vector<bool> durable(cut, false);
    bool folder_synced = false;
    std::set<int> files_synced;
    for (std::size_t i = cut; i-- > 0;) {
        const Move &m = record.moves[i];
        durable[i] = m.names_step() ? folder_synced : m.data_step() ? files_synced.count(m.file) > 0 : true;
        if (m.what == kind::sync_folder && m.syncs_folder)
            folder_synced = true;
        if (m.what == kind::sync_file)
            files_synced.insert(m.file);
    }
    return durable;
}

// The folder that the first `cut` steps leave on the disk with these fates,
// the name steps reaching it in the order made, or with `reversed` those not
// yet durable in the opposite order (each in the place of another).
Folder apply(const Record &record, std::size_t cut, const std::vector<fate> &fates,
             const std::vector<bool> &durable = {}, bool reversed = false)
{
    std::map<std::string, int> names = record.start_names;
    std::vector<std::string> files = record.start_files;
    files.resize(static_cast<std::size_t>(record.files));
    std::vector<std::size_t> order(cut);
    for (std::size_t i = 0; i < cut; ++i)
        order[i] = i;
    if (reversed) {
        std::vector<std::size_t> open;
        for (std::size_t i = 0; i < cut; ++i)
            if (!durable[i] && record.moves[i].names_step())
                open.push_back(i);
        for (std::size_t k = 0; k < open.size(); ++k)
            order[open[k]] = open[open.size() - 1 - k];
    }
    for (std::size_t i : order) {
        const Move &m = record.moves[i];
        fate f = fates[i];
        if (f == fate::left_out || f == fate::dropped)
            continue;
        std::string *file = m.file >= 0 ? &files[static_cast<std::size_t>(m.file)] : nullptr;
        switch (m.what) {
        case kind::create: // a new file, empty until its writes
            names[m.name] = m.file;
            break;
        case kind::rename:
            if (m.file >= 0) {
                names.erase(m.name);
                names[m.to] = m.file;
            }
            break;
        case kind::unlink:
            names.erase(m.name);
            break;
        case kind::truncate:
            file->resize(static_cast<std::size_t>(m.offset));
            break;
        case kind::write: {
            std::size_t length = f == fate::half ? m.bytes.size() / 2 : m.bytes.size();
            auto offset = static_cast<std::size_t>(m.offset);
            if (file->size() < offset + length)
                file->resize(offset + length, '\0');
            if (f != fate::zeros)
                file->replace(offset, length, m.bytes, 0, length);
            break;
        }
        case kind::sync_file:
        case kind::sync_folder:
            break;
        }
    }
    Folder folder;
    for (const auto &[name, id] : names)
        folder[name] = files[static_cast<std::size_t>(id)];
    return folder;
}

// How a state came about, for the messages.
std::string describe(const Record &record, std::size_t cut, const std::vector<bool> &durable,
                     const std::vector<fate> &fates)
{
    std::string out = "cut after " + (cut == 0 ? std::string("no step") : record.moves[cut - 1].text) + " (" +
                      std::to_string(cut) + " of " + std::to_string(record.moves.size()) + " steps); ";
    std::string open;
    for (std::size_t i = 0; i < cut; ++i)
        if (!durable[i] && (record.moves[i].names_step() || record.moves[i].data_step()))
            open += "\n      " + record.moves[i].text + ": " + name_of(fates[i]);
    return out + (open.empty() ? "every step made durable" : "the steps not yet durable:" + open);
}

struct Tally {
    std::size_t states = 0;  // states enumerated
    std::size_t sampled = 0; // cuts whose name choices were sampled
    std::size_t data_cut_down = 0; // cuts whose writes were varied one at a time
};

std::string counted(const Tally &tally, std::size_t distinct)
{
    std::string out = std::to_string(tally.states) + " states (" + std::to_string(distinct) + " distinct";
    if (tally.sampled)
        out += ", " + std::to_string(tally.sampled) + " cuts with their name steps sampled";
    if (tally.data_cut_down)
        out += ", " + std::to_string(tally.data_cut_down) + " cuts with their writes varied one at a time";
    return out + ")";
}

using Visit = std::function<void(const Folder &, const std::function<std::string()> &)>;

// Visits every state the model allows the disk at the cut after `cut` steps.
void states_at(const Record &record, std::size_t cut, Tally &tally, const Visit &visit)
{
    const std::vector<bool> durable = durable_at(record, cut);
    std::vector<std::size_t> open_names;
    std::vector<std::size_t> open_data;
    for (std::size_t i = 0; i < cut; ++i) {
        if (durable[i])
            continue;
        if (record.moves[i].names_step())
            open_names.push_back(i);
        else if (record.moves[i].data_step())
            open_data.push_back(i);
    }
    std::set<std::vector<bool>> choices;
    std::vector<bool> chosen(open_names.size(), false);
    bool over = false;
    std::function<void(std::size_t)> choose = [&](std::size_t b) {
        if (over)
            return;
        if (b == open_names.size()) {
            choices.insert(chosen);
            over = choices.size() > name_choice_cap;
            return;
        }
        chosen[b] = false;
        choose(b + 1);
        chosen[b] = true;
        choose(b + 1);
        chosen[b] = false;
    };
    choose(0);
    if (over) {
        ++tally.sampled;
        choices.clear();
        std::mt19937 random(static_cast<std::uint32_t>(2026 + cut));
        choices.insert(std::vector<bool>(open_names.size(), false));
        for (int tries = 0; choices.size() < name_choice_cap && tries < 100 * static_cast<int>(name_choice_cap);
             ++tries) {
            for (std::size_t b = 0; b < open_names.size(); ++b)
                chosen[b] = random() % 2 == 0;
            choices.insert(chosen);
        }
        choices.insert(std::vector<bool>(open_names.size(), true));
    }

    // The fates of the open writes and truncations: every combination when
    // there are at most `data_fate_cap`; else all kept, each alone varied,
    // all dropped, all as zeros.
    std::vector<std::vector<fate>> each(open_data.size());
    std::size_t combinations = 1;
    for (std::size_t d = 0; d < open_data.size(); ++d) {
        const Move &m = record.moves[open_data[d]];
        each[d] = {fate::kept, fate::dropped};
        if (m.what == kind::write)
            each[d].push_back(fate::zeros);
        if (m.what == kind::write && m.bytes.size() >= 2)
            each[d].push_back(fate::half);
        combinations = std::min(combinations * each[d].size(), data_fate_cap + 1);
    }
    std::vector<std::vector<fate>> data_fates;
    if (combinations <= data_fate_cap) {
        data_fates.push_back({});
        for (const std::vector<fate> &options : each) {
            std::vector<std::vector<fate>> longer;
            for (const std::vector<fate> &prefix : data_fates)
                for (fate f : options) {
                    longer.push_back(prefix);
                    longer.back().push_back(f);
                }
            data_fates = std::move(longer);
        }
    } else {
        ++tally.data_cut_down;
        data_fates.push_back(std::vector<fate>(open_data.size(), fate::kept));
        for (std::size_t d = 0; d < open_data.size(); ++d)
            for (std::size_t o = 1; o < each[d].size(); ++o) {
                data_fates.push_back(std::vector<fate>(open_data.size(), fate::kept));
                data_fates.back()[d] = each[d][o];
            }
        data_fates.push_back(std::vector<fate>(open_data.size(), fate::dropped));
        data_fates.push_back({});
        for (std::size_t d = 0; d < open_data.size(); ++d)
            data_fates.back().push_back(each[d].size() > 2 ? fate::zeros : fate::kept);
    }

    std::vector<fate> fates(cut, fate::kept);
    for (const std::vector<bool> &choice : choices) {
        for (std::size_t b = 0; b < open_names.size(); ++b)
            fates[open_names[b]] = choice[b] ? fate::kept : fate::left_out;
        // Whether two of the chosen steps touch one name, so that their order
        // on the disk matters.
        bool crossing = false;
        for (std::size_t b = 0; b < open_names.size() && !crossing; ++b)
            for (std::size_t a = 0; a < b && !crossing; ++a)
                crossing = choice[a] && choice[b] && record.moves[open_names[a]].touches(record.moves[open_names[b]]);
        for (const std::vector<fate> &varied : data_fates) {
            for (std::size_t d = 0; d < open_data.size(); ++d)
                fates[open_data[d]] = varied[d];
            for (bool reversed : {false, true}) {
                if (reversed && !crossing)
                    continue;
                ++tally.states;
                visit(apply(record, cut, fates, durable, reversed),
                      [&] { return describe(record, cut, durable, fates) + (reversed ? "; in the opposite order" : ""); });
            }
        }
    }
}

// The model itself, on records made by hand: the states it allows are
// exactly those its rules give.
std::set<Folder> all_states(const Start &start, const std::vector<step> &steps, std::size_t cut)
{
    Record record;
    EXPECT_EQ(translate(start, steps, "/x", record), "");
    std::set<Folder> states;
    Tally tally;
    states_at(record, cut, tally, [&](const Folder &state, const std::function<std::string()> &) { states.insert(state); });
    return states;
}

TEST(DiskModel, WhatIsNotSyncedReachesTheDiskInAnyAllowedCombination)
{
    const Start start{{{"b", "old"}}, {{"b", 7}}};
    const std::vector<step> steps = {
        {kind::create, 8, "/x/a", {}, 0, {}},
        {kind::write, 8, {}, {}, 0, "abcd"},
        {kind::rename, 0, "/x/a", "/x/b", 0, {}},
        {kind::sync_file, 8, {}, {}, 0, {}},
        {kind::sync_folder, 0, "/y", {}, 0, {}}, // another folder's sync keeps nothing here
        {kind::sync_folder, 0, "/x", {}, 0, {}},
        {kind::create, 9, "c", {}, 0, {}}, // a relative name, in the action's folder
        {kind::unlink, 0, "/x/c", {}, 0, {}},
    };
    // The create and the rename each with or without the other, in either
    // order (the create last leaves the file under both names); the write
    // whole, not at all, as zeros or cut in half.
    std::set<Folder> unsynced = {{{"b", "old"}}};
    for (const std::string &bytes : {std::string("abcd"), std::string(), std::string(4, '\0'), std::string("ab")}) {
        unsynced.insert({{"a", bytes}, {"b", "old"}});
        unsynced.insert({{"b", bytes}});
        unsynced.insert({{"a", bytes}, {"b", bytes}});
    }
    EXPECT_EQ(all_states(start, steps, 3), unsynced);
    // The file synced, its names not.
    EXPECT_EQ(all_states(start, steps, 5), (std::set<Folder>{{{"b", "old"}},
                                                             {{"a", "abcd"}, {"b", "old"}},
                                                             {{"b", "abcd"}},
                                                             {{"a", "abcd"}, {"b", "abcd"}}}));
    // Synced file and folder: one state. The unlink before or after the create.
    EXPECT_EQ(all_states(start, steps, 6), (std::set<Folder>{{{"b", "abcd"}}}));
    EXPECT_EQ(all_states(start, steps, 8), (std::set<Folder>{{{"b", "abcd"}}, {{"b", "abcd"}, {"c", ""}}}));
    // Every cut before the first step: the start.
    EXPECT_EQ(all_states(start, steps, 0), (std::set<Folder>{start.files}));
}

// ---------------------------------------------------------------------------
// What the exchange must be

// The names that only an interrupted writer leaves beside the exchange.
const std::vector<std::string> work_names = {
    "exchange.da~", "exchange.ht~", "exchange.d~~", "exchange.h~~", "exchange.jw~", "exchange.jn~",
    "exchange.js~", "exchange.je~", "exchange.in~", "exchange.lk~", "data_ext.tx~", "data_ext.lk~",
};

const std::string ini_name = "exchange.ini";
const std::string data_name = "exchange.dat";
const std::string html_name = "exchange.htm";

// Or one of the removal names, where a file goes on its way out.
bool is_work_name(const std::string &name)
{
    for (const char *of : {"exchange.", "data_ext."})
        if (name.size() == std::string_view(of).size() + 3 && name.starts_with(of) && name.ends_with("~") &&
            name[name.size() - 3] == 'r')
            return true;
    return std::find(work_names.begin(), work_names.end(), name) != work_names.end();
}

// The practice application's INI file for the next patient, at the same path.
const std::string next_patient_ini = ini({"[data]", "PatientNom=Martin"});

std::string lower(std::string_view text)
{
    std::string out(text);
    for (char &c : out)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// An INI text in two parts: the key lines of its first result section, as a
// sorted list, and every byte outside that section. The connector owns the
// section: a section line it added and left without keys changes nothing a
// reader finds.
struct IniParts {
    std::string outside;
    std::vector<std::string> result;
    bool operator==(const IniParts &) const = default;
};

IniParts parts_of(std::string_view text)
{
    IniParts parts;
    enum { before, inside, after } where = before;
    for (std::size_t begin = 0; begin < text.size();) {
        std::size_t end = text.find('\n', begin);
        end = end == std::string_view::npos ? text.size() : end + 1;
        std::string_view line = text.substr(begin, end - begin);
        std::string_view bare = trimmed(line.substr(0, line.size() - (line.back() == '\n' ? 1 : 0)));
        bool section = !bare.empty() && bare.front() == '[';
        if (where == before && section && lower(bare) == "[result]")
            where = inside;
        else if (where == inside && section)
            where = after;
        if (where != inside)
            parts.outside += line;
        else if (!section && !bare.empty())
            parts.result.emplace_back(bare);
        begin = end;
    }
    std::sort(parts.result.begin(), parts.result.end());
    return parts;
}

// The value of the write marker as a reader of the file finds it.
std::optional<std::string> marker_of(const Folder &folder)
{
    auto ini = folder.find(ini_name);
    if (ini == folder.end())
        return std::nullopt;
    for (const std::string &line : parts_of(ini->second).result) {
        auto equals = line.find('=');
        if (equals != std::string::npos && lower(trimmed(std::string_view(line).substr(0, equals))) == "write")
            return std::string(trimmed(std::string_view(line).substr(equals + 1)));
    }
    return std::nullopt;
}

using Pair = std::pair<std::string, std::string>;

std::optional<Pair> pair_in(const Folder &folder)
{
    auto data = folder.find(data_name);
    auto html = folder.find(html_name);
    if (data == folder.end() || html == folder.end())
        return std::nullopt;
    return Pair{data->second, html->second};
}

// The action's exchange before it and after it, as a whole run of it leaves
// it, and what its answer promises once it is given.
struct Scenario {
    std::string name;
    Folder before;
    Folder after;
    bool answered_1 = true; // as after (or before, when it answered 0) from then on
};

// What is wrong when the file says Write=1 over anything but one store's pair.
std::string torn_marker(const Scenario &scenario, const Folder &found)
{
    if (marker_of(found) != "1")
        return {};
    auto pair = pair_in(found);
    if (pair && (pair == pair_in(scenario.before) || pair == pair_in(scenario.after)))
        return {};
    return pair ? "Write=1 over a pair that is neither the earlier one nor the new one"
                : "Write=1 without both document files";
}

// The differences of `found` from `expected`: the INI file by its parts,
// every other file byte for byte.
std::string difference(const Folder &expected, const Folder &found)
{
    std::string out;
    for (const auto &[name, bytes] : expected) {
        auto it = found.find(name);
        if (it == found.end())
            out += " " + name + " missing;";
        else if (name == ini_name ? parts_of(it->second) != parts_of(bytes) : it->second != bytes)
            out += " " + name + " differs;";
    }
    for (const auto &[name, bytes] : found)
        if (!expected.count(name))
            out += " " + name + " is there;";
    return out;
}

// The names in `found` that neither the exchange before nor after has.
std::string left_over(const Scenario &scenario, const Folder &found)
{
    std::string out;
    for (const auto &[name, bytes] : found)
        if (!scenario.before.count(name) && !scenario.after.count(name))
            out += " " + name + (is_work_name(name) ? " (a work name)" : "");
    return out;
}

const Document earlier{"ancienne donn\xE9"
                       "e, plus longue",
                       "<p>ancien</p>", local_time(2023, 11, 2, 9, 15, 0)};
const Document later{std::string("nouv\0eau document", 17), "<p>nouveau</p>", local_time(2024, 7, 15, 14, 30, 0)};
const Document next_one{"troisi\xE8me", "<p>troisi\xE8me</p>", local_time(2025, 1, 5, 8, 0, 0)};

// ---------------------------------------------------------------------------
// The power cuts

class PowerCut : public ConnectorTest {
protected:
    // Resets the seam's counts and record. No neighbour writes the
    // exchange here, so the moment a result edit waits for one (and any
    // other wait) passes at once.
    static void reset_calls()
    {
        tamrix_platform::reset_calls();
        tamrix_platform::skip_sleeps(true);
    }

    void SetUp() override
    {
        ConnectorTest::SetUp();
        std::random_device random;
        fs::path shm = "/dev/shm";
        std::error_code error;
        fs::path under = fs::is_directory(shm, error) && access(shm.c_str(), W_OK) == 0 ? shm : fs::temp_directory_path();
        root_ = under / ("tamrix-powercut-" + std::to_string(random()));
        action_ = root_ / "action";
        state_ = root_ / "state";
        fs::create_directories(action_);
        fs::create_directories(state_);
        reset_calls();
    }

    void TearDown() override
    {
        tamrix_platform::reset_calls();
        fs::current_path(dir_);
        std::error_code ignored;
        fs::remove_all(root_, ignored);
        ConnectorTest::TearDown();
    }

    std::string base_in(const fs::path &folder) const { return (folder / "exchange").string(); }

    // Opens the exchange in `folder` as a new session does, in a freshly
    // loaded library with `folder` as the current folder.
    void next_session(const fs::path &folder)
    {
        reload();
        fs::current_path(folder);
        char user_dir[MAX_PATH + 16];
        EXPECT_EQ(api().CabinetOpen(base_in(folder).c_str(), 0, 0, 0, 0, 0, user_dir), 0);
    }

    // Runs `action` once in the action folder prepared by `prepare` (in a
    // session of its own), recording its steps; answers the scenario with
    // the exchange before and after it, and the record.
    void run(const std::string &name, const std::function<void()> &prepare, const std::function<int()> &action,
             Scenario &scenario, Record &record, int expected = 1)
    {
        build(action_, {});
        reload();
        fs::current_path(action_);
        prepare();
        next_session(action_);
        Start start = snapshot(action_);
        reset_calls();
        tamrix_platform::record_steps(true);
        int answer = action();
        std::vector<step> steps = tamrix_platform::steps_made();
        flushes_ = tamrix_platform::call_count(tamrix_platform::op::flush_file);
        reset_calls();
        scenario = {name, start.files, snapshot(action_).files, answer == 1};
        ASSERT_EQ(answer, expected) << name << ": the action itself, without a cut";
        for (const Folder *folder : {&scenario.before, &scenario.after})
            for (const auto &[file, bytes] : *folder)
                ASSERT_FALSE(is_work_name(file)) << name << ": " << file << " beside the exchange";
        std::string error = translate(start, steps, action_, record);
        ASSERT_EQ(error, "") << name;
    }

    // Everything wrong found on one state, or nothing; `answered` says that
    // the action had answered before the cut, `settled` that a marker found
    // then is one the practice application may take and clear (the action
    // had answered 1, or a recovery had finished). The next session's steps are
    // recorded into `recovery` unless it is null, with the state as it found
    // it into `at_open`.
    std::string check(const Scenario &scenario, const Folder &state, bool answered, bool settled, Start *at_open,
                      std::vector<step> *recovery)
    {
        std::string wrong;
        build(state_, state);
        if (auto torn = torn_marker(scenario, state); !torn.empty())
            wrong += "\n    as the cut left it: " + torn;
        if (at_open != nullptr)
            *at_open = snapshot(state_);
        reset_calls();
        tamrix_platform::record_steps(recovery != nullptr);
        next_session(state_);
        if (recovery != nullptr)
            *recovery = tamrix_platform::steps_made();
        reset_calls();
        Folder found = snapshot(state_).files;
        if (auto torn = torn_marker(scenario, found); !torn.empty())
            wrong += "\n    after the next session: " + torn;
        if (auto names = left_over(scenario, found); !names.empty())
            wrong += "\n    after the next session, left over:" + names;
        std::string from_before = difference(scenario.before, found);
        std::string from_after = difference(scenario.after, found);
        if (!from_before.empty() && !from_after.empty())
            wrong += "\n    after the next session, neither as before (" + from_before + " ) nor as after (" +
                     from_after + " )";
        else if (answered && scenario.answered_1 && !from_after.empty())
            wrong += "\n    after the next session, the action that had answered 1 is lost (" + from_after + " )";
        else if (answered && !scenario.answered_1 && !from_before.empty())
            wrong += "\n    after the next session, the action that had answered 0 stands (" + from_before + " )";
        if (!wrong.empty())
            wrong += "\n    found:" + listing(found);

        int stored = store_document(next_one);
        Folder then = snapshot(state_).files;
        std::string store_wrong;
        if (stored != 1)
            store_wrong += " it answered " + std::to_string(stored) + ";";
        if (pair_in(then) != Pair{next_one.data, next_one.html} || marker_of(then) != "1")
            store_wrong += " no whole marked pair;";
        if (!then.count(ini_name) || parts_of(then[ini_name]).outside != parts_of(scenario.before.at(ini_name)).outside)
            store_wrong += " the INI file changed outside its result section;";
        for (const auto &[name, bytes] : then)
            if (is_work_name(name))
                store_wrong += " " + name + " left;";
        if (!store_wrong.empty())
            wrong += "\n    the next store:" + store_wrong + "\n    then found:" + listing(then);

        // Whatever the cut left, the practice application may prepare the
        // next patient at the same path: it removes the document files and
        // writes its INI file anew. The next session brings back nothing of
        // the earlier patient's, marks nothing, and leaves no name of its own.
        // On the first cut, that session is cut too at each of its steps,
        // and each state it may leave is settled by one more.
        Folder next_patient = state;
        next_patient.erase(data_name);
        next_patient.erase(html_name);
        next_patient[ini_name] = next_patient_ini;
        auto patient_wrong = [&](const std::string &how) {
            std::string names;
            const Folder left = snapshot(state_).files;
            for (const auto &[name, bytes] : left)
                if (name == data_name || name == html_name || is_work_name(name) ||
                    (name == ini_name && bytes != next_patient_ini))
                    names += " " + name + (name == ini_name ? " changed;" : " there;");
            if (!names.empty())
                wrong += "\n    after the next patient's INI file and the next session" + how + ":" + names +
                         listing(left);
        };
        build(state_, next_patient);
        const Start patient_open = snapshot(state_);
        reset_calls();
        tamrix_platform::record_steps(at_open != nullptr);
        next_session(state_);
        const std::vector<step> patient_steps = tamrix_platform::steps_made();
        reset_calls();
        patient_wrong("");
        Record patient;
        if (at_open != nullptr && translate(patient_open, patient_steps, state_, patient).empty()) {
            Tally ignored;
            for (std::size_t cut = 0; cut < patient.moves.size(); ++cut)
                states_at(patient, cut, ignored, [&](const Folder &cut_state, const std::function<std::string()> &how) {
                    if (!patient_seen_.insert(cut_state).second)
                        return;
                    build(state_, cut_state);
                    next_session(state_);
                    patient_wrong(", that session " + how() + ", and one more");
                });
        }

        // Once the answer 1 is given, or a recovery has finished, the
        // practice application may take the document and remove the marker's
        // line alone, as its own profile calls do: no later session sets it
        // again.
        if (settled && marker_of(state) == "1") {
            Folder cleared = state;
            std::string &text = cleared[ini_name];
            if (std::size_t at = text.find("Write=1\r\n"); at != std::string::npos)
                text.erase(at, 9);
            build(state_, cleared);
            next_session(state_);
            Folder found_cleared = snapshot(state_).files;
            if (marker_of(found_cleared))
                wrong += "\n    the practice application removed the marker, and the next session set it again:" +
                         listing(found_cleared);
        }
        return wrong;
    }

    // Cuts the power at every step of the scenario's record and checks every
    // distinct state; the next session's recovery of each is cut again.
    void cut_everywhere(const Scenario &scenario, const Record &record)
    {
        Tally first;
        Tally second;
        // The states checked, with whether the action's answer had to stand.
        std::set<std::pair<bool, Folder>> seen;
        std::set<std::pair<bool, Folder>> seen_again;
        std::size_t recoveries = 0;
        std::size_t failures = 0;
        std::string shown_failures;
        auto report = [&](const std::string &how, const std::string &wrong) {
            if (wrong.empty())
                return;
            if (++failures <= 6)
                shown_failures += "\n  " + scenario.name + ", " + how + wrong;
        };
        const std::size_t steps = record.moves.size();
        for (std::size_t cut = 0; cut <= steps; ++cut) {
            states_at(record, cut, first, [&](const Folder &state, const std::function<std::string()> &how) {
                // An answer given holds through every later cut.
                const bool answered = cut == steps;
                if (!seen.insert({answered, state}).second)
                    return;
                Start at_open;
                std::vector<step> recovery;
                std::string description = how();
                report(description,
                       check(scenario, state, answered, answered && scenario.answered_1, &at_open, &recovery));
                if (recovery.empty())
                    return;
                Record again;
                if (std::string error = translate(at_open, recovery, state_, again); !error.empty()) {
                    report(description, "\n    the next session's steps: " + error);
                    return;
                }
                ++recoveries;
                for (std::size_t cut_again = 0; cut_again <= again.moves.size(); ++cut_again) {
                    const bool settled = (answered && scenario.answered_1) || cut_again == again.moves.size();
                    states_at(again, cut_again, second,
                              [&](const Folder &state_again, const std::function<std::string()> &how_again) {
                                  if (!seen_again.insert({answered, state_again}).second)
                                      return;
                                  report(description + "\n    then the next session " + how_again(),
                                         check(scenario, state_again, answered, settled, nullptr, nullptr));
                              });
                }
            });
        }
        std::cout << "[ power cut ] " << scenario.name << ": " << steps << " steps, " << steps + 1 << " cuts, "
                  << counted(first, seen.size()) << "; the next session's recovery of " << recoveries
                  << " of them cut again: " << counted(second, seen_again.size()) << "\n";
        std::string steps_made;
        for (const Move &m : record.moves)
            steps_made += "\n  " + m.text;
        EXPECT_EQ(failures, 0u) << failures << " states wrong; the first of them:" << shown_failures
                                << "\nthe steps of " << scenario.name << ":" << steps_made;
    }

    // Whether the scenario's record, with every cut checked (but the next
    // session's recovery not cut again), leaves some state wrong; the first
    // one found in *shown.
    bool some_state_wrong(const Scenario &scenario, const Record &record, std::string *shown)
    {
        Tally tally;
        std::set<std::pair<bool, Folder>> seen;
        bool wrong = false;
        const std::size_t steps = record.moves.size();
        for (std::size_t cut = 0; cut <= steps && !wrong; ++cut)
            states_at(record, cut, tally, [&](const Folder &state, const std::function<std::string()> &how) {
                const bool answered = cut == steps;
                if (wrong || !seen.insert({answered, state}).second)
                    return;
                std::string found = check(scenario, state, answered, answered && scenario.answered_1, nullptr, nullptr);
                if (!found.empty()) {
                    wrong = true;
                    // What is wrong first, then how the cut came about.
                    std::size_t end = found.find('\n', 1);
                    *shown = found.substr(1, end == std::string::npos ? end : end - 1) + "\n    " + how();
                }
            });
        return wrong;
    }

    // Runs the action once and, for each sync of its record (a flush of a
    // file, or the sync of the exchange's folder that a move written
    // through makes), checks the record without that one sync: some state
    // that a power cut may then leave must be wrong, so that no sync the
    // action makes is one it could do without. Answers the syncs.
    std::size_t every_sync_needed(const std::string &name, const std::function<void()> &prepare,
                                  const std::function<int()> &action)
    {
        Scenario scenario;
        Record record;
        run(name, prepare, action, scenario, record);
        if (HasFatalFailure())
            return 0;
        std::size_t syncs = 0;
        for (std::size_t i = 0; i < record.moves.size(); ++i) {
            const Move &sync = record.moves[i];
            if (sync.what != kind::sync_file && !(sync.what == kind::sync_folder && sync.syncs_folder))
                continue;
            ++syncs;
            Record without = record;
            without.moves.erase(without.moves.begin() + static_cast<std::ptrdiff_t>(i));
            std::string shown;
            std::string steps_made;
            for (const Move &m : without.moves)
                steps_made += "\n  " + m.text;
            EXPECT_TRUE(some_state_wrong(scenario, without, &shown))
                << name << ": without " << sync.text << " (after " << (i > 0 ? record.moves[i - 1].text : "nothing")
                << ") every state is still right, so that sync is not needed; the steps:" << steps_made;
            if (!shown.empty())
                std::cout << "[ power cut ] " << name << " without " << sync.text << " (after "
                          << (i > 0 ? record.moves[i - 1].text : "nothing") << "):\n  " << shown.substr(0, shown.find('\n'))
                          << "\n";
        }
        return syncs;
    }

    void cut_everywhere(const std::string &name, const std::function<void()> &prepare,
                        const std::function<int()> &action)
    {
        Scenario scenario;
        Record record;
        ASSERT_NO_FATAL_FAILURE(run(name, prepare, action, scenario, record));
        cut_everywhere(scenario, record);
    }

    // The exchange INI file as the practice application wrote it, with the
    // earlier document stored and, when `marked`, its marker.
    void earlier_pair(bool marked)
    {
        write_file(base_in(action_) + ".ini", exchange_ini);
        next_session(action_);
        ASSERT_EQ(store_document(earlier), 1);
        if (!marked)
            write_file(base_in(action_) + ".ini", exchange_ini);
    }

    int store_later() { return store_document(later); }

    // A store that fails at its last flush, when it has committed, and
    // undoes itself: it may be cut before it fails and end as the whole
    // store would, but once it has answered 0 the exchange is as before.
    void store_failing_at_its_last_flush(const std::string &name, const std::function<void()> &prepare)
    {
        Scenario whole;
        Record ignored;
        ASSERT_NO_FATAL_FAILURE(run(name, prepare, [&] { return store_later(); }, whole, ignored));
        const int last = flushes_;
        Scenario scenario;
        Record record;
        ASSERT_NO_FATAL_FAILURE(run(
            name, prepare,
            [&] {
                tamrix_platform::fail_call(tamrix_platform::op::flush_file, last);
                return store_later();
            },
            scenario, record, 0));
        ASSERT_EQ(difference(scenario.before, scenario.after), "") << name << ": the failed store undid itself";
        scenario.after = whole.after;
        cut_everywhere(scenario, record);
    }

    int flushes_ = 0; // the flushes of the last run
    std::set<Folder> patient_seen_; // the next patient's states checked
    fs::path root_;
    fs::path action_;
    fs::path state_;
};

TEST_F(PowerCut, StoreIntoAFreshExchange)
{
    cut_everywhere("a store into a fresh exchange", [&] { write_file(base_in(action_) + ".ini", exchange_ini); },
                   [&] { return store_later(); });
    cut_everywhere("a store into a fresh exchange without a result section",
                   [&] { write_file(base_in(action_) + ".ini", ini({"[data]", "PatientNom=Dupont"})); },
                   [&] { return store_later(); });
}

TEST_F(PowerCut, StoreOverAMarkedPair)
{
    cut_everywhere("a store over a marked pair", [&] { earlier_pair(true); }, [&] { return store_later(); });
}

TEST_F(PowerCut, StoreOverAPairWhoseMarkerWasRemoved)
{
    cut_everywhere("a store over a pair whose marker was removed", [&] { earlier_pair(false); },
                   [&] { return store_later(); });
}

// A store whose last flush fails undoes itself: a cut anywhere in it, or in
// its undo, leaves what the next session repairs (two tests, so that the
// runner spreads them).
TEST_F(PowerCut, StoreIntoAFreshExchangeThatFailsAfterItsCommitAndUndoesItself)
{
    store_failing_at_its_last_flush("a store into a fresh exchange, failing at its last flush",
                                    [&] { write_file(base_in(action_) + ".ini", exchange_ini); });
}

TEST_F(PowerCut, StoreOverAMarkedPairThatFailsAfterItsCommitAndUndoesItself)
{
    store_failing_at_its_last_flush("a store over a marked pair, failing at its last flush",
                                    [&] { earlier_pair(true); });
}

// Each sync that a store and a description make is needed: without any one
// of them, some power cut leaves the exchange wrong.
TEST_F(PowerCut, WithoutAnyOneSyncSomeCutLeavesTheExchangeWrong)
{
    EXPECT_GT(every_sync_needed("a store into a fresh exchange",
                                [&] { write_file(base_in(action_) + ".ini", exchange_ini); },
                                [&] { return store_later(); }),
              0u);
    EXPECT_GT(every_sync_needed("a store over a marked pair", [&] { earlier_pair(true); }, [&] { return store_later(); }),
              0u);
    EXPECT_GT(every_sync_needed("a description beside a marked pair", [&] { earlier_pair(true); },
                                [&] {
                                    return api().GetOption(OPTION_DESCRIPTION, nullptr,
                                                           const_cast<char *>("Compte rendu du 24/12/2026"), 0);
                                }),
              0u);
}

TEST_F(PowerCut, Description)
{
    auto describe = [&] { return api().GetOption(OPTION_DESCRIPTION, nullptr, const_cast<char *>("Compte rendu du 24/12/2026"), 0); };
    cut_everywhere("a description beside a marked pair", [&] { earlier_pair(true); }, describe);
    cut_everywhere("a first description, in a file without a result section",
                   [&] { write_file(base_in(action_) + ".ini", ini({"[data]", "PatientNom=Dupont"})); }, describe);
}

TEST_F(PowerCut, SupplementaryText)
{
    for (bool earlier_text : {false, true}) {
        cut_everywhere(
            earlier_text ? "a supplementary text over an earlier one" : "a first supplementary text",
            [&] {
                write_file(base_in(action_) + ".ini", exchange_ini);
                if (earlier_text)
                    write_file((action_ / "data_ext.txt").string(), "texte d'avant, plus long");
            },
            [&] {
                api().DataExtSet(0, 0, "texte suppl\xE9mentaire");
                return 1;
            });
    }
}

} // namespace
} // namespace tamrix::test
