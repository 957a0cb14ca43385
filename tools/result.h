// The result section of an exchange as the practice application finds it.
#pragma once

#include <string>
#include <vector>

#include "ini.h"

namespace tamrix::tool {

// The lines of the exchange INI file's `result` section as the practice
// application finds them, in UTF-8; empty when there is none.
std::vector<std::string> result_lines(const std::string &base);
// The same lines of a file already read.
std::vector<std::string> result_lines(const ini::File &file);

} // namespace tamrix::tool
