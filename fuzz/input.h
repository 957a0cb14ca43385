// What the fuzz targets share: the input written out as the file that the
// code under test reads.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

// Writes `bytes` as the whole of `file`, in the current directory; a target
// that cannot write its file cannot run at all.
inline void write_input(const char *file, std::string_view bytes)
{
    FILE *out = std::fopen(file, "wb");
    if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0)
        std::abort();
}
