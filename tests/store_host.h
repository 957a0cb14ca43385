// The documents that store_host stores, named so that the tests can tell
// from the files which store each came from.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include "platform/platform.h"

namespace tamrix::test {

// Reads the whole file at `path` into `text`, opened sharing reading only,
// so never while another program writes it (a practice application that
// writes its own keys rewrites the file in place). Answers false when it
// cannot be opened now.
inline bool read_unwritten(const std::string &path, std::string &text)
{
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    text.clear();
    char bytes[4096];
    DWORD done = 0;
    while (ReadFile(file, bytes, sizeof bytes, &done, nullptr) && done != 0)
        text.append(bytes, done);
    CloseHandle(file);
    return true;
}

// The INI file's text as the practice application reads it
// (read_unwritten): a file that another program holds, or that a sync
// client renamed away for a moment, is waited for, a second at most; empty
// when it does not come.
inline std::string ini_text_of(const std::string &ini)
{
    std::string text;
    for (int tries = 0; tries < 500 && !read_unwritten(ini, text); ++tries)
        Sleep(2);
    return text;
}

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
