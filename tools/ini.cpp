#include "ini.h"

#include <utility>

namespace tamrix::tool::ini {

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

// Returns `text` without its leading and trailing blanks.
std::string_view trim(std::string_view text)
{
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Sets the kind, the names and the values of `line` from its text.
void classify(Line &line)
{
    std::string_view content = trim(line.text);
    if (content.empty()) {
        line.kind = Kind::blank;
        return;
    }
    // The reader tries a section first, then a key.
    if (content.front() == '[') {
        std::size_t close = content.find(']');
        if (close != std::string_view::npos) {
            line.kind = Kind::section;
            line.name = trim(content.substr(1, close - 1));
            return;
        }
    }
    if (content.front() == ';') {
        line.kind = Kind::comment;
        return;
    }
    std::size_t equals = content.find('=');
    if (equals == std::string_view::npos) {
        line.kind = Kind::other;
        return;
    }
    line.kind = Kind::key;
    line.name = trim(content.substr(0, equals));
    line.raw = trim(content.substr(equals + 1));
    line.value = as_read(line.raw);
}

} // namespace

bool same_name(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

std::string_view as_read(std::string_view value)
{
    value = trim(value);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

File::File(std::string bytes) : bytes_(std::move(bytes))
{
    std::string_view text = bytes_;
    int section = -1;
    for (std::size_t begin = 0, number = 1; begin < text.size(); ++number) {
        std::size_t newline = text.find('\n', begin);
        std::size_t stop = newline == std::string_view::npos ? text.size() : newline;
        std::size_t end = stop > begin && text[stop - 1] == '\r' ? stop - 1 : stop;
        Line line;
        line.number = static_cast<int>(number);
        line.text = text.substr(begin, end - begin);
        classify(line);
        if (line.kind == Kind::section) {
            bool seen = false;
            for (const Section &earlier : sections_)
                seen = seen || same_name(earlier.name, line.name);
            sections_.push_back({line.name, line.number, !seen});
            section = static_cast<int>(sections_.size()) - 1;
        }
        line.section = section;
        lines_.push_back(line);
        begin = newline == std::string_view::npos ? text.size() : newline + 1;
    }
}

const Line *File::find(std::string_view section, std::string_view key) const
{
    for (const Line *line : section_lines(section))
        if (line->kind == Kind::key && same_name(line->name, key))
            return line;
    return nullptr;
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
