// The documents that store_host stores, named so that the tests can tell
// from the files which store each came from.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

namespace tamrix::test {

// Document `name`'s data part: the name, ":", padding to 64 KiB.
inline std::string host_document_data(const std::string &name)
{
    std::string data = name + ":";
    data.resize(64 * 1024, 'x');
    return data;
}

// Document `name`'s HTML part.
inline std::string host_document_html(const std::string &name) { return "<p>" + name + "</p>"; }

// The name of the document whose data or HTML part the file `path` holds, or
// "-" when there is no such file.
inline std::string host_document_in(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "-";
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (text.rfind("<p>", 0) == 0)
        text.erase(0, 3);
    return text.substr(0, text.find_first_of(":<"));
}

} // namespace tamrix::test
