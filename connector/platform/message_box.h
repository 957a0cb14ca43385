// A message box as it was shown: its text, caption and flags. The posix
// layer records the boxes it shows in this form, and the host side hands the
// boxes it caught to the tests and the tool in it, in both lanes.
#pragma once

#include <string>

namespace tamrix {

struct Box {
    std::string text;
    std::string caption;
    unsigned flags;
    bool operator==(const Box &) const = default;
};

} // namespace tamrix
