// The exchange INI file read line by line as the connector's profile reads
// find things in it: a line "[name]" opens a section, "key=value" sets a key
// in it, blanks around names and values and one pair of matching quotes
// around a value do not count, names ignore ASCII case, ";" starts a
// comment, and only the first section of a name and the first line of a key
// in it are read; a leading UTF-8 byte-order mark is passed over. Bytes stay
// bytes; nothing is converted. The lines are those of the platform's one
// reader, profile_syntax.h.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/profile_syntax.h"

namespace tamrix::tool::ini {

// blank, comment, section, key or other (passed over by the reader).
using Kind = profile_syntax::kind;

struct Line {
    int number = 0;         // counted from 1
    Kind kind = Kind::other;
    std::string_view text;  // the line without its line end
    std::string_view name;  // the section's or the key's name
    std::string_view raw;   // a key's value, blanks cut, quotes kept
    std::string_view value; // a key's value as the connector reads it
    int section = -1;       // index in File::sections of the section it lies in, -1 before any
    std::size_t begin = 0;  // offsets in File::bytes: the line's first byte,
    std::size_t end = 0;    // where its line end starts (or the end of the file),
    std::size_t next = 0;   // and where the next line starts
};

struct Section {
    std::string_view name;
    int line = 0;          // its line number
    bool read = false;     // the first section of its name, the one the reader reads
};

class File {
public:
    explicit File(std::string bytes);
    File(const File &) = delete;
    File &operator=(const File &) = delete;

    const std::string &bytes() const { return bytes_; }
    const std::vector<Line> &lines() const { return lines_; }
    const std::vector<Section> &sections() const { return sections_; }

    // The key line that the connector reads for `section` and `key`, or null:
    // the line that the platform's reader finds, by its own lookup.
    const Line *find(std::string_view section, std::string_view key) const;
    // The lines of the section the connector reads under `name`, its own line
    // first; empty when there is none.
    std::vector<const Line *> section_lines(std::string_view name) const;

private:
    std::string bytes_;
    std::vector<Line> lines_;
    std::vector<Section> sections_;
};

// Returns the file at `native` read, or null when it cannot be read.
std::unique_ptr<File> read_file(const std::string &native);

// Returns whether two names are the same to the reader, ignoring ASCII case.
bool same_name(std::string_view a, std::string_view b);

// Returns a value as the reader takes it from a line: blanks around it cut,
// then one pair of matching quotes around the whole of it.
std::string_view as_read(std::string_view value);

} // namespace tamrix::tool::ini
