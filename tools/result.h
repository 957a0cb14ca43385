// The result section of an exchange as the practice application finds it.
#pragma once

#include <string>
#include <vector>

#include "ini.h"
#include "work_names.h"

namespace tamrix::tool {

// The lines of the exchange INI file's `result` section as the practice
// application finds them, in UTF-8; empty when there is none.
std::vector<std::string> result_lines(const std::string &base);
// The same lines of a file already read.
std::vector<std::string> result_lines(const ini::File &file);

// The name that the connector makes beside `path` for one of its own files:
// the file's name with its last characters replaced by `ending`
// (work_names.h).
std::string work_sibling(const std::string &path, const char *ending);

// The path of the connector's name `name` (work_names.h) for the exchange at
// `base`: beside the file it is made from, the supplementary text's in the
// current folder.
std::string own_path(const std::string &base, const work_name &name);

// What a store left unfinished beside the exchange at `base`: one line for
// each of the connector's names standing beside the exchange INI file or a
// document file ("P.jn~: what it holds"), and for a lock that a report
// application holds now. A lock that nobody holds is left out: the next
// writer takes it over. Empty when the exchange is settled.
std::vector<std::string> unfinished_store(const std::string &base);

// Refuses, with the lines of unfinished_store and `then` (what the command
// would have done), to change an exchange that a store left unfinished:
// before the next patient's exchange is written, or the result section
// cleared, what the store left goes, or the next session of the report
// application would settle it into the new exchange.
void refuse_unfinished_store(const std::string &base, const std::string &then);

} // namespace tamrix::tool
