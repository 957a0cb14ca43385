#include "ini.h"

#include <algorithm>
#include <utility>

#include "console.h"

namespace tamrix::tool::ini {

std::unique_ptr<File> read_file(const std::string &native)
{
    std::string error;
    auto bytes = read_whole_file(native, error);
    return bytes ? std::make_unique<File>(std::move(*bytes)) : nullptr;
}

bool same_name(std::string_view a, std::string_view b) { return profile_syntax::same_name(a, b); }

std::string_view as_read(std::string_view value) { return profile_syntax::unquote(profile_syntax::trim(value)); }

File::File(std::string bytes) : bytes_(std::move(bytes))
{
    std::string_view text = bytes_;
    int section = -1;
    profile_syntax::line read;
    for (std::size_t at = 0; profile_syntax::next(text, at, read);) {
        Line line;
        line.number = static_cast<int>(lines_.size()) + 1;
        line.kind = read.kind;
        line.text = read.text;
        line.name = read.name;
        line.raw = read.value;
        line.value = profile_syntax::unquote(read.value);
        line.begin = read.begin;
        line.end = read.end;
        line.next = read.next;
        if (line.kind == Kind::section) {
            bool seen = false;
            for (const Section &earlier : sections_)
                seen = seen || same_name(earlier.name, line.name);
            sections_.push_back({line.name, line.number, !seen});
            section = static_cast<int>(sections_.size()) - 1;
        }
        line.section = section;
        lines_.push_back(line);
    }
}

const Line *File::find(std::string_view section, std::string_view key) const
{
    profile_syntax::place where = profile_syntax::find(bytes_, section, key);
    if (!where.key)
        return nullptr;
    auto line = std::lower_bound(lines_.begin(), lines_.end(), where.key_line.begin,
                                 [](const Line &l, std::size_t begin) { return l.begin < begin; });
    return line != lines_.end() && line->begin == where.key_line.begin ? &*line : nullptr;
}

std::vector<const Line *> File::section_lines(std::string_view name) const
{
    std::vector<const Line *> found;
    for (const Line &line : lines_) {
        if (line.section < 0)
            continue;
        const Section &in = sections_[static_cast<std::size_t>(line.section)];
        if (in.read && same_name(in.name, name))
            found.push_back(&line);
    }
    return found;
}

} // namespace tamrix::tool::ini
